/*
 * Both functions drive the shell's MIDI runtime and clear the shell's own learning state once the
 * mappings have no learn target left. The upkeep also gathers two reasons to rebuild the view and
 * rebuilds at most once for both.
 */
#include "ui/update/midi_upkeep.h"

#include "ui/shell/shell.h"

namespace vantrel::ui::update {

std::vector<core::app::AppAction> process_standalone_midi_tick(shell::IcedShell& shell) {
    auto actions = shell.midi.process_midi_messages(shell.model.layers.size(), shell.midi_mappings,
                                                    shell.ui.midi_status);
    // A learn that MIDI completed or cancelled leaves nothing armed.
    if (!shell.midi_mappings.learn_target()) shell.interaction.midi_learning.reset();
    return actions;
}

bool apply_midi_upkeep(shell::IcedShell& shell, base::Instant now) {
    bool rebuild =
        shell.midi.refresh_midi_connection(shell.ui.midi_status, shell.midi_mappings, now);
    shell.midi.refresh_controller_lights(shell.ui.clip_scenes, shell.ui.active_scene,
                                         shell.model.layers.size());
    if (!shell.midi_mappings.learn_target()) shell.interaction.midi_learning.reset();
    // The |= always makes this call. A short-circuiting || would skip it whenever the connection
    // refresh had already asked for a rebuild.
    rebuild |= shell.midi.take_handled_without_dispatch();
    if (rebuild) shell.rebuild_from_runtime_at(shell.display_dt, now);
    return rebuild;
}

}  // namespace vantrel::ui::update
