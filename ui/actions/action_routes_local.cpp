// Edits that touch no decoder: the clip grid and scenes, the mix, the output
// switch and audience overrides, the canvas and sequences. Mapping edits are in
// action_routes_mapping.cpp.

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ui/actions/action_routes.h"
#include "ui/output/output_monitors.h"
#include "ui/output/output_window_lifecycle.h"
#include "ui/shell/media_library.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::actions {

namespace action = core::app::action;
using core::app::ClipCellRef;
using core::app::SceneIndex;
using core::app::SlotIndex;

namespace {

// Hands the callback the optional itself, by reference, so it can reset the cell or point it
// elsewhere. Layers with nothing loaded are skipped, so callbacks may dereference it without
// testing.
template <class F>
void for_each_loaded_cell(shell::IcedShell& shell, F&& f) {
    for (auto& l : shell.ui.layers)
        if (l.loaded_cell) f(l.loaded_cell);
}

// Run after a scene's bank has been overwritten or emptied. A layer still pointing into that scene
// would otherwise count as playing a cell that now holds something else.
void clear_loaded_refs_into_scene(shell::IcedShell& shell, SceneIndex scene) {
    for_each_loaded_cell(shell, [&](std::optional<ClipCellRef>& c) {
        if (c->scene == scene) c.reset();
    });
}

// Each other layer the shared cell serves gets its own copy, then the shared cell goes.
void write_out_shared_cell(core::app::ClipSlot& slot, size_t layer_count) {
    if (!slot.shared) return;
    // The copies come first because they are taken from the shared cell. A layer_count of 0 skips
    // them and only drops the shared cell, which clear_cell relies on.
    for (size_t i = 0; i < layer_count; ++i)
        slot.materialize_shared_source_for_layer(base::LayerIndex(i));
    slot.clear_shared_cell();
}

// Empties one layer's cell in the active scene, since the action names no scene, and keeps the
// clip for the other layers that an ownerless shared cell was serving.
void clear_cell(shell::IcedShell& shell, base::LayerIndex layer, SlotIndex slot_index) {
    const ClipCellRef cell{shell.ui.active_scene, slot_index};
    auto* slot = shell.ui.clip_scenes.slot_mut(cell);
    if (!slot || !shell.model.layer(layer)) return;
    // A shared cell without shared_layer serves every layer, one with it serves that layer alone.
    // With owner 0, clearing layer 2 gives false here, so the shared cell is left standing and
    // only layer 2's own cell goes.
    const bool shared_serves_layer =
        slot->shared && (!slot->shared_layer || *slot->shared_layer == layer);
    if (shared_serves_layer) {
        const size_t n = shell.model.layers.size();
        // Only an ownerless shared cell has other layers to look after. With four layers and layer
        // 1 being cleared, layers 0, 2 and 3 get copies.
        if (!slot->shared_layer) {
            for (size_t i = 0; i < n; ++i)
                if (i != layer.get())
                    slot->materialize_shared_source_for_layer(base::LayerIndex(i));
        }
        // The count is 0 because the copies were made just above, or because the cleared layer
        // owned the shared cell and nobody else needs one.
        write_out_shared_cell(*slot, 0);
    }
    slot->clear_live_source_for_layer(layer);
    slot->clear_layer_media_cell(layer);
    // Chooses the shared cell again from the layer cells that remain, so it has to follow both
    // clears; run earlier, it could pick the source that is being removed.
    shell::promote_slot_authoritative_source(*slot);
    if (auto* u = shell.ui.layer(layer); u && u->loaded_cell == cell) u->loaded_cell.reset();
}

// Swaps one layer's content between two slots of a scene and leaves the other layers where they
// are. False means the move was refused, and every refusal comes before the first write, so the
// grid is then unchanged.
bool move_cell(shell::IcedShell& shell, const action::MoveClipCell& m) {
    // The UI and the model each keep their own layer list, and the index must exist in both.
    if (!m.layer.is_within(shell.ui.layers.size()) || !m.layer.is_within(shell.model.layers.size()))
        return false;
    if (!m.scene.is_within() || !m.source_slot.is_within() || !m.target_slot.is_within())
        return false;
    if (m.source_slot == m.target_slot) return false;
    // The bank and slot pointers are dereferenced without a null test, relying on the range checks
    // above.
    auto* bank = shell.ui.clip_scenes.scene_mut(m.scene);
    auto& a = *bank->slot_mut(m.source_slot);
    auto& b = *bank->slot_mut(m.target_slot);
    const size_t n = shell.model.layers.size();
    // A shared cell may stand for several layers at once, so both slots are broken down into
    // per-layer cells before the swap. Otherwise moving one layer would leave its clip behind in
    // the shared cell, or disturb the layers that stay.
    write_out_shared_cell(a, n);
    write_out_shared_cell(b, n);
    a.ensure_layer_capacity(m.layer);
    b.ensure_layer_capacity(m.layer);
    a.swap_layer_states(b, m.layer);
    // Both slots may have lost or gained their first source, so both choose a shared cell again.
    // If layer 0 leaves a slot where layer 2 also has a clip, layer 2's clip becomes the shared
    // one.
    shell::promote_slot_authoritative_source(a);
    shell::promote_slot_authoritative_source(b);
    const ClipCellRef from{m.scene, m.source_slot}, to{m.scene, m.target_slot};
    // The loaded reference follows the clip in either direction, because this is a swap. Other
    // layers' references stay, as their cells did not move.
    if (auto* u = shell.ui.layer(m.layer); u && u->loaded_cell) {
        if (*u->loaded_cell == from)
            u->loaded_cell = to;
        else if (*u->loaded_cell == to)
            u->loaded_cell = from;
    }
    return true;
}

// Swaps two whole slots with the cells of all layers, within a scene or across two. False means
// nothing was moved.
bool move_slot(shell::IcedShell& shell, const action::MoveClipSlot& m) {
    if (!m.source_scene.is_within() || !m.target_scene.is_within() || !m.source_slot.is_within() ||
        !m.target_slot.is_within())
        return false;
    const ClipCellRef from{m.source_scene, m.source_slot}, to{m.target_scene, m.target_slot};
    // Scene and slot are compared together, so the same slot number in another scene is still a
    // real move.
    if (from == to) return false;
    auto& grid = shell.ui.clip_scenes;
    if (m.source_scene == m.target_scene) {
        // The bank may turn the swap down; returning here keeps the loaded references from
        // following a move that never happened.
        if (!grid.scene_mut(m.source_scene)->swap(m.source_slot, m.target_slot)) return false;
    } else {
        auto& a = *grid.slot_mut(from);
        auto& b = *grid.slot_mut(to);
        std::swap(a, b);
        // The bindings are renewed after the swap, once each slot holds its new content.
        a.renew_media_bindings();
        b.renew_media_bindings();
    }
    // Here every layer's reference is checked, since the slot moved for all of them. The else
    // keeps a reference just changed to the target from being turned straight back.
    for_each_loaded_cell(shell, [&](std::optional<ClipCellRef>& c) {
        if (*c == from)
            c = to;
        else if (*c == to)
            c = from;
    });
    return true;
}

// Only the two move actions can return false. The other edits report true even when a bad scene
// index made them do nothing, and so do actions this visitor does not know.
bool apply_clip_bank_editor(shell::IcedShell& shell, const core::app::AppAction& a) {
    auto& ui = shell.ui;
    return std::visit(
        base::Overloaded{
            [&](const action::SetClipSceneName& m) {
                ui.scene_names.set(m.scene, m.name);
                return true;
            },
            [&](const action::SaveClipSceneMix& m) {
                if (m.scene.is_within())
                    ui.scene_looks.set(m.scene, core::app::SceneMixSnapshot::capture(shell.model));
                return true;
            },
            [&](const action::DuplicateClipScene& m) {
                // Duplicating a scene onto itself must do nothing, or it would lose its loaded and
                // scheduled flags and be renamed.
                if (!m.source.is_within() || !m.target.is_within() || m.source == m.target)
                    return true;
                auto& target = *ui.clip_scenes.scene_mut(m.target);
                target = *ui.clip_scenes.scene(m.source);
                // The bank is copied whole, flags included, but those describe cells of the source
                // scene; nothing has been loaded or scheduled from the copy yet.
                for (auto& slot : target.slots()) {
                    slot.reset_loaded_flags();
                    slot.reset_scheduled_flags();
                }
                const auto* look = ui.scene_looks.get(m.source);
                // Set even when the source has no look, so that the target's old look does not
                // survive under the copied clips.
                ui.scene_looks.set(m.target, look ? std::optional(*look) : std::nullopt);
                clear_loaded_refs_into_scene(shell, m.target);
                const std::string* name = ui.scene_names.get(m.source);
                ui.scene_names.set(m.target, fmt::format("{} Copy", name ? *name : std::string()));
                return true;
            },
            [&](const action::ClearClipScene& m) {
                if (!m.scene.is_within()) return true;
                *ui.clip_scenes.scene_mut(m.scene) = core::app::ClipBank{};
                // The clips, the look and the references into the scene go, while its name is
                // kept.
                ui.scene_looks.set(m.scene, std::nullopt);
                clear_loaded_refs_into_scene(shell, m.scene);
                return true;
            },
            [&](const action::ClearClipCell& m) {
                clear_cell(shell, m.layer, m.slot);
                return true;
            },
            [&](const action::MoveClipCell& m) { return move_cell(shell, m); },
            [&](const action::MoveClipSlot& m) { return move_slot(shell, m); },
            [](const auto&) { return true; }},
        a);
}

bool apply_mix(core::app::AppModel& model, const core::app::AppAction& a) {
    std::visit(
        base::Overloaded{
            [&](const action::SetCrossfader& m) { model.set_crossfader(m.value); },
            [&](const action::NudgeCrossfader& m) { model.nudge_crossfader(m.value); },
            [&](const action::SetClipFadeSeconds& m) { model.set_clip_fade_seconds(m.value); },
            [&](const action::SetOutputEffect& m) { model.set_output_effect(m.param, m.value); },
            [&](const action::SetLayerBlendMode& m) {
                model.set_layer_blend_mode(m.layer, m.mode);
            },
            [&](const action::SetLayerEffectParam& m) {
                model.set_layer_effect_param(m.layer, m.param, m.value);
            },
            [&](const action::SetLayerMirror& m) {
                model.set_layer_mirror(m.layer, m.horizontal, m.enabled);
            },
            [&](const action::SetOverallMirror& m) {
                model.set_overall_mirror(m.horizontal, m.enabled);
            },
            [&](const action::SetLayerSoloed& m) { model.set_layer_soloed(m.layer, m.enabled); },
            [&](const action::SetLayerBypassed& m) {
                model.set_layer_bypassed(m.layer, m.enabled);
            },
            [&](const action::SetLayerCrossfaderBus& m) {
                model.set_layer_crossfader_bus(m.layer, m.bus);
            },
            [&](const action::ResetAllEffects&) { model.reset_all_effects(); },
            [&](const action::ResetLayerEffects& m) { model.reset_layer_effects(m.layer); },
            [](const auto&) {}},
        a);
    return true;
}

std::vector<output::OutputMonitorOption> monitor_options(const values::UiState& ui) {
    std::vector<output::OutputMonitorOption> out;
    for (const auto& m : ui.output_discovery.monitors) out.push_back({m.id, m.label});
    return out;
}

// Reopen picks a display and reports it, while Enable and Disable set the switch and let
// sync_standalone_output_status word the status. The lost monitor is forgotten first on every
// path, even when the reopen then fails.
void apply_standalone_output_action(values::UiState& ui, core::app::OutputAction value) {
    ui.output.clear_lost_monitor();
    const auto options = monitor_options(ui);
    // This view points into the string held by ui, so it must not outlive that string or a change
    // to it.
    std::optional<std::string_view> selected;
    if (ui.selected_output_monitor) selected = *ui.selected_output_monitor;
    if (value == core::app::OutputAction::Reopen) {
        const auto target = output::standalone_output_target_from_parts(options, selected);
        // With no display to open on, the output is switched off rather than left enabled without
        // a target.
        if (!target) {
            ui.output.enabled = false;
            ui.output.show_status(std::string(REOPEN_NO_DISPLAY_STATUS));
            return;
        }
        ui.output.show_status(
            target->fallback
                ? fmt::format("Output preview reopened on {} — selected display unavailable",
                              target->label)
                : fmt::format("Output preview reopened on {}", target->label));
        ui.output.reopened(target->monitor_id);
        ui.output.enabled = true;
        return;
    }
    // Reopen has already returned, so whatever is not Enable switches the output off.
    ui.output.enabled = value == core::app::OutputAction::Enable;
    std::optional<std::string_view> active;
    if (ui.output.active_monitor) active = *ui.output.active_monitor;
    std::optional<output::OutputPresentPolicy> applied;
    if (ui.output.applied_present_policy)
        applied = static_cast<output::OutputPresentPolicy>(*ui.output.applied_present_policy);
    // Reads the enabled flag set just above, so the status describes the new state and not the
    // previous one.
    ui.output.show_status(output::sync_standalone_output_status(
        ui.output.enabled, options, selected, active, applied,
        static_cast<output::OutputPresentPolicy>(ui.output_present_policy)));
}

void apply_composition_canvas(shell::IcedShell& shell, const core::app::AppAction& a) {
    std::visit(
        base::Overloaded{[&](const action::SetCompositionCanvas& m) {
                             // The model is compared before and after, rather than the request
                             // with the model, so history is dropped only if the canvas really
                             // changed. Sending 1920 by 1080 again keeps it; going to 1280 by 720
                             // clears it.
                             const auto before = shell.model.composition_canvas;
                             values::canvas_runtime::apply_composition_canvas_to_model_and_ui(
                                 shell.model, shell.ui, m.value.width, m.value.height);
                             // Undo steps and the copied mapping are in canvas coordinates.
                             if (shell.model.composition_canvas != before)
                                 shell.ui.mapping_history.clear();
                         },
                         [&](const action::SetCompositionCanvasWidthInput& m) {
                             // Keeps the typed text only; the canvas itself changes with
                             // SetCompositionCanvas.
                             shell.ui.canvas_width_input = m.value;
                         },
                         [&](const action::SetCompositionCanvasHeightInput& m) {
                             shell.ui.canvas_height_input = m.value;
                         },
                         [&](const action::SetCalibrationOverlay& m) {
                             shell.ui.show_calibration_overlay = m.enabled;
                         },
                         [](const auto&) {}},
        a);
}

}  // namespace

// Carries out one planned local edit. False tells the caller that the edit was turned down, as
// with a move onto the same cell.
bool apply_preview_local_route(shell::IcedShell& shell, const PreviewLocalAction& local) {
    auto& ui = shell.ui;
    switch (local.kind) {
        case LocalEditKind::ClipBankEditor:
            return apply_clip_bank_editor(shell, local.action);
        case LocalEditKind::Selection:
            return apply_selection_route(shell, local.action);
        case LocalEditKind::Mix:
            return apply_mix(shell.model, local.action);
        case LocalEditKind::Transform:
        case LocalEditKind::Mask:
        case LocalEditKind::MappingHistory:
        case LocalEditKind::MappingClipboard:
            apply_mapping_local_route(shell, local);
            return true;
        case LocalEditKind::Sequence:
            // A plan without a sequence command gives false before the pointer is dereferenced.
            return local.sequence &&
                   core::app::apply_sequence_command(ui.clip_scenes, ui.sequence_history,
                                                     ui.media_lengths, *local.sequence);
        case LocalEditKind::SetOutput:
            // std::get throws if the action is of another type, so whoever builds the plan must
            // pair each kind with its own action.
            apply_standalone_output_action(ui, std::get<action::SetOutput>(local.action).value);
            return true;
        case LocalEditKind::ToggleBlackout:
            ui.output_blackout = !ui.output_blackout;
            // Counts changes to what the audience sees. Blackout is flipped here directly, so it
            // must raise the count itself; freeze and the black level pattern go through methods
            // of ui.
            ++ui.override_generation;
            return true;
        case LocalEditKind::ToggleFreeze:
            ui.toggle_output_freeze();
            return true;
        case LocalEditKind::SetBlackLevelPattern:
            ui.set_output_black_level_pattern(
                std::get<action::SetOutputBlackLevelPattern>(local.action).enabled);
            return true;
        case LocalEditKind::CompositionCanvas:
            apply_composition_canvas(shell, local.action);
            return true;
    }
    return true;
}

}  // namespace vantrel::ui::actions
