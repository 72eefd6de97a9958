#pragma once
// The starters of the real OSC receiver (a UDP socket and its thread) and the
// real audio capture (ALSA), behind the control-inputs state's interfaces.

#include "ui/runtime/control_inputs.h"

namespace vantrel::ui::runtime {

ControlInputStarters real_control_input_starters();

}  // namespace vantrel::ui::runtime
