#include "ui/runtime/frame_pacing.h"

#include <gtest/gtest.h>

namespace vantrel::ui::runtime {
namespace {

TEST(FramePacing, VisibleLagClassesStartAtTheirBounds) {
    struct Case {
        uint64_t lag_ms;
        VisibleLag expected;
    };
    const Case cases[] = {
        {0, VisibleLag::Under50ms},   {49, VisibleLag::Under50ms},   {50, VisibleLag::Over50ms},
        {99, VisibleLag::Over50ms},   {100, VisibleLag::Over100ms},  {249, VisibleLag::Over100ms},
        {250, VisibleLag::Over250ms}, {1000, VisibleLag::Over250ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_visible_lag(base::Duration::from_millis(c.lag_ms)), c.expected)
            << c.lag_ms << " ms";
}

TEST(FramePacing, VisibleLagWrapsWithinALoop) {
    auto ms = [](uint64_t v) { return base::Duration::from_millis(v); };
    struct Case {
        uint64_t transport, shown;
        std::optional<uint64_t> loop;
        uint64_t expected;
    };
    const Case cases[] = {
        {10200, 10000, std::nullopt, 200},
        {10000, 10200, std::nullopt, 0},  // the frame ahead of the transport: no lag
        {100, 9900, 10000, 200},          // the transport wrapped into the next lap
        {5000, 100, 10000, 4900},
        {100, 5000, 10000, 0},  // more than half a loop apart: the frame is ahead
        {300, 100, 0, 200},     // a zero loop length is no loop
    };
    for (const auto& c : cases) {
        const auto loop = c.loop ? std::optional(ms(*c.loop)) : std::nullopt;
        EXPECT_EQ(visible_lag(ms(c.transport), ms(c.shown), loop), ms(c.expected))
            << c.transport << " vs " << c.shown;
    }
}

}  // namespace
}  // namespace vantrel::ui::runtime
