/*
 * Turns the mapping editor's arrow presses into edits, and wraps the history chords' actions with
 * how they are to be applied. An arrow press is checked against what is in front, scaled to canvas
 * pixels and made into the edit of the layer tab shown. A first press closes any open gesture and
 * records the run as a generation, an arrow and an edit key. A repeat passes while all three still
 * match and the gesture is open. Ending the run closes its gesture, unless the generation has
 * moved or a pointer owns it.
 */
#include "ui/keyboard/mapping_keys.h"

#include <algorithm>

#include "core/app/layer_geometry.h"
#include "ui/keyboard/shortcut_router.h"
#include "ui/shell/mapping_selection.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::keyboard {

namespace app = core::app;
namespace ci = core::control_inputs;
namespace act = core::app::action;

namespace {

bool menu_or_dialog_open(const shell::IcedShell& shell) {
    return shell.menu.anything_open();
}

uint64_t current_generation(const shell::IcedShell& shell) {
    return mapping_interaction_generation(shell);
}

// The result is used as an index into the layers, so the caller must rule out an empty list first.
base::LayerIndex selected_target(const shell::IcedShell& shell) {
    return shell::clamp_selected_target_layer(shell.ui.selected_target, shell.model.layers.size());
}

// The edit one arrow press makes in the mapping tab in front: one canvas pixel
// (`step` pixels) along `axis` in `direction` (+1 right or up on the wall).
std::optional<app::AppAction> keyboard_nudge_edit(const shell::IcedShell& shell, size_t axis,
                                                  float direction, float step) {
    // These tests come before the layer is read, since an empty layer list has nothing to index. A
    // pointer that owns the current generation also blocks the nudge, so a drag and the arrows do
    // not edit at once.
    if (shell.interaction.dock_editor != shell::DockEditor::Mapping || shell.model.layers.empty() ||
        shell.interaction.text_focus.active || menu_or_dialog_open(shell) ||
        shell.interaction.gesture_gate.pointer_owns(current_generation(shell)))
        return std::nullopt;
    const auto layer = selected_target(shell);
    const auto& model = shell.model.layers[layer.get()];
    // Arrows follow the wall: a mirrored axis runs the other way in the model.
    const bool mirrored = axis == 0 ? shell.model.overall_mirror_h : shell.model.overall_mirror_v;
    if (mirrored) direction = -direction;
    const auto size = app::canvas_size(shell.model.composition_canvas.width,
                                       shell.model.composition_canvas.height);
    const float extent = static_cast<float>(axis == 0 ? size.first : size.second);
    // The canvas spans two model units, so one pixel is 2 / extent. On a width of 1920,
    // Shift+Right gives 1 * 10 * 2 / 1920, about 0.0104.
    const float delta = direction * step * 2.0f / extent;
    switch (shell.chrome.layer_tab) {
        case values::LayerDockTab::Transform:
            return act::SetLayerTransformParam{layer,
                                               axis == 0 ? app::LayerTransformParam::PositionX
                                                         : app::LayerTransformParam::PositionY,
                                               model.transform.position[axis] + delta};
        case values::LayerDockTab::CornerPin: {
            const auto corner = shell::selected_warp_corner(shell, layer);
            // The corner indexes the layer's corners, so a missing selection or a value above 3
            // gives no edit.
            if (!corner || *corner > 3) return std::nullopt;
            const auto corners = app::layer_corners(model);
            return act::SetLayerWarpCorner{layer, *corner, axis, corners[*corner][axis] + delta};
        }
        case values::LayerDockTab::Mesh: {
            const auto point = shell::selected_mesh_point_info(shell, layer);
            if (!point) return std::nullopt;
            // The mesh edit carries the offset itself, while the position, corner and mask edits
            // carry the final value.
            app::Point2 d{0.0f, 0.0f};
            d[axis] = delta;
            return act::NudgeLayerMeshWarpPoint{layer, point->column, point->row, d};
        }
        case values::LayerDockTab::Masks: {
            const bool output = shell.chrome.mask_scope == 1;
            const app::MaskSet& masks = output ? shell.model.output_masks : model.masks;
            const auto selection = output ? shell.ui.output_mask_selection
                                          : shell.ui.mapping_selections[layer.get()].mask;
            if (!selection || masks.empty()) return std::nullopt;
            // The selection may point past the end of the list: with 3 masks, a selected 5 becomes
            // 2. The empty test above keeps size() - 1 from wrapping round; the points below are
            // handled the same way.
            const size_t mask = std::min(selection->mask, masks.size() - 1);
            const auto& points = masks[mask].points;
            if (points.empty()) return std::nullopt;
            const size_t index = std::min(selection->point, points.size() - 1);
            std::optional<app::Point2> at = points[index];
            // A layer mask's points are kept in layer coordinates, so the point is mapped to the
            // canvas before the canvas-sized delta is added. Output mask points take the delta as
            // they are. A point that cannot be mapped gives no edit.
            if (!output) at = app::mesh_warp::layer_uv_to_canvas(model, points[index]);
            if (!at) return std::nullopt;
            (*at)[axis] += delta;
            const app::MaskOwner owner =
                output ? app::MaskOwner(app::MaskOwnerOutput{}) : app::MaskOwnerLayer{layer};
            return act::SetMaskPointPosition{owner, mask, index, *at};
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<MappingKeyStep> history_key_step(shell::IcedShell& shell, const CycleKey& key) {
    const auto& action = key.history;
    // The outer optional says whether this is a history chord at all, the inner one whether an
    // editor has a step for it. An empty inner action still returns a step, so the chord counts as
    // taken.
    if (!action) return std::nullopt;
    MappingKeyStep step{*action};
    if (!*action) return step;
    if (std::holds_alternative<act::UndoMapping>(**action) ||
        std::holds_alternative<act::RedoMapping>(**action)) {
        step.ends_replaced_interaction = true;
        return step;
    }
    shell.interaction.text_focus.clear();
    return step;
}

std::optional<MappingKeyStep> nudge_key_step(shell::IcedShell& shell, const ci::Key& k,
                                             const ci::KeyModifiers& m, bool repeat) {
    // Outside the mapping editor the arrows stay the keymap's (the crossfader
    // nudges are bound to them by default).
    if (menu_or_dialog_open(shell) || shell.interaction.dock_editor != shell::DockEditor::Mapping)
        return std::nullopt;
    size_t axis = 0;
    float direction = 1.0f;
    if (k.is_named(ci::NamedKey::ArrowLeft))
        direction = -1.0f;
    else if (k.is_named(ci::NamedKey::ArrowRight))
        direction = 1.0f;
    else if (k.is_named(ci::NamedKey::ArrowUp))
        axis = 1;
    else if (k.is_named(ci::NamedKey::ArrowDown))
        axis = 1, direction = -1.0f;
    else
        return std::nullopt;
    float step = 0.0f;
    // A plain arrow moves one pixel and Shift+arrow ten. With Ctrl, Alt or logo held the arrow is
    // not a nudge and is handed back to the keymap.
    if (m.none())
        step = 1.0f;
    else if (m.shift && !m.ctrl && !m.alt && !m.logo)
        step = 10.0f;
    else
        return std::nullopt;
    auto edit = keyboard_nudge_edit(shell, axis, direction, step);
    if (!edit) return MappingKeyStep{};  // consumed: never reaches the keymap
    auto& history = shell.ui.mapping_history;
    auto& interaction = shell.interaction;
    auto& run = interaction.keyboard_run_generation;
    // The key is built from the edit, so a repeat can be compared with the target that the run
    // began on.
    const auto edit_key = app::MappingGestureKey::for_action(*edit);
    const auto arrow = k.named;
    if (repeat) {
        // A repeat only continues its own run: another arrow, another target
        // or an undo in between drops it.
        const bool continuing = run && *run == current_generation(shell) &&
                                history.gesture_open() && interaction.keyboard_run_arrow == arrow &&
                                interaction.keyboard_run_key == edit_key;
        // An empty step rather than none: a stale repeat is used up here and does not turn into a
        // keymap command.
        if (!continuing) return MappingKeyStep{};
        return MappingKeyStep{std::move(edit)};
    }
    // A held key is one undo step: its run's gesture opens before the first edit.
    if (history.gesture_open()) history.end_gesture(shell.model);
    run = current_generation(shell);
    interaction.keyboard_run_arrow = arrow;
    interaction.keyboard_run_key = edit_key;
    return MappingKeyStep{std::move(edit), false, edit_key};
}

void end_keyboard_nudge(shell::IcedShell& shell) {
    auto& run = shell.interaction.keyboard_run_generation;
    if (!run) return;
    const uint64_t generation = *run;
    // The run is forgotten before the checks below, so a second call does nothing. The history's
    // open gesture is closed only if it can still be this run's: a drag that owns the generation
    // keeps its own.
    run.reset();
    if (generation == current_generation(shell) &&
        !shell.interaction.gesture_gate.pointer_owns(generation) &&
        shell.ui.mapping_history.gesture_open())
        shell.ui.mapping_history.end_gesture(shell.model);
}

uint64_t mapping_interaction_generation(const shell::IcedShell& shell) {
    return shell.mapping_interactions_cancelled;
}

}  // namespace vantrel::ui::keyboard
