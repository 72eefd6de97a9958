#include "core/app/tempo_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace vantrel::core::app {
namespace {

using base::Duration;
using base::Instant;

const Instant T = Instant::from_offset(Duration::from_secs(1000));

Instant at_ms(int64_t ms) {
    return ms >= 0 ? T + Duration::from_millis(static_cast<uint64_t>(ms))
                   : T - Duration::from_millis(static_cast<uint64_t>(-ms));
}

TEST(TempoEngine, BpmNormalisationAndBeatLength) {
    struct Case {
        float bpm;
        uint64_t beat_ns;
    };
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 500'000'000},
        {std::numeric_limits<float>::infinity(), 500'000'000},
        {120.0f, 500'000'000},
        {10.0f, 2'000'000'000},
        {1000.0f, 200'000'000},
        {90.0f, 666'666'667},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(beat_duration(c.bpm), Duration::from_nanos(c.beat_ns)) << c.bpm;
    }
}

TEST(TempoEngine, ScheduleTimeOnBeatsAndBars) {
    TempoEngine e(T);
    struct Case {
        int64_t now_ms;
        bool bar;
        int64_t expect_ms;
    };
    const Case cases[] = {
        {1000, false, 1500}, {1000, true, 2000}, {2000, true, 4000}, {2000, false, 2500},
        {0, false, 500},     {0, true, 2000},    {-300, false, 500}, {-300, true, 2000},
        {1999, true, 2000},  {2499, true, 4000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(e.schedule_time(at_ms(c.now_ms), c.bar, 120.0f), at_ms(c.expect_ms))
            << c.now_ms << (c.bar ? " bar" : " beat");
    }
}

TEST(TempoEngine, ScheduleTimeFallsBackWhenTheGridOverflows) {
    const Instant late = Instant::from_offset(Duration(UINT64_MAX - 1, 0));
    TempoEngine e(late);
    const Instant now = late + Duration::from_millis(700);
    // anchor + 4 beats is beyond any instant; the century fallback overflows too.
    EXPECT_EQ(e.schedule_time(now, true, 30.0f), now);
}

TEST(TempoEngine, PausedClockStandsStill) {
    TempoEngine e(T);
    float bpm = 120.0f;
    e.pause(at_ms(1250));
    e.pause(at_ms(1400));  // the first pause instant is kept
    const BeatPulse p1 = e.update(at_ms(1300), bpm);
    const BeatPulse p2 = e.update(at_ms(9000), bpm);
    EXPECT_EQ(p1, p2);
    EXPECT_FLOAT_EQ(p1.phase, 0.5f);
    EXPECT_FLOAT_EQ(p1.flash, 0.125f);
    EXPECT_EQ(e.schedule_time(at_ms(9000), false, bpm), at_ms(1500));
    auto span = e.resume(at_ms(4250));
    ASSERT_TRUE(span);
    EXPECT_EQ(*span, Duration::from_secs(3));
    EXPECT_EQ(e.anchor(), at_ms(3000));
    EXPECT_FALSE(e.resume(at_ms(5000)));
}

TEST(TempoEngine, UpdateRewritesBpm) {
    TempoEngine e(T);
    float bpm = std::numeric_limits<float>::quiet_NaN();
    e.update(at_ms(100), bpm);
    EXPECT_EQ(bpm, 120.0f);
    bpm = 500.0f;
    e.update(at_ms(100), bpm);
    EXPECT_EQ(bpm, 300.0f);
}

TEST(TempoEngine, NearestBeat) {
    TempoEngine e(T);
    // Half-way between beats 5 and 6 picks beat 6, half a beat early.
    NearestBeat nb = e.nearest_beat_at(at_ms(2750), 120.0f);
    EXPECT_EQ(nb.beat_in_bar, 2);
    EXPECT_TRUE(nb.negative);
    EXPECT_EQ(nb.magnitude, Duration::from_millis(250));
    // 400 ms before the anchor: beat -1, which is beat 3 of the bar before, 100 ms late.
    nb = e.nearest_beat_at(at_ms(-400), 120.0f);
    EXPECT_EQ(nb.beat_in_bar, 3);
    EXPECT_FALSE(nb.negative);
    EXPECT_EQ(nb.magnitude, Duration::from_millis(100));
}

TEST(TempoEngine, NearestBeatApplyAndOverflow) {
    NearestBeat later{false, Duration::from_millis(100), 0};
    NearestBeat earlier{true, Duration::from_millis(100), 0};
    EXPECT_EQ(later.apply(T), at_ms(100));
    EXPECT_EQ(earlier.apply(T), at_ms(-100));
    EXPECT_FALSE(earlier.apply(Instant::from_offset(Duration::from_millis(50))));
    EXPECT_FALSE(later.apply(Instant::from_offset(Duration::max())));
}

TEST(TempoEngine, TapTempo) {
    TempoEngine e(T);
    float bpm = 90.0f;
    for (int i = 0; i < 4; ++i) e.tap(at_ms(10'000 + 500 * i), bpm);
    EXPECT_FLOAT_EQ(bpm, 120.0f);
    EXPECT_EQ(e.tap_count(), 4u);

    // A long gap starts a new history and keeps the tempo.
    e.tap(at_ms(10'000 + 1500 + 2500), bpm);
    EXPECT_EQ(e.tap_count(), 1u);
    EXPECT_FLOAT_EQ(bpm, 120.0f);

    // Nine taps keep the last eight; average of 0.25 s gives 240 BPM.
    TempoEngine f(T);
    float b = 120.0f;
    f.tap(at_ms(0), b);
    for (int i = 0; i < 8; ++i) f.tap(at_ms(1000 + 250 * i), b);
    EXPECT_EQ(f.tap_count(), 8u);
    EXPECT_FLOAT_EQ(b, 240.0f);

    // Two taps just under the reset gap.
    TempoEngine g(T);
    float c = 120.0f;
    g.tap(at_ms(0), c);
    g.tap(at_ms(1999), c);
    EXPECT_FLOAT_EQ(c, 60.0f / 1.999f);
}

TEST(TempoEngine, TapAnchorsOnTheNearestBeatAndResumes) {
    TempoEngine e(T);
    float bpm = 120.0f;
    e.pause(at_ms(100));
    // 1.4 s after the anchor the nearest beat (by the paused clock) is beat 0.
    const NearestBeat nb = e.tap(at_ms(1400), bpm);
    EXPECT_FALSE(e.is_paused());
    EXPECT_EQ(nb.beat_in_bar, 0);
    EXPECT_EQ(e.anchor(), at_ms(1400));

    TempoEngine r(T);
    const NearestBeat nb2 = r.tap(at_ms(1400), bpm);  // beat 3, 100 ms early
    EXPECT_EQ(nb2.beat_in_bar, 3);
    EXPECT_TRUE(nb2.negative);
    EXPECT_EQ(nb2.magnitude, Duration::from_millis(100));
    EXPECT_EQ(r.anchor(), at_ms(-100));
}

TEST(TempoEngine, TapsAtOneInstantChangeNothing) {
    TempoEngine e(T);
    float bpm = 100.0f;
    e.tap(at_ms(500), bpm);
    const Instant anchor = e.anchor();
    const NearestBeat nb = e.tap(at_ms(500), bpm);
    EXPECT_EQ(nb, NearestBeat{});
    EXPECT_EQ(bpm, 100.0f);
    EXPECT_EQ(e.anchor(), anchor);
}

TEST(TempoEngine, AnchorBeatKeepsPause) {
    TempoEngine e(T);
    e.pause(at_ms(0));
    const NearestBeat nb = e.anchor_beat(at_ms(5000), 120.0f);
    EXPECT_EQ(nb.beat_in_bar, 0);  // the paused clock stands at beat 0
    EXPECT_EQ(e.paused_at(), at_ms(5000));
    EXPECT_EQ(e.anchor(), at_ms(5000));
}

TEST(TempoEngine, BpmChangeKeepsPhase) {
    TempoEngine e(T);
    float bpm = 120.0f;
    e.set_bpm_preserving_phase(at_ms(1250), bpm, 60.0f);
    EXPECT_EQ(bpm, 60.0f);
    EXPECT_EQ(e.anchor(), at_ms(1250 - 2500));
    EXPECT_EQ(e.beat_index(at_ms(1250), bpm), 2u);
    EXPECT_FLOAT_EQ(e.update(at_ms(1250), bpm).phase, 0.5f);
}

TEST(TempoEngine, BpmChangeNearTheClockOriginKeepsTheBar) {
    // 10 s after the origin, slowing 300 -> 30 BPM would put the anchor 90 s
    // before it; the beat of the bar and the phase survive.
    const Instant origin_plus = Instant::from_offset(Duration::from_secs(2));
    TempoEngine e(origin_plus);
    float bpm = 300.0f;
    const Instant now = origin_plus + Duration::from_millis(8100);  // beat 40, phase 0.5
    ASSERT_EQ(e.beat_index(now, bpm), 40u);
    e.set_bpm_preserving_phase(now, bpm, 30.0f);
    EXPECT_EQ(e.beat_index(now, bpm) % 4, 0u);
    EXPECT_FLOAT_EQ(e.update(now, bpm).phase, 0.5f);
    EXPECT_EQ(e.schedule_time(now, false, bpm), now + Duration::from_secs(1));
}

TEST(TempoEngine, RescheduleDeadline) {
    const Instant now = at_ms(0);
    EXPECT_EQ(
        TempoEngine::reschedule_deadline_for_bpm_change(std::nullopt, now, at_ms(1000), 120, 60),
        at_ms(2000));
    EXPECT_EQ(
        TempoEngine::reschedule_deadline_for_bpm_change(std::nullopt, now, at_ms(-50), 120, 60),
        now);
    // While paused the pause instant is the base.
    EXPECT_EQ(
        TempoEngine::reschedule_deadline_for_bpm_change(at_ms(-1000), now, at_ms(0), 120, 240),
        at_ms(-500));
    // Rounded up to the nanosecond.
    EXPECT_EQ(TempoEngine::reschedule_deadline_for_bpm_change(
                  std::nullopt, now, now + Duration::from_nanos(1), 90, 120),
              now + Duration::from_nanos(1));
}

TEST(BeatDisplayClock, BeatOfBarAndNextChange) {
    TempoEngine e(T);
    const auto clock = e.display_clock(120.0f);
    auto [beat, next] = clock.beat_at(at_ms(1700));
    EXPECT_EQ(beat, 3);
    EXPECT_EQ(next, at_ms(2000));
    std::tie(beat, next) = clock.beat_at(at_ms(-20));
    EXPECT_EQ(beat, 0);
    e.pause(at_ms(2600));
    std::tie(beat, next) = e.display_clock(120.0f).beat_at(at_ms(9999));
    EXPECT_EQ(beat, 1);
    EXPECT_FALSE(next);
}

// Launches land on the grid: after the request, on a beat (a bar), within one
// beat (one bar), checked against exact integer arithmetic of our own.
TEST(TempoEngine, QuantizedLaunchesLandOnTheGridProperty) {
    using i128 = __int128;
    std::mt19937_64 rng(0x5eed);
    std::uniform_int_distribution<uint64_t> anchor_ns(0, 10'000'000ULL * 1'000'000'000ULL);
    std::uniform_real_distribution<float> bpm_dist(30.0f, 300.0f);
    std::uniform_int_distribution<int64_t> request_ns(-20'000'000'000LL, 3'600'000'000'000LL);
    std::uniform_int_distribution<int> pick(0, 7);

    for (int n = 0; n < 20000; ++n) {
        const uint64_t a_ns = anchor_ns(rng) + 30'000'000'000ULL;
        float bpm = bpm_dist(rng);
        if (pick(rng) == 0) bpm = pick(rng) < 4 ? 30.0f : 300.0f;
        int64_t r_off = request_ns(rng);
        // Requests exactly on a beat boundary are the interesting edge.
        const i128 beat =
            static_cast<i128>(std::llround(60.0L / static_cast<long double>(bpm) * 1e9L));
        if (pick(rng) == 0 && r_off > 0) r_off = static_cast<int64_t>(r_off / beat * beat);

        const Instant anchor = Instant::from_offset(Duration::from_nanos(a_ns));
        const i128 req = static_cast<i128>(a_ns) + r_off;
        const Instant request =
            Instant::from_offset(Duration::from_nanos(static_cast<uint64_t>(req)));
        TempoEngine e(anchor);

        for (bool bar : {false, true}) {
            const i128 step = bar ? 4 * beat : beat;
            const i128 got =
                static_cast<i128>(e.schedule_time(request, bar, bpm).offset().as_nanos());
            const i128 since = got - static_cast<i128>(a_ns);
            ASSERT_GT(got, req) << n;
            ASSERT_EQ(since % step, 0) << n << " bpm " << bpm;
            // Within one step of the request (of the anchor, for a request before it).
            ASSERT_LE(got - std::max(req, static_cast<i128>(a_ns)), step) << n;
            ASSERT_GE(since, step) << n;  // never on the anchor itself
            // Exact expectation: the first grid point strictly after max(request, anchor).
            const i128 elapsed = req > static_cast<i128>(a_ns) ? req - static_cast<i128>(a_ns) : 0;
            ASSERT_EQ(since, (elapsed / step + 1) * step) << n;
        }

        // A BPM change keeps the beat index and the phase. When the exact anchor
        // would lie before the clock's origin, whole bars are dropped instead.
        float now_bpm = bpm;
        const uint64_t index_before = e.beat_index(request, now_bpm);
        const float phase_before = e.update(request, now_bpm).phase;
        const float next_bpm = bpm_dist(rng);
        const i128 elapsed = req > static_cast<i128>(a_ns) ? req - static_cast<i128>(a_ns) : 0;
        const i128 next_beat =
            static_cast<i128>(std::llround(60.0L / static_cast<long double>(next_bpm) * 1e9L));
        const bool representable = elapsed * next_beat / beat <= req;
        e.set_bpm_preserving_phase(request, now_bpm, next_bpm);
        const uint64_t index_after = e.beat_index(request, now_bpm);
        if (representable) {
            ASSERT_EQ(index_after, index_before) << n;
        } else {
            ASSERT_EQ(index_after % 4, index_before % 4) << n;
        }
        ASSERT_NEAR(e.update(request, now_bpm).phase, phase_before, 1e-6f) << n;
    }
}

}  // namespace
}  // namespace vantrel::core::app
