#pragma once
// The OSC receiver's status on the runtime bar, in declaration order: one
// enumeration for the clock's transitions and the shell that shows them.

#include <cstdint>

namespace vantrel::core::osc {

enum class OscClockStatus : uint8_t { Off, Error, Listening, Running, Stopped };

}  // namespace vantrel::core::osc
