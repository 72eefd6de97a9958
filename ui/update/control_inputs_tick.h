#pragma once
// The control inputs on each tick: the OSC intake (controls become actions,
// clock messages move the tempo at once), the audio input's status and frame,
// and the OSC feedback's send pass after the upkeep.

#include <optional>
#include <vector>

#include "base/time.h"
#include "core/app/app_action.h"
#include "core/osc/osc_feedback.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

struct OscClockTick {
    std::vector<core::app::AppAction> actions;
    bool bpm_changed = false;
};
OscClockTick apply_osc_clock_tick(shell::IcedShell& shell);

void apply_audio_input_tick(shell::IcedShell& shell, base::Instant now);

// What the controller is sent, read from the show.
core::osc::FeedbackDeck feedback_deck(const shell::IcedShell& shell);
void tick_osc_feedback(shell::IcedShell& shell, base::Instant now);

}  // namespace vantrel::ui::update
