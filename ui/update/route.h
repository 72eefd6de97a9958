#pragma once
// The routing step of the update: every message by its type, to the loop's own
// handler (window, completion and exit messages) or through the shell's cycle
// (ui/update/cycle.h), then the step the handler asked to follow the cycle.

#include "base/time.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/task_plan.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

effects::StandaloneTaskPlan route_step(shell::IcedShell& shell, effects::LoopState& loop,
                                       values::IcedMessage message, base::Instant now);

}  // namespace vantrel::ui::update
