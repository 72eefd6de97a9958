/*
 * Brings sequences, preloads and output feedback up to date after a message. On a tick the queued
 * OSC actions run first, then MIDI, then the sequences and the autopilot, so each step sees the
 * model the earlier ones left. Both paths then sync the preload pool and return the plan of the
 * feedback poll.
 */
#include "ui/loop/tick_work.h"

#include <utility>

#include "ui/loop/autopilot_tick.h"
#include "ui/loop/loop_state.h"
#include "ui/loop/midi_upkeep.h"
#include "ui/output/output_windows.h"
#include "ui/shell/sequence_host.h"
#include "ui/shell/shell.h"
#include "ui/shell/update_cycle.h"

namespace vantrel::ui::loop {

StandaloneTaskPlan apply_tick_work(shell::IcedShell& shell, LoopState& loop, base::Instant now,
                                   bool tick) {
    shell::ShellSequenceHost host(shell);
    if (tick) {
        // The OSC clock's actions of this tick run as one batch, then MIDI.
        if (!loop.tick_actions.empty()) {
            loop.autosave.mark_dirty();
            // The exchange empties the list before the batch runs, so no action runs again on the
            // next tick. If OSC sets 140 bpm and MIDI 150, the model ends at 150.
            shell::update_shell_dispatch_batch(shell, std::exchange(loop.tick_actions, {}));
        }
        {
            auto midi = loop.midi_tick ? loop.midi_tick(now) : process_standalone_midi_tick(shell);
            if (!midi.empty()) {
                loop.autosave.mark_dirty();
                shell::update_shell_dispatch_batch(shell, std::move(midi));
            }
        }
        shell.sequences.apply_sequence_tick(host, now);
        apply_autopilot_tick(shell, loop, now);
    } else {
        loop.tick_actions.clear();
        const auto& requests = shell.sequences.requests();
        // A go or an all-layer step needs the full sequence tick; otherwise only layers with a
        // restart request have their clock reconciled.
        if (requests.go() || requests.steps_every_layer()) {
            shell.sequences.apply_sequence_tick(host, now);
        } else {
            for (size_t i = 0; i < host.layer_count(); ++i)
                if (requests.restarts(base::LayerIndex(i)))
                    shell.sequences.reconcile_clock(host, base::LayerIndex(i), now);
        }
    }
    if (shell.standalone)
        shell.standalone->sync_preload_pool_with_pending_layer_triggers(shell.launch_schedule,
                                                                        shell.model.layers.size());
    return output::poll_output_render_feedback(shell, loop, now);
}

}  // namespace vantrel::ui::loop
