#include "media/video/pacing.h"

#include <gtest/gtest.h>

namespace vantrel::media::video::pacing {
namespace {

TEST(TransportLag, WrapsWithinALoopAndNeverGoesNegative) {
    auto ms = [](uint64_t v) { return base::Duration::from_millis(v); };
    struct Case {
        uint64_t transport, decoder;
        std::optional<uint64_t> loop;
        uint64_t expected;
    };
    const Case cases[] = {
        {10200, 10000, std::nullopt, 200},
        {10000, 10200, std::nullopt, 0},  // the decoder ahead of the transport: no lag
        {100, 9900, 10000, 200},          // the transport wrapped into the next lap
        {5000, 100, 10000, 4900},
        {5000, 0, 10000, 5000},  // exactly half a loop still counts as lag
        {100, 300, 10000, 0},
        {100, 5000, 10000, 0},      // more than half a loop apart: the decoder is ahead
        {10200, 10000, 0, 200},     // a zero loop length is no loop
        {30100, 9900, 10000, 200},  // laps apart: only the place within the loop counts
    };
    for (const auto& c : cases) {
        const auto loop = c.loop ? std::optional(ms(*c.loop)) : std::nullopt;
        EXPECT_EQ(transport_lag(ms(c.transport), ms(c.decoder), loop), ms(c.expected))
            << c.transport << " vs " << c.decoder;
    }
}

TEST(TransportLag, PositionsNearTheEndOfTimeDoNotOverflow) {
    const auto ns = [](uint64_t v) { return base::Duration::from_nanos(v); };
    const uint64_t loop = UINT64_MAX - 1;
    // Both near the end of a loop longer than half the 64-bit range: the
    // wrapped difference needs more than 64 bits on the way.
    EXPECT_EQ(transport_lag(ns(loop - 1), ns(loop - 3), ns(loop)), ns(2));
    EXPECT_EQ(transport_lag(ns(0), ns(UINT64_MAX), std::nullopt), ns(0));
}

}  // namespace
}  // namespace vantrel::media::video::pacing
