#pragma once
// What a tick brings in, and the work an update does after its message.
//
// A tick's intake (the OSC clock's actions, the MIDI drain, the running
// sequences, the autopilot) runs inside the tick's own control-window cycle,
// so the tick has one post cycle and one rebuild whatever came in. After any
// other message only pending sequence requests are applied. After every
// message the preload pool follows the pending launches, so a quantized
// launch's media is already open when it falls due, and the output window's
// render feedback is read.

#include <vector>

#include "base/time.h"
#include "ui/effects/task_plan.h"
#include "ui/update/carried.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {
struct LoopState;
}

namespace vantrel::ui::update {

// Refers to `loop`, which must outlive the tick's cycle.
std::vector<CarriedInput> tick_intake(effects::LoopState& loop, base::Instant now);

effects::StandaloneTaskPlan apply_tick_work(shell::IcedShell& shell, effects::LoopState& loop,
                                            base::Instant now, bool tick);

}  // namespace vantrel::ui::update
