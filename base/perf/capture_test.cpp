/*
 * Drives the capture telemetry on a hand-moved clock and checks the text it logs at flush, or a
 * copy of the record where the admitted metrics or workload matter. A good run goes begin,
 * publications, complete, a clock advance past the window's end, then flush. The validity tests
 * break one condition of that run at a time and look for an incomplete record or a logged
 * complaint. The telemetry's clock moves only through advance, so window edges and nanosecond
 * figures are exact.
 */
#include "base/perf/capture.h"

#include <gtest/gtest.h>

#include "base/perf/capture_samples_for_test.h"
#include "base/perf/log_capture_for_test.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf::capture {
namespace {

using testing::LogCapture;
using testing::ScopedLogCapture;

// Shared defaults; a test that needs another value changes the returned plan, as the completed-run
// test does with two layers. plan_of(1) gives a window of 1000 ms counted from begin.
CapturePlan plan_of(uint64_t seconds, bool output = false) {
    CapturePlan p;
    p.layers = 4;
    p.seconds = Duration::from_secs(seconds);
    p.output = output;
    p.readiness = Duration::from_secs(60);
    return p;
}

// Member order matters: the telemetry holds a reference to the clock and logs into the scoped
// capture, so both come first and, as members are destroyed in reverse order, outlive it.
struct Fixture {
    ManualClock clock;
    LogCapture log;
    ScopedLogCapture scoped{log};
    std::optional<CaptureTelemetry> telemetry;
    explicit Fixture(const CapturePlan& plan, std::optional<Workload> workload = std::nullopt) {
        // A null runtime is enough for events, spans and CPU samples; the test that opens timed
        // operations builds its own telemetry around a real PerfRuntime.
        telemetry.emplace(plan, std::move(workload), clock, nullptr);
    }
    // Filtered to the capture's own target and stripped of the level; a test that checks the level
    // reads log.lines() instead.
    std::vector<std::string> lines() const { return log.messages(LOG_TARGET); }
};

// Flushing without begin still writes one record. With no workload the schema is 1 and the
// workload member is left out altogether, while cpu stays as an explicit null.
TEST(CapturePerfRecord, EmptyRecordHasNoMetricsAndNullCpu) {
    Fixture f(plan_of(10, true));
    f.telemetry->flush();
    EXPECT_EQ(f.lines(),
              (std::vector<std::string>{
                  "capture_perf {\"schema\":1,\"layers\":4,\"seconds\":10,\"output\":true,"
                  "\"control_monitor_live\":true,\"complete\":false,\"metrics\":{},"
                  "\"cpu\":null}"}));
}

// The full record, compared byte for byte because outside tools parse it. Metrics come out in key
// order: layer 2 is published before layer 1 here and printed after it.
TEST(CapturePerfRecord, CompletedRunWithWorkloadWritesEveryMemberInOrder) {
    Workload w;
    w.sources = {{"/media/a.mov", 1}, {"/media/b \"q\".mov", 2}};
    w.requested_output_monitor = "HDMI-1";
    w.resolved_output_monitor = "HDMI-1|0,0";
    w.preview_layer = 1;
    w.warmup_seconds = 5;
    // Differs from the plan's 60 s readiness on purpose of the check: the record must show the
    // workload's figure, 61.
    w.readiness_seconds = 61;
    w.layout = "sources-collapsed-workspace-end";
    // Text that is already JSON; it must land in the record as an object, not as a quoted string.
    w.preset_json = "{\"version\":7}";
    CapturePlan p = plan_of(2);
    p.layers = 2;
    Fixture f(p, w);
    const Instant start = f.telemetry->begin();
    f.clock.advance(Duration::from_millis(10));
    f.telemetry->event("presented_frame.layer.2.fresh", 3);
    f.telemetry->event("presented_frame.layer.1.fresh", 1);
    // Spans of 3 ms and 2 ms under one key: count 2, total 5,000,000 ns, maximum 3,000,000 ns. The
    // events above carry no duration, so their totals stay 0.
    f.telemetry->span("frame.draw.output", start + Duration::from_millis(1),
                      start + Duration::from_millis(4));
    f.telemetry->span("frame.draw.output", start + Duration::from_millis(5),
                      start + Duration::from_millis(7));
    f.telemetry->cpu_sample(Duration::from_millis(100), start + Duration::from_millis(1),
                            start + Duration::from_millis(2));
    // The clock stands at 10 ms while this sample claims 900 ms: a sample is placed by the
    // instants passed in, and the record holds them as offsets from the window start.
    f.telemetry->cpu_sample(Duration::from_millis(300), start + Duration::from_millis(900),
                            start + Duration::from_millis(901));
    // Calling complete does not settle the verdict by itself. The flush must also come after the
    // window has run out, here at 2.010 s for a 2 s window.
    f.telemetry->complete();
    f.clock.advance(Duration::from_secs(2));
    f.telemetry->flush();
    EXPECT_EQ(
        f.lines(),
        (std::vector<std::string>{
            "capture_perf {\"schema\":2,\"layers\":2,\"seconds\":2,\"output\":false,"
            "\"control_monitor_live\":true,\"complete\":true,\"metrics\":{"
            "\"frame.draw.output\":{\"count\":2,\"total_ns\":5000000,\"max_ns\":3000000},"
            "\"presented_frame.layer.1.fresh\":{\"count\":1,\"total_ns\":0,\"max_ns\":0},"
            "\"presented_frame.layer.2.fresh\":{\"count\":3,\"total_ns\":0,\"max_ns\":0}},"
            "\"cpu\":{\"first\":{\"started_ns\":1000000,\"ended_ns\":2000000,\"cpu_ns\":100000000},"
            "\"last\":{\"started_ns\":900000000,\"ended_ns\":901000000,\"cpu_ns\":300000000},"
            "\"samples\":2},"
            "\"workload\":{\"preset\":{\"version\":7},\"sources\":[{\"layer\":1,\"path\":\"/media/"
            "a.mov\"},{\"layer\":2,\"path\":\"/media/b \\\"q\\\".mov\"}],"
            "\"requested_output_monitor\":\"HDMI-1\",\"resolved_output_monitor\":\"HDMI-1|0,0\","
            "\"preview_layer\":1,\"warmup_seconds\":5,\"readiness_seconds\":61,"
            "\"control_window_size\":[1280,720],\"layout\":\"sources-collapsed-workspace-end\"}"
            "}"}));
}

// The two optional members behave differently: profile appears only when set, and the
// completed-run test expects no such key, whereas a missing preset is written as null.
TEST(CapturePerfRecord, WorkloadWithoutPresetOrMonitorsWritesNullsAndKeepsTheProfile) {
    Workload w;
    w.profile = "hidden-cpu-baseline-v1";
    w.layout = "sources-collapsed-workspace-end";
    Fixture f(plan_of(1), w);
    f.telemetry->flush();
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"workload\":{\"profile\":\"hidden-cpu-baseline-v1\",\"preset\":null,"
                            "\"sources\":[],\"requested_output_monitor\":null,"
                            "\"resolved_output_monitor\":null,\"preview_layer\":null,"),
              std::string::npos)
        << lines[0];
}

// The byte 0xff cannot occur in UTF-8, so the path has no JSON form. The unfiltered log holds
// exactly one line, which proves that the error stands in place of the record and not beside it.
TEST(CapturePerfRecord, SourcePathThatIsNotUtf8ReplacesTheRecordWithItsError) {
    Workload w;
    w.sources = {{std::filesystem::path(std::string("/media/\xff.mov")), 3}};
    Fixture f(plan_of(1), w);
    f.telemetry->flush();
    const auto lines = f.log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_TRUE(lines[0].message.starts_with("capture_perf_invalid: ")) << lines[0].message;
}

// Which publications the window admits, around its edges.
TEST(CaptureTelemetryWindow, EventsAndSpansCountOnlyInsideTheWindow) {
    struct Case {
        const char* name;
        std::string key;
        int64_t at_ms;  // relative to the window start; the window is 1 s
        bool counted;
    };
    // The window is half-open: 0 ms and 999 ms count, 1000 ms does not. The remaining rows lie
    // well inside it, so only the key decides them, and a shared prefix with an admitted key is
    // not enough.
    const std::vector<Case> cases = {
        {"at the start", "presented_frame.layer.1.fresh", 0, true},
        {"just before the end", "presented_frame.layer.4.skip_known", 999, true},
        {"at the end", "presented_frame.layer.1.fresh", 1000, false},
        {"a fifth layer", "presented_frame.layer.5.fresh", 10, false},
        {"a p010 sample map", "video.gstreamer.p010.sample_map", 10, false},
        {"a similar key", "video.gstreamer.poll.total", 10, false},
        {"the poll", "video.gstreamer.poll", 10, true},
    };
    for (const auto& c : cases) {
        // A new telemetry for each case, so that a metric from an earlier row cannot satisfy a
        // later one.
        Fixture f(plan_of(1));
        f.telemetry->begin();
        // An event takes no instant of its own, so the clock has to be moved before the call to
        // place it in the window.
        f.clock.advance(Duration::from_millis(c.at_ms));
        f.telemetry->event(c.key, 1);
        EXPECT_EQ(samples_of(*f.telemetry).metrics.count(c.key), c.counted ? 1u : 0u) << c.name;
    }
    Fixture f(plan_of(1));
    f.telemetry->event("video.gstreamer.poll", 1);  // before the window
    const Instant start = f.telemetry->begin();
    // Ending exactly at the window end: not recorded, yet the verdict holds.
    EXPECT_TRUE(f.telemetry->span("frame.draw.control", start, start + Duration::from_secs(1)));
    // Begins 1 ms before the window. The true result means that the record is still valid, not
    // that the span was stored; the empty metrics below show the difference.
    EXPECT_TRUE(f.telemetry->span("frame.draw.control", start - Duration::from_millis(1), start));
    // A span that ends before it starts is left out as well, without spoiling the record.
    EXPECT_TRUE(f.telemetry->span("frame.draw.control", start + Duration::from_millis(5), start));
    EXPECT_TRUE(samples_of(*f.telemetry).metrics.empty());
}

// Each case does one harmful thing in a run that is otherwise completed and flushed after its
// window, so nothing else can explain the false verdict. One record must still be written each
// time.
TEST(CaptureTelemetryValidity, SpoiledRecordsReportIncomplete) {
    struct Case {
        const char* name;
        std::function<void(Fixture&, Instant)> spoil;
    };
    const std::vector<Case> cases = {
        {"overlapping cpu samples",
         [](Fixture& f, Instant s) {
             f.telemetry->cpu_sample(Duration::from_millis(1), s, s + Duration::from_millis(10));
             f.telemetry->cpu_sample(Duration::from_millis(2), s + Duration::from_millis(5),
                                     s + Duration::from_millis(20));
         }},
        {"cpu time running backwards",
         [](Fixture& f, Instant s) {
             // CPU time drops from 9 ms to 2 ms while the two sampling intervals stay apart, which
             // keeps this case distinct from the overlap above.
             f.telemetry->cpu_sample(Duration::from_millis(9), s, s + Duration::from_millis(1));
             f.telemetry->cpu_sample(Duration::from_millis(2), s + Duration::from_millis(5),
                                     s + Duration::from_millis(6));
         }},
        {"a second begin", [](Fixture& f, Instant) { f.telemetry->begin(); }},
        {"a counter overflow",
         [](Fixture& f, Instant) {
             // The first event fills the 64-bit count exactly, so adding 1 is what overflows.
             f.telemetry->event("video.gstreamer.poll", UINT64_MAX);
             f.telemetry->event("video.gstreamer.poll", 1);
         }},
        {"a poisoned lock",
         [](Fixture& f, Instant) { f.telemetry->mutex_for_test().poison_for_test(); }},
    };
    for (const auto& c : cases) {
        Fixture f(plan_of(1));
        const Instant start = f.telemetry->begin();
        c.spoil(f, start);
        f.telemetry->complete();
        f.clock.advance(Duration::from_secs(2));
        f.telemetry->flush();
        const auto lines = f.lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines[0].find("\"complete\":false"), std::string::npos) << c.name;
    }
}

TEST(CaptureTelemetryValidity, RunThatNeverBeganOrEndedEarlyIsIncomplete) {
    Fixture never(plan_of(1));
    never.telemetry->complete();
    never.telemetry->flush();
    EXPECT_NE(never.lines().at(0).find("\"complete\":false"), std::string::npos);

    // Flushed before the window's end: the tracker's verdict is "incomplete".
    Fixture early(plan_of(10));
    early.telemetry->begin();
    early.telemetry->complete();
    early.clock.advance(Duration::from_secs(3));
    early.telemetry->flush();
    EXPECT_NE(early.lines().at(0).find("\"complete\":false"), std::string::npos);
}

TEST(CaptureTelemetryValidity, OnlyTheFirstLatePublicationIsLogged) {
    Fixture f(plan_of(1));
    f.telemetry->begin();
    f.telemetry->flush();
    // Removes the record written by the flush, leaving only what the late events log.
    f.log.clear();
    f.telemetry->event("video.gstreamer.poll", 1);
    f.telemetry->event("video.gstreamer.poll", 1);
    f.telemetry->flush();  // a second flush writes nothing
    EXPECT_EQ(f.lines(), (std::vector<std::string>{"capture_perf_invalid: late_publication"}));

    Fixture spoiled(plan_of(1));
    spoiled.telemetry->begin();
    // The second begin has already made the record invalid, so the late event changes nothing and
    // must stay silent.
    spoiled.telemetry->begin();  // invalid before the flush
    spoiled.telemetry->flush();
    spoiled.log.clear();
    spoiled.telemetry->event("video.gstreamer.poll", 1);
    EXPECT_TRUE(spoiled.lines().empty());
}

TEST(CaptureTelemetryValidity, OperationOpenAtTheFlushSpoilsTheVerdict) {
    // Operations need a real runtime with performance logging resolved to on; the shared fixture
    // passes none.
    PerfRuntime rt(SystemClock::instance());
    rt.resolve_perf_logging(true, std::nullopt);
    ManualClock clock;
    LogCapture log;
    ScopedLogCapture scoped(log);
    CaptureTelemetry t(plan_of(1), std::nullopt, clock, &rt);
    EXPECT_FALSE(t.operation("video.gstreamer.nv12.sample_map").active());  // no window yet
    t.begin();
    EXPECT_FALSE(t.operation("video.gstreamer.p010.sample_map").active());
    // Held in a named variable so that it stays open across the flush. It is declared after the
    // telemetry and therefore destroyed before it.
    auto open = t.operation("video.gstreamer.rgba.sample_pack");
    EXPECT_TRUE(open.active());
    t.complete();
    clock.advance(Duration::from_secs(2));
    t.flush();
    EXPECT_NE(log.messages(LOG_TARGET).at(0).find("\"complete\":false"), std::string::npos);
}

TEST(CaptureTelemetryWorkload, ResolvedMonitorIsWrittenOnlyBeforeTheWindow) {
    Workload w;
    Fixture f(plan_of(1), w);
    f.telemetry->set_resolved_output_monitor("DP-1");
    f.telemetry->begin();
    // Comes after begin and must be ignored, so the value stays DP-1. The workload in the fixture
    // is required too, since the setter writes only into an existing one.
    f.telemetry->set_resolved_output_monitor("DP-2");
    EXPECT_EQ(samples_of(*f.telemetry).workload->resolved_output_monitor, "DP-1");
}

}  // namespace
}  // namespace vantrel::base::perf::capture
