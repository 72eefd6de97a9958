#pragma once
// The classes the frame-pacing metrics count a layer's visible lag in (the
// lag itself: media/video/pacing.h).

#include <cstdint>

#include "base/time.h"

namespace vantrel::ui::runtime {

enum class VisibleLag : uint8_t { Under50ms, Over50ms, Over100ms, Over250ms };

// Each class starts at its bound: exactly 50 ms is already over_50ms.
VisibleLag classify_visible_lag(base::Duration lag);

}  // namespace vantrel::ui::runtime
