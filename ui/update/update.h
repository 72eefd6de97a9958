#pragma once
// The update: the one function the loop host calls with every message. It runs
// in a fixed order (heal short path, tick accounting, recovery gate, menu
// dismissal, autosave classification, tick block, the message through its
// steps, tick work, upkeep, execute phase, telemetry) and returns one batch of
// tasks. Its steps live beside it, each in its own file: the routing
// (route.h) with the handlers that answer with routed results (routed.h), the
// shell's cycle (cycle.h) with its due work (due_work.h), scrub decision
// (scrub.h), resolve and apply (resolve.h, apply.cpp), post cycle
// (post_cycle.h) and whether a tick changed what is shown (quiet_tick.h); the
// tick intake (tick_work.h) and what it carries into the cycle (carried.h);
// the tick block's steps (control_inputs_tick.h, autopilot_tick.h,
// capture_tick.h, midi_upkeep.h, upkeep.h, frame_health.h); the
// subscriptions and the launch. What it hands the loop host to carry out is
// in ui/effects.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/task_plan.h"
#include "ui/values/message.h"
#include "ui/values/window_chrome.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::runtime {
class RuntimeWaker;
}

namespace vantrel::ui::update {

inline constexpr base::Duration SLOW_UPDATE_THRESHOLD = base::Duration::from_millis(100);
// The Legal message's command that is the File menu's exit.
inline constexpr uint32_t LEGAL_EXIT_COMMAND = static_cast<uint32_t>(values::LegalControl::Exit);

struct UpdateEnv {
    const base::Clock* clock = &base::SystemClock::instance();
    runtime::RuntimeWaker* waker = nullptr;  // the retained runtime waker when absent
    // Names each step as it runs (tests).
    std::vector<std::string_view>* trace = nullptr;
};

effects::StandaloneTaskPlan update(shell::IcedShell& shell, effects::LoopState& loop,
                                   values::IcedMessage message, const UpdateEnv& env = {});

bool recovery_blocked_allows_message(const values::IcedMessage& message);
// The recovery gate's way out that the message asks for, if any.
std::optional<core::diagnostics::InterruptedRestoreChoice> recovery_gate_choice(
    const values::IcedMessage& message);
bool message_dismisses_open_menu(const values::IcedMessage& message);
bool message_marks_autosave_dirty(const values::IcedMessage& message);

// "Slow shell.update: ..." for a total of 100 ms or more.
std::optional<std::string> slow_update_warning(std::string_view label, base::Duration total,
                                               base::Duration apply_message_plan,
                                               base::Duration tick_work,
                                               base::Duration execute_plan);

}  // namespace vantrel::ui::update
