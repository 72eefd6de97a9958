/*
 * Runs a table of lags through the classifier, with the last millisecond below each bound, the
 * bound itself, zero and a value far past the top.
 */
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
    // One assertion serves all rows, so the lag is streamed to name the failing one.
    for (const auto& c : cases)
        EXPECT_EQ(classify_visible_lag(base::Duration::from_millis(c.lag_ms)), c.expected)
            << c.lag_ms << " ms";
}

}  // namespace
}  // namespace vantrel::ui::runtime
