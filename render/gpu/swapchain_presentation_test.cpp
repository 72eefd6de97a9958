/*
 * Checks a table of requested modes and latencies against the two swapchain knobs: Immediate and
 * AutoNoVsync turn vertical sync off, and a latency of 0 or 1 asks for minimal buffers where 2
 * does not.
 */
#include "render/gpu/swapchain_presentation.h"

#include <gtest/gtest.h>

namespace vantrel::render::gpu {
namespace {

TEST(SwapchainPresentation, EachModeAndLatencyGivesItsKnobs) {
    using M = SwapchainPresentation::Mode;
    struct Case {
        SwapchainPresentation asked;
        SwapchainKnobs knobs;
    };
    const Case cases[] = {
        {{M::Configured, 2}, {false, false}}, {{M::Fifo, 2}, {false, false}},
        {{M::Immediate, 1}, {true, true}},    {{M::AutoNoVsync, 2}, {true, false}},
        {{M::Fifo, 0}, {false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(swapchain_knobs(c.asked), c.knobs) << present_mode_name(c.asked.mode);
}

}  // namespace
}  // namespace vantrel::render::gpu
