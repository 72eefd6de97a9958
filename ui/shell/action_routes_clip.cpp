// Clip, column and scene launches: now, or queued on the tempo grid.

#include <fmt/format.h>

#include "core/app/clip_status.h"
#include "ui/shell/action_routes.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

using core::app::ClipCellRef;
using core::app::ClipLaunchMode;
using core::app::SceneIndex;
using core::app::SlotIndex;

namespace {

// A quantized mode whose plan carries no due instant launches nothing.
bool passes_due_guard(ClipLaunchMode mode, const std::optional<base::Instant>& due) {
    return mode == ClipLaunchMode::Immediate || due.has_value();
}

// Only references that carry an absolute path resolve; a cell with any other kind of media
// reference yields no source from it.
core::app::MediaResolver absolute_resolver() {
    return [](const core::app::MediaReference& r) -> std::optional<std::filesystem::path> {
        if (const auto* p = core::app::absolute_path_of(r)) return *p;
        return std::nullopt;
    };
}

// Walks the banks of all scenes, since the layer's mark may sit in a scene other than the one
// launched now.
void clear_scheduled_marks(core::app::ClipScenes& grid, base::LayerIndex layer) {
    for (auto& bank : grid.banks())
        for (auto& slot : bank.slots()) slot.set_scheduled_on(layer, false);
}

}  // namespace

void activate_scene_now(IcedShell& shell, SceneIndex scene, bool dismiss_notice) {
    // A switch still queued from earlier would otherwise fire later and replace this scene.
    shell.launch_schedule.cancel_scene();
    shell.ui.active_scene = scene;
    // A scene without a stored look becomes active but leaves the current mix as it is.
    if (const auto* look = shell.ui.scene_looks.get(scene))
        core::app::SceneMixSnapshot::apply(*look, shell.model);
    if (!dismiss_notice) return;
    // Only a queued-scene notice is dismissed; another message in the browser stays.
    if (shell.ui.browser.queued_scene_notice()) shell.ui.browser.dismiss_notice();
}

std::string queued_scene_status_label(SceneIndex scene, bool bar) {
    // Indexes count from zero and labels from one: index 2 with `bar` set reads "Scene 3 queued
    // for next bar".
    return fmt::format("Scene {} queued for next {}", scene.get() + 1, bar ? "bar" : "beat");
}

// Decides without touching the shell; `apply_scene_trigger_decision` carries the result out. An
// index out of range, or a quantized mode without a due instant, returns with the kind left at its
// default.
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
    d.status = queued_scene_status_label(scene, mode == ClipLaunchMode::NextBar);
    d.due = *due;
    return d;
}

void apply_scene_trigger_decision(IcedShell& shell, const SceneTriggerDecision& decision) {
    switch (decision.kind) {
        case SceneTriggerDecision::Kind::Nothing:
            return;
        case SceneTriggerDecision::Kind::ActivateNow:
            activate_scene_now(shell, decision.scene, decision.dismiss_notice);
            return;
        case SceneTriggerDecision::Kind::Queue:
            shell.launch_schedule.queue_scene(
                core::app::PendingSceneSwitch{decision.due, decision.scene, true});
            shell.ui.browser.report_queued_scene(decision.scene, decision.status);
            return;
    }
}

// Tells what a cell would launch on this layer without changing anything, so the column route can
// use it as a test before it triggers.
std::optional<core::app::ResolvedCellSource> preview_clip_slot_trigger_action(
    const core::app::ClipScenes& grid, base::LayerIndex layer, SlotIndex slot, SceneIndex scene) {
    const auto* s = grid.slot(ClipCellRef{scene, slot});
    if (!s) return std::nullopt;
    return s->resolved_source_for_layer(layer, absolute_resolver());
}

// The result tells whether the trigger was taken, not whether media plays: a failed load still
// returns true and leaves its message on the layer's video status.
bool apply_preview_trigger_clip_slot(IcedShell& shell, base::LayerIndex layer, SlotIndex slot,
                                     ClipLaunchMode mode, std::optional<base::Instant> due,
                                     SceneIndex scene) {
    // Resolved before any mark or queue is changed, so triggering a cell without a source leaves
    // the layer's queued launch in place.
    auto source = preview_clip_slot_trigger_action(shell.ui.clip_scenes, layer, slot, scene);
    if (!source || !shell.model.layer(layer)) return false;
    const ClipCellRef cell{scene, slot};
    auto& grid = shell.ui.clip_scenes;
    // Callers must filter with `passes_due_guard` first: a quantized mode without a due instant
    // would go on to the immediate launch below.
    if (mode != ClipLaunchMode::Immediate && due) {
        core::app::PendingLayerTrigger trigger{
            core::app::PendingTriggerKind::Launch, {}, std::move(*source), *due, cell};
        shell.launch_schedule.schedule_clip_launch(layer, std::move(trigger));
        // The queued cell alone is marked on the layer, the playing one too loses its mark.
        core::app::clear_layer_clip_statuses(grid, layer);
        // Must follow the clearing above, which would otherwise wipe this mark too.
        grid.slot_mut(cell)->set_scheduled_on(layer, true);
        return true;
    }
    clear_scheduled_marks(grid, layer);
    // A launch now replaces the layer's queued work.
    shell.launch_schedule.clear_layer_conflicts(layer);
    auto& model_layer = *shell.model.layer(layer);
    auto* ui_layer = shell.ui.layer(layer);
    if (const auto* live = std::get_if<core::app::ResolvedCellSourceLive>(&*source)) {
        model_layer.set_live_source(live->source);
        // Marks are cleared across all scenes before the one cell is set, so a single cell shows
        // as loaded on the layer. The media branch below sets no mark itself and hands the cell to
        // the loader instead.
        for (auto& bank : grid.banks())
            for (auto& s : bank.slots()) s.set_loaded_on(layer, false);
        grid.slot_mut(cell)->set_loaded_on(layer, true);
        if (ui_layer) ui_layer->loaded_cell = cell;
        return true;
    }
    const auto& path = std::get<core::app::ResolvedCellSourceMedia>(*source).path;
    if (!shell.standalone) return false;
    auto loaded = shell.standalone->load_media_for_layer(
        layer, path, cell, runtime::MediaOpenKind::plain(), shell.model, shell.ui);
    if (!loaded && ui_layer)
        ui_layer->video_status.fault = fmt::format("Load failed: {}", loaded.error());
    return true;
}

// The launch mode is read from the model at this point, while the due instant arrives with the
// action. Scenes use the model's own scene mode, slots and columns the mode of each layer.
bool apply_clip_route(IcedShell& shell, const PreviewClipAction& action) {
    if (const auto* s = std::get_if<ClipTriggerScene>(&action)) {
        apply_scene_trigger_decision(
            shell, decide_scene_trigger(s->scene, shell.model.scene_launch_mode, s->due));
        return true;
    }
    if (const auto* s = std::get_if<ClipTriggerSlot>(&action)) {
        const auto* layer = shell.model.layer(s->layer);
        if (!layer || !passes_due_guard(layer->clip_launch_mode, s->due)) return false;
        return apply_preview_trigger_clip_slot(shell, s->layer, s->slot, layer->clip_launch_mode,
                                               s->due, s->scene);
    }
    const auto& column = std::get<ClipTriggerColumn>(action);
    bool handled = false;
    for (size_t i = 0; i < column.layers.size(); ++i) {
        const auto& context = column.layers[i];
        if (!context) break;
        // The position in the list is the layer number, so entries must not be compacted or
        // reordered.
        const base::LayerIndex layer(i);
        const auto* l = shell.model.layer(layer);
        if (!context->trigger || !l || !passes_due_guard(l->clip_launch_mode, context->due))
            continue;
        if (!preview_clip_slot_trigger_action(shell.ui.clip_scenes, layer, column.slot,
                                              context->scene))
            continue;
        // `|=` evaluates its right side each time, so later layers launch even after one has
        // succeeded; a short-circuiting `||` would stop at the first. The column counts as handled
        // when at least one layer took its trigger.
        handled |= apply_preview_trigger_clip_slot(shell, layer, column.slot, l->clip_launch_mode,
                                                   context->due, context->scene);
    }
    return handled;
}

}  // namespace vantrel::ui::shell
