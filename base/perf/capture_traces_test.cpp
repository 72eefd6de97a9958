/*
 * These tests drive a CaptureTelemetry by a hand-moved clock and check when its window, delivery
 * and cadence traces exist, keep a row, drop it or become invalid. A run goes through
 * construction, begin(), recording, an optional complete() and flush(), and the tests look at the
 * sampled state, the logged errors and the exit lines on the way. Refusals are decided at
 * construction, so they show before begin(). Dropping a row leaves a trace valid, while spoiling
 * it sets its invalid flag and keeps the rows already stored.
 */
#include "base/perf/capture_traces.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/perf/capture.h"
#include "base/perf/capture_samples_for_test.h"
#include "base/perf/log_capture_for_test.h"

namespace vantrel::base::perf::capture {
namespace {

using testing::LogCapture;
using testing::ScopedLogCapture;
namespace wt = window_trace;
namespace dt = delivery_trace;

// The output flag decides which traces a run can have: the window trace needs it true, the
// delivery and cadence traces need it false. The seconds become the length of the measurement, so
// 2 is written as a duration_ns of 2000000000.
CapturePlan plan_of(uint64_t seconds, bool output) {
    CapturePlan p;
    p.layers = 1;
    p.seconds = Duration::from_secs(seconds);
    p.output = output;
    p.readiness = Duration::from_secs(60);
    return p;
}

// The order of the members matters. The log capture is in place before the constructor body builds
// the telemetry, so errors raised during construction are caught, and the telemetry, declared
// last, is destroyed before the clock and log it was built with.
struct TraceRun {
    ManualClock clock;
    LogCapture log;
    ScopedLogCapture scoped{log};
    std::optional<CaptureTelemetry> t;
    TraceRun(const CapturePlan& plan, const TraceSwitches& switches) {
        t.emplace(plan, std::nullopt, clock, nullptr, switches);
    }
    // Keeps the order of logging, so a test can compare the whole list and catch an extra or
    // repeated error as well as a missing one.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& l : log.lines())
            if (l.level == log::Level::Error) out.push_back(l.message);
        return out;
    }
    // The exit lines, with the record's own line cut to its first word.
    std::vector<std::string> flushed() {
        // Clearing first leaves just the lines that flush() writes, so indexes into the result are
        // positions in the exit output. Look at errors() before calling this, as the earlier lines
        // are gone afterwards.
        log.clear();
        t->flush();
        return log.messages(LOG_TARGET);
    }
    CaptureSamples samples() { return samples_of(*t); }
    Duration ms(uint64_t n) { return Duration::from_millis(n); }
};

// Leaves the present probe unrequested; a test that wants it sets those two fields itself.
TraceSwitches switches(bool window, bool delivery, bool cadence) {
    TraceSwitches s;
    s.window = window;
    s.delivery = delivery;
    s.cadence = cadence;
    return s;
}

TEST(CaptureTraceSwitches, EachTraceExistsOnlyWhereItsRunCanMeasureIt) {
    struct Case {
        const char* name;
        TraceSwitches sw;
        bool output;
        bool window, delivery, cadence;
        std::vector<std::string> errors;
    };
    // After the name and switches come the output flag, the three traces expected to exist, and
    // the errors in logging order. The window beside delivery case has no output either; it shows
    // that refusing the window trace leaves the delivery trace in place.
    const std::vector<Case> cases = {
        {"window with output", switches(true, false, false), true, true, false, false, {}},
        {"window without output",
         switches(true, false, false),
         false,
         false,
         false,
         false,
         {"window_trace_invalid: requires_output_and_no_other_trace"}},
        {"window beside delivery",
         switches(true, true, false),
         false,
         false,
         true,
         false,
         {"window_trace_invalid: requires_output_and_no_other_trace"}},
        {"delivery and cadence with output",
         switches(false, true, true),
         true,
         false,
         false,
         false,
         {"delivery_trace_invalid: output_not_supported",
          "cadence_trace_invalid: output_not_supported"}},
        {"delivery and cadence without output",
         switches(false, true, true),
         false,
         false,
         true,
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceRun r(plan_of(10, c.output), c.sw);
        const auto s = r.samples();
        // A trace refused for its kind of run is absent altogether, not present and marked
        // invalid.
        EXPECT_EQ(s.window_trace.has_value(), c.window);
        EXPECT_EQ(s.delivery_trace.has_value(), c.delivery);
        EXPECT_EQ(s.cadence_trace.has_value(), c.cadence);
        EXPECT_EQ(r.errors(), c.errors);
    }
}

TEST(CaptureTraceSwitches, OnlyExactlyOneWithPerfLoggingSwitchesATraceOn) {
    const struct {
        const char* value;
        bool perf;
        bool on;
    } cases[] = {{"1", true, true},
                 {"1", false, false},
                 {"true", true, false},
                 {"yes", true, false},
                 {"", true, false}};
    // The first two rows share the value "1" and differ in perf logging alone, so both conditions
    // are needed. The variable belongs to the whole process: each pass overwrites the last value,
    // and it is removed after the loop so that it can't reach other tests.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("VANTREL_WINDOW_TRACE", c.value, 1);
        EXPECT_EQ(TraceSwitches::from_environment(c.perf).window, c.on);
    }
    ::unsetenv("VANTREL_WINDOW_TRACE");
    // An absent variable counts as off even with perf logging on.
    EXPECT_FALSE(TraceSwitches::from_environment(true).window);
}

// The limit is 60 s inclusive, so 61 s is the shortest whole-second plan that breaks it.
TEST(CaptureTraceSwitches, AWindowTraceLongerThanAMinuteIsInvalidFromTheStart) {
    TraceRun r(plan_of(61, true), switches(true, false, false));
    r.t->begin();
    r.clock.advance(Duration::from_secs(62));
    r.t->complete();
    const auto lines = r.flushed();
    ASSERT_FALSE(lines.empty());
    // An invalid trace is still written at exit. It has its start, 0 because begin() ran before
    // the clock moved, but complete stays false although complete() was called after the full 61
    // s.
    EXPECT_EQ(lines[0],
              "window_trace {\"schema\":1,\"invalid\":true,\"complete\":false,\"started_ns\":0,"
              "\"duration_ns\":61000000000,\"rows\":[]}");
}

TEST(CapturePresentProbe, IsAdmittedOnlyForAFifoOrImmediateGeneratedNamedOutputRun) {
    // Every refusal gives this one reason, whichever condition failed.
    const std::string refused =
        "window_trace_invalid: "
        "present_probe_requires_fifo_or_immediate_and_bounded_generated_named_output_trace";
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool named_monitor, preset, baseline, window;
        bool admitted;
    };
    // The first two rows meet every condition. Each row after them changes a single input of the
    // fifo row, so a wrong result points to one condition. A value of nullopt stands for a
    // variable that is present but not valid Unicode, since the request flag is set for all rows.
    const std::vector<Case> cases = {
        {"fifo", "fifo", true, false, false, true, true},
        {"immediate", "immediate", true, false, false, true, true},
        {"mailbox", "mailbox", true, false, false, true, false},
        {"not unicode", std::nullopt, true, false, false, true, false},
        {"unnamed monitor", "fifo", false, false, false, true, false},
        {"saved workload", "fifo", true, true, false, true, false},
        {"hidden baseline", "fifo", true, false, true, true, false},
        {"no window trace", "fifo", true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturePlan plan = plan_of(5, true);
        if (c.named_monitor) plan.output_monitor = "HDMI-1";
        if (c.preset) plan.preset = "/shows/a.json";
        plan.hidden_cpu_baseline = c.baseline;
        TraceSwitches sw = switches(c.window, false, false);
        sw.present_probe_requested = true;
        sw.present_probe = c.value;
        TraceRun r(plan, sw);
        // Checked before begin(), because the constructor has already judged the probe.
        EXPECT_EQ(r.t->present_probe_failed(), !c.admitted);
        EXPECT_EQ(r.t->control_present_mode().has_value(), c.admitted);
        EXPECT_EQ(r.errors(),
                  c.admitted ? std::vector<std::string>{} : std::vector<std::string>{refused});
        const auto s = r.samples();
        // In the case without a window trace there is nothing to mark, so the refusal shows just
        // in the failed flag and the error. Otherwise an admitted probe raises the schema from 1
        // to 2, and a refused one leaves it at 1 and spoils the trace.
        if (s.window_trace) {
            EXPECT_EQ(s.window_trace->schema, c.admitted ? 2 : 1);
            EXPECT_EQ(s.window_trace->invalid, !c.admitted);
        }
        if (c.admitted) {
            EXPECT_EQ(r.t->present_probe_phase(r.clock.now()), ProbePhase::Before);
            r.t->begin();
            EXPECT_EQ(r.t->present_probe_phase(r.clock.now()), ProbePhase::Measuring);
            // Six seconds after the start lies past the 5 s plan, where the probe has no phase at
            // all.
            EXPECT_EQ(r.t->present_probe_phase(r.clock.now() + Duration::from_secs(6)),
                      std::nullopt);
        }
    }
}

// Dropped and Spoiled both store no row; they differ in the invalid flag and the logged error.
TEST(CaptureWindowTrace, RowsThatBreakItsRulesSpoilItOnce) {
    enum Outcome { Kept, Dropped, Spoiled };
    struct Case {
        const char* name;
        bool after_start;
        uint64_t window;
        wt::Event event;
        uint64_t length_ms;
        Outcome outcome;
    };
    // Roles, published slots and updates belong to no window and need window 0, while the other
    // kinds here need a real one. Kinds up to number 20 are instants, so a focused row lasting 2
    // ms spoils the trace while a draw of 3 ms is kept. Slot rows also need a slot and a revision
    // above zero.
    const std::vector<Case> cases = {
        {"created before the start", false, 7, wt::Created{true, std::nullopt}, 0, Kept},
        {"roles before the start", false, 0, wt::Roles{7, 9}, 0, Kept},
        // Outside the measurement window: not an observation of it.
        {"surface configuration before the start", false, 7, wt::SurfaceConfiguration{}, 0,
         Dropped},
        {"draw span of a window", true, 7, wt::Draw{}, 3, Kept},
        {"draw span without a window", true, 0, wt::Draw{}, 3, Spoiled},
        {"update with a window", true, 7, wt::Update{}, 1, Spoiled},
        {"focused that lasts", true, 7, wt::Focused{true}, 2, Spoiled},
        {"published slot without revision", true, 0, wt::SlotPublished{3, 0}, 0, Spoiled},
        {"armed slot zero", true, 7, wt::SlotArmed{0, 1}, 0, Spoiled},
        {"published slot", true, 0, wt::SlotPublished{3, 1}, 0, Kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceRun r(plan_of(5, true), switches(true, false, false));
        r.clock.advance(r.ms(10));
        if (c.after_start) r.t->begin();
        // Taken after the optional begin(), so in the after_start cases the row starts exactly at
        // the start of the measurement, which counts as inside it.
        const Instant at = r.clock.now();
        r.t->record_window(c.window, c.event, at, at + r.ms(c.length_ms));
        const auto s = r.samples();
        EXPECT_EQ(s.window_trace->invalid, c.outcome == Spoiled);
        EXPECT_EQ(s.window_trace->rows.size(), c.outcome == Kept ? 1u : 0u);
        EXPECT_EQ(r.errors(), c.outcome == Spoiled
                                  ? std::vector<std::string>{"window_trace_invalid: "
                                                             "invalid_or_late_observation"}
                                  : std::vector<std::string>{});
    }
}

// Two limits are told apart: a row at the wrong time is dropped, but one row too many among those
// allowed before the start spoils the trace.
TEST(CaptureWindowTrace, OutsideTheWindowIsDroppedAndPastTheCapsSpoils) {
    TraceRun r(plan_of(5, true), switches(true, false, false));
    // Only lifecycle rows pass before the measurement; a draw then is not an error.
    r.t->record_window(7, wt::Draw{}, r.clock.now(), r.clock.now() + r.ms(1));
    // Identical rows are not merged, so each takes a place. All 256 fit, which also shows that the
    // draw dropped above used none of them.
    for (size_t i = 0; i < wt::PRE_START_CAP; ++i)
        r.t->record_window(7, wt::Focused{true}, r.clock.now(), r.clock.now());
    EXPECT_FALSE(r.samples().window_trace->invalid);
    r.t->record_window(7, wt::Focused{false}, r.clock.now(), r.clock.now());
    EXPECT_TRUE(r.samples().window_trace->invalid) << "the 257th row before the start";
    EXPECT_EQ(r.samples().window_trace->rows.size(), wt::PRE_START_CAP);

    TraceRun late(plan_of(5, true), switches(true, false, false));
    late.t->begin();
    // One second past the end of the 5 s plan, so the draw is dropped without spoiling the trace.
    late.clock.advance(Duration::from_secs(6));
    late.t->record_window(7, wt::Draw{}, late.clock.now(), late.clock.now());
    EXPECT_FALSE(late.samples().window_trace->invalid);
    EXPECT_TRUE(late.samples().window_trace->rows.empty());
    // Flushing without complete() does not make the trace invalid either.
    late.t->flush();
    EXPECT_FALSE(late.samples().window_trace->invalid);
}

TEST(CaptureWindowTrace, IsWrittenBeforeTheRecordInItsFixedForm) {
    TraceRun r(plan_of(2, true), switches(true, false, false));
    // Row times are written as nanoseconds since this instant, when the telemetry was built, not
    // since begin(). With begin() at 5 ms, a row 1 ms later is written as 6000000.
    const Instant origin = r.clock.now();
    r.t->record_window(7, wt::Created{true, std::nullopt}, origin, origin);
    r.t->record_window(0, wt::Roles{7, std::nullopt}, origin, origin);
    r.clock.advance(r.ms(5));
    r.t->begin();
    const Instant at = r.clock.now() + r.ms(1);
    r.t->record_window(
        7,
        wt::SurfaceConfiguration{1, 2, 1280, 720, 3, wt::SurfaceMode::Fifo,
                                 wt::SurfaceFormat::Bgra8UnormSrgb, wt::SurfaceAlpha::Opaque, true},
        at, at);
    r.t->record_window(7, wt::Draw{}, at, at + r.ms(2));
    r.t->record_window(0, wt::Update{}, at, at + r.ms(1));
    // Moves past the 2 s plan before complete(), so the trace can be sealed as complete.
    r.clock.advance(Duration::from_secs(3));
    r.t->complete();
    const auto lines = r.flushed();
    // The window trace comes first and the record second; the delivery and cadence traces are
    // written after the record instead.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        "window_trace {\"schema\":1,\"invalid\":false,\"complete\":true,\"started_ns\":5000000,"
        "\"duration_ns\":2000000000,\"rows\":["
        "{\"started_ns\":0,\"ended_ns\":0,\"window\":7,\"event\":{\"kind\":\"created\","
        "\"focused\":true,\"visible\":null}},"
        "{\"started_ns\":0,\"ended_ns\":0,\"window\":0,\"event\":{\"kind\":\"roles\","
        "\"control\":7,\"output\":null}},"
        "{\"started_ns\":6000000,\"ended_ns\":6000000,\"window\":7,\"event\":{\"kind\":"
        "\"surface_configuration\",\"surface\":1,\"revision\":2,\"width\":1280,\"height\":720,"
        "\"latency\":3,\"mode\":\"fifo\",\"format\":\"bgra8_unorm_srgb\",\"alpha\":\"opaque\","
        "\"valid\":true}},"
        "{\"started_ns\":6000000,\"ended_ns\":8000000,\"window\":7,\"event\":{\"kind\":\"draw\"}},"
        "{\"started_ns\":6000000,\"ended_ns\":7000000,\"window\":0,\"event\":{\"kind\":"
        "\"update\"}}]}");
    EXPECT_TRUE(lines[1].starts_with("capture_perf {")) << lines[1];
    // After the flush every row is late.
    r.t->record_window(7, wt::Created{false, true}, r.clock.now(), r.clock.now());
    // Two rows from before the start and three from the measurement; the late one adds nothing,
    // though its kind is allowed outside the measurement.
    EXPECT_EQ(r.samples().window_trace->rows.size(), 5u);
}

TEST(CaptureDeliveryTrace, RowsSamplesAndTheirFailures) {
    TraceRun r(plan_of(5, false), switches(false, true, false));
    // Identifiers count up from 1.
    EXPECT_EQ(r.t->new_delivery_id(), 1u);
    EXPECT_EQ(r.t->new_delivery_id(), 2u);
    r.t->begin();
    const Instant w = r.clock.now();
    r.t->record_delivery(dt::QueueRow{1, dt::QueueStage::QueueIn, 40'000'000, 1'000, 3});
    {
        // The inner scope matters: the sample reports itself when destroyed unless finish() was
        // called. Its times are instants, converted to nanoseconds on recording, so 1 ms becomes
        // 1000000, whereas the queue row above is passed in nanoseconds already.
        DeliverySample s(&*r.t, 1, 40'000'000, w + r.ms(1));
        s.map_start = w + r.ms(2);
        s.map_end = w + r.ms(3);
        s.pack_start = w + r.ms(4);
        s.pack_end = w + r.ms(5);
        s.end = w + r.ms(6);
        s.producer_ordinal = std::pair{9, 12};
        s.finish();
    }
    EXPECT_TRUE(r.errors().empty());
    { DeliverySample abandoned(&*r.t, 2, 0, w + r.ms(7)); }
    // Destroyed without finish(), the sample spoils the trace and stores no row of its own.
    EXPECT_EQ(r.errors(), (std::vector<std::string>{"delivery_trace_invalid: abandoned_sample"}));
    { DeliverySample again(&*r.t, 2, 0, w + r.ms(8)); }
    EXPECT_EQ(r.errors().size(), 1u) << "a trace logs its first reason only";
    r.clock.advance(Duration::from_secs(6));
    const auto lines = r.flushed();
    ASSERT_EQ(lines.size(), 2u);
    // The rows recorded before the trace was spoiled are still written, in recording order.
    EXPECT_EQ(lines[1],
              "delivery_trace {\"invalid\":true,\"rows\":["
              "{\"stage\":\"queue_in\",\"id\":1,\"running_ns\":40000000,\"at_ns\":1000,"
              "\"level\":3},"
              "{\"stage\":\"sample\",\"id\":1,\"running_ns\":40000000,\"start_ns\":1000000,"
              "\"map_start_ns\":2000000,\"map_end_ns\":3000000,\"pack_start_ns\":4000000,"
              "\"pack_end_ns\":5000000,\"end_ns\":6000000,\"producer\":9,\"ordinal\":12}]}");
    EXPECT_EQ(r.t->new_delivery_id(), std::nullopt) << "no identifier after the record closed";
}

TEST(CaptureDeliveryTrace, ARowPastTheCapOrAGapSpoilsItAndKeepsTheEarlierRows) {
    TraceRun r(plan_of(5, false), switches(false, true, false));
    r.t->begin();
    // Fills the trace to exactly 65536 rows, which is still valid; the next row is the one that
    // spoils it.
    for (size_t i = 0; i < dt::ROW_CAP; ++i)
        r.t->record_delivery(dt::QueueRow{1, dt::QueueStage::SinkIn, i, i, 0});
    EXPECT_FALSE(r.samples().delivery_trace->invalid);
    r.t->record_delivery(dt::QueueRow{1, dt::QueueStage::SinkIn, 0, 0, 0});
    EXPECT_TRUE(r.samples().delivery_trace->invalid);
    EXPECT_EQ(r.samples().delivery_trace->rows.size(), dt::ROW_CAP);

    // The gap is recorded without begin(), so it spoils the trace even before the measurement.
    TraceRun gap(plan_of(5, false), switches(false, true, false));
    gap.t->record_delivery(dt::Gap{});
    EXPECT_TRUE(gap.samples().delivery_trace->invalid);
    EXPECT_TRUE(gap.errors().empty()) << "a gap spoils the trace silently";
    // Flushing closes the run, so the queue row that follows is late. It would be an event to log,
    // had the gap not spoiled the trace already.
    gap.clock.advance(Duration::from_secs(1));
    gap.t->flush();
    gap.t->record_delivery(dt::QueueRow{});
    EXPECT_TRUE(gap.errors().empty()) << "an already spoiled trace logs no late event";
}

TEST(CaptureCadenceTrace, RecordsNamedSpansAndSpoilsOnAnOrdinalPast64Bits) {
    TraceRun r(plan_of(5, false), switches(false, false, true));
    r.t->begin();
    const Instant w = r.clock.now();
    // A span carries no origin of its own, so its source, producer and ordinal are written as 0.
    r.t->cadence_span("frame.draw.control", w + r.ms(1), w + r.ms(2));
    // This key is not among those that become rows; it is skipped without spoiling the trace, and
    // so is missing from the output below.
    r.t->cadence_span("frame.layout.control", w + r.ms(1), w + r.ms(2));
    r.t->record_cadence("slot", 4, 2, 17, w + r.ms(3), w + r.ms(3));
    // The start time decides: the row ends inside the measurement but begins 1 ms before it.
    r.t->record_cadence("slot", 4, 2, 18, w - r.ms(1), w);  // before the window: nothing
    EXPECT_FALSE(r.samples().cadence_trace->invalid);
    r.clock.advance(Duration::from_secs(6));
    auto lines = r.flushed();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "cadence_trace {\"invalid\":false,\"rows\":["
              "{\"stage\":\"frame.draw.control\",\"started_ns\":1000000,\"ended_ns\":2000000,"
              "\"source\":0,\"producer\":0,\"ordinal\":0},"
              "{\"stage\":\"slot\",\"started_ns\":3000000,\"ended_ns\":3000000,\"source\":4,"
              "\"producer\":2,\"ordinal\":17}]}");

    TraceRun big(plan_of(5, false), switches(false, false, true));
    big.t->begin();
    const Instant b = big.clock.now();
    // Ordinals arrive as 128 bits but are stored in 64. The largest that fits is 2^64 - 1, so 1 <<
    // 64 is the first that doesn't; the trace is spoiled and no shortened ordinal is stored.
    big.t->record_cadence("slot", 1, 1, static_cast<unsigned __int128>(1) << 64, b, b);
    EXPECT_TRUE(big.samples().cadence_trace->invalid);
    EXPECT_TRUE(big.samples().cadence_trace->rows.empty());
}

}  // namespace
}  // namespace vantrel::base::perf::capture
