#pragma once
// The Preferences > Control edits: the OSC receiver and its feedback, the
// audio input with its device and gain. Settings change only when a typed
// value is accepted; restarts hand the old worker to the new one (nothing is
// joined here); a changed setting is saved through the settings queue.

#include "base/time.h"
#include "ui/effects/task_plan.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {
struct LoopState;
}

namespace vantrel::ui::update {

effects::StandaloneTaskPlan apply_control_inputs_control(shell::IcedShell& shell,
                                                         effects::LoopState& loop,
                                                         values::ControlInputsControl control,
                                                         base::Instant now);

// The device listing on a worker, answered with the request's token.
effects::StandaloneTaskPlan list_audio_devices_plan(uint64_t token);

}  // namespace vantrel::ui::update
