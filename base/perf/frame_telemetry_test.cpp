/*
 * Exercises the key choice, the recording gate, the control window's present count and the boot
 * milestones against a real PerfRuntime on a manual clock. The fixture feeds spans to the
 * telemetry and reads their counts back from the runtime's window, while the milestones are read
 * from captured log lines. Googletest builds a new fixture for each test, so counters and one-shot
 * boot flags start fresh each time.
 */
#include "base/perf/frame_telemetry.h"

#include <gtest/gtest.h>

#include <array>

#include "base/perf/log_capture_for_test.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf {
namespace {

// Rows also set the argument that their kind ignores. Layout with Text must still give the control
// window's layout key, and Update with Output must give the plain update key.
TEST(FrameSpanKey, PicksByRoleOrPrimitive) {
    struct Case {
        FrameSpanKind kind;
        FrameWindowRole role;
        FramePrimitive primitive;
        std::string_view key;
    };
    using K = FrameSpanKind;
    using R = FrameWindowRole;
    using P = FramePrimitive;
    for (const Case& c :
         {Case{K::View, R::Control, P::Shader, "frame.view.control"},
          Case{K::View, R::Output, P::Shader, "frame.view.output"},
          Case{K::Draw, R::Other, P::Shader, "frame.draw.other"},
          Case{K::Layout, R::Control, P::Text, "frame.layout.control"},
          Case{K::Present, R::Output, P::Quad, "frame.present.output"},
          Case{K::Present, R::Control, P::Shader, "frame.present.control"},
          Case{K::Prepare, R::Output, P::Shader, "frame.prepare.shader"},
          Case{K::Prepare, R::Control, P::Text, "frame.prepare.text"},
          Case{K::Render, R::Control, P::Image, "frame.render.image"},
          Case{K::Update, R::Output, P::Quad, "frame.update"},
          Case{K::SurfaceAcquire, R::Output, P::Quad, "frame.present.surface_acquire"},
          Case{K::SurfacePresent, R::Control, P::Text, "frame.present.surface_present"}}) {
        // The expected key is printed on failure because the loop's line number does not tell the
        // rows apart.
        EXPECT_EQ(frame_span_key(c.kind, c.role, c.primitive), c.key) << c.key;
    }
}

// The order of the members matters: perf is built from clock, and telemetry holds references to
// perf and monitor, so it comes last and is destroyed first.
struct FrameTelemetryTest : ::testing::Test {
    ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    PerfRuntime perf{clock, &PerfRuntime::realtime_nanos, 4242};
    std::atomic<bool> monitor{false};
    FrameTelemetry telemetry{perf, monitor};

    // A key without samples reads as 0 instead of failing, which lets the tests assert that
    // nothing was recorded. Peeking leaves the samples in place, so counts add up over a test.
    uint64_t samples(std::string_view key) {
        const std::array<std::string_view, 1> keys{key};
        const auto w = perf.peek_window(keys);
        return w && !w->stats.empty() ? w->stats.front().second.count : 0;
    }
    // Each key gets the same 3 ms span starting at the manual clock's present time, so no real
    // time has to pass.
    void spans(std::initializer_list<std::string_view> keys) {
        const Instant at = clock.now();
        for (auto key : keys) telemetry.span(key, at, at + Duration::from_millis(3));
    }
};

TEST_F(FrameTelemetryTest, TheOpenMonitorRecordsOnlyTheOperatorPhasesAndPerfLoggingRecordsAll) {
    spans({"frame.view.control", "frame.render.shader"});
    EXPECT_EQ(samples("frame.view.control"), 0u) << "nothing is live";
    EXPECT_FALSE(telemetry.live());

    monitor = true;
    EXPECT_TRUE(telemetry.live());
    // Of these five keys three belong to the operator's list. The other two must be dropped while
    // only the monitor is live.
    spans({"frame.view.control", "frame.render.shader", "frame.present.output", "frame.view.output",
           "frame.present.other"});
    for (auto key : {"frame.view.control", "frame.render.shader", "frame.present.output"})
        EXPECT_EQ(samples(key), 1u) << key;
    EXPECT_EQ(samples("frame.view.output"), 0u);
    EXPECT_EQ(samples("frame.present.other"), 0u);

    // With the monitor closed, perf logging alone has to keep telemetry live and let the
    // non-operator key through.
    monitor = false;
    perf.resolve_perf_logging(true, std::nullopt);
    spans({"frame.view.output", "frame.view.control"});
    EXPECT_EQ(samples("frame.view.output"), 1u);
    // One sample from the monitor phase and one from the logging phase make 2. The span sent while
    // nothing was live added none.
    EXPECT_EQ(samples("frame.view.control"), 2u);
}

TEST_F(FrameTelemetryTest, ControlPresentsCountOnlyForTheControlWindowWhileLive) {
    EXPECT_FALSE(telemetry.control_present_sample()) << "no control window yet";
    // Id 0 is the edge case: it must count as a registered window although 0 also marks the empty
    // state inside the telemetry.
    telemetry.set_control_window(0);
    telemetry.control_presented(0);
    ASSERT_TRUE(telemetry.control_present_sample());
    EXPECT_EQ(telemetry.control_present_sample()->presents, 0u) << "not live";

    monitor = true;
    telemetry.control_presented(0);
    telemetry.control_presented(0);
    telemetry.control_presented(7);
    const auto sample = telemetry.control_present_sample();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->window, 0u);
    EXPECT_EQ(sample->presents, 2u) << "another window's present does not count";

    // Changing the window keeps the total. Window 0 no longer counts and window 7 adds one, so 2
    // becomes 3.
    telemetry.set_control_window(7);
    telemetry.control_presented(0);
    telemetry.control_presented(7);
    EXPECT_EQ(telemetry.control_present_sample()->window, 7u);
    EXPECT_EQ(telemetry.control_present_sample()->presents, 3u);
}

TEST_F(FrameTelemetryTest, BootMilestonesAreTheFirstLayoutBeforeTheFirstPresentAndThatPresent) {
    testing::LogCapture log;
    testing::ScopedLogCapture scoped{log};
    perf.resolve_perf_logging(true, std::nullopt);
    perf.boot_timeline_start();
    const auto milestones = [&] {
        std::vector<std::string> out;
        // The text up to the first colon and space is cut off, so the comparison does not depend
        // on the elapsed time in the line.
        for (const auto& m : log.messages(PERF_LOG_TARGET))
            if (m.starts_with("boot +")) out.push_back(m.substr(m.find(": ") + 2));
        return out;
    };
    using K = FrameSpanKind;
    // A draw span is neither a layout nor a present, so it leaves no milestone.
    telemetry.boot_span(K::Draw, Duration::from_millis(4));
    // 12,600 microseconds are 12.6 ms, which the format without decimals rounds to 13. The 30 ms
    // layout that follows is not the first and stays out of the log.
    telemetry.boot_span(K::Layout, Duration::from_micros(12'600));
    telemetry.boot_span(K::Layout, Duration::from_millis(30));
    telemetry.boot_span(K::Present, Duration::from_millis(1));
    telemetry.boot_span(K::Present, Duration::from_millis(1));
    EXPECT_EQ(milestones(), (std::vector<std::string>{"first layout span done (span 13ms)",
                                                      "first frame presented"}));

    // A first layout that ends after the first present takes no milestone.
    FrameTelemetry late{perf, monitor};
    // The second telemetry shares the runtime but has boot flags of its own, so it is armed again.
    // Clearing the log leaves only its lines to compare.
    log.clear();
    late.boot_span(K::Present, Duration::zero());
    late.boot_span(K::Layout, Duration::from_millis(5));
    EXPECT_EQ(milestones(), (std::vector<std::string>{"first frame presented"}));
}

}  // namespace
}  // namespace vantrel::base::perf
