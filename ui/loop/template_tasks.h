#pragma once
// The loop's side of template opens and saves, relink scans, native pickers
// and file drops: the messages handled before the shell's own cycle, and the
// workers the shell asked for, started after every update.

#include <optional>

#include "ui/loop/task_plan.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::loop {

// None for messages that are not about templates, relinks, pickers or drops.
std::optional<StandaloneTaskPlan> route_template_media_message(shell::IcedShell& shell,
                                                               const shell::IcedMessage& message);
// One off-executor worker per queued scan, template load and template write.
StandaloneTaskPlan template_media_task_plan(shell::IcedShell& shell);

}  // namespace vantrel::ui::loop
