// Moving the control window off the output display, from the monitors the
// toolkit reported.

#include <gtest/gtest.h>

#include "ui/effects/control_window_relocation.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/output/output_monitors.h"
#include "ui/shell/shell.h"
#include "ui/update/update.h"

namespace vantrel::ui::effects {
namespace {

namespace m = values::message;
using values::ReportedMonitor;

TEST(ControlWindowRelocation, MovesOnlyAMovableWindowThatTheOutputCovers) {
    testing::LoopShell fx;
    auto shell = fx.build();
    shell->control_window = 7;
    shell->ui.output.enabled = true;
    // The id takes width and height before x and y, while ReportedMonitor below starts with x and
    // y. Both describe the right-hand display, and the geometry read back from this id is what the
    // reported monitors are compared with.
    const std::string output = output::output_monitor_id("HDMI-1", 1920, 1080, 1920, 0);
    const ReportedMonitor primary{0, 0, 1920, 1080, false};
    const ReportedMonitor projector{1920, 0, 1920, 1080, true};
    struct Case {
        const char* name;
        std::vector<ReportedMonitor> monitors;
        float scale;
        bool movable;
        std::optional<std::pair<float, float>> to;
    };
    // The target is the other display's corner plus 48 on both axes, divided by the scale. With
    // that display at 2400,0 and scale 2, 2448,48 becomes 1224,24; a scale of 0 is taken as 1 and
    // leaves 48,48. In the mirrored case both monitors have the output's own rectangle, so no
    // other display remains.
    const std::vector<Case> cases = {
        {"on the output: to the other display's corner",
         {primary, projector},
         1.0f,
         true,
         std::pair{48.0f, 48.0f}},
        {"scale 2 halves the logical target",
         {projector, {2400, 0, 1280, 720, false}},
         2.0f,
         true,
         std::pair{1224.0f, 24.0f}},
        {"a bad scale counts as 1", {primary, projector}, 0.0f, true, std::pair{48.0f, 48.0f}},
        {"already elsewhere",
         {{0, 0, 1920, 1080, true}, {1920, 0, 1920, 1080, false}},
         1.0f,
         true,
         std::nullopt},
        {"mirrored: nowhere to go",
         {{1920, 0, 1920, 1080, true}, {1920, 0, 1920, 1080, false}},
         1.0f,
         true,
         std::nullopt},
        {"not movable: only a warning", {primary, projector}, 1.0f, false, std::nullopt},
        {"no monitor holds it", {primary, {1920, 0, 1920, 1080, false}}, 1.0f, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto plan = effects::apply_control_window_monitors_reported(
            *shell, m::ControlWindowMonitorsReported{7, output, c.monitors, c.scale, c.movable});
        const auto* move = plan.as<plan::RelocateControlWindow>();
        // An assertion that ends the test, because c.to is dereferenced below as soon as there is
        // a move.
        ASSERT_EQ(move != nullptr, c.to.has_value()) << c.name;
        if (move) {
            EXPECT_EQ(move->window, 7u) << c.name;
            EXPECT_EQ(std::pair(move->x, move->y), *c.to) << c.name;
        }
    }
    // The same report as in the first case, which does move the window; only the window id differs
    // from the 7 the shell holds.
    EXPECT_TRUE(
        effects::apply_control_window_monitors_reported(
            *shell, m::ControlWindowMonitorsReported{8, output, std::vector{primary, projector},
                                                     1.0f, true})
            .is_none())
        << "another window";
    // Back to window 7 with the output turned off, so the output flag alone has to stop the move.
    shell->ui.output.enabled = false;
    EXPECT_TRUE(
        effects::apply_control_window_monitors_reported(
            *shell, m::ControlWindowMonitorsReported{7, output, std::vector{primary, projector},
                                                     1.0f, true})
            .is_none())
        << "output off";
}

// The check the output's placement owes runs once, beside the message's own plan.
TEST(ControlWindowRelocation, AnOwedCheckIsAskedOnceWhenTheControlWindowIsKnown) {
    testing::LoopShell fx;
    auto shell = fx.build();
    LoopState loop;
    base::ManualClock clock{fx.t0};
    // Sends an unrelated message through a full update and counts the check steps in its plan.
    // Every call works on the same loop state, so a call can use up the owed check, and the order
    // of the expectations below matters.
    const auto checks = [&] {
        size_t n = 0;
        for (const auto& step :
             plan_steps(update::update(*shell, loop, m::Help{}, {&clock, nullptr, nullptr})))
            n += step.kind == PlanStep::Kind::CheckControlWindowOffOutput;
        return n;
    };
    loop.control_window_check_owed = "HDMI-1";
    EXPECT_EQ(checks(), 0u) << "no control window yet: the check is dropped";
    shell->control_window = 3;
    // Has to be set again: the update above cleared the owed check although it could not ask for
    // it.
    loop.control_window_check_owed = "HDMI-1";
    EXPECT_EQ(checks(), 1u);
    // Nothing is set again before this call, so a count of 0 shows that the previous update
    // consumed the owed check.
    EXPECT_EQ(checks(), 0u) << "asked once";
}

}  // namespace
}  // namespace vantrel::ui::effects
