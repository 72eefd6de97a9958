/*
 * Exercises staging operations, their tracker and the runtime's benchmark summaries on a manual
 * clock, so durations and window edges are exact. The fixture starts at 100 s, and
 * `with_benchmark` installs a fake whose staging window runs from the current time for 10 s. Tests
 * begin an operation, move the clock, publish or drop the operation, then look at the accumulated
 * sample, the tracker state or the verdict. The later tests drive the runtime directly and read
 * what it handed to the fake.
 */
#include "base/perf/staging.h"

#include <gtest/gtest.h>

#include <array>

#include "base/perf/log_capture_for_test.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf {
namespace {

Duration ms(uint64_t v) {
    return Duration::from_millis(v);
}

// Stands in for the benchmark: its settings are plain fields that a test may change at will, and
// what the runtime reports is stored for comparison. It must outlive the operations begun through
// it, since they point at its `tracker`.
struct FakeBenchmark final : NativeHapBenchmarkHooks {
    bool is_quiet = false;
    std::optional<std::pair<Instant, Instant>> window;
    StagingOperationTracker tracker;
    std::vector<std::pair<std::string, uint64_t>> forbidden;
    std::vector<std::string> logged;  // "cause:key=count"
    bool merged = false, sealed = false;

    bool quiet() const override { return is_quiet; }
    void forbidden_count(std::string_view key, uint64_t count) override {
        forbidden.emplace_back(std::string(key), count);
    }
    std::optional<std::pair<Instant, Instant>> staging_window() const override { return window; }
    StagingOperationTracker& staging_tracker() override { return tracker; }
    // Flattens a summary to one string per key, in the summary's order, so the comparisons below
    // check the order as well as the counts.
    void log_summary(const PerfSummary& s, std::string_view cause) override {
        for (const auto& [k, st] : s.entries)
            logged.push_back(fmt::format("{}:{}={}", cause, k, st.count));
    }
    void merge_counters(PerfAccumulator& acc) override {
        merged = true;
        // A recognisable count of 12 shows in the flush tests that merged counters end up in the
        // same summary as the runtime's own samples.
        acc.record_count("runtime_sync.native_hap.slot.1.unique_frame", Duration::zero(), 12);
    }
    void seal_log() override { sealed = true; }
};

class StagingTest : public ::testing::Test {
  protected:
    ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    PerfRuntime rt{clock, [] { return static_cast<unsigned __int128>(1); }, 7};
    FakeBenchmark bench;
    testing::LogCapture log;
    testing::ScopedLogCapture scoped{log};

    // Call this after setting the clock, since the window is fixed here: at 100 s it covers 100 s
    // up to, but not including, 110 s.
    void with_benchmark(bool quiet = false) {
        bench.is_quiet = quiet;
        bench.window = std::pair{clock.now(), clock.now() + Duration::from_secs(10)};
        rt.install_benchmark(&bench);
    }
    // One key is asked for, so the front entry is the one wanted. A missing window and a key
    // without samples both come back as nothing.
    std::optional<PerfSampleStats> peek(std::string_view key) {
        std::array<std::string_view, 1> keys{key};
        auto w = rt.peek_window(keys);
        if (!w || w->stats.empty()) return std::nullopt;
        return w->stats.front().second;
    }
    // The temporary lock lives until the end of the full expression, so the copy is made while it
    // is held. Reading the state this way also runs the poison check in `lock`.
    StagingOperationState state() { return *bench.tracker.lock(); }
    // Passes the window end as the current time too, the earliest moment at which a complete
    // verdict is possible. Each call uses up the verdict, so a test that wants 1 must ask just
    // once before.
    uint8_t verdict() {
        return bench.tracker.finalize_complete(bench.window->second, bench.window->second);
    }
};

TEST_F(StagingTest, UntrackedOperationsRecordOnlyStagingKeys) {
    rt.resolve_perf_logging(true, std::nullopt);
    struct Case {
        std::optional<std::string_view> key;
        std::optional<PerfSampleStats> expected;
    };
    // Each operation lasts 3 ms. The timed key keeps that as total and maximum, the counted key
    // gets a count of 1 with zero durations, and a foreign or absent key leaves no sample.
    for (Case c : {Case{"video.native_hap.staging.v2.memcpy", PerfSampleStats{1, ms(3), ms(3)}},
                   Case{"gpu.hap_staging.v2.slot_created", PerfSampleStats{1, {}, {}}},
                   Case{"frame.render.shader", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
        auto op = StagingOperation::begin(rt);
        EXPECT_TRUE(op.active());
        EXPECT_FALSE(op.tracked());
        clock.advance(ms(3));
        std::move(op).stop().publish(c.key);
        if (c.key) {
            EXPECT_EQ(peek(*c.key), c.expected) << *c.key;
        }
    }
}

TEST_F(StagingTest, NothingIsTimedWithPerfLoggingOffOrInAQuietBenchmark) {
    rt.resolve_perf_logging(false, std::nullopt);
    EXPECT_FALSE(StagingOperation::begin(rt).active());
    PerfRuntime quiet_rt{clock};
    quiet_rt.resolve_perf_logging(true, std::nullopt);
    bench.is_quiet = true;
    quiet_rt.install_benchmark(&bench);
    auto op = StagingOperation::begin(quiet_rt);
    EXPECT_FALSE(op.active());
    // The quiet check comes before the tracker is touched, so the count was not even raised for a
    // moment.
    EXPECT_EQ(state().open, 0u);
}

TEST_F(StagingTest, CleanOperationsInsideTheWindowGiveACompleteVerdict) {
    rt.resolve_perf_logging(true, std::nullopt);
    with_benchmark();
    clock.advance(ms(10));
    // Both operations are open at once, which shows that the tracker counts them and does not
    // merely flag that one is running.
    auto a = StagingOperation::begin(rt);
    auto b = StagingOperation::begin(rt);
    ASSERT_TRUE(a.tracked());
    EXPECT_EQ(state().open, 2u);
    clock.advance(ms(2));
    std::move(a).stop().publish("iced_shader.texture_write.hap.staged_copy.v2");
    // `publish_with` records no sample; the true verdict just lets the count be released cleanly.
    std::move(b).stop().publish_with([] { return true; });
    EXPECT_EQ(state().open, 0u);
    EXPECT_EQ(peek("iced_shader.texture_write.hap.staged_copy.v2")->total, ms(2));
    EXPECT_EQ(verdict(), 1);
    EXPECT_EQ(verdict(), 2) << "the verdict is taken once";
}

TEST_F(StagingTest, FaultsMakeTheVerdictIncomplete) {
    struct Case {
        const char* name;
        void (*run)(PerfRuntime&);
    };
    // Each case breaks a different step between begin and release. The dropped publication can be
    // held in `p` although its type cannot move, because the returned value is constructed
    // directly in the variable.
    const Case cases[] = {
        {"unknown key",
         [](PerfRuntime& r) { StagingOperation::begin(r).stop().publish("not.a.staging.key"); }},
        {"dropped operation", [](PerfRuntime& r) { auto op = StagingOperation::begin(r); }},
        {"dropped publication", [](PerfRuntime& r) { auto p = StagingOperation::begin(r).stop(); }},
        {"false verdict",
         [](PerfRuntime& r) {
             StagingOperation::begin(r).stop().publish_with([] { return false; });
         }},
    };
    for (const Case& c : cases) {
        // Every case gets its own runtime and tracker: `invalid` is not cleared again and a
        // verdict is given once, so a shared tracker would let one case decide the next.
        ManualClock clk{clock.now()};
        PerfRuntime r{clk};
        r.resolve_perf_logging(true, std::nullopt);
        FakeBenchmark fb;
        fb.window = std::pair{clk.now(), clk.now() + Duration::from_secs(10)};
        r.install_benchmark(&fb);
        c.run(r);
        // The expected 0 also proves that this was the first request for the verdict, since a
        // repeated one would give 2.
        EXPECT_EQ(fb.tracker.finalize_complete(fb.window->second, fb.window->second), 0) << c.name;
    }
}

TEST_F(StagingTest, OperationsOutsideTheStagingWindowAreNotTracked) {
    rt.resolve_perf_logging(true, std::nullopt);
    with_benchmark();
    clock.advance(Duration::from_secs(10));  // exactly at the window end
    auto op = StagingOperation::begin(rt);
    EXPECT_FALSE(op.active());
    // The begin raised the count and took it back at once; `invalid` staying false shows that this
    // was not treated as an abandoned operation.
    EXPECT_EQ(state().open, 0u);
    EXPECT_FALSE(state().invalid);
    // A publication that ends at or after the window end is released without a sample.
    clock.set(bench.window->first + ms(5));
    auto late = StagingOperation::begin(rt);
    clock.set(bench.window->second);
    std::move(late).stop().publish("video.native_hap.staging.v2.memcpy");
    EXPECT_FALSE(peek("video.native_hap.staging.v2.memcpy"));
    EXPECT_EQ(state().open, 0u);
    // A step that overruns the window loses its sample but does not spoil the verdict.
    EXPECT_EQ(verdict(), 1);
}

TEST_F(StagingTest, AnOperationBegunAfterTheVerdictSpoilsIt) {
    rt.resolve_perf_logging(true, std::nullopt);
    with_benchmark();
    // The result is 0, yet the verdict now counts as taken, which is what the next begin runs
    // into.
    EXPECT_EQ(bench.tracker.finalize_complete(std::nullopt, clock.now()), 0) << "no window end";
    auto op = StagingOperation::begin(rt);
    // `op` is still alive here, so the flag comes from `begin` itself and not from the
    // destructor's abandoned release.
    EXPECT_TRUE(state().invalid);
}

TEST_F(StagingTest, ReleasingMoreThanWasBegunMarksTheStateInvalid) {
    bench.tracker.release(false);
    EXPECT_TRUE(state().invalid);
    EXPECT_EQ(state().open, 0u);
}

TEST_F(StagingTest, APoisonedTrackerLockMarksTheStateInvalid) {
    bench.tracker.mutex_for_test().poison_for_test();
    EXPECT_TRUE(state().invalid);
}

TEST_F(StagingTest, ExitFlushWithABenchmarkRecordsTheVerdictAndSealsTheLog) {
    rt.resolve_perf_logging(true, std::nullopt);
    with_benchmark();
    rt.record_event("video.native_hap.staging.v2.enabled");
    // At 111 s the window, which ended at 110 s, is over. No operation was ever begun, so nothing
    // is open or invalid and the verdict is complete.
    clock.advance(Duration::from_secs(11));
    rt.flush_summary();
    EXPECT_TRUE(bench.merged);
    EXPECT_TRUE(bench.sealed);
    EXPECT_EQ(bench.logged, (std::vector<std::string>{
                                "flush:runtime_sync.native_hap.slot.1.unique_frame=12",
                                "flush:video.native_hap.staging.v2.completion.v1.complete=1",
                                "flush:video.native_hap.staging.v2.enabled=1"}));
}

TEST_F(StagingTest, QuietBenchmarkCountsForbiddenRecordingsWhilePerfLoggingIsOff) {
    rt.resolve_perf_logging(false, std::nullopt);
    with_benchmark(true);
    rt.record_event("frame.render.shader");
    rt.record_duration_count("gpu_alloc.block.free", ms(1), 3);
    // An event counts as one forbidden recording, while a duration recorded with a count of 3
    // counts as three.
    EXPECT_EQ(bench.forbidden, (std::vector<std::pair<std::string, uint64_t>>{
                                   {"frame.render.shader", 1}, {"gpu_alloc.block.free", 3}}));
    // Samples still accumulate, but a quiet run writes no periodic summary.
    rt.record_sample_count("video.native_hap.upload", ms(1), 1);
    clock.advance(Duration::from_secs(6));
    rt.record_sample_count("video.native_hap.upload", ms(1), 1);
    EXPECT_TRUE(bench.logged.empty());
    rt.record_sample_count("video.native_hap.upload", ms(1), 1);
    rt.flush_summary();
    // Three samples were recorded but one is flushed: the first two left the accumulator unlogged
    // when the interval came due at the 6 s step, and the third began the next one.
    EXPECT_EQ(bench.logged,
              (std::vector<std::string>{"flush:runtime_sync.native_hap.slot.1.unique_frame=12",
                                        "flush:video.native_hap.upload=1"}));
    EXPECT_TRUE(bench.sealed);
}

TEST_F(StagingTest, WithABenchmarkIntervalSummariesGoToItsMetricLog) {
    rt.resolve_perf_logging(true, std::nullopt);
    with_benchmark();
    rt.record_event("video.native_hap.staging.v2.enabled");
    clock.advance(Duration::from_secs(5));
    rt.record_event("video.native_hap.staging.v2.enabled");
    // The event at 5 s both falls into the interval and makes it due, so the summary holds both
    // events.
    EXPECT_EQ(bench.logged,
              (std::vector<std::string>{"interval:video.native_hap.staging.v2.enabled=2"}));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vantrel::base::perf
