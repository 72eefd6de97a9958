#pragma once
// The two MIDI steps of the update: the intake on every tick (the drained
// queue through learn and the latch into one batch of actions) and the
// upkeep after every message (connection, status line, controller lights).

#include <vector>

#include "base/time.h"
#include "core/app/app_action.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

std::vector<core::app::AppAction> process_standalone_midi_tick(shell::IcedShell& shell);
// Rebuilds the view when the status changed or the intake handled MIDI
// without dispatching anything; true when it did.
bool apply_midi_upkeep(shell::IcedShell& shell, base::Instant now);

}  // namespace vantrel::ui::update
