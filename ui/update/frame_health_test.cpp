// Frozen layers, the measured frame interval, the frame health figures and the
// settle instant.

#include <gtest/gtest.h>

#include "base/perf/log_capture_for_test.h"
#include "base/testing/temp_dir.h"
#include "core/diagnostics/recovery_store.h"
#include "ui/update/frame_health.h"
#include "ui/update/upkeep.h"

namespace vantrel::ui::update {
namespace {

using base::Duration;
using base::Instant;
using base::LayerIndex;

// Well above the origin, so that cases can subtract from it, as the settle and flush tests do.
const Instant T = Instant::from_offset(Duration::from_secs(1000));

TEST(FrozenLayers, ReportedOncePerEpisodeAfterThreeWholeSeconds) {
    struct Step {
        Duration at;
        uint64_t revision;
        bool newly_frozen;
    };
    // At 9 s the layer still stands at revision 7 but has been reported already. Revision 8
    // restarts the count at 10 s, so 12.999 s is 2.999 s of standstill and 13 s is exactly three.
    const std::vector<Step> steps = {
        {Duration::zero(), 7, false},        {Duration::from_millis(2900), 7, false},
        {Duration::from_secs(3), 7, true},   {Duration::from_secs(9), 7, false},  // once only
        {Duration::from_secs(10), 8, false}, {Duration::from_millis(12999), 8, false},
        {Duration::from_secs(13), 8, true},  // moved, then stood still again
    };
    std::vector<effects::LayerProgress> watch;
    for (const auto& s : steps) {
        // Each pass gets the watch returned by the one before, because the since instant and the
        // reported flag live only there.
        auto r = observe_frozen_layers(std::move(watch), {{LayerIndex(2), s.revision}}, T + s.at);
        EXPECT_EQ(r.newly_frozen.size(), s.newly_frozen ? 1u : 0u) << s.at.as_secs_f64();
        watch = std::move(r.watch);
    }
    // A layer that is no longer observed drops out.
    EXPECT_TRUE(observe_frozen_layers(watch, {}, T).watch.empty());
}

TEST(FrameInterval, EstimateSkipsGapsAndConverges) {
    effects::MeasuredFrameInterval m;
    update_measured_frame_interval(m, T);
    EXPECT_FALSE(m.estimate);  // the first tick only sets the instant
    update_measured_frame_interval(m, T + Duration::from_millis(600));
    EXPECT_FALSE(m.estimate);  // a gap above 0.5 s is no frame interval
    Instant now = T + Duration::from_millis(600);
    // Measured from the 600 ms tick, which became the last tick although its own gap was skipped.
    // As the first accepted sample, the 40 ms are taken without smoothing.
    update_measured_frame_interval(m, now + Duration::from_millis(40));
    now = now + Duration::from_millis(40);
    EXPECT_FLOAT_EQ(*m.estimate, 0.04f);
    // Each step leaves nine tenths of the remaining error, so 200 steps shrink the initial 24 ms
    // difference by a factor of about 7e-10, far below the tolerance.
    for (int i = 0; i < 200; ++i) {
        now = now + Duration::from_millis(16);
        update_measured_frame_interval(m, now);
    }
    EXPECT_NEAR(*m.estimate, 0.016f, 1e-5f);
}

TEST(FrameHealthFigures, OnlyFromACurrentWindowWithSamples) {
    // Four samples of 10 ms in total, the longest 4 ms, so the average is 10 / 4 = 2.5 ms.
    const base::perf::PerfSampleStats stats{4, Duration::from_millis(10), Duration::from_millis(4)};
    auto h = frame_health_from_window(stats, true, 0.016f);
    EXPECT_FLOAT_EQ(*h.update_avg_ms, 2.5f);
    EXPECT_FLOAT_EQ(*h.update_max_ms, 4.0f);
    EXPECT_FLOAT_EQ(h.frame_budget_ms, 16.0f);
    // A window that is no longer current, one without samples and an absent one each leave the
    // figures unset, while the budget is still filled in.
    for (const auto& [window, current] :
         std::vector<std::pair<std::optional<base::perf::PerfSampleStats>, bool>>{
             {stats, false}, {base::perf::PerfSampleStats{}, true}, {std::nullopt, true}}) {
        h = frame_health_from_window(window, current, 0.016f);
        EXPECT_FALSE(h.update_avg_ms);
        EXPECT_FALSE(h.update_max_ms);
        EXPECT_FLOAT_EQ(h.frame_budget_ms, 16.0f);
    }
}

TEST(SettleInstant, ImmediateNeedsArePacedToOneTickASecond) {
    struct Case {
        const char* name;
        std::optional<Instant> current;
        bool immediate, tick;
        std::optional<Instant> expected;
    };
    // Differs from T, so a kept instant can be told from one newly set to the start.
    const Instant earlier = T - Duration::from_millis(300);
    // The first case has a standing instant and a tick together, to show that the end of the need
    // overrides both.
    const std::vector<Case> cases = {
        {"no immediate need clears", earlier, false, true, std::nullopt},
        {"after a tick one second later", earlier, true, true, T + Duration::from_secs(1)},
        {"a non-tick keeps it", earlier, true, false, earlier},
        {"a non-tick sets it when absent", std::nullopt, true, false, T},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settled_instant(c.current, c.immediate, c.tick, T), c.expected) << c.name;
}

TEST(HealReport, NamesTheDriftedSections) {
    view_model::IcedPrototypeState a, b;
    EXPECT_TRUE(stale_lines(a, b).empty());
    // The top bar has no size() and is reported as changed, while deck_transports has one and is
    // reported by its length. The expected lines follow the order of the fields.
    b.top_bar.bpm = 128.0f;
    b.deck_transports.resize(2);
    EXPECT_EQ(stale_lines(a, b),
              (std::vector<std::string>{"top_bar: changed != changed",
                                        "deck_transports: 0 entries != 2 entries"}));
}

TEST(Upkeep, ThumbnailFlushRule) {
    struct Case {
        const char* name;
        bool tick, exiting, unsaved, in_progress;
        std::optional<Duration> since_last;
        bool due;
    };
    // The second and third cases sit on either side of the five-second limit. The last four each
    // turn one flag and have no earlier flush, so the flag alone must hold the flush back.
    const std::vector<Case> cases = {
        {"first flush", true, false, true, false, std::nullopt, true},
        {"within five seconds", true, false, true, false, Duration::from_millis(4999), false},
        {"at five seconds", true, false, true, false, Duration::from_secs(5), true},
        {"not a tick", false, false, true, false, std::nullopt, false},
        {"during the clean exit", true, true, true, false, std::nullopt, false},
        {"nothing to write", true, false, false, false, std::nullopt, false},
        {"a flush runs", true, false, true, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::optional<Instant> last;
        if (c.since_last) last = T - *c.since_last;
        EXPECT_EQ(thumbnail_flush_due(c.tick, c.exiting, c.unsaved, c.in_progress, last, T), c.due)
            << c.name;
    }
}

// The second mark_dirty falls between admit and complete, so the finished write covers an older
// generation than the current one and must not clear the dirty flag.
TEST(Upkeep, AutosaveGenerationsSurviveAChangeDuringTheWrite) {
    effects::AutosaveRuntime a;
    a.mark_dirty();
    ASSERT_TRUE(a.due_at(T));
    a.admit(T);
    a.mark_dirty();  // changed while the write runs
    a.complete(a.admitted_generation, true);
    EXPECT_TRUE(a.dirty);
    // The wait runs from the admission at T, not from the completion, which is given no instant at
    // all.
    EXPECT_FALSE(a.due_at(T + Duration::from_secs(29)));
    EXPECT_TRUE(a.due_at(T + a.interval));
    a.admit(T + a.interval);
    a.complete(a.admitted_generation + 1, true);  // a stale answer changes nothing
    EXPECT_TRUE(a.in_flight);
    // The token matches and nothing changed since the admission, so this answer may clear the
    // flag.
    a.complete(a.admitted_generation, true);
    EXPECT_FALSE(a.dirty);
    // At its largest value the generation stays put; wrapping to zero would make the newest change
    // look older than an admitted one.
    a.generation = UINT64_MAX;
    a.mark_dirty();
    EXPECT_EQ(a.generation, UINT64_MAX);
}

// The answers of the autosave worker, applied to the loop's own autosave state:
// a write a later change overtook leaves the show dirty, a spent restore marker
// leaves later snapshots without a claim, a stale answer changes nothing, and a
// failure (of the write or of the marker's retirement) is logged and keeps the
// show dirty for the next snapshot.
TEST(Upkeep, AutosaveAnswersApplyToTheLoopsState) {
    using Kind = values::message::AutosaveCompleted::Kind;
    using core::diagnostics::RecoveryPaths;
    using core::diagnostics::RecoveryStoreLease;
    base::perf::testing::LogCapture logs{base::log::Level::Info};
    base::perf::testing::ScopedLogCapture scoped{logs};
    const base::test_support::TempDir dir;
    auto lease = RecoveryStoreLease::acquire(RecoveryPaths::in(dir / "session"));
    auto restored = RecoveryStoreLease::acquire(RecoveryPaths::in(dir / "restored"));
    ASSERT_TRUE(lease && restored);
    effects::LoopState loop;
    // The second lease fills the restored claim, which the claim_spent answer below is expected to
    // empty.
    loop.recovery = effects::ShellRecoveryState::Active{*lease, *restored, false, false};
    // A reference into the loop, so the checks below see what apply_autosave_completed changed
    // there.
    effects::AutosaveRuntime& a = loop.autosave;
    // An empty log gives an empty string, so a missing line fails the comparison instead of
    // calling back() on an empty list.
    const auto last_line = [&] {
        const auto lines = logs.lines();
        return lines.empty() ? std::string() : lines.back().message;
    };

    EXPECT_FALSE(a.due_at(T)) << "nothing changed";
    a.mark_dirty();
    ASSERT_TRUE(a.due_at(T));
    a.admit(T);
    // Kept for the stale answer further down, when the third snapshot is in flight and this token
    // no longer matches.
    const uint64_t first = a.admitted_generation;
    EXPECT_FALSE(a.due_at(T + a.interval)) << "one snapshot at a time";
    a.mark_dirty();  // changed while the snapshot was written
    apply_autosave_completed(loop, {.kind = Kind::Saved, .token = first});
    EXPECT_TRUE(a.dirty);
    a.admit(T + a.interval);
    // No change followed this admission, so unlike the first answer this one leaves the show
    // clean.
    apply_autosave_completed(
        loop, {.kind = Kind::Saved, .token = a.admitted_generation, .claim_spent = true});
    EXPECT_FALSE(a.dirty);
    EXPECT_FALSE(loop.recovery.active()->restored_claim) << "the restore marker is gone";

    a.mark_dirty();
    a.admit(T + a.interval.saturating_mul(2));
    const uint64_t third = a.admitted_generation;
    apply_autosave_completed(loop, {.kind = Kind::Failed, .error = "late", .token = first});
    EXPECT_TRUE(a.in_flight) << "a stale answer changes nothing";
    EXPECT_EQ(last_line(), "ignoring stale crash-recovery autosave failure: late");
    // The write itself is answered as saved and nothing changed since its admission, so the failed
    // retirement alone keeps the flag up.
    apply_autosave_completed(loop,
                             {.kind = Kind::Saved, .token = third, .retirement_failure = "busy"});
    EXPECT_TRUE(a.dirty);
    EXPECT_FALSE(a.in_flight);
    EXPECT_EQ(last_line(),
              "crash-recovery marker retirement will retry with the next snapshot: busy");
    // Needs no new mark_dirty, because the flag is still up from the failed retirement.
    a.admit(T + a.interval.saturating_mul(3));
    apply_autosave_completed(
        loop, {.kind = Kind::Failed, .error = "disk full", .token = a.admitted_generation});
    EXPECT_EQ(last_line(), "crash-recovery autosave failed: disk full");
    EXPECT_TRUE(a.dirty);
    EXPECT_FALSE(a.in_flight);
    // The failed snapshot was admitted at three intervals, so at four a whole interval has passed
    // again.
    EXPECT_TRUE(a.due_at(T + a.interval.saturating_mul(4))) << "the next snapshot tries again";
}

}  // namespace
}  // namespace vantrel::ui::update
