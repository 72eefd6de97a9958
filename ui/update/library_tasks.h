#pragma once
// The loop's side of the media library: the folder scans the browser asked
// for and the first-frame sizes new cells wait for, run on workers, and their
// answers.

#include "ui/effects/task_plan.h"
#include "ui/shell/shell.h"
#include "ui/update/routed.h"

namespace vantrel::ui::update {

Routed route_library(shell::IcedShell& shell, values::message::BrowserDirectoryScanCompleted& done);
Routed route_library(shell::IcedShell& shell, values::message::FirstFrameSizeMeasured& done);
// One off-executor worker per queued folder scan and per first-frame size.
effects::StandaloneTaskPlan library_task_plan(shell::IcedShell& shell);

}  // namespace vantrel::ui::update
