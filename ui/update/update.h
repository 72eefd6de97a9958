#pragma once
// The one update function of the control-window loop: every message passes
// through it in a fixed order (heal short path, tick accounting, recovery gate,
// menu dismissal, autosave classification, tick block, message plan, tick
// work, upkeep, execute phase, telemetry) and it returns one batch of tasks.

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "ui/loop/loop_state.h"
#include "ui/loop/task_plan.h"
#include "ui/shell/message.h"
#include "ui/shell/window_chrome.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::runtime {
class RuntimeWaker;
}

namespace vantrel::ui::loop {

inline constexpr base::Duration SLOW_UPDATE_THRESHOLD = base::Duration::from_millis(100);
// The Legal message's command that is the File menu's exit.
inline constexpr uint32_t LEGAL_EXIT_COMMAND = static_cast<uint32_t>(shell::LegalControl::Exit);

struct UpdateEnv {
    const base::Clock* clock = &base::SystemClock::instance();
    runtime::RuntimeWaker* waker = nullptr;  // the retained runtime waker when absent
    // Names each step as it runs (tests).
    std::vector<std::string_view>* trace = nullptr;
};

StandaloneTaskPlan update_standalone_shell(shell::IcedShell& shell, LoopState& loop,
                                           shell::IcedMessage message, const UpdateEnv& env = {});

bool recovery_blocked_allows_message(const shell::IcedMessage& message);
// The recovery gate's way out that the message asks for, if any.
std::optional<core::diagnostics::InterruptedRestoreChoice> recovery_gate_choice(
    const shell::IcedMessage& message);
bool message_dismisses_open_menu(const shell::IcedMessage& message);
bool message_marks_autosave_dirty(const shell::IcedMessage& message);

// "Slow shell.update: ..." for a total of 100 ms or more.
std::optional<std::string> slow_update_warning(std::string_view label, base::Duration total,
                                               base::Duration apply_message_plan,
                                               base::Duration tick_work,
                                               base::Duration execute_plan);

// The message router: the loop's own handlers (window, completion and exit
// messages), everything else through the control-window update cycle.
StandaloneTaskPlan apply_standalone_message_update_plan(shell::IcedShell& shell, LoopState& loop,
                                                        shell::IcedMessage message,
                                                        base::Instant now);
// The legal acceptance's settings write answers with this token.
inline constexpr uint64_t LEGAL_ACCEPTANCE_TOKEN = std::numeric_limits<uint64_t>::max();
StandaloneTaskPlan accept_current_legal_terms(shell::IcedShell& shell, LoopState& loop);

}  // namespace vantrel::ui::loop
