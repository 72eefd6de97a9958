#pragma once
// Audio input's status on the runtime bar: one enumeration for the capture's
// tick and the shell that shows it.

#include <cstdint>

namespace vantrel::media::audio {

enum class AudioInputStatus : uint8_t { Off, Error, Listening, Active };

}  // namespace vantrel::media::audio
