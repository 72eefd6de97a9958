/*
 * Steps a capture run through hand-built readiness values on a manual clock, and checks the
 * returned actions, the phase, the measurement callbacks and the exact log lines. Harness ties
 * these together: a tick moves the clock and then asks next_capture_step for one decision. The run
 * keeps its phase and its once-only flags between ticks, so the order of ticks in a test matters
 * and every scenario builds a fresh Harness. The last two tests call capture_workload and
 * resolve_capture_monitor directly, without a run.
 */
#include "ui/effects/capture_run.h"

#include <gtest/gtest.h>

#include "base/perf/capture.h"
#include "base/perf/log_capture_for_test.h"

namespace vantrel::ui::effects {
namespace {

using base::Duration;
using base::Instant;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;

// These constants fill CaptureReadiness by position, each turning on one more field than the one
// before. Reordering the struct's bools would still compile but change what every tick below
// means.
constexpr CaptureReadiness NOTHING{};
constexpr CaptureReadiness WINDOW{true, false, false, false, false};
constexpr CaptureReadiness KNOWN{true, true, false, false, false};
constexpr CaptureReadiness SOURCES{true, true, true, false, false};
constexpr CaptureReadiness WORKLOAD{true, true, true, true, false};
constexpr CaptureReadiness READY{true, true, true, true, true};

// The 60 s readiness limit matters twice: the timeout case counts up to it, and the workload test
// relies on it being the value that needs no description.
base::CapturePlan plan_of(uint64_t seconds) {
    base::CapturePlan p;
    p.layers = 4;
    p.seconds = Duration::from_secs(seconds);
    p.readiness = Duration::from_secs(60);
    return p;
}

// A run over a manual clock whose measurement is counted, not the process's.
struct Harness {
    base::ManualClock clock;
    LogCapture log;
    // Holds a reference to log, so it must be declared after it: members are built in order and
    // destroyed in reverse, which keeps log alive for as long as the capture is installed.
    ScopedLogCapture scoped{log};
    CaptureRun run;
    int begun = 0, completed = 0;
    explicit Harness(base::CapturePlan plan) {
        run.plan = std::move(plan);
        // Both callbacks capture this, so a Harness has to stay where it was built; a copy would
        // go on counting into the first one. Returning now unchanged makes the measurement start
        // at the tick's own time, which keeps elapsed times exact.
        run.measurement = {[this](Instant now) {
                               ++begun;
                               return now;
                           },
                           [this] { ++completed; }};
    }
    // The clock advances before the decision, so after is the time since the previous tick and
    // even the first tick sees 250 ms gone by.
    CaptureAction tick(const CaptureReadiness& r, Duration after = Duration::from_millis(250)) {
        clock.advance(after);
        return next_capture_step(run, r, clock.now());
    }
    std::vector<std::string> lines(std::string_view target = CAPTURE_LOG_TARGET) const {
        return log.messages(target);
    }
};

TEST(CaptureRunSteps, OutputRunWaitsArmsMeasuresAndCompletes) {
    base::CapturePlan p = plan_of(10);
    p.output = true;
    Harness h(p);
    EXPECT_EQ(h.tick(NOTHING), CaptureAction::None);  // no window: the clock does not start
    EXPECT_FALSE(h.run.phase_start);
    EXPECT_EQ(h.tick(WINDOW), CaptureAction::None);
    // Without a preset, known monitors are enough to ask for the output; sources need not be ready
    // yet.
    EXPECT_EQ(h.tick(KNOWN), CaptureAction::RequestOutput);
    EXPECT_EQ(h.tick(KNOWN), CaptureAction::None);        // asked once
    EXPECT_EQ(h.tick(WORKLOAD), CaptureAction::Rebuild);  // arms the render evidence
    EXPECT_EQ(h.tick(WORKLOAD), CaptureAction::None);
    EXPECT_EQ(h.tick(READY), CaptureAction::None);
    EXPECT_EQ(h.run.phase, CapturePhase::Measuring);
    EXPECT_EQ(h.begun, 1);
    // One millisecond short of the plan's 10 s. The next tick brings the total to 9999 + 1 = 10000
    // ms, which ends the run and is the elapsed_ms in the completion line.
    EXPECT_EQ(h.tick(READY, Duration::from_millis(9999)), CaptureAction::None);
    EXPECT_EQ(h.tick(READY, Duration::from_millis(1)), CaptureAction::Exit);
    EXPECT_EQ(h.run.phase, CapturePhase::Finished);
    EXPECT_TRUE(h.run.completed->load());
    EXPECT_EQ(h.completed, 1);
    // Exit is returned once; a finished run answers None even when everything is still ready.
    EXPECT_EQ(h.tick(READY), CaptureAction::None);
    EXPECT_EQ(h.lines(),
              (std::vector<std::string>{
                  "Capture started: layers=4 seconds=10 output=true",
                  "Capture completed: layers=4 seconds=10 output=true elapsed_ms=10000"}));
}

TEST(CaptureRunSteps, WarmUpEndsOnTheFirstTickAtItsLength) {
    base::CapturePlan p = plan_of(2);
    p.warmup = Duration::from_secs(1);
    Harness h(p);
    h.tick(WORKLOAD);
    EXPECT_EQ(h.tick(READY), CaptureAction::None);
    EXPECT_EQ(h.run.phase, CapturePhase::WarmingUp);
    // 999 ms into a 1 s warm-up is still warm-up; the 1 ms tick after it reaches the length
    // exactly and starts the measurement.
    h.tick(READY, Duration::from_millis(999));
    EXPECT_EQ(h.run.phase, CapturePhase::WarmingUp);
    h.tick(READY, Duration::from_millis(1));
    EXPECT_EQ(h.run.phase, CapturePhase::Measuring);
    EXPECT_EQ(h.begun, 1);
    EXPECT_EQ(h.lines(),
              (std::vector<std::string>{"Capture warm-up started: seconds=1",
                                        "Capture started: layers=4 seconds=2 output=false"}));
}

TEST(CaptureRunSteps, PresetRunStartsOnlyAfterItsArmingRebuild) {
    base::CapturePlan p = plan_of(1);
    p.preset = "/shows/a.json";
    Harness h(p);
    // Everything is ready on the very first tick, yet the run must spend it on the rebuild.
    // Measuring starts on the second tick at the earliest.
    EXPECT_EQ(h.tick(READY), CaptureAction::Rebuild);
    EXPECT_EQ(h.run.phase, CapturePhase::Waiting);
    EXPECT_EQ(h.tick(READY), CaptureAction::None);
    EXPECT_EQ(h.run.phase, CapturePhase::Measuring);
}

TEST(CaptureRunSteps, PresetOutputIsRequestedOnlyOnceSourcesAreReady) {
    base::CapturePlan p = plan_of(1);
    p.preset = "/shows/a.json";
    p.output = true;
    Harness h(p);
    // The same readiness makes a run without a preset ask for its output at once; here it must
    // wait for the sources.
    EXPECT_EQ(h.tick(KNOWN), CaptureAction::None);
    EXPECT_EQ(h.tick(SOURCES), CaptureAction::RequestOutput);
}

// Every way a run fails: the label and debug form in one error line, the exit,
// and no completion.
TEST(CaptureRunSteps, FailuresEndTheRunWithTheirLabel) {
    struct Case {
        const char* name;
        // Takes the run to its failure, including the tick that reports it, because reject only
        // records the reason and logs nothing.
        std::function<void(Harness&)> drive;
        std::string line;
    };
    // The failure line prints the readiness of the tick that reports it, not the one at the time
    // of the rejection, so both cases ending on a READY tick share this text.
    const std::string ready_text =
        "CaptureReadiness { control_window_open: true, monitors_known: true, sources_ready: true, "
        "workload_ready: true, rendering_ready: true }";
    const std::vector<Case> cases = {
        {"readiness never complete",
         [](Harness& h) {
             h.tick(SOURCES);
             // The first tick opens the window and starts the wait. This one is 59 s later and
             // still waiting; the next makes it 60 s, which already counts as a timeout.
             h.tick(SOURCES, Duration::from_secs(59));
             // A failed ASSERT returns from this lambda only, so the checks in the loop below
             // still run for the case.
             ASSERT_EQ(h.run.phase, CapturePhase::Waiting);
             h.tick(SOURCES, Duration::from_secs(1));
         },
         "Capture failed: reason=startup_timeout detail=StartupTimeout readiness=CaptureReadiness "
         "{ control_window_open: true, monitors_known: true, sources_ready: true, workload_ready: "
         "false, rendering_ready: false }"},
        {"rendering lost while measuring",
         [](Harness& h) {
             h.tick(WORKLOAD);
             h.tick(READY);
             // The readiness accepted while waiting is a failure once measuring, since rendering
             // must hold for the whole span.
             h.tick(WORKLOAD);
         },
         "Capture failed: reason=workload_lost detail=WorkloadLost readiness=CaptureReadiness { "
         "control_window_open: true, monitors_known: true, sources_ready: true, workload_ready: "
         "true, rendering_ready: false }"},
        {"output refused between ticks",
         [](Harness& h) {
             h.tick(KNOWN);
             // With no detail given, reject derives one from the label: output_unavailable becomes
             // OutputUnavailable.
             h.run.reject(std::string(CAPTURE_OUTPUT_UNAVAILABLE));
             h.run.reject(std::string(CAPTURE_PREVIEW_CHANGED));  // the first stands
             h.tick(READY);
         },
         "Capture failed: reason=output_unavailable detail=OutputUnavailable readiness=" +
             ready_text},
        {"a source failed",
         [](Harness& h) {
             // An explicit detail is printed as given, which lets the line carry the zero-based
             // layer index.
             h.run.reject(std::string(CAPTURE_SOURCE_FAILED), "SourceFailed(LayerIndex(2))");
             h.tick(READY);
         },
         "Capture failed: reason=source_failed detail=SourceFailed(LayerIndex(2)) readiness=" +
             ready_text},
    };
    for (const auto& c : cases) {
        Harness h(plan_of(5));
        c.drive(h);
        EXPECT_EQ(h.run.phase, CapturePhase::Finished) << c.name;
        EXPECT_FALSE(h.run.completed->load()) << c.name;
        EXPECT_EQ(h.completed, 0) << c.name;
        EXPECT_EQ(h.lines(CAPTURE_FAILURE_LOG_TARGET), (std::vector<std::string>{c.line}))
            << c.name;
        // Finished: later ticks and rejections change nothing.
        h.run.reject(std::string(CAPTURE_WORKLOAD_LOST_LABEL));
        EXPECT_EQ(h.tick(READY), CaptureAction::None) << c.name;
    }
}

TEST(CaptureRunWorkload, DefaultsHaveNoWorkloadAndAnythingElseDescribesIt) {
    // Both layers play the same file, which is the repeated video that needs no description.
    const std::vector<std::pair<base::LayerIndex, std::filesystem::path>> sources = {
        {base::LayerIndex(0), "/m/a.mov"}, {base::LayerIndex(1), "/m/a.mov"}};
    EXPECT_FALSE(capture_workload(plan_of(10), sources, std::nullopt));
    base::CapturePlan p = plan_of(10);
    // One second away from the usual 60 is enough to have the whole workload described.
    p.readiness = Duration::from_secs(61);
    auto w = capture_workload(p, sources, std::nullopt);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->readiness_seconds, 61u);
    // The record counts layers from 1, so index 1 is written as 2 and, below, preview index 3 as
    // 4.
    EXPECT_EQ(w->sources.at(1).layer, 2u);
    EXPECT_EQ(w->layout, "sources-collapsed-workspace-end");
    p.output_monitor = "HDMI-1";
    p.preview_layer = base::LayerIndex(3);
    w = capture_workload(p, sources, std::nullopt);
    EXPECT_EQ(w->requested_output_monitor, "HDMI-1");
    EXPECT_EQ(w->preview_layer, 4u);
}

TEST(CaptureRunMonitors, ResolvedByFullIdentifierThenByNameNeverGuessed) {
    struct Case {
        const char* name;
        std::string requested;
        std::vector<std::string> monitors;
        std::expected<std::string, std::string> want;
    };
    // A name is the text before the first bar, so DP-1 would fit all three monitors of the first
    // case; the exact identifier has to be tried first. Two monitors sharing a name are refused
    // with their count rather than one being picked.
    const std::vector<Case> cases = {
        {"full identifier wins over a name",
         "DP-1|0,0",
         {"DP-1|0,0", "DP-1|0,0|x", "DP-1"},
         "DP-1|0,0"},
        {"by name", "HDMI-1", {"DP-1|0,0", "HDMI-1|1920,0"}, "HDMI-1|1920,0"},
        {"a shared name",
         "HDMI-1",
         {"HDMI-1|0,0", "HDMI-1|1920,0"},
         std::unexpected("display \"HDMI-1\" is unavailable or ambiguous (2 matches)")},
        {"absent",
         "VGA-1",
         {"HDMI-1|0,0"},
         std::unexpected("display \"VGA-1\" is unavailable or ambiguous (0 matches)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_capture_monitor(c.requested, c.monitors), c.want) << c.name;
}

}  // namespace
}  // namespace vantrel::ui::effects
