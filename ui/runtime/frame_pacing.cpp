/*
 * Tests the bounds from the highest down, so the first match decides: 120 ms fails 250 and returns
 * at 100.
 */
#include "ui/runtime/frame_pacing.h"

namespace vantrel::ui::runtime {

VisibleLag classify_visible_lag(base::Duration lag) {
    if (lag >= base::Duration::from_millis(250)) return VisibleLag::Over250ms;
    if (lag >= base::Duration::from_millis(100)) return VisibleLag::Over100ms;
    if (lag >= base::Duration::from_millis(50)) return VisibleLag::Over50ms;
    return VisibleLag::Under50ms;
}

}  // namespace vantrel::ui::runtime
