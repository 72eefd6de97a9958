// Launch pacing: work that could still run at a queued launch's beat lets the
// launch go first, a launch is counted once per deadline, the estimates follow
// the longest recent run, and the wait never ends before its instant.

#include "ui/effects/launch_pacing.h"

#include <gtest/gtest.h>

namespace vantrel::ui::effects {
namespace {

using base::Duration;
using base::Instant;

const Instant T0 = Instant::from_offset(Duration::from_secs(100));
Duration ms(uint64_t v) {
    return Duration::from_millis(v);
}

TEST(LaunchPacer, WorkThatCouldReachTheBeatLetsTheLaunchGoFirst) {
    LaunchPacer p;
    p.record(MainThreadWork::View, ms(12));
    p.record(MainThreadWork::Update, ms(2));
    p.set_next_launch(T0 + ms(10));
    const struct {
        MainThreadWork work;
        Duration before_beat;
        bool first;
    } cases[] = {
        {MainThreadWork::View, ms(20), false},  // ends well before the beat
        {MainThreadWork::View, ms(12), true},   // would end just at it
        {MainThreadWork::View, ms(5), true},
        {MainThreadWork::Update, ms(5), false},  // a short update still fits
        {MainThreadWork::Update, ms(2), true},
        {MainThreadWork::Paint, ms(2), false},  // never timed: no estimate, only the margin
        {MainThreadWork::Paint, ms(1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.work));
        SCOPED_TRACE(c.before_beat.as_millis_u64());
        EXPECT_EQ(p.launch_first(c.work, T0 + ms(10) - c.before_beat), c.first);
    }
    // A beat already passed: everything waits for the launch.
    EXPECT_TRUE(p.launch_first(MainThreadWork::Paint, T0 + ms(30)));
}

TEST(LaunchPacer, ALaunchCountsOncePerDeadline) {
    LaunchPacer p;
    EXPECT_FALSE(p.launch_first(MainThreadWork::Update, T0)) << "nothing queued";
    EXPECT_FALSE(p.wake_at());
    p.set_next_launch(T0 + ms(500));
    EXPECT_EQ(p.wake_at(), T0 + ms(500) - LaunchPacer::WAKE_LEAD);
    p.launched();
    // The due work could not fire it (its layer is gone): the deadline stays
    // queued but holds nothing back and wakes nobody.
    p.set_next_launch(T0 + ms(500));
    EXPECT_FALSE(p.launch_first(MainThreadWork::Update, T0 + ms(600)));
    EXPECT_FALSE(p.wake_at());
    // The next beat's launch counts again.
    p.set_next_launch(T0 + ms(1000));
    EXPECT_TRUE(p.launch_first(MainThreadWork::Update, T0 + ms(1000)));
    EXPECT_EQ(p.wake_at(), T0 + ms(1000) - LaunchPacer::WAKE_LEAD);
    p.set_next_launch(std::nullopt);
    EXPECT_FALSE(p.launch_first(MainThreadWork::Update, T0 + ms(2000)));
}

TEST(LaunchPacer, EstimatesFollowTheLongestRecentRunAndAreCapped) {
    LaunchPacer p;
    p.record(MainThreadWork::View, ms(20));
    p.record(MainThreadWork::View, ms(2));
    EXPECT_GT(p.estimate(MainThreadWork::View), ms(19))
        << "one fast run does not forget a slow one";
    EXPECT_LE(p.estimate(MainThreadWork::View), ms(20));
    for (int i = 0; i < 400; ++i) p.record(MainThreadWork::View, ms(2));
    EXPECT_EQ(p.estimate(MainThreadWork::View), ms(2)) << "a slow run is forgotten after a while";
    p.record(MainThreadWork::View, Duration::from_secs(2));
    EXPECT_EQ(p.estimate(MainThreadWork::View), LaunchPacer::ESTIMATE_CAP)
        << "a dialog's long run is not waited for";
    EXPECT_EQ(p.estimate(MainThreadWork::Update), Duration::zero())
        << "each kind of work has its own";
}

TEST(LaunchPacing, TheWaitNeverEndsBeforeItsInstant) {
    for (const Duration ahead : {Duration::zero(), Duration::from_micros(200), ms(2), ms(7)}) {
        const Instant due = Instant::now() + ahead;
        wait_until(due);
        EXPECT_GE(Instant::now(), due) << ahead.as_micros_u64() << " us ahead";
    }
    const Instant past = Instant::now() - ms(5);
    wait_until(past);  // returns at once
    EXPECT_GE(Instant::now(), past);
}

}  // namespace
}  // namespace vantrel::ui::effects
