#pragma once
// The work an update does after its message: on a tick the running sequences
// advance; otherwise only pending sequence requests are applied. After every
// message the preload pool follows the pending launches, so a quantized
// launch's media is already open when it falls due, and the output window's
// render feedback is read.

#include "base/time.h"
#include "ui/loop/task_plan.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::loop {

struct LoopState;

StandaloneTaskPlan apply_tick_work(shell::IcedShell& shell, LoopState& loop, base::Instant now,
                                   bool tick);

}  // namespace vantrel::ui::loop
