// The launch automation: gated on the control window and the legal terms,
// the template opened once, playback started, and the output opened on its
// display, waiting (and rediscovering) while that display is absent.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/settings/app_settings.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/update/launch.h"
#include "ui/update/launch_show.h"
#include "ui/update/route.h"
#include "ui/update/update.h"

namespace vantrel::ui::update {
namespace {

namespace m = values::message;
using K = effects::PlanStep::Kind;

output::OutputMonitorInfo monitor(const std::string& name, int32_t x = 0) {
    return {output::output_monitor_id(name, 1280, 720, x, 0),
            output::output_monitor_label(name, false, 1280, 720, x, 0), false};
}

struct LaunchFixture : ::testing::Test {
    effects::testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    effects::LoopState loop;
    base::Instant now = base::Instant::now();

    void SetUp() override {
        shell->settings.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
    }
    effects::StandaloneTaskPlan route(values::IcedMessage msg) {
        return route_step(*shell, loop, std::move(msg), now);
    }
    effects::StandaloneTaskPlan tick(base::Duration after = base::Duration::zero()) {
        now = now + after;
        return route(m::LaunchShowTick{});
    }
    void discovered(std::vector<output::OutputMonitorInfo> found) {
        const auto active = loop.output.discovery.active();
        ASSERT_TRUE(active.has_value());
        route(m::OutputMonitorRediscoveryCompleted{std::move(found), *active});
    }
};

TEST(LaunchShowRun, ExistsOnlyForSomethingToDoAndARestoredSessionKeepsItsOwnShow) {
    EXPECT_FALSE(launch_show_run_for_startup({}, false));
    const auto run =
        launch_show_run_for_startup({std::filesystem::path("show.json"), std::nullopt, true}, true);
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->template_path);
    EXPECT_TRUE(run->play);
    EXPECT_FALSE(launch_show_run_for_startup(
        {std::filesystem::path("show.json"), std::nullopt, false}, true));
}

TEST_F(LaunchFixture, WaitsForTheGatesThenOpensTheOutputOnTheNamedDisplayWhenItAppears) {
    loop.launch_show =
        launch_show_run_for_startup({std::nullopt, LaunchOutput{"HDMI-2"}, false}, false);
    // No control window yet, then the legal terms not accepted: nothing happens.
    EXPECT_TRUE(tick().is_none());
    route(m::ControlWindowOpened{1});
    shell->settings.accepted_legal_version.reset();
    EXPECT_TRUE(tick().is_none());
    shell->settings.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
    // The first discovery has not answered: still waiting, quietly.
    EXPECT_TRUE(tick().is_none());
    discovered({monitor("screen")});
    // The display is absent: the status says so and a discovery is asked for, every 2 s.
    EXPECT_EQ(effects::plan_steps(tick()),
              (std::vector<effects::PlanStep>{{K::DiscoverOutputMonitors, "2"}}));
    EXPECT_EQ(shell->ui.output.status, "Waiting for display HDMI-2");
    EXPECT_TRUE(tick(base::Duration::from_millis(250)).is_none());
    discovered({monitor("screen")});
    EXPECT_FALSE(tick(base::Duration::from_secs(2)).is_none());
    // It comes up: selected and opened exactly, hidden until covered.
    discovered({monitor("screen"), monitor("HDMI-2")});
    auto open = tick(base::Duration::from_millis(250));
    ASSERT_FALSE(effects::plan_steps(open).empty());
    EXPECT_EQ(effects::plan_steps(open).front(),
              (effects::PlanStep{K::OpenHiddenOutputWindow, "HDMI-2|1280x720|0,0"}));
    EXPECT_EQ(shell->ui.selected_output_monitor, "HDMI-2|1280x720|0,0");
    // Not done until the program is shown: the run stays.
    EXPECT_TRUE(loop.launch_show && loop.launch_show->output);
}

TEST_F(LaunchFixture, TwoDisplaysOfTheRequestedNameAreWaitedForAsIfAbsent) {
    loop.launch_show =
        launch_show_run_for_startup({std::nullopt, LaunchOutput{"HDMI-1"}, false}, false);
    route(m::ControlWindowOpened{1});
    discovered({monitor("HDMI-1"), monitor("HDMI-1", 1280)});
    tick();
    EXPECT_EQ(shell->ui.output.status, "Waiting for display HDMI-1");
    EXPECT_FALSE(shell->ui.output.enabled);
}

TEST_F(LaunchFixture, PlayWithNothingLoadedWarnsAndEndsAndABadTemplateStopsTheRun) {
    loop.launch_show = launch_show_run_for_startup({std::nullopt, std::nullopt, true}, false);
    route(m::ControlWindowOpened{1});
    EXPECT_TRUE(tick().is_none());
    EXPECT_FALSE(loop.launch_show);

    loop.launch_show = launch_show_run_for_startup(
        {std::filesystem::path("/nonexistent/show.json"), std::nullopt, true}, false);
    // The template is read on a worker; the run waits for its answer, then ends.
    auto load = tick();
    ASSERT_EQ(effects::plan_steps(load),
              (std::vector<effects::PlanStep>{{K::OffExecutor, "template_load"}}));
    EXPECT_TRUE(tick().is_none());
    ASSERT_TRUE(loop.launch_show);
    EXPECT_TRUE(route(load.as<effects::plan::OffExecutor>()->work()).is_none());
    EXPECT_FALSE(loop.launch_show);
    EXPECT_TRUE(shell->ui.preset.status->starts_with("Load failed: ")) << *shell->ui.preset.status;
}

// Each wait of the run ends with the message that ends it, not at its timer's
// next tick: the update that opens the control window or answers the first
// discovery is followed by the next step, and one that changes nothing the
// run waits for (or is the step itself) is not.
TEST_F(LaunchFixture, AMessageThatEndsAWaitOfTheRunIsFollowedByItsNextStep) {
    auto follows = [](const effects::StandaloneTaskPlan& plan) {
        const auto steps = effects::plan_steps(plan);
        return std::ranges::count(steps, effects::PlanStep{K::Message, "LaunchShowTick"}) == 1;
    };
    EXPECT_FALSE(follows(update::update(*shell, loop, m::WindowFocusChanged{1, true})))
        << "no run under way";
    loop.launch_show = launch_show_run_for_startup({std::nullopt, LaunchOutput{}, false}, false);
    EXPECT_TRUE(follows(update::update(*shell, loop, m::ControlWindowOpened{1})));
    EXPECT_FALSE(follows(update::update(*shell, loop, m::WindowFocusChanged{1, true})));
    EXPECT_FALSE(follows(update::update(*shell, loop, m::LaunchShowTick{}))) << "the step itself";
    const auto active = loop.output.discovery.active();
    ASSERT_TRUE(active.has_value());
    EXPECT_TRUE(follows(
        update::update(*shell, loop,
                       m::OutputMonitorRediscoveryCompleted{
                           std::vector<output::OutputMonitorInfo>{monitor("screen")}, *active})));
    EXPECT_FALSE(follows(update::update(*shell, loop, m::LaunchShowTick{})));
    // That step switched the output on; the run stays until the output shows.
    EXPECT_TRUE(shell->ui.output.enabled);
    EXPECT_TRUE(loop.launch_show);
}

// The control window's program preview waits for the output's first picture
// only while the run is to open the output, has its display and is within
// its settling and one retry.
TEST_F(LaunchFixture, ThePreviewWaitsForTheLaunchOutputOnlyWhileItsDisplayIsThere) {
    EXPECT_FALSE(launch_output_opening(loop, now));
    loop.launch_show = launch_show_run_for_startup({std::nullopt, std::nullopt, true}, false);
    EXPECT_FALSE(launch_output_opening(loop, now)) << "a run that opens no output";
    loop.launch_show = launch_show_run_for_startup({std::nullopt, LaunchOutput{}, false}, false);
    EXPECT_TRUE(launch_output_opening(loop, now));
    loop.launch_show->started_at = now;
    const base::Duration bound = LAUNCH_SETTLE_LIMIT + LAUNCH_DISPLAY_RETRY;
    EXPECT_TRUE(launch_output_opening(loop, now + bound - base::Duration::from_millis(1)));
    EXPECT_FALSE(launch_output_opening(loop, now + bound)) << "an output that never shows";

    loop.launch_show =
        launch_show_run_for_startup({std::nullopt, LaunchOutput{"HDMI-2"}, false}, false);
    EXPECT_TRUE(launch_output_opening(loop, now));
    route(m::ControlWindowOpened{1});
    discovered({monitor("screen")});
    tick();
    EXPECT_EQ(shell->ui.output.status, "Waiting for display HDMI-2");
    EXPECT_FALSE(launch_output_opening(loop, now)) << "waiting for a display";
}

}  // namespace
}  // namespace vantrel::ui::update
