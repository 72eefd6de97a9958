/*
 * Collects the quantized triggers and restarts that have fallen due at one instant, then fires
 * them against the shell. Collection only reads the schedule and yields a plan of copies. Firing
 * switches the scene first, then applies layer triggers, then restarts, each in layer order. Each
 * applied item is cancelled in the schedule before any decoder work, so a failed load is not
 * retried on the next cycle. Triggers and restarts share one in-place path for a decoder that is
 * already installed, and otherwise go through the runtime's media load. Results and errors land in
 * the layer's UI state.
 */
#include "ui/update/due_work.h"

#include "ui/actions/action_routes.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/perf.h"
#include "core/app/clip_status.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::update {

namespace app = core::app;
using base::LayerIndex;

namespace {

constexpr std::string_view TRIGGER_LATENESS = "operator.clip_trigger.quantized_lateness";
constexpr std::string_view RESTART_LATENESS = "operator.restart.quantized_lateness";
constexpr std::string_view DUE_WORK_LOG_TARGET = "vantrel_ui::shell::due_work";

// Autopilot launches count as launches here, so a pause holds them back too. Sequence cuts are
// neither and pass through.
bool is_clip_launch(app::PendingTriggerKind kind) {
    return kind == app::PendingTriggerKind::Launch ||
           kind == app::PendingTriggerKind::AutopilotLaunch;
}

bool layer_exists_in_shell(const shell::IcedShell& shell, LayerIndex layer) {
    return layer.get() < shell.model.layers.size() && layer.get() < shell.ui.layers.size();
}

// Firing dereferences the runtime and indexes the model, UI and runtime layers without further
// checks, so an index has to be inside all three. A plan may name a layer that the show has since
// dropped.
bool layer_exists_everywhere(const shell::IcedShell& shell, LayerIndex layer) {
    return layer_exists_in_shell(shell, layer) && shell.standalone &&
           layer.get() < shell.standalone->layers().size() && layer.get() < shell.ui.layers.size();
}

std::optional<app::PendingSceneSwitch> due_scene_switch(const shell::IcedShell& shell,
                                                        base::Instant now) {
    auto sw = shell.launch_schedule.valid_scene_switch();
    // The comparison is strict: a switch due exactly at `now` counts as due, and one a nanosecond
    // later waits.
    if (!sw || sw->due > now) return std::nullopt;
    return sw;
}

void report_restart_error(shell::IcedShell& shell, LayerIndex layer, std::string_view reason) {
    auto& ui = shell.ui.layers[layer.get()];
    ui.transport_note = actions::transport_failure_message("Restart", reason);
    ui.clear_latched();
}

void report_restart_success(shell::IcedShell& shell, LayerIndex layer) {
    auto& ui = shell.ui.layers[layer.get()];
    ui.transport_note.reset();
    ui.clear_latched();
}

// Restarts an installed decoder without waiting on it: the seek is queued on
// the decoder's own worker.
std::optional<std::string> restart_installed_decoder(shell::IcedShell& shell, LayerIndex layer,
                                                     base::Duration start, base::Instant now) {
    // Precondition: the runtime exists and the layer has an installed decoder. Both callers test
    // this first, as nothing is checked here.
    auto* state = shell.standalone->layer_state(layer);
    auto result = state->installed->decoder.seek_async(start, true);
    // The sync runs whether or not the seek was accepted; the error is read from the result
    // afterwards.
    shell.standalone->sync_layer_at(layer, shell.model, shell.ui, now);
    if (!result) return result.error().message();
    return std::nullopt;
}

// The queued launch took the layer's marks when it was asked for; what fires
// on the beat puts one back on the cell the layer plays, or none when that
// cell no longer names what the layer shows.
void mark_layer_playing_cell(shell::IcedShell& shell, LayerIndex layer,
                             const std::optional<app::ClipCellRef>& cell,
                             const std::filesystem::path& shown) {
    auto& grid = shell.ui.clip_scenes;
    // Clearing comes before the early return, so a missing cell leaves the layer with no mark
    // rather than a stale one.
    app::clear_layer_loaded_clip_statuses(grid, layer);
    if (!cell) return;
    auto* slot = grid.slot_mut(*cell);
    if (slot && slot->plays_media_path_on_layer(layer, shown)) slot->set_loaded_on(layer, true);
}

void apply_due_layer_trigger(shell::IcedShell& shell, const DueLayerTriggerAction& item,
                             base::Instant now) {
    const LayerIndex layer = item.layer;
    const auto& trigger = item.trigger;
    // `item` belongs to the plan, not the schedule, so `trigger` stays valid after this cancel.
    shell.launch_schedule.cancel_trigger(layer);
    auto& model_layer = shell.model.layers[layer.get()];
    auto& runtime_ui = shell.ui.layers[layer.get()];
    // Set before the source is examined, so a layer that was stopped starts playing for live
    // input, an in-place restart and a fresh load alike.
    model_layer.playing = true;
    if (const auto* live = std::get_if<app::ResolvedCellSourceLive>(&trigger.source)) {
        // The per-cycle sync connects the live input.
        model_layer.set_live_source(live->source);
        runtime_ui.reset_for_source_change();
        return;
    }
    const auto* path = app::media_path_of(trigger.source);
    if (!path) return;

    auto* state = shell.standalone->layer_state(layer);
    // Needs an installed decoder as well as a matching path. It is worked out before the UI reset
    // and the load below, while the runtime still describes what the layer was showing.
    const bool shows_this_media =
        state && state->installed && shell.standalone->decoder_source_path_matches(layer, *path);
    runtime_ui.reset_for_source_change();
    runtime_ui.clear_loading_work();
    runtime_ui.start_loading_path(*path);

    if (shows_this_media) {
        // A cut enters at its cue's start, while a launch of the same file starts from the top.
        // With a cue start of 5 s, a cut seeks to 5 s and a launch to 0.
        const auto start = trigger.kind == app::PendingTriggerKind::SequenceCut
                               ? trigger.cue.start
                               : base::Duration::zero();
        // No file is opened on this path, so the loading state set just above is taken back.
        runtime_ui.clear_loading_work();
        app::clear_layer_scheduled_clip_statuses(shell.ui.clip_scenes, layer);
        if (auto error = restart_installed_decoder(shell, layer, start, now)) {
            // On failure `loaded_cell` keeps its earlier value and that cell is marked. Only an
            // accepted seek moves the layer to the trigger's cell.
            mark_layer_playing_cell(shell, layer, runtime_ui.loaded_cell, *path);
            report_restart_error(shell, layer, *error);
        } else {
            runtime_ui.loaded_cell = trigger.cell;
            mark_layer_playing_cell(shell, layer, trigger.cell, *path);
            report_restart_success(shell, layer);
        }
        return;
    }

    // The install names the file in the model: until then the layer's clip
    // is the one a fade starts from.
    const auto kind = trigger.kind == app::PendingTriggerKind::SequenceCut
                          ? runtime::MediaOpenKind::cued(trigger.cue, true)
                          : runtime::MediaOpenKind::plain();
    auto outcome = shell.standalone->load_media_for_layer(layer, *path, trigger.cell, kind,
                                                          shell.model, shell.ui);
    // The trigger is already cancelled, so the fault text is what remains of the launch. Loading
    // state is cleared too, or the layer would still appear to be opening a file.
    if (!outcome) {
        runtime_ui.video_status.fault = fmt::format("Load failed: {}", outcome.error());
        runtime_ui.clear_loading_work();
        runtime_ui.clear_runtime_video_ui_state();
        return;
    }
    if (*outcome == runtime::DecoderLoadOutcome::Installed) {
        runtime_ui.loaded_cell = trigger.cell;
    } else {
        // The open is still in progress, so `loaded_cell` must not change yet. The origin cell is
        // handed to the runtime along with the pending open.
        shell.standalone->record_pending_decoder_open_origin_cell(layer, trigger.cell);
        // Until the new file takes over, the layer still plays its cell: a
        // background open that fails or is given up leaves that cell marked.
        if (const auto& shown = model_layer.video_path;
            shown && shell.standalone->decoder_source_path_matches(layer, *shown))
            mark_layer_playing_cell(shell, layer, runtime_ui.loaded_cell, *shown);
    }
}

void apply_due_restart(shell::IcedShell& shell, const DueRestartAction& item, base::Instant now) {
    const LayerIndex layer = item.layer;
    shell.launch_schedule.cancel_restart(layer);
    auto* state = shell.standalone->layer_state(layer);
    // An installed decoder is rewound to zero. Without one, the file named in the model is opened
    // again below; with neither, the layer gets a "no clip loaded" note.
    if (state && state->installed) {
        if (auto error = restart_installed_decoder(shell, layer, base::Duration::zero(), now))
            report_restart_error(shell, layer, *error);
        else
            report_restart_success(shell, layer);
        return;
    }
    const auto& path = shell.model.layers[layer.get()].video_path;
    if (!path) {
        report_restart_error(shell, layer, "no clip loaded");
        return;
    }
    auto outcome = shell.standalone->load_media_for_layer(
        layer, *path, std::nullopt, runtime::MediaOpenKind::plain(), shell.model, shell.ui);
    if (!outcome) {
        report_restart_error(shell, layer, fmt::format("reload failed: {}", outcome.error()));
        return;
    }
    shell.standalone->sync_layer_at(layer, shell.model, shell.ui, shell.standalone->now());
    report_restart_success(shell, layer);
}

}  // namespace

DueWorkPlan collect_due_work_plan(const app::LaunchSchedule& schedule, base::Instant now,
                                  bool paused) {
    DueWorkPlan plan;
    for (size_t i = 0;; ++i) {
        const auto* slot = schedule.trigger(LayerIndex(i));
        // A null pointer means the index is past the last layer and ends the scan. An empty slot
        // only means nothing is pending there.
        if (!slot) break;
        if (!*slot) continue;
        const auto& trigger = **slot;
        // Preloads are never fired from here, however late they are.
        if (trigger.kind == app::PendingTriggerKind::SequencePreload) continue;
        if (trigger.due > now) continue;
        if (paused && is_clip_launch(trigger.kind)) continue;
        // For a trigger due 40 ms before `now`, the lateness stored is 40 ms; for one due exactly
        // now it is zero.
        plan.layer_triggers.push_back(
            {trigger, trigger.due, now.saturating_duration_since(trigger.due), LayerIndex(i)});
    }
    // A pause holds back all restarts, so their scan is skipped and they stay scheduled.
    if (paused) return plan;
    for (size_t i = 0;; ++i) {
        const auto* restart = schedule.restart(LayerIndex(i));
        if (!restart) break;
        if (!restart->due || *restart->due > now) continue;
        plan.restarts.push_back({LayerIndex(i), *restart->due, restart->quantization,
                                 now.saturating_duration_since(*restart->due)});
    }
    return plan;
}

bool shell_pre_cycle_has_due_work(const shell::IcedShell& shell, base::Instant now) {
    const bool paused = shell.tempo.is_paused();
    if (!paused && due_scene_switch(shell, now)) return true;
    // Most messages find nothing pending; the scan allocates nothing then.
    const auto plan = collect_due_work_plan(shell.launch_schedule, now, paused);
    for (const auto& t : plan.layer_triggers)
        if (layer_exists_in_shell(shell, t.layer)) return true;
    for (const auto& r : plan.restarts)
        if (layer_exists_in_shell(shell, r.layer)) return true;
    return false;
}

void run_pre_message_cycle_with_due_work_plan(shell::IcedShell& shell, base::Instant now,
                                              bool paused, DueWorkPlan plan) {
    if (!paused) {
        // The switch goes first. The loops below still work from the plan collected earlier, so
        // they do not pick up anything the switch itself queues.
        if (auto sw = due_scene_switch(shell, now))
            actions::activate_scene_now(shell, sw->scene, sw->dismiss_notice);
    }
    for (const auto& item : plan.layer_triggers) {
        if (!layer_exists_everywhere(shell, item.layer)) continue;
        const base::Duration late = now.saturating_duration_since(item.due);
        base::perf::record_duration(TRIGGER_LATENESS, late);
        VLOG_DEBUG(DUE_WORK_LOG_TARGET, "Quantized launch on layer {} ran {} us after its beat",
                   item.layer.get() + 1, late.as_micros_u64());
        apply_due_layer_trigger(shell, item, now);
        // Counts items applied, including those whose load or seek failed. Items skipped for a
        // missing layer are not counted and leave no lateness sample.
        ++shell.due_work_fired;
    }
    for (const auto& item : plan.restarts) {
        if (!layer_exists_everywhere(shell, item.layer)) continue;
        base::perf::record_duration(RESTART_LATENESS, now.saturating_duration_since(item.due));
        apply_due_restart(shell, item, now);
        ++shell.due_work_fired;
    }
}

void run_shell_pre_message_cycle_at(shell::IcedShell& shell, base::Instant now) {
    // The pause state is read once and used for both collecting and firing, so the two agree
    // within a cycle.
    const bool paused = shell.tempo.is_paused();
    run_pre_message_cycle_with_due_work_plan(
        shell, now, paused, collect_due_work_plan(shell.launch_schedule, now, paused));
}

}  // namespace vantrel::ui::update
