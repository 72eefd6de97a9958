/*
 * Drives a PerfRuntime with a hand-moved clock, a fixed wall time and a captured log, so whole log
 * lines can be compared as text. Recordings gather per key in the accumulator; the first recording
 * made once the interval has passed drains it into the log, and flush_summary drains whatever is
 * left. Fake hooks stand in for the allocation trace and the capture record, to show which spans
 * are admitted and which calls are passed on. The last tests check the accumulator's arithmetic,
 * the metric key filter and the timed step template on their own.
 */
#include "base/perf/perf.h"

#include <gtest/gtest.h>

#include <array>

#include "base/perf/log_capture_for_test.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf {
namespace {

using testing::LogCapture;
using testing::ScopedLogCapture;

// Must not be 0, which would make the runtime take the real process id; the header text below
// repeats this number.
constexpr uint32_t PID = 4242;
// Becomes the instance_ns field of every summary header, so it has to agree with the literal in
// header().
unsigned __int128 fixed_wall() {
    return static_cast<unsigned __int128>(1'700'000'000'123'456'789ull);
}

Duration ms(uint64_t v) {
    return Duration::from_millis(v);
}
Duration us(uint64_t v) {
    return Duration::from_micros(v);
}

// Member order matters: the runtime keeps a reference to the clock, so the clock is built before
// it and destroyed after it.
class PerfRuntimeTest : public ::testing::Test {
  protected:
    // Starts at 100 s rather than 0, so an expected start_ns of 0 proves that logged times count
    // from the boot timeline and not from the clock's origin.
    ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    PerfRuntime rt{clock, &fixed_wall, PID};
    LogCapture log;
    ScopedLogCapture scoped{log};

    // Fixes the switch and interval, then takes the boot instant at the clock's present time; the
    // offsets in the headers are measured from there.
    void start(bool perf_log, std::optional<Duration> interval = std::nullopt) {
        rt.resolve_perf_logging(perf_log, interval);
        rt.boot_timeline_start();
    }
    std::vector<std::string> perf_lines() const { return log.messages(PERF_LOG_TARGET); }
    // Reads one key without draining it. An unusable accumulator and an absent key both give
    // nothing, so a failed peek alone does not tell them apart.
    std::optional<PerfSampleStats> peek(std::string_view key) {
        std::array<std::string_view, 1> keys{key};
        auto w = rt.peek_window(keys);
        if (!w || w->stats.empty()) return std::nullopt;
        return w->stats.front().second;
    }
};

// Start and end are nanoseconds since boot, passed as text. Items count from 1, except that an
// empty summary is item 0 of 0.
std::string header(uint64_t seq, std::string_view start, std::string_view end,
                   std::string_view cause, size_t item, size_t items) {
    return fmt::format(
        "perf_collection version=1 pid=4242 instance_ns=1700000000123456789 sequence={} "
        "start_ns={} "
        "end_ns={} cause={} item={} items={}",
        seq, start, end, cause, item, items);
}

TEST_F(PerfRuntimeTest, IntervalSummaryWritesOneSelfContainedLinePerKeyInByteOrder) {
    start(true);
    rt.record_duration("gpu_alloc.block.free", us(1500));
    rt.record_event_count("frame.present.control", 3);
    rt.record_duration("frame.prepare.shader", ms(2));
    rt.record_duration("frame.prepare.shader", ms(4));
    // Stops at 4.999999999 s, one nanosecond short of the default 5 s interval.
    clock.advance(Duration(4, 999'999'999));
    rt.record_event("frame.present.control");
    EXPECT_TRUE(perf_lines().empty()) << "not due one nanosecond early";

    clock.advance(Duration(0, 1));  // exactly the interval: due
    // The recording that finds the window due is added before the drain, so the count is 3 + 1 + 1
    // = 5.
    rt.record_event("frame.present.control");
    EXPECT_EQ(perf_lines(),
              (std::vector<std::string>{
                  header(1, "0", "5000000000", "interval", 1, 3) +
                      " perf frame.prepare.shader: count=2, avg=3.00ms, max=4.00ms, total=6.00ms",
                  header(1, "0", "5000000000", "interval", 2, 3) +
                      " perf frame.present.control: count=5, avg=0.00ms, max=0.00ms, total=0.00ms",
                  header(1, "0", "5000000000", "interval", 3, 3) +
                      " perf gpu_alloc.block.free: count=1, avg=1.50ms, max=1.50ms, total=1.50ms",
              }));

    // An empty accumulator does not drain on its own: the next window reaches back
    // to the last drain.
    log.clear();
    // 5 s + 20 s puts the clock at 25 s, so this single sample is overdue at once and drains in
    // the same call that records it.
    clock.advance(Duration::from_secs(20));
    rt.record_sample_count("shell.update.total", us(250), 1);
    EXPECT_EQ(
        perf_lines(),
        (std::vector<std::string>{header(2, "5000000000", "25000000000", "interval", 1, 1) +
                                  " perf shell.update.total: count=1, avg=0.25ms, max=0.25ms, "
                                  "total=0.25ms"}));
}

TEST_F(PerfRuntimeTest, ConfiguredIntervalAndFlushOfAnEmptyAccumulator) {
    start(true, ms(250));
    rt.record_event("a.b");  // the accumulator begins its first window here
    clock.advance(ms(250));
    rt.record_event("a.b");
    // Both events share a key, so the drain at 250 ms writes a single line.
    ASSERT_EQ(perf_lines().size(), 1u);
    log.clear();
    clock.advance(ms(10));
    // A flush with nothing recorded still writes a bare header, running from the last drain at 250
    // ms to 260 ms.
    rt.flush_summary();
    EXPECT_EQ(perf_lines(),
              (std::vector<std::string>{header(2, "250000000", "260000000", "flush", 0, 0)}));
}

// Event counts and duration counts of zero are dropped before they reach the accumulator, whereas
// record_sample_count stores a zero count together with its duration.
TEST_F(PerfRuntimeTest, ZeroCountsAndTheSwitch) {
    start(true);
    rt.record_event_count("events.zero", 0);
    rt.record_duration_count("durations.zero", ms(3), 0);
    rt.record_sample_count("samples.zero", ms(3), 0);
    EXPECT_FALSE(peek("events.zero"));
    EXPECT_FALSE(peek("durations.zero"));
    auto s = peek("samples.zero");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count, 0u);
    EXPECT_EQ(s->total, ms(3));
    // With no samples to divide by, the average is zero although the total is 3 ms.
    EXPECT_EQ(s->avg(), Duration::zero());
    rt.flush_summary();
    EXPECT_EQ(perf_lines().back(),
              header(1, "0", "0", "flush", 1, 1) +
                  " perf samples.zero: count=0, avg=0.00ms, max=3.00ms, total=3.00ms");
}

// record_sample_count and record_timed_span do not test the switch, so live readers can still peek
// at their keys; the other recorders return early.
TEST_F(PerfRuntimeTest, WithPerfLoggingOffOnlyTheSampleSinksAccumulateAndNothingIsLogged) {
    start(false);
    rt.record_event("off.event");
    rt.record_duration("off.duration", ms(1));
    rt.record_event_count("off.events", 4);
    rt.record_sample_count("off.sample", ms(1), 2);
    Instant t = clock.now();
    rt.record_timed_span("frame.present.control", t - ms(2), t);
    EXPECT_FALSE(peek("off.event"));
    EXPECT_FALSE(peek("off.duration"));
    EXPECT_FALSE(peek("off.events"));
    EXPECT_EQ(peek("off.sample")->count, 2u);
    EXPECT_EQ(peek("frame.present.control")->total, ms(2));
    // 6 s is past the default interval, so the next sample empties the window, itself included,
    // without writing a line.
    clock.advance(Duration::from_secs(6));
    rt.record_sample_count("off.sample", ms(1), 1);  // drains silently
    EXPECT_FALSE(peek("off.sample"));
    rt.flush_summary();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PerfRuntimeTest, BootMilestonesFollowTheLogFilterNotTheSwitch) {
    // Without a boot instant there is no offset to print, so this label must be missing from the
    // expected lines.
    rt.boot_milestone("before the timeline");
    rt.resolve_perf_logging(false, std::nullopt);
    rt.boot_timeline_start();
    // 1.2346 s is rounded to 1235 ms and padded to six places; 100 s later the number fills all
    // six.
    clock.advance(Duration(1, 234'600'000));
    rt.boot_milestone("crash-recovery claim done");
    clock.advance(Duration::from_secs(100));
    rt.boot_milestone("wide");
    EXPECT_EQ(perf_lines(), (std::vector<std::string>{"boot +  1235ms: crash-recovery claim done",
                                                      "boot +101235ms: wide"}));
    log.clear();
    log.set_max(log::Level::Warn);
    rt.boot_milestone("filtered");
    EXPECT_TRUE(log.lines().empty());
}

// The first call fixes the instant and later calls return it unchanged. Before that, the elapsed
// time reads as zero.
TEST_F(PerfRuntimeTest, BootTimelineIsTakenOnce) {
    EXPECT_EQ(rt.boot_elapsed_secs(), 0.0);
    Instant first = rt.boot_timeline_start();
    clock.advance(ms(1500));
    EXPECT_EQ(rt.boot_timeline_start(), first);
    EXPECT_DOUBLE_EQ(rt.boot_elapsed_secs(), 1.5);
}

// The runtime asks this object for the window each time it admits a span, so a test can change the
// field between recordings. Only the raw pointer is stored, so the object must outlive those
// calls.
struct FakeTrace final : AllocationTraceHooks {
    RecordingWindow window = RecordingUnbounded{};
    int flushes = 0;
    RecordingWindow recording_window() const override { return window; }
    bool set_recording_window(const RecordingWindow& w) override {
        window = w;
        return true;
    }
    void flush() override { ++flushes; }
};

TEST_F(PerfRuntimeTest, SpansAreAdmittedByTheRecordingWindow) {
    start(true);
    FakeTrace trace;
    rt.install_allocation_trace(&trace);
    Instant s = clock.now() + ms(100);
    Instant e = s + Duration::from_secs(2);
    trace.window = RecordingBounded{s, e};
    struct Case {
        const char* key;
        Instant started, ended;
        bool kept;
    };
    // The window is half open: a span starting exactly at s is kept, while one ending exactly at e
    // is refused. The reversed span lies inside the window but starts 1 ms after it ends, so it is
    // refused too.
    for (Case c :
         {Case{"span.at_start", s, s + ms(5), true}, Case{"span.ends_at_end", e - ms(5), e, false},
          Case{"span.before_start", s - ms(1), s + ms(5), false},
          Case{"span.inside", s + ms(10), s + ms(11), true},
          Case{"span.reversed", s + ms(11), s + ms(10), false}}) {
        rt.record_timed_span(c.key, c.started, c.ended);
        EXPECT_EQ(peek(c.key).has_value(), c.kept) << c.key;
    }
    trace.window = RecordingClosed{};
    // The same instants were kept as span.inside, so only the closed window can be the reason for
    // the refusal.
    rt.record_timed_span("span.closed", s + ms(10), s + ms(11));
    EXPECT_FALSE(peek("span.closed"));

    trace.window = RecordingUnbounded{};
    // One call feeds three keys: the span's 3 ms goes to the main and the extra key, while the
    // subset key gets its count of 7 with no time.
    rt.record_timed_span("frame.render.shader", s, s + ms(3), "frame.render.total",
                         std::pair<std::string_view, uint64_t>{"frame.render.items", 7});
    EXPECT_EQ(peek("frame.render.total")->total, ms(3));
    EXPECT_EQ(peek("frame.render.items")->count, 7u);
    EXPECT_EQ(peek("frame.render.items")->total, Duration::zero());

    rt.flush_summary();
    EXPECT_EQ(trace.flushes, 1);
}

// The key windows advance by the instants of the spans, not by the clock, which never moves here.
// The first span lasts 200 ms in window 0; the second starts at 1200 ms, which completes that
// window and logs it. The second span's own window is still open, so it has no line yet.
TEST_F(PerfRuntimeTest, FrameSpansFeedTheKeyWindowsAndLogThemAfterTheSpan) {
    start(true);
    Instant boot = clock.now();
    rt.record_timed_span("frame.present.control", boot + ms(100), boot + ms(300));
    rt.record_timed_span("frame.present.control", boot + ms(1200), boot + ms(1201));
    EXPECT_EQ(
        log.messages(WINDOWS_LOG_TARGET),
        (std::vector<std::string>{"perf_window key=frame.present.control scope=process index=0 "
                                  "duration_ms=1000 count=1 max_ms=200 total_ms=200 "
                                  "complete=true"}));
}

TEST_F(PerfRuntimeTest, PoisonedAccumulatorDropsEverything) {
    start(true);
    rt.record_event("before.poison");
    // Sets the mark that a throwing holder would leave. From here the earlier event is out of
    // reach as well: peeking gives nothing and the flush writes no line.
    rt.accumulator_mutex().poison_for_test();
    rt.record_event("after.poison");
    std::array<std::string_view, 1> keys{"before.poison"};
    EXPECT_FALSE(rt.peek_window(keys));
    rt.flush_summary();
    EXPECT_TRUE(perf_lines().empty());
}

TEST_F(PerfRuntimeTest, PeekReportsWhenTheWindowBecomesDue) {
    start(true, ms(500));
    rt.record_duration("shell.update.total", ms(7));
    std::array<std::string_view, 2> keys{"shell.update.total", "absent.key"};
    auto w = rt.peek_window(keys);
    ASSERT_TRUE(w);
    // A requested key that was never recorded is left out rather than returned with zeros.
    ASSERT_EQ(w->stats.size(), 1u);
    EXPECT_EQ(w->stats[0].second.max, ms(7));
    // The clock has not moved since the recording, so the full 500 ms interval is still ahead.
    EXPECT_EQ(w->window_due, clock.now() + ms(500));
}

// A batch with count 0 creates no entry even though it carries time. Otherwise counts and totals
// stop at their limits instead of wrapping, as with UINT64_MAX - 1 plus 5, and the maximum is the
// larger of 2 ms and 9 ms.
TEST(PerfAccumulator, MergeSaturatesAndIgnoresEmptyBatches) {
    Instant t = Instant::from_offset(Duration::from_secs(1));
    PerfAccumulator acc(t, t, 0, 1);
    acc.merge_stats("batch", PerfSampleStats{0, ms(5), ms(5)});
    EXPECT_FALSE(acc.stats("batch"));
    acc.merge_stats("batch", PerfSampleStats{UINT64_MAX - 1, Duration::max(), ms(2)});
    acc.merge_stats("batch", PerfSampleStats{5, ms(1), ms(9)});
    EXPECT_EQ(*acc.stats("batch"), (PerfSampleStats{UINT64_MAX, Duration::max(), ms(9)}));
}

// Draining an empty accumulator uses up a number too.
TEST(PerfAccumulator, SequenceNumbersCountFromOne) {
    Instant t = Instant::from_offset(Duration::from_secs(1));
    PerfAccumulator acc(t, t, 0, 1);
    EXPECT_EQ(acc.drain_summary(t).sequence, 1u);
    EXPECT_EQ(acc.drain_summary(t).sequence, 2u);
}

TEST(NativeHapMetricKey, ExactKeysAndPrefixes) {
    for (std::string_view k :
         {"gpu.hap_staging.v2.slot_created", "iced_shader.hap_staging.v2.submit",
          "video.native_hap.anything", "runtime_sync.native_hap.slot.1.unique_frame",
          "native_hap.benchmark.configured"}) {
        EXPECT_TRUE(native_hap_metric_key(k)) << k;
    }
    // A bare stem such as native_hap.benchmark does not match, although
    // native_hap.benchmark.configured does; nor is it enough for hap to appear somewhere in the
    // key.
    for (std::string_view k : {"gpu.hap_staging.v2", "iced_shader.texture_write.hap",
                               "video.gstreamer.seek.total", "native_hap.benchmark"}) {
        EXPECT_FALSE(native_hap_metric_key(k)) << k;
    }
}

}  // namespace
}  // namespace vantrel::base::perf

namespace vantrel::base::perf {
namespace {

// Notes the forwarded calls in order, so a test can check both what arrives and what is held back.
// The runtime pointer must be set before an operation begins, because operation() dereferences it.
struct FakeCapture final : CaptureHooks {
    PerfRuntime* rt = nullptr;
    StagingOperationTracker tracker;
    bool verdict = true;
    std::vector<std::string> seen;
    void event(std::string_view key, uint64_t count) override {
        seen.push_back(fmt::format("event {} {}", key, count));
    }
    void frame_span(std::string_view key, Instant, Instant) override {
        seen.push_back(fmt::format("span {}", key));
    }
    // The returned verdict decides the fate of the timed step: false makes the runtime abandon the
    // operation.
    bool worker_span(std::string_view key, Instant, Instant) override {
        seen.push_back(fmt::format("worker {}", key));
        return verdict;
    }
    // Counts the operation as open under the tracker's lock; the returned handle brings the count
    // down again when it ends or is dropped. The 60 s bound leaves ample room for the 4 ms step.
    StagingOperation operation(std::string_view) override {
        auto s = tracker.lock();
        s->open += 1;
        return StagingOperation::bounded(
            *rt, RecordingBounded{rt->clock().now(), rt->clock().now() + Duration::from_secs(60)},
            &tracker, rt->clock().now());
    }
    void cpu_sample(Duration, Instant, Instant) override {}
    void flush() override { seen.push_back("flush"); }
};

TEST_F(PerfRuntimeTest, TimedStepIsACaptureOperationAndARecordedDuration) {
    start(true);
    FakeCapture capture;
    capture.rt = &rt;
    rt.install_capture(&capture);
    // The step moves the clock itself, so the measured time is exactly 4 ms, and its return value
    // must come through the wrapper unchanged.
    int result =
        timed_with_subset(rt, "video.gstreamer.nv12.sample_pack", "video.gstreamer.nv12.p010", [&] {
            clock.advance(ms(4));
            return 42;
        });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(peek("video.gstreamer.nv12.sample_pack")->total, ms(4));
    EXPECT_EQ(peek("video.gstreamer.nv12.p010")->total, ms(4));
    EXPECT_EQ(capture.seen, (std::vector<std::string>{"worker video.gstreamer.nv12.sample_pack",
                                                      "worker video.gstreamer.nv12.p010"}));
    EXPECT_FALSE(capture.tracker.lock()->invalid);

    capture.verdict = false;
    // An empty step returns void and so takes the template's other branch, here also without a
    // subset key.
    timed_with_subset(rt, "video.gstreamer.nv12.sample_pack", std::nullopt, [] {});
    EXPECT_TRUE(capture.tracker.lock()->invalid) << "a refused span abandons the operation";
    // An abandoned operation must still be closed, or the tracker would count it as open for good.
    EXPECT_EQ(capture.tracker.lock()->open, 0u);

    // Events and the capture-relevant frame spans reach the capture record.
    capture.seen.clear();
    rt.record_event_count("capture.some_event", 2);
    Instant t = clock.now();
    // Zero-length spans are valid, since only a start after the end is refused. The capture sees
    // frame.render.shader as a main key and frame.present.output as an extra key, but
    // frame.view.control in neither position.
    rt.record_timed_span("frame.render.shader", t, t, "frame.view.control");
    rt.record_timed_span("frame.view.control", t, t, "frame.present.output");
    rt.flush_summary();
    EXPECT_EQ(capture.seen,
              (std::vector<std::string>{"event capture.some_event 2", "span frame.render.shader",
                                        "span frame.present.output", "flush"}));
}

}  // namespace
}  // namespace vantrel::base::perf
