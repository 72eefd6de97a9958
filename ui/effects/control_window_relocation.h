#pragma once
// Moving the control window off the display the output window took: the
// monitors the toolkit reported for the control window decide whether it sits
// on the output display and where it goes instead.

#include "ui/effects/task_plan.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

// The relocation plan, or nothing when the control window is elsewhere
// already, there is nowhere to go, or the window system will not move it.
effects::StandaloneTaskPlan apply_control_window_monitors_reported(
    const shell::IcedShell& shell, const values::message::ControlWindowMonitorsReported& report);

}  // namespace vantrel::ui::effects
