/*
 * Records mapping edits as pairs of snapshots, before and after, and moves between them on undo
 * and redo. An action is first classified as a single edit, a gesture move or a selection;
 * begin_edit then returns the snapshot that commit needs, and commit pushes a step if the model
 * has changed since. During a gesture the start snapshot is held here instead, and the step is
 * pushed when the gesture closes. A step is applied only while the model still matches the side
 * being left; otherwise both step lists are dropped.
 */
#include "core/app/mapping_history.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "core/app/mapping_actions.h"

#include "base/overloaded.h"

namespace vantrel::core::app {

using base::LayerIndex;

namespace {

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself. With ==, a mapping holding a NaN
// would never match its own snapshot, and its steps would be refused.
bool same(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}
bool same(Point2 a, Point2 b) {
    return same(a[0], b[0]) && same(a[1], b[1]);
}
bool same(const std::vector<Point2>& a, const std::vector<Point2>& b) {
    return std::ranges::equal(a, b, [](Point2 x, Point2 y) { return same(x, y); });
}

// Masks are compared in order, so swapping two different masks counts as a change.
bool same_masks(const MaskSet& a, const MaskSet& b) {
    return std::ranges::equal(a, b, [](const PolygonMask& x, const PolygonMask& y) {
        return x.enabled == y.enabled && x.invert == y.invert && same(x.feather, y.feather) &&
               same(x.points, y.points);
    });
}

// The offsets are a flat list that does not show the grid's shape, so columns and rows are
// compared too.
bool same_mesh_warp(const LayerMeshWarp& a, const LayerMeshWarp& b) {
    return a.enabled == b.enabled && a.columns == b.columns && a.rows == b.rows &&
           same(a.offsets, b.offsets);
}

// Decides what counts as a mapping change. A difference in a layer field not compared here neither
// creates a step nor stops one from being undone. A field added to LayerMapping has to be compared
// here as well, or an edit of that field alone records nothing.
bool same_mapping(const LayerMapping& m, const LayerModel& l) {
    const auto &a = m.transform, &b = l.transform;
    if (!same(a.position, b.position) || !same(a.scale, b.scale) ||
        !same(a.rotation_degrees, b.rotation_degrees) || m.fit_mode != l.fit_mode) {
        return false;
    }
    // Once both sides are known to agree on having a pin, testing one of them is enough before
    // both are dereferenced.
    if (m.corner_pin.has_value() != l.corner_pin.has_value()) return false;
    if (m.corner_pin) {
        for (size_t i = 0; i < 4; ++i) {
            if (!same((*m.corner_pin)[i], (*l.corner_pin)[i])) return false;
        }
    }
    return same_mesh_warp(m.mesh_warp, l.mesh_warp) && same_masks(m.masks, l.masks);
}

// The reverse of mapping_target_of: the model looks masks up by owner, while the history works
// with targets.
MaskOwner owner_of(const MappingTarget& target) {
    if (auto* l = std::get_if<MappingTargetLayer>(&target)) return MaskOwnerLayer{l->layer};
    return MaskOwnerOutput{};
}

}  // namespace

std::string mapping_target_label(const MappingTarget& target) {
    if (auto* l = std::get_if<MappingTargetLayer>(&target)) {
        // The display number differs from the index: LayerIndex(1) reads "Layer 2".
        return fmt::format("Layer {}", l->layer.display_number());
    }
    return "Output";
}

MappingTarget mapping_target_of(const MaskOwner& owner) {
    if (auto* l = std::get_if<MaskOwnerLayer>(&owner)) return MappingTargetLayer{l->layer};
    return MappingTargetOutput{};
}

// ---- Snapshots ------------------------------------------------------------------

LayerMapping LayerMapping::capture(const LayerModel& layer) {
    // Filled by position, so the order has to follow the members of LayerMapping.
    return LayerMapping{layer.transform, layer.fit_mode, layer.corner_pin, layer.mesh_warp,
                        layer.masks};
}

void LayerMapping::restore(const LayerMapping& mapping, LayerModel& layer, uint32_t canvas_width,
                           uint32_t canvas_height) {
    layer.transform = mapping.transform;
    layer.fit_mode = mapping.fit_mode;
    layer.corner_pin = mapping.corner_pin;
    layer.mesh_warp = mapping.mesh_warp;
    layer.masks = mapping.masks;
    // The snapshot holds no corners, so they are worked out again, after the fields above are in
    // place and with the canvas size passed in.
    model::refresh_layer_corners(layer, canvas_width, canvas_height);
}

std::optional<MappingSnapshot> MappingSnapshot::capture(const MappingTarget& target,
                                                        const AppModel& app) {
    if (auto* l = std::get_if<MappingTargetLayer>(&target)) {
        const LayerModel* layer = app.layer(l->layer);
        // Without a layer there is no snapshot, and commit records nothing when it is given none.
        if (!layer) return std::nullopt;
        return MappingSnapshot{LayerMappingSnapshot{l->layer, LayerMapping::capture(*layer)}};
    }
    return MappingSnapshot{OutputMappingSnapshot{app.output_masks}};
}

bool MappingSnapshot::matches(const AppModel& app) const {
    if (auto* l = std::get_if<LayerMappingSnapshot>(&value)) {
        const LayerModel* layer = app.layer(l->layer);
        // A layer that is gone counts as no match, so its steps are refused before restore is
        // reached.
        return layer && same_mapping(l->mapping, *layer);
    }
    return same_masks(std::get<OutputMappingSnapshot>(value).masks, app.output_masks);
}

void MappingSnapshot::restore(AppModel& app) const {
    if (auto* l = std::get_if<LayerMappingSnapshot>(&value)) {
        if (LayerModel* layer = app.layer(l->layer)) {
            LayerMapping::restore(l->mapping, *layer, app.composition_canvas.width,
                                  app.composition_canvas.height);
        }
        return;
    }
    app.output_masks = std::get<OutputMappingSnapshot>(value).masks;
}

MappingTarget MappingSnapshot::target() const {
    if (auto* l = std::get_if<LayerMappingSnapshot>(&value)) return MappingTargetLayer{l->layer};
    return MappingTargetOutput{};
}

// ---- Keys and edit kinds --------------------------------------------------------

MappingTarget MappingGestureKey::target() const {
    // Mask keys carry an owner, which may be the output, and need their own cases. The generic
    // case reads a field named layer, so a new kind of key without one does not compile until it
    // gets a case here.
    return std::visit(
        base::Overloaded{
            [](const gesture::MaskPointAxis& k) { return mapping_target_of(k.owner); },
            [](const gesture::MaskPoint& k) { return mapping_target_of(k.owner); },
            [](const gesture::MaskFeather& k) { return mapping_target_of(k.owner); },
            [](const auto& k) -> MappingTarget { return MappingTargetLayer{k.layer}; },
        },
        value);
}

// Names the control an action moves. Equal keys belong to one gesture, so the value being set is
// left out: moving point 0 of mask 0 to x = 0.1 and then to 0.2 gives the same key twice. Edits
// without a key are never merged.
std::optional<MappingGestureKey> MappingGestureKey::for_action(const AppAction& action) {
    using Key = std::optional<MappingGestureKey>;
    if (auto plan = transform_runtime::build_preview_transform_runtime_plan(action)) {
        const LayerIndex layer = plan->layer;
        return std::visit(
            base::Overloaded{
                [&](const transform_runtime::SetLayerTransformParam& e) -> Key {
                    return MappingGestureKey{gesture::TransformParameter{layer, e.param}};
                },
                [&](const transform_runtime::SetLayerWarpCorner& e) -> Key {
                    return MappingGestureKey{gesture::CornerAxis{layer, e.corner, e.axis}};
                },
                [&](const transform_runtime::SetLayerWarpCornerPosition& e) -> Key {
                    return MappingGestureKey{gesture::Corner{layer, e.corner}};
                },
                [&](const transform_runtime::SelectLayerWarpCorner& e) -> Key {
                    // Selecting a corner gives the same key as dragging it;
                    // mapping_edit_for_action tells the two apart by the type of action.
                    return MappingGestureKey{gesture::Corner{layer, e.corner}};
                },
                [&](const transform_runtime::SetLayerMeshWarpPoint& e) -> Key {
                    return MappingGestureKey{
                        gesture::MeshPointAxis{layer, e.column, e.row, e.axis}};
                },
                [&](const transform_runtime::SetLayerMeshWarpPointPosition& e) -> Key {
                    return MappingGestureKey{gesture::MeshPoint{layer, e.column, e.row}};
                },
                [&](const transform_runtime::NudgeLayerMeshWarpPoint& e) -> Key {
                    // A nudge shares its key with setting the point's position, so both can fall
                    // into one gesture. Setting a single axis has a key of its own and would end
                    // that gesture.
                    return MappingGestureKey{gesture::MeshPoint{layer, e.column, e.row}};
                },
                [&](const transform_runtime::SelectLayerMeshWarpPoint& e) -> Key {
                    return MappingGestureKey{gesture::MeshPoint{layer, e.column, e.row}};
                },
                [](const auto&) -> Key { return std::nullopt; },
            },
            plan->edit);
    }
    if (auto plan = mask_runtime::build_mask_runtime_plan(action)) {
        const MaskOwner owner = plan->owner;
        return std::visit(
            base::Overloaded{
                [&](const MaskEditSetPointAxis& e) -> Key {
                    return MappingGestureKey{
                        gesture::MaskPointAxis{owner, e.mask, e.point, e.axis}};
                },
                [&](const MaskEditSetPointPosition& e) -> Key {
                    return MappingGestureKey{gesture::MaskPoint{owner, e.mask, e.point}};
                },
                [&](const MaskEditSelectPoint& e) -> Key {
                    return MappingGestureKey{gesture::MaskPoint{owner, e.mask, e.point}};
                },
                [&](const MaskEditSetParam& e) -> Key {
                    // Other mask parameters get no key, so each change to them becomes a step of
                    // its own.
                    if (!std::holds_alternative<MaskParamFeather>(e.param)) return std::nullopt;
                    return MappingGestureKey{gesture::MaskFeather{owner, e.mask}};
                },
                [](const auto&) -> Key { return std::nullopt; },
            },
            plan->edit);
    }
    return std::nullopt;
}

std::optional<MappingEdit> mapping_edit_for_action(const AppAction& action) {
    using Edit = std::optional<MappingEdit>;
    const bool selects = std::holds_alternative<action::SelectLayerWarpCorner>(action) ||
                         std::holds_alternative<action::SelectLayerMeshWarpPoint>(action) ||
                         std::holds_alternative<action::SelectMaskPoint>(action);
    // The key is tried before the plans below, because an action with a key also builds a plan and
    // would be taken there for a single edit.
    if (auto key = MappingGestureKey::for_action(action)) {
        if (selects) return MappingEditSelection{*key};
        return MappingEditGesture{*key};
    }
    if (auto* paste = std::get_if<action::PasteLayerMapping>(&action)) {
        return MappingEditSingle{MappingTargetLayer{paste->layer}};
    }
    if (auto plan = transform_runtime::build_preview_transform_runtime_plan(action)) {
        // same_mapping does not look at the lock. The empty result keeps the action out of the
        // history although it does build a transform plan.
        if (std::holds_alternative<transform_runtime::SetLayerUniformScaleLock>(plan->edit)) {
            return Edit{};
        }
        return MappingEditSingle{MappingTargetLayer{plan->layer}};
    }
    if (auto plan = mask_runtime::build_mask_runtime_plan(action)) {
        return MappingEditSingle{mapping_target_of(plan->owner)};
    }
    return std::nullopt;
}

// ---- History --------------------------------------------------------------------

void MappingHistory::commit(std::optional<MappingSnapshot> before, const AppModel& app) {
    // Returning here also leaves the redo list as it was, so an edit that changed nothing does not
    // cost the user their redo steps.
    if (!before || before->matches(app)) return;
    auto after = MappingSnapshot::capture(before->target(), app);
    if (!after) return;
    // Dropping the oldest step first keeps the list within its limit: with 64 steps held, the next
    // one pushes out the first.
    if (undo_.size() >= MAPPING_HISTORY_DEPTH) undo_.pop_front();
    undo_.push_back(MappingStep{std::move(*before), std::move(*after)});
    // The steps to redo start from a state the model has now left.
    redo_.clear();
}

// Turns the open gesture into at most one step by comparing its start with the model as it is now.
// A drag that ends exactly where it began leaves no step. With no gesture open it does nothing, so
// callers need not check.
void MappingHistory::close_gesture(const AppModel& app) {
    if (!gesture_) return;
    auto before = std::move(gesture_->before);
    gesture_.reset();
    commit(std::move(before), app);
}

void MappingHistory::end_gesture(const AppModel& app) {
    close_gesture(app);
}

void MappingHistory::begin_gesture(const MappingGestureKey& key, const AppModel& app) {
    // Beginning the same gesture again keeps the first snapshot. A new one would start from the
    // middle of the drag, and undo would go back only that far.
    if (gesture_ && gesture_->key == key) return;
    close_gesture(app);
    // A layer that does not exist opens no gesture.
    if (auto snapshot = MappingSnapshot::capture(key.target(), app)) {
        gesture_ = OpenGesture{key, std::move(snapshot)};
    }
}

// Has to be called before the model is changed. The caller passes the result to commit afterwards;
// an empty result means that there is nothing to commit for this edit.
std::optional<MappingSnapshot> MappingHistory::begin_edit(const MappingEdit& edit,
                                                          const AppModel& app) {
    return std::visit(base::Overloaded{
                          [&](const MappingEditSingle& e) {
                              // The open gesture is closed before this edit touches the model;
                              // otherwise its step would be measured after the edit and take in
                              // that change too.
                              close_gesture(app);
                              return MappingSnapshot::capture(e.target, app);
                          },
                          [&](const MappingEditGesture& e) -> std::optional<MappingSnapshot> {
                              // A move inside the open gesture gets no snapshot. The one taken at
                              // the start covers it, and a snapshot here would make each move a
                              // step.
                              if (gesture_ && gesture_->key == e.key) return std::nullopt;
                              close_gesture(app);
                              // Without a matching gesture open, the move is recorded by itself,
                              // as a single edit would be.
                              return MappingSnapshot::capture(e.key.target(), app);
                          },
                          [&](const MappingEditSelection&) -> std::optional<MappingSnapshot> {
                              // A selection records nothing but still ends the open gesture, even
                              // one with the same key.
                              close_gesture(app);
                              return std::nullopt;
                          },
                      },
                      edit);
}

void MappingHistory::discard_steps() {
    undo_.clear();
    redo_.clear();
}

void MappingHistory::clear() {
    discard_steps();
    // The gesture is dropped, not closed, since closing it could push a step into the list just
    // emptied.
    gesture_.reset();
    clipboard_.reset();
    ++revision_;
}

MappingHistoryView MappingHistory::view() const {
    MappingHistoryView v;
    // Both sides of a step share one target, because commit captures the second from the target of
    // the first.
    if (!undo_.empty()) v.undo = undo_.back().after.target();
    if (!redo_.empty()) v.redo = redo_.back().before.target();
    if (clipboard_) v.copied_from = clipboard_->copied_from;
    return v;
}

MappingHistoryView MappingHistory::view(const AppModel& app) const {
    MappingHistoryView v;
    if (clipboard_) v.copied_from = clipboard_->copied_from;
    // An open gesture that has changed something hides the steps below it. Redo stays empty as
    // well, because an undo or redo command closes the gesture first, and that commit clears the
    // redo list.
    if (gesture_ && gesture_->before && !gesture_->before->matches(app)) {
        v.undo = gesture_->before->target();
        return v;
    }
    // The same test that apply_history_command makes before it restores a step.
    if (!undo_.empty() && undo_.back().after.matches(app)) v.undo = undo_.back().after.target();
    if (!redo_.empty() && redo_.back().before.matches(app)) v.redo = redo_.back().before.target();
    return v;
}

bool MappingHistory::apply_history_command(bool undo, AppModel& app,
                                           const MappingSelections& selections) {
    // Closing the gesture first means that an undo in the middle of a drag takes back the drag
    // itself.
    end_gesture(app);
    // Counts commands, not results, so it rises even when there is no step to apply.
    ++revision_;
    bool restored = false;
    std::optional<MappingTarget> target;
    if (undo && !undo_.empty()) {
        MappingStep step = std::move(undo_.back());
        undo_.pop_back();
        target = step.before.target();
        // The model has to equal the side being left. Restoring over a change made elsewhere would
        // overwrite it without a trace.
        if (step.after.matches(app)) {
            // The restore has to come before the push, which moves the step away.
            step.before.restore(app);
            redo_.push_back(std::move(step));
            restored = true;
        } else {
            discard_steps();  // the mapping changed outside the history
        }
    } else if (!undo && !redo_.empty()) {
        MappingStep step = std::move(redo_.back());
        redo_.pop_back();
        target = step.before.target();
        if (step.before.matches(app)) {
            step.after.restore(app);
            // No depth check is needed: commit clears the redo list whenever it adds a step, so
            // undo and redo steps together stay within the limit.
            undo_.push_back(std::move(step));
            restored = true;
        } else {
            discard_steps();
        }
    }
    // Also runs when the step was refused, since a change made elsewhere may have removed the
    // selected point.
    if (target) reconcile_selections(*target, app, selections);
    return restored;
}

bool MappingHistory::apply_clipboard_command(bool copy, LayerIndex layer, AppModel& app,
                                             const MappingSelections& selections) {
    ++revision_;
    if (copy) {
        if (const LayerModel* l = app.layer(layer)) {
            clipboard_ = MappingClipboard{layer, LayerMapping::capture(*l)};
        }
        // Copying leaves the model alone and so reports false. A layer that does not exist keeps
        // the earlier clipboard.
        return false;
    }
    if (!clipboard_ || !app.layer(layer)) return false;
    const LayerMapping mapping = clipboard_->mapping;
    const MappingTarget target = MappingTargetLayer{layer};
    // Going through the recorder closes an open gesture and makes the paste one step that undo can
    // take back.
    const bool changed = record_mapping_edit(*this, MappingEditSingle{target}, app, [&] {
        LayerModel& l = *app.layer(layer);
        const LayerModel before = l;
        LayerMapping::restore(mapping, l, app.composition_canvas.width,
                              app.composition_canvas.height);
        // This comparison only feeds the return value; whether a step is recorded is decided by
        // commit through same_mapping.
        return !(l == before);
    });
    reconcile_selections(target, app, selections);
    return changed;
}

void reconcile_selections(const MappingTarget& target, const AppModel& app,
                          const MappingSelections& selections) {
    const MaskSet* masks = app.masks(owner_of(target));
    if (auto* l = std::get_if<MappingTargetLayer>(&target)) {
        // An empty std::function throws when called, so the callback is tested first.
        LayerMappingSelection* sel = selections.layer ? selections.layer(l->layer) : nullptr;
        const LayerModel* layer = app.layer(l->layer);
        if (!sel || !layer) return;
        sel->mask = masks ? reconcile_mask_selection(*masks, sel->mask) : std::nullopt;
        reconcile_mesh_warp_selection(*layer, *sel);
        return;
    }
    // The output selection is optional for the caller, and a null pointer skips it.
    if (selections.output && masks)
        *selections.output = reconcile_mask_selection(*masks, *selections.output);
}

}  // namespace vantrel::core::app
