/*
 * Builds the per-layer snapshots the mapping editors draw from. collect_deck_warp_states walks
 * layers and UI selections in step, and for each pair gathers corners, mesh view, outline and
 * masks. Mesh data is built from core's geometry helpers, while mask and outline points pass
 * through a MaskCanvasMap, which maps them with the layer's geometry or leaves them as they are
 * when it has no layer. Selections that no longer fit the model are clamped or replaced here, so
 * the snapshot's selection can differ from the one passed in.
 */
#include "ui/view_model/deck_warp_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/app/layer_geometry.h"

namespace vantrel::ui::view_model {

namespace act = core::app;

namespace {

constexpr float DEFORMED_EPSILON = 0.0001f;

bool offset_deformed(Point2 offset) {
    return std::abs(offset[0]) > DEFORMED_EPSILON || std::abs(offset[1]) > DEFORMED_EPSILON;
}

// Maps -1..1 to 0..100: x = -1 gives 0, x = 0 gives 50, x = 1 gives 100.
int32_t canvas_x_percent(float x) {
    return round_readout((x + 1.0f) * 50.0f);
}
// Canvas y points up but the readout counts down from the top, so y = 1 gives 0 and y = -1 gives
// 100.
int32_t canvas_y_percent(float y) {
    return round_readout((1.0f - y) * 50.0f);
}

}  // namespace

int32_t round_readout(float v) {
    if (std::isnan(v)) return 0;
    const float r = std::round(v);  // half away from zero
    // As a float, 2147483647 becomes 2^31, one past the int32 maximum, so >= is needed to keep
    // that value out of the cast, which would be undefined. Infinities are caught by these two
    // tests as well.
    if (r >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

std::string mesh_warp_shape_label(MeshWarpShapeMode mode, uint32_t deformed, uint32_t points) {
    switch (mode) {
        case MeshWarpShapeMode::Off:
            return "Off";
        case MeshWarpShapeMode::Identity:
            return "Identity";
        case MeshWarpShapeMode::Edited:
            return fmt::format("{} of {} edited", deformed, points);
    }
    return "Off";
}

// max_y comes before min_y because the percent scale flips y; this order prints the smaller
// percentage first.
std::string mesh_bounds_canvas_percent_label(const act::MeshWarpBounds& b) {
    return fmt::format("Mesh bounds: x {}%..{}%, y {}%..{}%", canvas_x_percent(b.min_x),
                       canvas_x_percent(b.max_x), canvas_y_percent(b.max_y),
                       canvas_y_percent(b.min_y));
}

WarpMappingMode warp_mapping_mode(const act::LayerModel& layer) {
    return layer.corner_pin ? WarpMappingMode::Manual : WarpMappingMode::TransformDerived;
}

MeshWarpViewData mesh_warp_view_data(const act::LayerModel& layer,
                                     std::optional<std::pair<uint32_t, uint32_t>> selected_point) {
    const act::LayerMeshWarp mesh = act::sanitized(layer.mesh_warp);
    MeshWarpViewData out;
    out.enabled = mesh.enabled;
    out.columns = mesh.columns;
    out.rows = mesh.rows;
    // Filled in even when the mesh is off, so the count agrees with columns and rows in both
    // states.
    out.point_count = static_cast<uint32_t>(mesh.columns) * mesh.rows;
    const auto points =
        mesh.enabled ? act::layer_mesh_warp_points(layer) : std::vector<act::MeshWarpPointInfo>{};
    if (mesh.enabled) {
        out.deformed_point_count =
            static_cast<uint32_t>(act::mesh_warp_deformed_point_count_sanitized(layer));
        out.shape_mode =
            out.deformed_point_count == 0 ? MeshWarpShapeMode::Identity : MeshWarpShapeMode::Edited;
        out.bounds_label = mesh_bounds_canvas_percent_label(act::mesh_warp_bounds_sanitized(layer));
    }
    // Must follow the block above, which sets the mode and the count used in the label.
    out.shape_label =
        mesh_warp_shape_label(out.shape_mode, out.deformed_point_count, out.point_count);
    out.deformed = out.shape_mode == MeshWarpShapeMode::Edited;
    if (points.empty()) return out;
    std::optional<act::MeshWarpPointInfo> edit;
    if (selected_point)
        for (const auto& p : points)
            if (p.column == selected_point->first && p.row == selected_point->second) edit = p;
    // A selection left over from a larger grid matches nothing, for example (7, 7) on a 3x3 mesh,
    // so the layer's focused point is used instead.
    if (!edit) edit = act::mesh_warp::layer_mesh_warp_focused_point(layer);
    if (edit)
        out.edit_point = MeshWarpPointViewData{edit->column, edit->row, edit->position, edit->base,
                                               offset_deformed(edit->offset)};
    // The selected flag follows the resolved edit point rather than the requested one, so after a
    // fallback the highlighted handle and edit_point still agree.
    for (const auto& p : points)
        out.handles.push_back({p.column, p.row, p.position,
                               edit && edit->column == p.column && edit->row == p.row,
                               offset_deformed(p.offset)});
    return out;
}

// Walks the closed polygon edge by edge, emitting each edge's start but not its end, which the
// next edge supplies. The first point is not repeated at the end. Points that layer_uv_to_canvas
// cannot map are dropped, so the result may be shorter than points times segments.
std::vector<Point2> MaskCanvasMap::outline(const std::vector<Point2>& points) const {
    std::vector<Point2> out;
    if (points.empty()) return out;
    // A mesh can bend a straight edge, so each edge is sampled at 8 steps, t = 0, 1/8 .. 7/8; a
    // square then gives up to 32 points. Without a mesh the corners are enough.
    const int segments = layer && layer->mesh_warp.enabled ? 8 : 1;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point2 a = points[i], b = points[(i + 1) % points.size()];
        for (int j = 0; j < segments; ++j) {
            const float t = static_cast<float>(j) / static_cast<float>(segments);
            const Point2 p{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
            if (!layer) {
                out.push_back(p);
            } else if (auto mapped = act::mesh_warp::layer_uv_to_canvas(*layer, p)) {
                out.push_back(*mapped);
            }
        }
    }
    return out;
}

OwnerMasksViewData owner_masks_view_data(const act::MaskSet& masks,
                                         std::optional<act::MaskSelection> selection,
                                         const MaskCanvasMap& map) {
    OwnerMasksViewData out;
    // The early return also protects masks.size() - 1 below from wrapping around.
    if (masks.empty()) return out;
    act::MaskSelection chosen{0, 0};
    if (selection) {
        // The mask is clamped first because the point limit depends on it: {5, 9} on two masks,
        // the second with 3 points, becomes {1, 2}. A mask without points gives point 0.
        chosen.mask = std::min(selection->mask, masks.size() - 1);
        const size_t points = masks[chosen.mask].points.size();
        chosen.point = std::min(selection->point, points == 0 ? 0 : points - 1);
    }
    out.selection = chosen;
    const auto& selected = masks[chosen.mask].points;
    for (size_t i = 0; i < selected.size(); ++i) {
        if (!map.layer) {
            // Each handle carries its index in the mask, so indices stay right when an unmappable
            // point is skipped.
            out.handles.emplace_back(i, selected[i]);
        } else if (auto mapped = act::mesh_warp::layer_uv_to_canvas(*map.layer, selected[i])) {
            out.handles.emplace_back(i, *mapped);
        }
    }
    out.masks = masks;
    for (const auto& m : masks) out.outlines.push_back(map.outline(m.points));
    return out;
}

Point2 mesh_warp_preview_pixel_to_point(Point2 pixel, uint32_t canvas_width, uint32_t canvas_height,
                                        float area_width, float area_height) {
    const float cw =
        canvas_width == 0 ? 1920.0f : static_cast<float>(std::min<uint32_t>(canvas_width, 8192));
    const float ch =
        canvas_height == 0 ? 1080.0f : static_cast<float>(std::min<uint32_t>(canvas_height, 8192));
    // Keeps the divisors below above zero when the preview area has no size yet.
    const float w = std::max(area_width, 1.0f), h = std::max(area_height, 1.0f);
    const float sx = w / cw, sy = h / ch;
    // The smaller scale fits the whole canvas. A 1920x1080 canvas in a 400x400 area is drawn
    // 400x225 with oy = 87.5, so pixel (0, 87.5) becomes (-1, 1). If one area side is NaN, the
    // scale comes from the other side.
    const float s = std::isnan(sx) ? sy : std::min(sx, sy);
    const float rw = cw * s, rh = ch * s;
    const float ox = (w - rw) / 2, oy = (h - rh) / 2;
    return {(pixel[0] - ox) / rw * 2 - 1, 1 - (pixel[1] - oy) / rh * 2};
}

std::vector<IcedDeckWarpState> collect_deck_warp_states(
    const act::AppModel& model, const std::vector<LayerWarpSelection>& layers,
    std::optional<act::MaskSelection> output_selection,
    std::optional<base::LayerIndex> test_card_layer) {
    // Output masks do not depend on a layer, so they are built once and copied into each state.
    const OwnerMasksViewData output =
        owner_masks_view_data(model.output_masks, output_selection, {});
    std::vector<IcedDeckWarpState> out;
    // Stops at the shorter list, so neither is indexed past its end.
    const size_t n = std::min(model.layers.size(), layers.size());
    for (size_t i = 0; i < n; ++i) {
        const auto& l = model.layers[i];
        const auto& sel = layers[i];
        IcedDeckWarpState w;
        w.layer_index = base::LayerIndex(i);
        const auto& u = l.uniforms;
        w.corners = {
            Point2{u.corners_01[0], u.corners_01[1]}, Point2{u.corners_01[2], u.corners_01[3]},
            Point2{u.corners_23[0], u.corners_23[1]}, Point2{u.corners_23[2], u.corners_23[3]}};
        w.mapping_mode = warp_mapping_mode(l);
        w.mesh = mesh_warp_view_data(l, sel.selected_mesh_point);
        w.canvas = model.composition_canvas.sanitized();
        w.selected_corner = sel.selected_corner;
        w.test_card_visible = test_card_layer == base::LayerIndex(i);
        const MaskCanvasMap map{&l};
        // The layer's unit square in its own uv space, listed in order around the edge so that
        // outline can join neighbours.
        w.layer_outline = map.outline({Point2{0, 0}, Point2{1, 0}, Point2{1, 1}, Point2{0, 1}});
        w.layer_masks = owner_masks_view_data(l.masks, sel.mask_selection, map);
        w.output_masks = output;
        out.push_back(std::move(w));
    }
    return out;
}

}  // namespace vantrel::ui::view_model
