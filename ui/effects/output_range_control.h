#pragma once
// The output-range runtime as the loop drives it: the Output Setup's range
// buttons, the read-back of the output display while the Calibration tab
// shows it, and the worker's answers.

#include <optional>
#include <string>

#include "ui/effects/task_plan.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

using effects::StandaloneTaskPlan;

// The display the range applies to: the live output's display, else the one
// the output would open on. None without a display.
std::optional<std::string> output_range_display(const shell::IcedShell& shell);

// `ApplyOutputRange`: the worker's plan, or none when a request runs or the
// display was never read back (the change is dropped).
StandaloneTaskPlan apply_output_range(shell::IcedShell& shell,
                                      const values::message::ApplyOutputRange& apply);
// `OutputRangeCompleted`: recorded only for the pending token.
void complete_output_range(shell::IcedShell& shell,
                           const values::message::OutputRangeCompleted& completed);

// After every message: follows the output display and, while the Output
// Setup's Calibration tab is open on a display not yet read back, reads it.
std::optional<StandaloneTaskPlan> output_range_task_plan(shell::IcedShell& shell);

}  // namespace vantrel::ui::effects
