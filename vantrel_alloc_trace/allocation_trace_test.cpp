/*
 * Drives an AllocationTrace and its recorder on a manual clock and checks counters, metric keys
 * and exact log lines. The fixture's members share one clock, so a duration is just what a test
 * advances. Tests begin with start(), because a trace starts switched off and its timers would
 * stay empty. From there create() feeds the trace's counters, the recorder's samples turn their
 * differences into metrics in the runtime, and peek() reads those back.
 */
#include "vantrel_alloc_trace/allocation_trace.h"

#include <gtest/gtest.h>

#include <array>

#include "base/perf/log_capture_for_test.h"
#include "base/perf/runtime.h"

namespace vantrel::alloc_trace {
namespace {

using base::perf::RecordingBounded;
using base::perf::RecordingClosed;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;

Duration ms(uint64_t v) {
    return Duration::from_millis(v);
}
// A constant, so whatever the runtime derives from it is the same on each run.
unsigned __int128 wall() {
    return 1;
}

class AllocationTraceTest : public ::testing::Test {
  protected:
    // Must stay the first member: the trace keeps a reference to it, and members are built in this
    // order and destroyed in reverse.
    base::ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    base::perf::PerfRuntime rt{clock, &wall, 7};
    AllocationTrace trace{clock};
    AllocationTraceRecorder recorder{trace, rt};
    LogCapture log;
    ScopedLogCapture scoped{log};

    // The runtime is switched before the recorder resolves, because resolving can already record a
    // metric: a benchmark start leaves `gpu_alloc.trace.scope.benchmark` at 1.
    void start(bool perf_log, bool trace_on = true, bool benchmark = false) {
        rt.resolve_perf_logging(perf_log, Duration::from_secs(3600));
        recorder.resolve(trace_on, benchmark);
    }
    // A creation taking `took`, whose allocator call took `inner`.
    void create(ResourceClass cls, uint64_t bytes, Duration took,
                std::optional<BlockObservation> block = std::nullopt) {
        // The clock moves between start and finish, so the operation lasts exactly `took`. The
        // allocator time inside `block` is handed over as given and does not move the clock.
        auto timer = trace.start_resource();
        clock.advance(took);
        timer.finish(trace, cls, ResourceEvent::Create, bytes, block);
    }
    // Empty when the key has no record, which is how tests assert that nothing was recorded.
    // Reading takes nothing away, so later peeks in a test see running totals.
    std::optional<base::perf::PerfSampleStats> peek(std::string_view key) {
        std::array<std::string_view, 1> keys{key};
        auto w = rt.peek_window(keys);
        if (!w || w->stats.empty()) return std::nullopt;
        return w->stats.front().second;
    }
};

TEST_F(AllocationTraceTest, OperationsAreCountedOnlyInsideTheWindow) {
    start(true);
    // Opening 10 ms ahead lets the first case start before the window without going back past the
    // present.
    const Instant open = clock.now() + ms(10);
    ASSERT_TRUE(trace.set_recording_window(RecordingBounded{open, open + ms(100)}));
    struct Case {
        const char* name;
        Duration start_offset;  // from the window's start (may be before it)
        bool before;
        Duration took;
        bool counted;
    };
    // The start is inclusive and the end exclusive, and both ends of the operation must fit. From
    // 95 ms, 5 ms lands on 100 and is refused; from 94 ms it lands on 99 and counts. The first
    // case ends inside, at 1 ms, but its start at -1 ms rules it out.
    const Case cases[] = {
        {"started before the window", ms(1), true, ms(2), false},
        {"inside", ms(0), false, ms(5), true},
        {"ending at the window's end", ms(95), false, ms(5), false},
        {"ending just before the end", ms(94), false, ms(5), true},
    };
    uint64_t expected = 0;
    for (const auto& c : cases) {
        // Set rather than advanced: the cases overlap in time, so the clock goes back between
        // them, for example from 1 ms to 0 ms after the opening.
        clock.set(c.before ? open - c.start_offset : open + c.start_offset);
        create(ResourceClass::Other, 64, c.took);
        // Adds 0 or 1, giving a running total that reaches 2 after the four cases.
        expected += c.counted;
        EXPECT_EQ(trace.snapshot().other_create_count, expected) << c.name;
    }
    // Closing stops further counting but keeps what was counted: the total stays at 2.
    trace.set_recording_window(RecordingClosed{});
    create(ResourceClass::Other, 64, ms(1));
    EXPECT_EQ(trace.snapshot().other_create_count, expected);
}

TEST_F(AllocationTraceTest, BlockEventsAreCountedAndLoggedOnlyWhenTheAllocatorChanged) {
    start(true);
    // Equal totals before and after mean no block changed, so there is neither a line nor a block
    // count, although the allocator call took 1 ms.
    create(ResourceClass::Staging, 4096, ms(2), BlockObservation{1 << 20, 1 << 20, ms(1)});
    EXPECT_TRUE(log.messages(GPU_LOG_TARGET).empty());
    const uint64_t block = 64ull << 20;
    create(ResourceClass::Other, 8192, ms(3), BlockObservation{1 << 20, (1 << 20) + block, ms(1)});
    auto timer = trace.start_resource();
    clock.advance(ms(1));
    // A total that shrinks across the call is a free; the block size is the difference, again 64
    // MiB. Its 250 microseconds show up as 0.250ms in the line and 250,000 ns in the counters.
    timer.finish(trace, ResourceClass::Other, ResourceEvent::Destroy, 8192,
                 BlockObservation{(1 << 20) + block, 1 << 20, Duration::from_micros(250)});
    const auto lines = log.messages(GPU_LOG_TARGET);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "gpu memory block allocated: block_bytes=67108864 during Other Create of 8192 bytes, "
              "inner=1.000ms, total=3.000ms, thread=" +
                  trace_thread_name());
    EXPECT_TRUE(
        lines[1].starts_with("gpu memory block freed: block_bytes=67108864 during Other "
                             "Destroy of 8192 bytes, inner=0.250ms, total=1.000ms"))
        << lines[1];
    AllocationEventSnapshot s = trace.snapshot();
    EXPECT_EQ(s.staging_create_count, 1u);
    EXPECT_EQ(s.staging_create_bytes, 4096u);
    EXPECT_EQ(s.staging_create_ns, 2'000'000u);
    EXPECT_EQ(s.other_create_bytes, 8192u);
    EXPECT_EQ(s.other_destroy_count, 1u);
    EXPECT_EQ(s.block_alloc_count, 1u);
    EXPECT_EQ(s.block_alloc_bytes, block);
    EXPECT_EQ(s.block_free_bytes, block);
    EXPECT_EQ(s.block_free_ns, 250'000u);
}

TEST_F(AllocationTraceTest, SamplesRecordDifferencesFromTheFirstSampleOn) {
    start(true);
    create(ResourceClass::Staging, 100, ms(2));
    create(ResourceClass::Staging, 50, ms(4), BlockObservation{0, 1000, ms(1)});
    recorder.sample_prepare(true);  // everything so far: no previous sample
    EXPECT_EQ(peek("gpu_alloc.trace.sample")->count, 1u);
    EXPECT_EQ(peek("gpu_alloc.staging.create")->count, 2u);
    EXPECT_EQ(peek("gpu_alloc.staging.create")->total, ms(6));
    // Byte keys carry the sum of bytes in `count`: 100 + 50.
    EXPECT_EQ(peek("gpu_alloc.staging.create_bytes")->count, 150u);
    EXPECT_EQ(peek("gpu_alloc.block.allocate_bytes")->count, 1000u);
    EXPECT_FALSE(peek("gpu_alloc.other.create"));  // zero counts record nothing
    create(ResourceClass::Staging, 10, ms(1));
    recorder.sample_prepare(true);
    // The second sample adds just the one new creation to the 2 recorded before. Recording the raw
    // counters again would give 5 here, and 310 bytes instead of 160.
    EXPECT_EQ(peek("gpu_alloc.staging.create")->count, 3u);
    EXPECT_EQ(peek("gpu_alloc.staging.create_bytes")->count, 160u);
    // A prepare without Vulkan is noted under its own key and is not a sample, so that count stays
    // at 2.
    recorder.sample_prepare(false);
    EXPECT_EQ(peek("gpu_alloc.trace.unsupported")->count, 1u);
    EXPECT_EQ(peek("gpu_alloc.trace.sample")->count, 2u);
}

TEST_F(AllocationTraceTest, InvalidCountersStayInvalid) {
    start(true);
    // An overflowing addition turns the counters invalid for good.
    create(ResourceClass::Other, UINT64_MAX, ms(1));
    // One more byte on top of UINT64_MAX no longer fits in 64 bits.
    create(ResourceClass::Other, 1, ms(1));
    EXPECT_TRUE(trace.snapshot().invalid);
    // Each sample of invalid counters records the invalid key again and no differences, so two
    // samples give 2 and the creation key stays absent.
    recorder.sample_counters();
    recorder.sample_counters();
    EXPECT_EQ(peek("gpu_alloc.trace.invalid")->count, 2u);
    EXPECT_FALSE(peek("gpu_alloc.other.create"));
    // A counter going from 1 back to 0 cannot yield a difference, so the result is empty rather
    // than a wrapped huge number.
    EXPECT_FALSE(
        delta_since(AllocationEventSnapshot{}, AllocationEventSnapshot{.other_create_count = 1}));
}

TEST_F(AllocationTraceTest, HapWriteStallLineAboveTwentyMilliseconds) {
    start(true);
    AllocationEventSnapshot delta{.staging_create_count = 2,
                                  .staging_create_ns = 1'500'000,
                                  .block_alloc_count = 1,
                                  .block_alloc_ns = 500'000,
                                  .block_free_count = 1};
    const Instant t0 = clock.now();
    // The armed line goes to the same log target, so the stall lines have to be picked out by
    // their prefix.
    auto stalls = [&] {
        std::vector<std::string> out;
        for (auto& l : log.messages(PERF_LOG_TARGET))
            if (l.starts_with("perf stall")) out.push_back(l);
        return out;
    };
    // The limit is strict: exactly 20 ms writes no line, 20.01 ms does.
    recorder.record_hap_write(t0, t0 + ms(20), 1024, delta);
    EXPECT_TRUE(stalls().empty());
    recorder.record_hap_write(t0, t0 + Duration::from_micros(20'010), 1024, delta);
    const auto lines = stalls();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.back(),
              "perf stall iced_shader.texture_write.hap: 20.01ms for 1024 bytes; "
              "staging_creates=2 (1.500ms), block_allocations=1 (0.500ms), block_frees=1 "
              "(0.000ms), thread=" +
                  trace_thread_name());
    // Both writes count, also the one below the stall limit: 2 creations each make 4, and one
    // allocation plus one free each make 4 block events.
    EXPECT_EQ(peek("iced_shader.texture_write.hap.staging_create")->count, 4u);
    EXPECT_EQ(peek("iced_shader.texture_write.hap.block_events")->count, 4u);
    // Without a delta the write is recorded as invalid instead of passing for one with no
    // allocations.
    recorder.record_hap_write(t0, t0 + ms(1), 10, std::nullopt);
    EXPECT_EQ(peek("gpu_alloc.trace.invalid")->count, 1u);
}

TEST_F(AllocationTraceTest, WithPerfLoggingOffNothingIsSampledButTheArmedLineIsWritten) {
    start(false);
    const auto lines = log.messages(PERF_LOG_TARGET);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "GPU allocation-event trace armed: complete Vulkan resource operations, with "
              "backing-memory time nested inside resource time");
    create(ResourceClass::Other, 1, ms(1), BlockObservation{0, 10, ms(1)});
    EXPECT_EQ(log.messages(GPU_LOG_TARGET).size(), 1u);  // block lines still written
    recorder.sample_prepare(true);
    rt.resolve_perf_logging(true, std::nullopt);  // a later switch changes nothing
    EXPECT_FALSE(peek("gpu_alloc.trace.sample"));
}

TEST_F(AllocationTraceTest, ExitFlushSamplesOnceAndABenchmarkClosesTheWindowFirst) {
    // The third argument says a benchmark will open the window later, so it starts closed.
    start(true, true, true);
    EXPECT_TRUE(std::holds_alternative<RecordingClosed>(trace.recording_window()));
    EXPECT_EQ(peek("gpu_alloc.trace.scope.benchmark")->count, 1u);
    create(ResourceClass::Other, 1, ms(1));
    EXPECT_EQ(trace.snapshot().other_create_count, 0u);  // closed: not counted
    recorder.sample_prepare(true);
    EXPECT_FALSE(peek("gpu_alloc.trace.sample"));
    // The flush records its completion even with the window closed, and the second call adds
    // nothing.
    recorder.flush();
    recorder.flush();
    EXPECT_EQ(peek("gpu_alloc.trace.complete")->count, 1u);
}

}  // namespace
}  // namespace vantrel::alloc_trace
