// Clip, column and scene launches: now, or queued on the tempo grid.

#include <fmt/format.h>

#include "core/app/clip_status.h"
#include "core/app/missing_media.h"
#include "ui/actions/action_routes.h"
#include "ui/actions/selection_preview.h"
#include "ui/shell/loaded_badges.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::actions {

using core::app::ClipCellRef;
using core::app::ClipLaunchMode;
using core::app::SceneIndex;
using core::app::SlotIndex;

namespace {

constexpr std::string_view LIVE_INPUT_TRIGGER_DID_NOT_APPLY = "live input trigger did not apply";

// A quantized mode whose plan carries no due instant launches nothing.
bool passes_due_guard(ClipLaunchMode mode, const std::optional<base::Instant>& due) {
    // An immediate launch passes with or without a due instant. A quantized one needs it, because
    // the queue entry is built by dereferencing `due`.
    return mode == ClipLaunchMode::Immediate || due.has_value();
}

// Resolves a reference only when it already holds an absolute path and gives nullopt for any
// other. The trigger and the decoder check below share this resolver, so a cell's media is
// resolved the same way when it is launched and when it is compared with what is playing.
core::app::MediaResolver absolute_resolver() {
    return [](const core::app::MediaReference& r) -> std::optional<std::filesystem::path> {
        if (const auto* p = core::app::absolute_path_of(r)) return *p;
        return std::nullopt;
    };
}

// Walks every bank, not just the selected scene's, because a launch can be queued from a cell in
// any scene.
void clear_scheduled_marks(core::app::ClipScenes& grid, base::LayerIndex layer) {
    for (auto& bank : grid.banks())
        for (auto& slot : bank.slots()) slot.set_scheduled_on(layer, false);
}

}  // namespace

void activate_scene_now(shell::IcedShell& shell, SceneIndex scene, bool dismiss_notice) {
    // The pending switch goes first, so a scene queued earlier cannot come due later and replace
    // the one activated here.
    shell.launch_schedule.cancel_scene();
    shell.ui.active_scene = scene;
    // A scene without a saved look still becomes active, and the model's mix then stays as it was.
    if (const auto* look = shell.ui.scene_looks.get(scene))
        core::app::SceneMixSnapshot::apply(*look, shell.model);
    if (!dismiss_notice) return;
    // Only a queued-scene notice is dismissed; any other notice in the browser stays up.
    if (shell.ui.browser.queued_scene_notice()) shell.ui.browser.dismiss_notice();
}

std::string queued_scene_status_label(SceneIndex scene, bool bar) {
    // Scene index 0 with `bar` true reads "Scene 1 queued for next bar".
    return fmt::format("Scene {} queued for next {}", scene.get() + 1, bar ? "bar" : "beat");
}

// Decides without touching the shell; apply_scene_trigger_decision carries out the result. An
// index outside the scenes, or a quantized mode without a due instant, leaves the kind at Nothing.
SceneTriggerDecision decide_scene_trigger(SceneIndex scene, ClipLaunchMode mode,
                                          std::optional<base::Instant> due) {
    SceneTriggerDecision d;
    d.scene = scene;
    if (!scene.is_within()) return d;
    if (mode == ClipLaunchMode::Immediate) {
        d.kind = SceneTriggerDecision::Kind::ActivateNow;
        d.dismiss_notice = true;
        return d;
    }
    if (!due) return d;
    d.kind = SceneTriggerDecision::Kind::Queue;
    // Any quantized mode other than NextBar is worded as "beat".
    d.status = queued_scene_status_label(scene, mode == ClipLaunchMode::NextBar);
    d.due = *due;
    return d;
}

void apply_scene_trigger_decision(shell::IcedShell& shell, const SceneTriggerDecision& decision) {
    switch (decision.kind) {
        case SceneTriggerDecision::Kind::Nothing:
            return;
        case SceneTriggerDecision::Kind::ActivateNow:
            activate_scene_now(shell, decision.scene, decision.dismiss_notice);
            return;
        case SceneTriggerDecision::Kind::Queue:
            // The switch waits in the launch schedule while the browser shows its notice.
            // activate_scene_now cancels the first and, when asked, dismisses the second.
            shell.launch_schedule.queue_scene(
                core::app::PendingSceneSwitch{decision.due, decision.scene, true});
            shell.ui.browser.report_queued_scene(decision.scene, decision.status);
            return;
    }
}

std::optional<core::app::ResolvedCellSource> preview_clip_slot_trigger_action(
    const core::app::ClipScenes& grid, base::LayerIndex layer, SlotIndex slot, SceneIndex scene) {
    const auto* s = grid.slot(ClipCellRef{scene, slot});
    if (!s) return std::nullopt;
    return s->resolved_source_for_layer(layer, absolute_resolver());
}

namespace {

// The cell the layer played before an immediate launch, as far as the
// running decoder confirms it: put back if the launch fails.
struct PreviousLoadedCell {
    std::optional<ClipCellRef> cell;
    // Filled together with `cell`, so a set `cell` means the copy may be dereferenced.
    std::optional<values::LayerUiState> copy;
    // No cell of the layer was marked loaded at all.
    bool none_marked = false;
};

// A loaded mark alone is not enough: the cell must also resolve to a source that the running
// decoder reports for this layer. Live cells are compared by input source, media cells by path. An
// unset mark, an absent runtime or an unresolvable cell counts as no match.
bool cell_has_matching_decoder_truth(const shell::IcedShell& shell, base::LayerIndex layer,
                                     ClipCellRef cell) {
    const auto* slot = shell.ui.clip_scenes.slot(cell);
    if (!slot || !slot->loaded_on_opt(layer).value_or(false) || !shell.standalone) return false;
    const auto source = slot->resolved_source_for_layer(layer, absolute_resolver());
    if (!source) return false;
    if (const auto* live = std::get_if<core::app::ResolvedCellSourceLive>(&*source))
        return shell::decoder_source_live_matches(*shell.standalone, layer, live->source);
    return shell.standalone->decoder_source_path_matches(
        layer, std::get<core::app::ResolvedCellSourceMedia>(*source).path);
}

PreviousLoadedCell previous_loaded_cell_for_failed_immediate_trigger(const shell::IcedShell& shell,
                                                                     base::LayerIndex layer) {
    PreviousLoadedCell out;
    if (layer.get() >= shell.ui.layers.size()) return out;
    const values::LayerUiState* u = &shell.ui.layers[layer.get()];
    std::optional<ClipCellRef> candidate = u->loaded_cell;
    // Without a recorded loaded cell, the marks in the grid are searched, and a candidate counts
    // only if it is the sole one. Two marked cells leave `cell` empty and `none_marked` false,
    // since neither can be trusted as the one playing.
    if (!candidate) {
        size_t marked = 0;
        for (size_t s = 0; s < core::app::SCENE_COUNT; ++s)
            for (size_t i = 0; i < core::app::SLOTS_PER_SCENE; ++i) {
                const ClipCellRef cell{SceneIndex(s), SlotIndex(i)};
                if (!shell.ui.clip_scenes.slot(cell)->loaded_on_opt(layer).value_or(false))
                    continue;
                ++marked;
                candidate = cell;
            }
        // Set only by this search. When the layer had a recorded loaded cell that the decoder did
        // not confirm, it stays false, and a failed launch then clears that stale record.
        out.none_marked = marked == 0;
        if (marked != 1) return out;
    }
    if (!cell_has_matching_decoder_truth(shell, layer, *candidate)) return out;
    out.cell = candidate;
    out.copy = *u;
    return out;
}

// Returns true on failure as well: the launch counts as handled, and the error is shown through
// the layer's live status.
bool apply_immediate_live_clip_slot_trigger(shell::IcedShell& shell, base::LayerIndex layer,
                                            ClipCellRef cell,
                                            const core::app::LiveInputSource& source) {
    auto& grid = shell.ui.clip_scenes;
    core::app::clear_layer_clip_statuses(grid, layer);
    if (auto* u = shell.ui.layer(layer)) {
        u->clear_loading_work();
        u->reset_for_source_change();
        u->live_status.reset();
    }
    const auto plan =
        build_preview_selection_runtime_plan(core::app::action::LoadLiveInput{layer, source});
    if (plan && apply_selection_preview_runtime_plan(*plan, shell.model, shell.ui)) {
        // The cell's loaded mark follows once the source connects.
        if (auto* u = shell.ui.layer(layer)) u->loaded_cell = cell;
        return true;
    }
    // Unlike a failed media launch, a failed live launch does not bring the previous cell back;
    // the layer ends with no loaded cell and the failure recorded against the cell that was tried.
    core::app::clear_layer_clip_statuses(grid, layer);
    if (auto* u = shell.ui.layer(layer)) {
        u->loaded_cell.reset();
        u->clear_loading_work();
        u->live_status = values::LiveInputStatus{values::LiveInputStatus::Kind::Error,
                                                 std::string(LIVE_INPUT_TRIGGER_DID_NOT_APPLY)};
        u->live_clip_failure = values::ClipFailure{cell, {source}};
    }
    return true;
}

void apply_immediate_clip_slot_trigger(shell::IcedShell& shell, base::LayerIndex layer,
                                       ClipCellRef cell, const std::filesystem::path& path) {
    auto& grid = shell.ui.clip_scenes;
    // Must be taken before the clears below, since it reads the loaded marks and copies the layer
    // state that they change.
    const PreviousLoadedCell previous =
        previous_loaded_cell_for_failed_immediate_trigger(shell, layer);
    core::app::clear_layer_clip_statuses(grid, layer);
    if (auto* u = shell.ui.layer(layer)) {
        u->source_label = core::app::path_display(path);
        u->clear_loading_work();
        u->clear_latched();
    }
    auto loaded = shell.standalone->load_media_for_layer(
        layer, path, cell, runtime::MediaOpenKind::plain(), shell.model, shell.ui);
    if (loaded) {
        // A pending open has no picture to show yet, so the new cell is only recorded as the
        // origin of that open. An outcome other than Pending marks the new cell as loaded at once.
        if (*loaded == runtime::DecoderLoadOutcome::Pending) {
            // The old cell keeps its mark until the new decoder is ready.
            if (previous.cell) shell::restore_loaded_cell_badge(shell.ui, layer, previous.cell);
            shell.standalone->record_pending_decoder_open_origin_cell(layer, cell);
        } else {
            shell::mark_immediate_clip_slot_loaded(shell.ui, layer, cell);
        }
        return;
    }
    auto* u = shell.ui.layer(layer);
    // A failed load ends in one of three ways. A confirmed previous cell gets its mark and video
    // state back. If no cell was marked before, only the video state is cleared. Otherwise the
    // unconfirmed marks and the loaded cell are dropped too.
    if (previous.cell) {
        core::app::clear_layer_loaded_clip_statuses(grid, layer);
        shell::restore_loaded_cell_badge(shell.ui, layer, previous.cell);
        if (u) values::video_sync::restore_runtime_video_ui_state_from(*u, *previous.copy);
    } else {
        if (!previous.none_marked) {
            core::app::clear_layer_clip_statuses(grid, layer);
            if (u) u->loaded_cell.reset();
        }
        if (u) values::video_sync::clear_runtime_video_ui_state(*u);
    }
    if (!u) return;
    u->clear_loading_work();
    // Written after the restore or clear above, which rework the layer's video state, so that the
    // fault is not lost to them.
    u->video_status.fault = fmt::format("Load failed: {}", loaded.error());
    u->playback_failure = values::ClipFailure{cell, {path}};
}

}  // namespace

// Returns false before changing anything when the cell is empty, the address is outside the grid,
// or a quantized mode has no due instant.
bool apply_preview_trigger_clip_slot(shell::IcedShell& shell, base::LayerIndex layer,
                                     SlotIndex slot, ClipLaunchMode mode,
                                     std::optional<base::Instant> due, SceneIndex scene) {
    auto source = preview_clip_slot_trigger_action(shell.ui.clip_scenes, layer, slot, scene);
    if (!source) return false;
    if (mode != ClipLaunchMode::Immediate && !due) return false;
    const ClipCellRef cell{scene, slot};
    auto& grid = shell.ui.clip_scenes;
    // Only an immediate live launch leaves here. A quantized live cell falls through and is queued
    // exactly like media.
    if (const auto* live = std::get_if<core::app::ResolvedCellSourceLive>(&*source);
        live && mode == ClipLaunchMode::Immediate) {
        shell.launch_schedule.clear_layer_conflicts(layer);
        return apply_immediate_live_clip_slot_trigger(shell, layer, cell, live->source);
    }
    if (!shell.model.layer(layer)) return false;
    if (mode != ClipLaunchMode::Immediate) {
        // The source can be moved into the trigger because this branch returns and nothing below
        // reads it.
        core::app::PendingLayerTrigger trigger{
            core::app::PendingTriggerKind::Launch, {}, std::move(*source), *due, cell};
        shell.launch_schedule.schedule_clip_launch(layer, std::move(trigger));
        // The queued cell alone is marked on the layer, the playing one too loses its mark.
        core::app::clear_layer_clip_statuses(grid, layer);
        grid.slot_mut(cell)->set_scheduled_on(layer, true);
        return true;
    }
    // The marks are cleared along with the queued work they stand for, so no cell keeps showing as
    // scheduled after its launch is gone.
    clear_scheduled_marks(grid, layer);
    // A launch now replaces the layer's queued work.
    shell.launch_schedule.clear_layer_conflicts(layer);
    if (!shell.standalone) return false;
    // The source is certain to be media here, since immediate live cells and all quantized
    // launches have already returned.
    apply_immediate_clip_slot_trigger(shell, layer, cell,
                                      std::get<core::app::ResolvedCellSourceMedia>(*source).path);
    return true;
}

bool apply_clip_route(shell::IcedShell& shell, const PreviewClipAction& action) {
    if (const auto* s = std::get_if<ClipTriggerScene>(&action)) {
        // A scene request counts as handled even when the decision is Nothing.
        apply_scene_trigger_decision(
            shell, decide_scene_trigger(s->scene, shell.model.scene_launch_mode, s->due));
        return true;
    }
    if (const auto* s = std::get_if<ClipTriggerSlot>(&action)) {
        const auto* layer = shell.model.layer(s->layer);
        // The launch mode is read from the layer now, while the due instant was computed with the
        // plan, so the two are checked against each other before launching.
        if (!layer || !passes_due_guard(layer->clip_launch_mode, s->due)) return false;
        return apply_preview_trigger_clip_slot(shell, s->layer, s->slot, layer->clip_launch_mode,
                                               s->due, s->scene);
    }
    const auto& column = std::get<ClipTriggerColumn>(action);
    bool handled = false;
    for (size_t i = 0; i < column.layers.size(); ++i) {
        const auto& context = column.layers[i];
        // The array position is the layer index, and the first empty entry ends the column: with
        // contexts at 0 and 1 only, the loop stops at 2. A layer that is present but not to be
        // triggered is skipped instead.
        if (!context) break;
        const base::LayerIndex layer(i);
        const auto* l = shell.model.layer(layer);
        if (!context->trigger || !l || !passes_due_guard(l->clip_launch_mode, context->due))
            continue;
        // A layer whose cell in this column is empty is passed over and keeps what it is playing.
        if (!preview_clip_slot_trigger_action(shell.ui.clip_scenes, layer, column.slot,
                                              context->scene))
            continue;
        // `|=` still makes the call when `handled` is already true, so one launched layer does not
        // stop the later ones. The column is handled if at least one layer launched or queued.
        handled |= apply_preview_trigger_clip_slot(shell, layer, column.slot, l->clip_launch_mode,
                                                   context->due, context->scene);
    }
    return handled;
}

}  // namespace vantrel::ui::actions
