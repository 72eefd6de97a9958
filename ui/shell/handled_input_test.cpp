/*
 * Checks that input keeps the timing of the hand when the loop handles it late. The tables feed
 * stamps and arrival times to the clock, the scope test covers nesting and both limits, and the
 * last test sends real taps through the message cycle.
 */
#include "ui/shell/handled_input.h"

#include <gtest/gtest.h>

#include "ui/shell/shell_test_fixture.h"
#include "ui/update/cycle_seam.h"

namespace vantrel::ui::shell {
namespace {

using base::Duration;
using base::Instant;

const Instant T0 = Instant::from_offset(Duration::from_secs(500));

Instant at_ms(uint64_t ms) {
    return T0 + Duration::from_millis(ms);
}

TEST(InputStampClock, StampsSpreadABurstThatArrivedTogether) {
    struct Event {
        uint64_t stamp_ms;
        uint64_t arrived_ms;  // after T0
        uint64_t expect_ms;   // after T0
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    // In "late first" the first event waited 200 ms, and the second has a gap 200 ms smaller,
    // which becomes the offset. After the stamp falls to 20, the offset is learned anew: 320
    // arrives at 650 but is placed at 600. In the last row the lag would be 2,900 ms, over the
    // limit of two seconds, so the arrival time is used.
    const Case cases[] = {
        {"on time", {{10'000, 0, 0}, {10'300, 300, 300}}},
        {"a burst after a stall",
         {{10'000, 0, 0}, {10'300, 900, 300}, {10'600, 905, 600}, {10'900, 910, 900}}},
        // The first event waited: a quicker one later tightens the offset.
        {"late first", {{10'000, 200, 200}, {10'300, 300, 300}, {10'600, 600, 600}}},
        {"a stamp that runs back starts over", {{10'000, 0, 0}, {20, 300, 300}, {320, 650, 600}}},
        {"a stamp implying more lag than allowed", {{10'000, 0, 0}, {10'100, 3'000, 3'000}}},
    };
    for (const auto& c : cases) {
        // A new clock for each case, because the learned offset carries over from event to event.
        InputStampClock clock;
        for (const auto& e : c.events)
            EXPECT_EQ(clock.instant_of(e.stamp_ms, at_ms(e.arrived_ms)), at_ms(e.expect_ms))
                << c.name << " stamp " << e.stamp_ms;
    }
}

TEST(HandledInput, HandTimedInstantIsTheInputsWithinBounds) {
    const Instant now = at_ms(1'000);
    EXPECT_EQ(hand_timed_instant(now), now) << "no input held";
    {
        HandledInputScope scope(at_ms(400));
        EXPECT_EQ(hand_timed_instant(now), at_ms(400));
        {
            // An inner scope without an instant hides the outer one instead of falling through to
            // it.
            HandledInputScope inner(std::nullopt);
            EXPECT_EQ(hand_timed_instant(now), now);
        }
        EXPECT_EQ(handled_input_instant(), at_ms(400)) << "the outer scope's instant comes back";
        EXPECT_EQ(hand_timed_instant(at_ms(300)), at_ms(300)) << "never after now";
        EXPECT_EQ(hand_timed_instant(at_ms(400) + MAX_INPUT_LAG + Duration::from_millis(1)),
                  at_ms(400) + MAX_INPUT_LAG + Duration::from_millis(1))
            << "too far back";
    }
    EXPECT_FALSE(handled_input_instant());
}

struct TapTiming : testing::ShellTest {};

// Taps the loop handles together keep the spacing of the hand that made them.
TEST_F(TapTiming, TapsHandledTogetherTakeTheirInputInstants) {
    auto shell = build();
    const Instant handled = clock->now + Duration::from_secs(5);
    clock->now = handled;
    for (int k = 0; k < 4; ++k) {
        // The offsets run 1,500, 1,000, 500 and 0 ms before the shared handling time. Taps 500 ms
        // apart make 120 BPM, although the clock reads the same for all of them.
        HandledInputScope scope(handled - Duration::from_millis(1'500 - 500 * k));
        update::cycle_one_message(*shell, values::message::Dispatch{core::app::action::TapTempo{}});
    }
    EXPECT_NEAR(shell->model.bpm, 120.0f, 0.5f);
}

}  // namespace
}  // namespace vantrel::ui::shell
