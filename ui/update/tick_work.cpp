/*
 * Builds the hooks that feed a tick's cycle and does the work that follows an update. tick_intake
 * drains nothing itself: the hooks do so when the cycle calls them, in the order they were added.
 * Both functions share loop.tick_actions, which a tick's first hook empties and apply_tick_work
 * clears after any other message.
 */
#include "ui/update/tick_work.h"

#include <utility>

#include "ui/effects/loop_state.h"
#include "ui/effects/output_windows.h"
#include "ui/shell/sequence_host.h"
#include "ui/shell/shell.h"
#include "ui/update/autopilot_tick.h"
#include "ui/update/midi_upkeep.h"

namespace vantrel::ui::update {

std::vector<CarriedInput> tick_intake(effects::LoopState& loop, base::Instant now) {
    std::vector<CarriedInput> intake;
    intake.reserve(4);
    // The OSC clock's actions of this tick, then MIDI.
    intake.emplace_back([&loop](shell::IcedShell&, const ApplyCarriedActions& apply) {
        // The list is emptied before its actions are applied, so none is applied twice.
        auto osc = std::exchange(loop.tick_actions, {});
        if (osc.empty()) return;
        loop.autosave.mark_dirty();
        apply(std::move(osc));
    });
    // Being second, MIDI wins: OSC setting 140 BPM and MIDI 150 ends at 150.
    intake.emplace_back([&loop, now](shell::IcedShell& shell, const ApplyCarriedActions& apply) {
        // An installed midi_tick replaces the standalone drain.
        auto midi = loop.midi_tick ? loop.midi_tick(now) : process_standalone_midi_tick(shell);
        if (midi.empty()) return;
        loop.autosave.mark_dirty();
        apply(std::move(midi));
    });
    intake.emplace_back([now](shell::IcedShell& shell, const ApplyCarriedActions&) {
        shell::ShellSequenceHost host(shell);
        shell.sequences.apply_sequence_tick(host, now);
    });
    intake.emplace_back([&loop, now](shell::IcedShell& shell, const ApplyCarriedActions& apply) {
        (void)apply_autopilot_tick(shell, loop, now, apply);
    });
    return intake;
}

effects::StandaloneTaskPlan apply_tick_work(shell::IcedShell& shell, effects::LoopState& loop,
                                            base::Instant now, bool tick) {
    if (!tick) {
        // Left in place, these would be applied late, by the next tick.
        loop.tick_actions.clear();
        if (shell.sequences.requests().takes_effect_now()) {
            shell::ShellSequenceHost host(shell);
            shell.sequences.apply_sequence_requests(host, now);
        }
    }
    if (shell.standalone) {
        // Synced before publishing, so the cells show the pool as this update left it.
        shell.standalone->sync_preload_pool_with_pending_layer_triggers(shell.launch_schedule,
                                                                        shell.model.layers.size());
        // A preload that finished or went shows on its cell at once.
        if (shell.standalone->publish_ready_preloads(shell.ui))
            shell.prototype.refresh_clip_slots(shell.view_model_inputs(shell.display_dt));
    }
    return effects::poll_output_render_feedback(shell, loop, now);
}

}  // namespace vantrel::ui::update
