/*
 * Plays scripted import results through settle_import_attempt and note_failure, and checks
 * outcomes, log lines, wakes and drops. Time is a start instant plus an offset, so the one-second
 * grace is tested without sleeping. A Fixture carries its runs and feedback from step to step, so
 * the order of a step table matters.
 */
#include "render/gpu/gpu_import_runs.h"

#include <gtest/gtest.h>

#include "base/perf/log_capture_for_test.h"

namespace vantrel::render::gpu {
namespace {

using P = program::ProgramTexturePrepareOutcome;
using base::Duration;
constexpr std::string_view kRoad = "vantrel_render::iced_control_preview_shader::gpu_import";

GpuSharedTextureKey source_key(uint64_t identity, uint64_t variant = 0) {
    return {identity, 1920, 1080, variant, 0, 0};
}

// A fake importer's answers over time, and what the road must make of them.
struct Step {
    uint64_t at_ms;
    ImportAttempt attempt;
    bool prior;  // the slot still holds a compatible picture
    std::optional<P> want;
};

// Members initialise in declaration order: capture must precede scoped, and wake must precede
// source, which copies it. The wake lambda holds `this`, so a Fixture must stay where it was
// built.
struct Fixture {
    base::perf::testing::LogCapture capture{base::log::Level::Warn};
    base::perf::testing::ScopedLogCapture scoped{capture};
    ImportFailureRuns runs;
    int wakes = 0;
    std::function<void()> wake = [this] { ++wakes; };
    ImportSource source{media::video::DmabufImportFeedback::with_wake(wake), wake};
    int terminal_drops = 0;
    base::Instant start = base::Instant::now();

    std::optional<P> run(const Step& s, const GpuSharedTextureKey& key) {
        return settle_import_attempt(s.attempt, runs, source, key,
                                     start + Duration::from_millis(s.at_ms), s.prior,
                                     [this] { ++terminal_drops; });
    }
    // Filters by target as well as level, so lines logged elsewhere do not count. Each match adds
    // 1 through the bool.
    size_t warnings() const {
        size_t n = 0;
        for (const auto& l : capture.lines())
            n += l.level == base::log::Level::Warn && l.target == kRoad;
        return n;
    }
    size_t errors() const {
        size_t n = 0;
        for (const auto& l : capture.lines())
            n += l.level == base::log::Level::Error && l.target == kRoad;
        return n;
    }
};

base::Error refused() {
    return base::Error("unsupported fourcc 0x56595559");
}

TEST(ImportFailureRun, GraceKeepsThePictureThenReportsOnceAndStops) {
    Fixture f;
    // All five steps belong to the run begun at 0 ms. At 900 ms the grace still holds; at 1000 ms
    // the inclusive limit is met.
    const Step steps[] = {
        {0, refused(), true, P::RetainedPrior},
        {500, refused(), true, P::RetainedPrior},
        {900, refused(), true, P::RetainedPrior},
        {1000, refused(), true, P::Unavailable},  // terminal: picture dropped
        {1500, refused(), true, P::Unavailable},  // already terminal, silent
    };
    for (const auto& s : steps) EXPECT_EQ(f.run(s, source_key(7)), s.want) << s.at_ms;
    EXPECT_EQ(f.warnings(), 1u);
    EXPECT_EQ(f.errors(), 1u);
    EXPECT_EQ(f.terminal_drops, 1);
    EXPECT_EQ(f.wakes, 2) << "one retrying wake, one for the persistent failure";
    auto failure = f.source.feedback.failure_after(0);
    // Ends the test on an empty result, because the next line dereferences it.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->second, "unsupported fourcc 0x56595559");
    EXPECT_FALSE(f.source.feedback.import_in_progress());
}

TEST(ImportFailureRun, SuccessEndsTheRunAndPendingFencesCountNoFailure) {
    Fixture f;
    const Step steps[] = {
        {0, FencePending{}, false, P::Unavailable},  // nothing to keep yet
        {10, Imported{}, false, std::nullopt},      {20, FencePending{}, true, P::RetainedPrior},
        {30, refused(), true, P::RetainedPrior},    {40, Imported{}, true, std::nullopt},
        {1100, refused(), true, P::RetainedPrior},  // a fresh run: warns again
        {1200, refused(), false, P::Unavailable},   // retained, but nothing compatible
    };
    for (const auto& s : steps) EXPECT_EQ(f.run(s, source_key(8)), s.want) << s.at_ms;
    // The warnings come at 30 and 1100 ms. Had the import at 40 ms not cleared the run, the
    // failure at 1100 would be 1070 ms old and terminal.
    EXPECT_EQ(f.warnings(), 2u);
    EXPECT_EQ(f.errors(), 0u);
    EXPECT_FALSE(f.source.feedback.failure_after(0));
    EXPECT_TRUE(f.source.feedback.import_in_progress());
    // Retrying is marked at 0, 20, 30, 1100 and 1200 ms, yet only three wakes are expected: a
    // repeat with no import in between adds none.
    EXPECT_EQ(f.wakes, 3) << "once per failure run: pending, first failure, second run";
}

TEST(ImportFailureRun, VariantsShareARunAndTheSeventeenthSourceEvictsTheOldest) {
    ImportFailureRuns runs;
    const auto t0 = base::Instant::now();
    using O = ImportFailureRuns::Outcome;
    EXPECT_EQ(runs.note_failure(source_key(1, 0), t0), O::First);
    EXPECT_EQ(runs.note_failure(source_key(1, 99), t0), O::Retained);
    // Sources 2 to 16 fill the map to its limit of 16; source 17 then pushes out source 1, whose
    // failure at t0 is the oldest.
    for (uint64_t id = 2; id <= 17; ++id) {
        EXPECT_EQ(runs.note_failure(source_key(id), t0 + Duration::from_millis(id)), O::First);
    }
    EXPECT_EQ(runs.size(), 16u);
    // Source 1 was forgotten: a failure long after starts afresh instead of going terminal.
    EXPECT_EQ(runs.note_failure(source_key(1), t0 + Duration::from_secs(5)), O::First);
    // Re-adding source 1 evicted source 2, so source 3 still has its run, now 4997 ms old and past
    // the grace.
    EXPECT_EQ(runs.note_failure(source_key(3), t0 + Duration::from_secs(5)), O::Terminal);
}

}  // namespace
}  // namespace vantrel::render::gpu
