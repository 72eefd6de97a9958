#pragma once
// How far a layer's decoder trails its transport. Plain arithmetic with no
// GStreamer, so the layer runtime's frame-pacing metrics use it as well as the
// segment-mode pipelines.

#include <optional>

#include "base/time.h"

namespace vantrel::media::video::pacing {

// The transport ahead of the decoder; within a loop of the given length the
// lag wraps, and a decoder more than half a loop away counts as ahead (no lag).
// A loop length of zero is no loop.
base::Duration transport_lag(base::Duration transport, base::Duration decoder,
                             std::optional<base::Duration> loop_length);

}  // namespace vantrel::media::video::pacing
