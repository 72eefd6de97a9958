/*
 * Validates and edits the polygon masks of one set, and applies edit plans that change a set
 * together with its selection. Bulk input, from JSON or an existing set, passes through create and
 * validated, while single edits check and clamp their own arguments. The visitor in mask_runtime
 * calls those edits, moves the selection according to the kind of edit, then reconciles it so that
 * its indices fit the changed set.
 */
#include "core/app/masks.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/overloaded.h"

namespace vantrel::core::app::mask_set {

// std::clamp returns NaN unchanged and turns infinity into a bound, so callers test for finite
// values first.
float clamp_coord(float value, bool output) {
    return output ? std::clamp(value, -1.0f, 1.0f) : std::clamp(value, 0.0f, 1.0f);
}

namespace {

// An empty result means the value was not finite. Callers differ on it: validated falls back to 0,
// set_param keeps the current feather.
std::optional<float> sanitize_feather(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    return std::clamp(value, 0.0f, MASK_FEATHER_MAX);
}

bool has_point(const MaskSet& masks, size_t mask, size_t point) {
    // The mask index is tested first because the second half indexes with it.
    return mask < masks.size() && point < masks[mask].points.size();
}

}  // namespace

// A wrong point count or one non-finite coordinate rejects the mask, while a bad feather is merely
// replaced. For a layer, (1.5, -0.2) becomes (1, 0) and feather 0.5 becomes 0.2.
std::optional<PolygonMask> validated(const PolygonMask& candidate, bool output) {
    const size_t n = candidate.points.size();
    if (n < MASK_MIN_POINTS || n > MASK_MAX_POINTS) return std::nullopt;
    PolygonMask out = candidate;
    for (auto& p : out.points) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
        p = {clamp_coord(p[0], output), clamp_coord(p[1], output)};
    }
    out.feather = sanitize_feather(out.feather).value_or(0.0f);
    return out;
}

MaskSet create(const std::vector<std::optional<PolygonMask>>& candidates, bool output) {
    MaskSet out;
    for (const auto& c : candidates) {
        // The limit counts accepted masks, not candidates, so invalid entries near the front do
        // not use up a place.
        if (out.size() == MASKS_PER_OWNER) break;
        if (!c) continue;
        if (auto v = validated(*c, output)) out.push_back(std::move(*v));
    }
    return out;
}

MaskSet from_json(const nlohmann::ordered_json& array, bool output) {
    std::vector<std::optional<PolygonMask>> candidates;
    if (array.is_array()) {
        for (const auto& element : array) candidates.push_back(mask_from_json(element));
    }
    return create(candidates, output);
}

MaskSet sanitized(const MaskSet& masks, bool output) {
    // The range constructor wraps the masks in optionals so that create can be reused; invalid
    // masks drop out and later ones move up.
    std::vector<std::optional<PolygonMask>> candidates(masks.begin(), masks.end());
    return create(candidates, output);
}

// An output mask starts as an inverted, centred square, a layer mask as the full UV square, not
// inverted. Both already satisfy validated, which is why add can push them directly.
PolygonMask new_mask(bool output) {
    if (output) {
        return PolygonMask{
            {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}}, true, true, 0.0f};
    }
    return PolygonMask{{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}, true, false, 0.0f};
}

void set_point(MaskSet& masks, bool output, size_t mask, size_t point, Point2 position) {
    // One non-finite coordinate refuses the whole move, so the other coordinate is not applied
    // alone.
    if (!std::isfinite(position[0]) || !std::isfinite(position[1])) return;
    if (!has_point(masks, mask, point)) return;
    masks[mask].points[point] = {clamp_coord(position[0], output),
                                 clamp_coord(position[1], output)};
}

bool add(MaskSet& masks, bool output) {
    if (masks.size() >= MASKS_PER_OWNER) return false;
    masks.push_back(new_mask(output));
    return true;
}

void remove(MaskSet& masks, size_t mask) {
    if (mask < masks.size()) masks.erase(masks.begin() + static_cast<std::ptrdiff_t>(mask));
}

void clear(MaskSet& masks) {
    masks.clear();
}

bool set_param(MaskSet& masks, size_t mask, const MaskParam& param) {
    if (mask >= masks.size()) return false;
    PolygonMask& m = masks[mask];
    // The copy lets the result reflect the stored value, not the request: feather 0.25 on a mask
    // already at 0.2 clamps to 0.2 and returns false.
    const PolygonMask before = m;
    if (auto* e = std::get_if<MaskParamEnabled>(&param)) {
        m.enabled = e->value;
    } else if (auto* i = std::get_if<MaskParamInvert>(&param)) {
        m.invert = i->value;
    } else if (auto f = sanitize_feather(std::get<MaskParamFeather>(param).value)) {
        m.feather = *f;
    }
    return !(m == before);
}

bool insert_point(MaskSet& masks, size_t mask, size_t point) {
    if (!has_point(masks, mask, point)) return false;
    auto& pts = masks[mask].points;
    if (pts.size() >= MASK_MAX_POINTS) return false;
    // Both ends are copied before the insert, which may reallocate the vector. The successor wraps
    // round: on the layer square, point 3 at (0, 1) pairs with point 0 at (0, 0), and (0, 0.5) is
    // appended.
    const Point2 a = pts[point];
    const Point2 b = pts[(point + 1) % pts.size()];
    pts.insert(pts.begin() + static_cast<std::ptrdiff_t>(point + 1),
               Point2{(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f});
    return true;
}

void remove_point(MaskSet& masks, size_t mask, size_t point) {
    if (!has_point(masks, mask, point)) return;
    auto& pts = masks[mask].points;
    // Removal needs at least four points, so a triangle stays a triangle.
    if (pts.size() < MASK_MIN_POINTS + 1) return;
    pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(point));
}

}  // namespace vantrel::core::app::mask_set

namespace vantrel::core::app {

std::optional<MaskSelection> reconcile_mask_selection(const MaskSet& masks,
                                                      std::optional<MaskSelection> selection) {
    // The empty case has to leave here, since masks.size() - 1 below would wrap to a huge index.
    if (masks.empty() || !selection) return masks.empty() ? std::nullopt : selection;
    MaskSelection s = *selection;
    // The mask is limited first because the point limit depends on which mask results. With one
    // square left, {1, 3} becomes {0, 3}.
    s.mask = std::min(s.mask, masks.size() - 1);
    const size_t points = masks[s.mask].points.size();
    s.point = points == 0 ? 0 : std::min(s.point, points - 1);
    return s;
}

namespace mask_runtime {

void apply_mask_edit(MaskSet& masks, bool output, std::optional<MaskSelection>& selection,
                     const MaskRuntimeEdit& edit, const OwnerPointAtCanvas& owner_point_at_canvas) {
    auto exists = [&](size_t mask, size_t point) {
        return mask < masks.size() && point < masks[mask].points.size();
    };
    std::visit(base::Overloaded{
                   [&](const MaskEditAdd&) {
                       // The size before the push is the new mask's index. When the set is full,
                       // the selection stays where it was.
                       const size_t index = masks.size();
                       if (mask_set::add(masks, output)) selection = MaskSelection{index, 0};
                   },
                   [&](const MaskEditDelete& e) {
                       mask_set::remove(masks, e.mask);
                       if (selection) {
                           // Masks after the deleted one move down, so a later selection follows
                           // its mask. If the selected mask itself goes, the same index names the
                           // next mask and restarts at point 0.
                           if (selection->mask > e.mask) {
                               selection->mask -= 1;
                           } else if (selection->mask == e.mask) {
                               selection->point = 0;
                           }
                       }
                   },
                   [&](const MaskEditClear&) { mask_set::clear(masks); },
                   [&](const MaskEditSetParam& e) {
                       mask_set::set_param(masks, e.mask, e.param);
                       // A parameter edit keeps the selected point when it targets the selected
                       // mask; otherwise it starts at point 0.
                       const bool same = selection && selection->mask == e.mask;
                       selection = MaskSelection{e.mask, same ? selection->point : 0};
                   },
                   [&](const MaskEditSetPointAxis& e) {
                       // The axis bound guards the two-element array. The selection moves below
                       // even if this test fails.
                       if (e.axis < 2 && exists(e.mask, e.point)) {
                           Point2 p = masks[e.mask].points[e.point];
                           p[e.axis] = e.value;
                           mask_set::set_point(masks, output, e.mask, e.point, p);
                       }
                       selection = MaskSelection{e.mask, e.point};
                   },
                   [&](const MaskEditSetPointPosition& e) {
                       std::optional<Point2> target = e.position;
                       // The callback needs the point's current UV, so it runs only for a layer
                       // point that exists. Output positions are already in canvas space.
                       if (!output && exists(e.mask, e.point)) {
                           target =
                               owner_point_at_canvas(e.position, masks[e.mask].points[e.point]);
                       }
                       if (target) mask_set::set_point(masks, output, e.mask, e.point, *target);
                       selection = MaskSelection{e.mask, e.point};
                   },
                   [&](const MaskEditInsertPoint& e) {
                       if (mask_set::insert_point(masks, e.mask, e.point)) {
                           selection = MaskSelection{e.mask, e.point + 1};
                       }
                   },
                   [&](const MaskEditRemovePoint& e) {
                       mask_set::remove_point(masks, e.mask, e.point);
                       // The index now names the point that followed the removed one.
                       selection = MaskSelection{e.mask, e.point};
                   },
                   [&](const MaskEditSelectPoint& e) {
                       if (exists(e.mask, e.point)) selection = MaskSelection{e.mask, e.point};
                   },
               },
               edit);
    // Several branches store indices straight from the edit, so this step is what brings them back
    // into range.
    selection = reconcile_mask_selection(masks, selection);
}

}  // namespace mask_runtime

}  // namespace vantrel::core::app
