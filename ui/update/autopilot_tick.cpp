/*
 * Decides on each tick which layers the autopilot should move on, and launches their next clips.
 * Each layer's state is first condensed into facts, which the deadline query and the tick both
 * use, so they judge a layer alike. The tick then takes in playback failures, works out whether
 * the layer is due and picks a slot, skipping over failed cells with a back-off. Launches are
 * gathered over all layers and applied together at the end, after which the resulting triggers are
 * claimed for the autopilot.
 */
#include "ui/update/autopilot_tick.h"

#include "base/log.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/off_executor.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/shell.h"
#include "ui/values/layer_ui.h"

namespace vantrel::ui::update {

namespace app = core::app;
using base::LayerIndex;

namespace {

// What a layer plays, as the failure list records sources.
std::optional<app::ResolvedCellSource> playing_source(const app::LayerModel& layer) {
    // A live source takes precedence when a video path is set too.
    if (layer.live_source)
        return app::ResolvedCellSource(app::ResolvedCellSourceLive{*layer.live_source});
    if (layer.video_path)
        return app::ResolvedCellSource(app::ResolvedCellSourceMedia{*layer.video_path});
    return std::nullopt;
}

app::ResolvedCellSource failure_source(const values::ClipFailure& failure) {
    if (const auto* path = std::get_if<std::filesystem::path>(&failure.source.value))
        return app::ResolvedCellSourceMedia{*path};
    return app::ResolvedCellSourceLive{std::get<app::LiveInputSource>(failure.source.value)};
}

// Two media paths are compared by the media path rule; any other pairing, such as live against
// media, falls back to plain equality.
bool same_source(const app::ResolvedCellSource& a, const app::ResolvedCellSource& b) {
    const auto* pa = app::media_path_of(a);
    const auto* pb = app::media_path_of(b);
    if (pa && pb) return values::same_media_path(*pa, *pb);
    return a == b;
}

// The facts for the autopilot state plus two things the tick itself needs: the cell that is loaded
// and whether a launch is already under way.
struct LayerTickFacts {
    app::AutopilotFacts facts;
    std::optional<app::ClipCellRef> current_cell;
    bool launch_pending = false;
};

LayerTickFacts layer_facts(const shell::IcedShell& shell, size_t i,
                           const app::AutopilotClock& clock) {
    const auto& model = shell.model.layers[i];
    const LayerIndex layer(i);
    // The UI list may be shorter than the model's layer list; such a layer counts as neither
    // paused nor loading.
    const values::RuntimeLayerUi* ui = i < shell.ui.layers.size() ? &shell.ui.layers[i] : nullptr;
    const bool paused = ui && ui->paused;
    const bool loading = ui && ui->has_loading_work();
    LayerTickFacts out;
    if (ui && ui->loaded_cell && !shell.chrome.capture_run_active && !paused) {
        out.current_cell = ui->loaded_cell;
        if (const auto* slot = shell.ui.clip_scenes.slot(*ui->loaded_cell))
            if (auto id = app::autopilot_cell_id(*ui->loaded_cell, *slot, layer))
                out.facts.current = id;
        // The cell is kept only if an id was found for it, so next_slot never starts from a loaded
        // cell that the facts do not know.
        if (!out.facts.current) out.current_cell.reset();
    }
    const auto* trigger = shell.launch_schedule.trigger(layer);
    // A pending scene switch counts as a pending trigger for every layer, not just one.
    const bool trigger_pending =
        (trigger && trigger->has_value()) || shell.launch_schedule.scene_switch().has_value();
    out.launch_pending = trigger_pending || loading;
    // Still images and live inputs are reported as holding, separately from the end-of-clip flag.
    const bool still =
        model.video_path && runtime::standalone_path_is_still_image(*model.video_path);
    const bool holds = still || model.live_source.has_value();
    out.facts =
        app::layer_tick(model.autopilot, model.clip_launch_mode, out.facts.current, model.playing,
                        trigger_pending, loading, ui && ui->end_of_clip, holds, clock);
    return out;
}

app::AutopilotClock tick_clock(const shell::IcedShell& shell, base::Instant now) {
    return app::AutopilotClock::from_tempo(shell.tempo, now, shell.model.bpm);
}

// The next cell for a due layer, with the failure back-off; none when the
// layer waits or has nothing to launch.
std::optional<app::SlotIndex> next_slot(shell::IcedShell& shell, LayerIndex layer,
                                        const LayerTickFacts& f, base::Instant now) {
    // Dereferenced unchecked: the caller must already have found failures for this layer.
    auto& failures = *shell.autopilot.failures(layer);
    std::optional<app::SlotIndex> current;
    // The search continues from the loaded cell, or from the last listed failure when none is
    // loaded. With neither there is no starting point and nothing is launched.
    if (f.current_cell)
        current = f.current_cell->slot;
    else if (!failures.cells.empty())
        current = failures.cells.back().cell.slot;
    else
        return std::nullopt;
    const auto* scene = shell.ui.clip_scenes.scene(shell.ui.active_scene);
    std::vector<app::LaunchCandidate> launchable;
    if (scene) launchable = app::launchable_cells(*scene, layer, nullptr);
    const auto order = shell.model.layers[layer.get()].autopilot.order;
    if (launchable.empty()) {
        (void)shell.autopilot.take_random();
        return std::nullopt;
    }
    // Read before choosing, because choose_next_slot may clear retry_at. A passed deadline that is
    // gone after the first call marks a list that was just cleared, and only then is a second
    // attempt made.
    const bool retry_passed = failures.retry_at && *failures.retry_at <= now;
    auto slot = shell.autopilot.choose_next_slot(layer, order, launchable, current,
                                                 shell.ui.active_scene, now);
    // A passed back-off clears the list: every launchable cell is tried again at once.
    if (!slot && retry_passed && !failures.retry_at)
        slot = shell.autopilot.choose_next_slot(layer, order, launchable, current,
                                                shell.ui.active_scene, now);
    // The failure is dealt with once a replacement is found. Otherwise the flag stays set and the
    // tick tries again when retry_at allows.
    if (slot) failures.noted = false;
    return slot;
}

}  // namespace

std::vector<app::AutopilotFacts> autopilot_facts(const shell::IcedShell& shell, base::Instant now) {
    const auto clock = tick_clock(shell, now);
    std::vector<app::AutopilotFacts> out;
    for (size_t i = 0; i < shell.model.layers.size(); ++i)
        out.push_back(layer_facts(shell, i, clock).facts);
    return out;
}

std::optional<app::TickNeed> autopilot_tick_need(const shell::IcedShell& shell, base::Instant now) {
    return shell.autopilot.next_autopilot_deadline(autopilot_facts(shell, now));
}

// Returns the layers for which a launch was requested, empty if there were none. The model is
// changed through apply only after the loop, so a launch on layer 0 cannot alter the facts read
// for layer 1 in the same tick.
std::vector<LayerIndex> apply_autopilot_tick(shell::IcedShell& shell, effects::LoopState& loop,
                                             base::Instant now, const ApplyCarriedActions& apply) {
    const auto clock = tick_clock(shell, now);
    const bool capture = shell.chrome.capture_run_active;
    std::vector<app::AppAction> actions;
    std::vector<LayerIndex> launched;
    for (size_t i = 0; i < shell.model.layers.size(); ++i) {
        const LayerIndex layer(i);
        // Taken before the end-of-clip flag is cleared below, so advance_due still sees a clip
        // that ended since the last tick.
        const LayerTickFacts f = layer_facts(shell, i, clock);
        auto* state = shell.autopilot.state(layer);
        auto* failures = shell.autopilot.failures(layer);
        if (!state || !failures) continue;
        const auto& model = shell.model.layers[i];
        values::RuntimeLayerUi* ui = i < shell.ui.layers.size() ? &shell.ui.layers[i] : nullptr;
        std::vector<values::ClipFailure> reports;
        if (ui) {
            // Reports are moved out and reset, so each is handled once. This happens even while
            // the autopilot is inactive, in which case they are not added to the failure list.
            for (auto* slot : {&ui->playback_failure, &ui->open_failure})
                if (*slot) reports.push_back(std::move(**slot)), slot->reset();
            if (model.playing) ui->end_of_clip = false;
        }
        const bool active = !capture && !(ui && ui->paused) && model.autopilot.is_on();
        if (active) {
            for (const auto& report : reports) {
                // Set even for a report without a cell: the layer still has to move on, though
                // there is no cell to list as failed.
                failures->noted = true;
                if (!report.cell) continue;
                VLOG_WARN(effects::LOOP_LOG_TARGET,
                          "Autopilot is skipping layer {} cell {}: it failed to play",
                          layer.display_number(), report.cell->slot.get() + 1);
                failures->note(*report.cell, failure_source(report));
            }
        }
        // Actual playback ends the back-off. Only the entry for this cell with the same source is
        // dropped; a failure recorded for the cell under a different source stays.
        if (model.playing && !f.launch_pending) {
            failures->noted = false;
            failures->retry_at.reset();
            if (f.current_cell) {
                if (const auto now_playing = playing_source(model))
                    std::erase_if(failures->cells, [&](const app::FailedCell& c) {
                        return c.cell == *f.current_cell && same_source(c.source, *now_playing);
                    });
            }
        }
        // Called for inactive layers too, so the state is fed facts on every tick.
        bool due = state->advance_due(f.facts);
        // A clip that failed may never reach its normal advance point, so a noted failure makes
        // the layer due by itself: at once with no retry_at, or from that time on. With retry_at
        // two seconds ahead, the ticks before it do not force an advance.
        if (active && failures->noted && !model.playing && !f.launch_pending &&
            (!failures->retry_at || *failures->retry_at <= now))
            due = true;
        if (!due) continue;
        if (ui) ui->end_of_clip = false;
        if (auto slot = next_slot(shell, layer, f, now)) {
            actions.push_back(app::action::TriggerClipSlot{layer, *slot});
            launched.push_back(layer);
        }
    }
    // An idle tick returns here and leaves autosave untouched.
    if (actions.empty()) return {};
    loop.autosave.mark_dirty();
    apply(std::move(actions));
    // Must follow apply, since the triggers looked up here are those left after the launches were
    // carried out. A layer with no trigger waiting needs no claim but is still returned.
    for (const auto layer : launched) {
        const auto* trigger = shell.launch_schedule.trigger(layer);
        if (trigger && trigger->has_value()) shell.launch_schedule.claim_autopilot_trigger(layer);
    }
    return launched;
}

// Both sets of deadlines take the same shift; moving only one would put scheduled launches and
// autopilot advances out of step.
void shift_pending_due_work_by(shell::IcedShell& shell, const app::NearestBeat& shift) {
    shell.launch_schedule.shift_deadlines(shift);
    shell.autopilot.shift_deadlines(shift);
}

}  // namespace vantrel::ui::update
