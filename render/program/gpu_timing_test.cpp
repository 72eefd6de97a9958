#include "render/program/gpu_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::render::program {
namespace {

using base::Duration;

TEST(TimedPairsDuration, SumsPairsScaledByThePeriod) {
    struct Case {
        const char* name;
        std::vector<uint64_t> ticks;
        float period_ns;
        uint32_t valid_bits;
        Duration expected;
    };
    const Case cases[] = {
        {"one pair", {1000, 4000}, 1.0f, 64, Duration::from_nanos(3000)},
        {"pairs add up", {10, 20, 100, 130, 5, 5}, 1.0f, 64, Duration::from_nanos(40)},
        {"ticks of 62.5 ns", {0, 1'000'000}, 62.5f, 64, Duration::from_nanos(62'500'000)},
        {"ticks of a third of a ns", {0, 3}, 1.0f / 3, 64, Duration::from_nanos(1)},
        {"an unpaired tick is ignored", {0, 50, 70}, 1.0f, 64, Duration::from_nanos(50)},
        {"no ticks", {}, 1.0f, 64, Duration{}},
        // A 36-bit counter that wrapped between the two writes.
        {"wrapped counter", {(uint64_t(1) << 36) - 10, 30}, 1.0f, 36, Duration::from_nanos(40)},
        // Bits above the valid ones carry nothing.
        {"bits above the valid ones",
         {uint64_t(1) << 40, (uint64_t(1) << 41) + 8},
         1.0f,
         32,
         Duration::from_nanos(8)},
    };
    for (const auto& c : cases) {
        // Rounded to the nearest nanosecond.
        EXPECT_EQ(timed_pairs_duration(c.ticks, c.period_ns, c.valid_bits).as_nanos_u64(),
                  c.expected.as_nanos_u64())
            << c.name;
    }
}

TEST(TimerSlotBook, AFigureIsReadOnceAndASlotIsReusedOnlyAfterItsReset) {
    using S = TimerSlotState;
    TimerSlotBook book(3);
    struct Step {
        enum Op { Claim, Submit, Observe, TakeStale } op;
        size_t slot = 0;
        uint32_t arg = 0;   // pairs for Submit, written (0/1) for Observe
        int expected = -1;  // the claimed slot (-1: none) or whether a figure is read
        std::vector<S> states;
    };
    const Step steps[] = {
        {Step::Claim, 0, 0, 0, {S::Armed, S::Free, S::Free}},
        {Step::Submit, 0, 2, -1, {S::Submitted, S::Free, S::Free}},
        // The GPU has not written it yet.
        {Step::Observe, 0, 0, 0, {S::Submitted, S::Free, S::Free}},
        {Step::Observe, 0, 1, 1, {S::Stale, S::Free, S::Free}},
        // Read values are not read again, and the slot cannot be claimed yet.
        {Step::Observe, 0, 1, 0, {S::Stale, S::Free, S::Free}},
        {Step::Claim, 0, 0, 1, {S::Stale, S::Armed, S::Free}},
        {Step::Submit, 1, 1, -1, {S::Stale, S::Submitted, S::Free}},
        {Step::TakeStale, 0, 0, -1, {S::Resetting, S::Submitted, S::Free}},
        // The reset has not run: the old values still read as written.
        {Step::Observe, 0, 1, 0, {S::Resetting, S::Submitted, S::Free}},
        {Step::Claim, 0, 0, 2, {S::Resetting, S::Submitted, S::Armed}},
        {Step::Claim, 0, 0, -1, {S::Resetting, S::Submitted, S::Armed}},
        {Step::Observe, 0, 0, 0, {S::Free, S::Submitted, S::Armed}},
        {Step::Claim, 0, 0, 0, {S::Armed, S::Submitted, S::Armed}},
        // A batch whose pass never ended goes through a reset before reuse.
        {Step::Submit, 0, 0, -1, {S::Stale, S::Submitted, S::Armed}},
        // Submitting a slot that is not armed changes nothing.
        {Step::Submit, 1, 4, -1, {S::Stale, S::Submitted, S::Armed}},
    };
    int n = 0;
    for (const auto& s : steps) {
        switch (s.op) {
            case Step::Claim: {
                const auto got = book.claim();
                EXPECT_EQ(got ? int(*got) : -1, s.expected) << "step " << n;
                break;
            }
            case Step::Submit:
                book.submit(s.slot, s.arg);
                break;
            case Step::Observe:
                EXPECT_EQ(int(book.observe(s.slot, s.arg != 0)), s.expected) << "step " << n;
                break;
            case Step::TakeStale:
                book.take_stale();
                break;
        }
        for (size_t i = 0; i < s.states.size(); ++i)
            EXPECT_EQ(book.state(i), s.states[i]) << "step " << n << ", slot " << i;
        ++n;
    }
    EXPECT_EQ(book.pairs(1), 1u);
}

TEST(TimerSlotBook, PollsSubmittedSlotsInSubmissionOrderThenResettingOnes) {
    TimerSlotBook book(3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(book.claim(), size_t(i));
    book.submit(2, 1);
    book.submit(0, 1);
    book.submit(1, 1);
    ASSERT_TRUE(book.observe(2, true));
    EXPECT_EQ(book.take_stale(), std::vector<size_t>{2});
    EXPECT_EQ(book.to_poll(), (std::vector<size_t>{0, 1, 2}));
    ASSERT_TRUE(book.observe(0, true));
    ASSERT_TRUE(book.observe(1, true));
    EXPECT_EQ(book.to_poll(), std::vector<size_t>{2});
}

TEST(PresentGpuTime, TheLatestPublishedTimeIsTakenOnce) {
    take_present_gpu_time();
    EXPECT_EQ(take_present_gpu_time(), 0u);
    publish_present_gpu_time(1'500'000);
    publish_present_gpu_time(2'250'000);
    EXPECT_EQ(take_present_gpu_time(), 2'250'000u);
    EXPECT_EQ(take_present_gpu_time(), 0u);
}

}  // namespace
}  // namespace vantrel::render::program
