#include "ui/runtime/frame_pacing.h"

namespace vantrel::ui::runtime {

base::Duration visible_lag(base::Duration transport, base::Duration shown,
                           std::optional<base::Duration> loop_length) {
    if (loop_length && !loop_length->is_zero()) {
        const unsigned __int128 l = loop_length->as_nanos();
        const unsigned __int128 lag = (transport.as_nanos() % l + l - shown.as_nanos() % l) % l;
        if (2 * lag > l) return base::Duration::zero();
        return base::Duration::from_nanos(static_cast<uint64_t>(lag));
    }
    return transport.saturating_sub(shown);
}

VisibleLag classify_visible_lag(base::Duration lag) {
    if (lag >= base::Duration::from_millis(250)) return VisibleLag::Over250ms;
    if (lag >= base::Duration::from_millis(100)) return VisibleLag::Over100ms;
    if (lag >= base::Duration::from_millis(50)) return VisibleLag::Over50ms;
    return VisibleLag::Under50ms;
}

}  // namespace vantrel::ui::runtime
