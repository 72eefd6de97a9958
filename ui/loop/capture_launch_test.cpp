/*
 * Tests the start and the end of a capture run without loading any media. The first test drives
 * admit_capture over a table of plans and checks what it leaves in the shell and the loop state.
 * The second takes apart the startup plan, where the window comes first and one load per layer
 * follows. The last maps the completion flag to the launch result.
 */
#include "ui/loop/capture_launch.h"

#include <gtest/gtest.h>

#include "ui/loop/capture_tick.h"
#include "ui/loop/loop_state.h"
#include "ui/loop/loop_test_fixture.h"

namespace vantrel::ui::loop {
namespace {

using core::app::CrossfaderBusAssignment;

// Leaves preview_layer untouched when no preview is given, so the plan keeps its own default.
base::CapturePlan plan_of(uint8_t layers, std::optional<size_t> preview = std::nullopt) {
    base::CapturePlan p;
    p.layers = layers;
    p.seconds = base::Duration::from_secs(10);
    p.readiness = base::DEFAULT_CAPTURE_READINESS;
    if (preview) p.preview_layer = base::LayerIndex(*preview);
    return p;
}

TEST(CaptureAdmission, RefusalsAndTheAdmittedRepeatedVideo) {
    struct Case {
        const char* name;
        base::CapturePlan plan;
        std::optional<std::filesystem::path> video;
        std::optional<std::string> refusal;
    };
    // Layer indexes start at 0, so with four layers a preview on 4 is the first one out of range
    // and 3 is the last one accepted.
    const std::vector<Case> cases = {
        {"no startup media", plan_of(2), std::nullopt, "capture requires startup media"},
        {"preview beyond the layers", plan_of(4, 4), "/m/a.mov",
         "capture preview layer has no source"},
        {"preview on the last layer", plan_of(4, 3), "/m/a.mov", std::nullopt},
        {"two layers", plan_of(2), "/m/a.mov", std::nullopt},
    };
    for (const auto& c : cases) {
        // Admission changes both the shell and the loop, so each case gets new ones.
        testing::LoopShell fixture;
        auto shell = fixture.build();
        LoopState loop;
        const auto admitted = admit_capture(c.plan, c.video, *shell, loop);
        if (c.refusal) {
            EXPECT_EQ(admitted, std::unexpected(*c.refusal)) << c.name;
            // A refused plan must leave no capture behind in the loop.
            EXPECT_FALSE(loop.capture) << c.name;
            continue;
        }
        // The error is read only when the assertion fails, which is when there is one. A failure
        // here ends the whole test, not just this case.
        ASSERT_TRUE(admitted) << c.name << ": " << admitted.error();
        ASSERT_TRUE(loop.capture) << c.name;
        EXPECT_FALSE(shell->chrome.dock_expanded) << c.name;
        EXPECT_TRUE(shell->chrome.capture_run_active) << c.name;
        EXPECT_EQ(loop.capture->expected_sources.size(), c.plan.layers) << c.name;
        for (size_t i = 0; i < shell->model.layers.size(); ++i) {
            const auto bus = shell->model.layers[i].crossfader_bus;
            // Only the measured layers are put on Through.
            EXPECT_EQ(bus == CrossfaderBusAssignment::Through, i < c.plan.layers)
                << c.name << " layer " << i;
        }
        if (c.plan.preview_layer) {
            EXPECT_EQ(shell->ui.selected_target, c.plan.preview_layer);
        }
        // Nothing is loaded yet: the run cannot be ready.
        EXPECT_FALSE(capture_source_layers_ready(*loop.capture, *shell)) << c.name;
        EXPECT_FALSE(loop.capture->completed->load());
    }
}

TEST(CaptureAdmission, FirstPlanOpensTheCaptureWindowAndLoadsEveryLayer) {
    base::CapturePlan p = plan_of(3);
    p.output = true;
    p.output_monitor = "HDMI-1";
    const auto plan = capture_startup_task_plan(p, std::filesystem::path("/m/a.mov"));
    const auto* batch = plan.as<plan::Batch>();
    ASSERT_TRUE(batch);
    // One window plus three layers.
    ASSERT_EQ(batch->plans.size(), 4u);
    const auto* window = batch->plans[0].as<plan::OpenCaptureControlWindow>();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->output_display, "HDMI-1");
    for (size_t i = 1; i < 4; ++i) {
        const auto* message = batch->plans[i].as<plan::Message>();
        ASSERT_TRUE(message);
        const auto* dispatch = std::get_if<shell::message::Dispatch>(&message->message);
        ASSERT_TRUE(dispatch);
        const auto* load = std::get_if<core::app::action::LoadVideo>(&dispatch->action);
        ASSERT_TRUE(load);
        // The window takes slot 0, so slot 1 loads layer 0 and slot 3 loads layer 2.
        EXPECT_EQ(load->layer, base::LayerIndex(i - 1));
    }
}

TEST(CaptureAdmission, LaunchFailsUnlessTheRunCompleted) {
    // A null flag counts as success; a flag that exists has to be set, or the launch reports an
    // error.
    EXPECT_TRUE(capture_launch_outcome(nullptr));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(capture_launch_outcome(flag), std::unexpected(std::string(CAPTURE_DID_NOT_COMPLETE)));
    flag->store(true);
    EXPECT_TRUE(capture_launch_outcome(flag));
}

}  // namespace
}  // namespace vantrel::ui::loop
