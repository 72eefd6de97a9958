#pragma once
// How far a layer's shown frame trails its transport, in the classes the
// frame-pacing metrics count.

#include <cstdint>
#include <optional>

#include "base/time.h"

namespace vantrel::ui::runtime {

enum class VisibleLag : uint8_t { Under50ms, Over50ms, Over100ms, Over250ms };

// How far the transport is ahead of the shown frame; within a loop of the given
// length the lag wraps, and a frame more than half a loop away counts as none.
base::Duration visible_lag(base::Duration transport, base::Duration shown,
                           std::optional<base::Duration> loop_length);

// Each class starts at its bound: exactly 50 ms is already over_50ms.
VisibleLag classify_visible_lag(base::Duration lag);

}  // namespace vantrel::ui::runtime
