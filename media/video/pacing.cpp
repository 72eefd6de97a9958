/*
 * Subtracts a decoder position from a transport position, either on a straight line or around a
 * loop.
 */
#include "media/video/pacing.h"

namespace vantrel::media::video::pacing {

base::Duration transport_lag(base::Duration transport, base::Duration decoder,
                             std::optional<base::Duration> loop_length) {
    if (loop_length && !loop_length->is_zero()) {
        // 128 bits: the sum below never overflows, whatever the positions.
        const unsigned __int128 l = loop_length->as_nanos();
        const unsigned __int128 t = transport.as_nanos() % l;
        const unsigned __int128 d = decoder.as_nanos() % l;
        // Adding l keeps the unsigned difference from going below zero: 100 - 9900 in a loop of
        // 10000 becomes 200.
        const unsigned __int128 lag = (t + l - d) % l;
        if (2 * lag > l) return base::Duration::zero();
        return base::Duration::from_nanos(static_cast<uint64_t>(lag));
    }
    return transport.saturating_sub(decoder);
}

}  // namespace vantrel::media::video::pacing
