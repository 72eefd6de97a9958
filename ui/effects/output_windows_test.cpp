// The output window through the loop's router: the on/off/reopen plans, the
// window protocol (opened, stale, closed), exact covers, display loss and the
// first presented frame.

#include <gtest/gtest.h>

#include "base/perf/log_capture_for_test.h"
#include "render/program/render_feedback.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/effects/output_program.h"
#include "ui/effects/output_windows.h"
#include "ui/update/route.h"
#include "ui/update/update.h"

namespace vantrel::ui::effects {
namespace {

namespace m = values::message;
namespace act = core::app::action;
using core::app::OutputAction;
using K = PlanStep::Kind;

constexpr values::WindowId CONTROL = 1;
const std::string HDMI = "HDMI-1|1920x1080|1920,0";

output::OutputMonitorInfo monitor(const std::string& name, int32_t x, uint32_t width = 1920,
                                  uint32_t height = 1080) {
    return {output::output_monitor_id(name, width, height, x, 0),
            output::output_monitor_label(name, false, width, height, x, 0), false};
}

struct OutputFixture : ::testing::Test {
    testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    LoopState loop;
    base::Instant now = base::Instant::now();

    StandaloneTaskPlan route(values::IcedMessage msg) {
        return update::route_step(*shell, loop, std::move(msg), now);
    }
    // The control window opens and the first discovery finds `monitors`.
    void open_with(std::vector<output::OutputMonitorInfo> monitors) {
        auto plan = route(m::ControlWindowOpened{CONTROL});
        ASSERT_EQ(plan_steps(plan), (std::vector<PlanStep>{{K::DiscoverOutputMonitors, "1"}}));
        route(m::OutputMonitorRediscoveryCompleted{std::move(monitors), 1});
    }
    StandaloneTaskPlan set_output(OutputAction mode) {
        return route(m::Dispatch{act::SetOutput{mode}});
    }
    // The admitted open in a plan, as the host echoes it.
    std::optional<output::PendingOutputWindowOpen> open_of(const StandaloneTaskPlan& plan) {
        std::optional<output::PendingOutputWindowOpen> out;
        auto copy = plan;
        for_each_output_open(copy, [&](StandaloneTaskPlan& p) {
            if (const auto* o = p.as<plan::OpenOutputWindow>()) out = o->request;
            if (const auto* o = p.as<plan::OpenHiddenOutputWindow>()) out = o->request;
        });
        return out;
    }
};

TEST_F(OutputFixture, OnOpensOnTheSelectedDisplayOffClosesAndReopenClosesThenOpens) {
    // The worker's answer lists the projector first, the operator's primary screen last.
    open_with({{"eDP-1|1920x1080|0,0", "eDP-1 primary (1920x1080 @ 0,0)", true},
               {HDMI, "HDMI-1 (1920x1080 @ 1920,0)", false}});
    auto on = set_output(OutputAction::Enable);
    EXPECT_EQ(plan_steps(on),
              (std::vector<PlanStep>{{K::OpenOutputWindow, HDMI}, {K::FocusWindow, "1"}}));
    const auto key = open_of(on);
    ASSERT_TRUE(key && key->request);
    EXPECT_TRUE(shell->ui.output.enabled);
    EXPECT_EQ(shell->ui.output.status,
              "Standalone output window opening — requested display HDMI-1 (1920x1080 @ 1920,0)");

    // The window arrives: render feedback armed, then measured for its display.
    auto opened = route(m::OutputWindowOpened{7, *key});
    EXPECT_EQ(plan_steps(opened),
              (std::vector<PlanStep>{{K::MeasureOutputWindowScaleFactorForTarget, "7 " + HDMI}}));
    EXPECT_EQ(shell->ui.output.status, output::OUTPUT_STARTING);
    EXPECT_EQ(effects::output_window_showing_program(*shell, loop), 7u);
    auto placed = route(m::OutputWindowScaleFactorMeasuredForTarget{HDMI, 7, 0.5f});
    const auto* placement = placed.as<plan::ApplyOutputWindowMonitorPlacement>();
    ASSERT_NE(placement, nullptr);
    // A newer measurement supersedes the first placement: its answer promotes nothing.
    auto newer = route(m::OutputWindowScaleFactorMeasuredForTarget{HDMI, 7, 1.0f});
    EXPECT_TRUE(
        route(m::OutputWindowPlacementSubmitted{7, {HDMI, 7, placement->placement}}).is_none());
    const uint64_t token = newer.as<plan::ApplyOutputWindowMonitorPlacement>()->placement;
    EXPECT_EQ(plan_steps(route(m::OutputWindowPlacementSubmitted{7, {HDMI, 7, token}})),
              (std::vector<PlanStep>{{K::PromoteOutputWindowToFullscreen, "7 " + HDMI}}));

    // On again while live with the window open: only the control window's focus.
    EXPECT_EQ(plan_steps(set_output(OutputAction::Enable)),
              (std::vector<PlanStep>{{K::FocusWindow, "1"}}));
    // Reopen while live: close, then open, then focus.
    auto reopen = set_output(OutputAction::Reopen);
    EXPECT_EQ(plan_steps(reopen),
              (std::vector<PlanStep>{
                  {K::CloseWindow, "7"}, {K::OpenOutputWindow, HDMI}, {K::FocusWindow, "1"}}));
    EXPECT_EQ(loop.output.windows.closing(), (std::vector<values::WindowId>{7}));
    // Off with no active window: no plan, the closed status.
    route(m::WindowClosed{7});
    EXPECT_TRUE(shell->ui.output.enabled);
    EXPECT_TRUE(set_output(OutputAction::Disable).is_none());
    EXPECT_FALSE(shell->ui.output.enabled);
    EXPECT_EQ(shell->ui.output.status,
              "Output window closed — available on HDMI-1 (1920x1080 @ 1920,0)");
}

TEST_F(OutputFixture, ThePrimaryDisplayKeepsItsMarkAmongTheDisplayChoices) {
    const std::string EDP = "eDP-1|1920x1080|0,0";
    open_with({{EDP, "eDP-1 primary (1920x1080 @ 0,0)", true},
               {HDMI, "HDMI-1 (1920x1080 @ 1920,0)", false}});
    EXPECT_EQ(effects::output_options(*shell),
              (std::vector<output::OutputMonitorOption>{{HDMI, "HDMI-1 (1920x1080 @ 1920,0)"},
                                                        {EDP, "eDP-1 primary (1920x1080 @ 0,0)"}}));
}

TEST_F(OutputFixture, StaleAndLateWindowsAreClosedAndAClosedActiveWindowSwitchesOutputOff) {
    open_with({monitor("HDMI-1", 1920)});
    const auto first = open_of(set_output(OutputAction::Enable));
    // Switched off and on again before the first window arrived: it is stale.
    set_output(OutputAction::Disable);
    const auto second = open_of(set_output(OutputAction::Enable));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->request, second->request);
    EXPECT_EQ(plan_steps(route(m::OutputWindowOpened{5, *first})),
              (std::vector<PlanStep>{{K::CloseWindow, "5"}}));
    EXPECT_FALSE(route(m::OutputWindowOpened{6, *second}).as<plan::CloseWindow>());
    EXPECT_EQ(loop.output.windows.active_id(), 6u);
    // The window system closes the active window: output is off, nothing left pending.
    route(m::WindowClosed{5});
    EXPECT_TRUE(shell->ui.output.enabled);
    route(m::WindowClosed{6});
    EXPECT_FALSE(shell->ui.output.enabled);
    EXPECT_FALSE(loop.output.windows.active());
    // A close request of the output window (not the control window) closes only it.
    const auto third = open_of(set_output(OutputAction::Enable));
    route(m::OutputWindowOpened{8, *third});
    EXPECT_EQ(plan_steps(route(m::WindowCloseRequested{8})),
              (std::vector<PlanStep>{{K::CloseWindow, "8"}}));
    EXPECT_FALSE(shell->ui.output.enabled);
    EXPECT_FALSE(loop.clean_exit.preparing);
}

TEST_F(OutputFixture, TheWindowShowingTheProgramDrawsItAndAnyOtherItsStatusLine) {
    namespace rp = render::program;
    open_with({monitor("HDMI-1", 1920)});
    route(m::OutputWindowOpened{7, *open_of(set_output(OutputAction::Enable))});
    // Nothing to draw yet: the output still presents, and reports to the armed feedback.
    auto content = effects::output_window_content(*shell, loop, 7, now);
    const auto* program = std::get_if<rp::ProgramPreviewProgram>(&content);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->surface, rp::ProgramPreviewSurface::Output);
    ASSERT_TRUE(program->output_feedback);
    EXPECT_TRUE(program->output_feedback->same(
        loop.output.windows.active()->render_confirmation->feedback));
    // Any other window, and the same one once output is off, shows the status line.
    const auto status_of = [&](values::WindowId window) -> std::optional<std::string> {
        auto c = effects::output_window_content(*shell, loop, window, now);
        if (const auto* s = std::get_if<effects::OutputWindowStatus>(&c)) return s->text;
        return std::nullopt;
    };
    EXPECT_EQ(status_of(8), shell->ui.output.status);
    set_output(OutputAction::Disable);
    EXPECT_EQ(status_of(7), shell->ui.output.status);
}

TEST_F(OutputFixture, TheFirstPresentedFrameConfirmsTheOutputAndAFailureClosesIt) {
    open_with({monitor("HDMI-1", 1920)});
    route(m::OutputWindowOpened{7, *open_of(set_output(OutputAction::Enable))});
    // The renderer presents a frame of the armed generation.
    const auto& armed = loop.output.windows.active()->render_confirmation->feedback;
    armed.record_prepared(0);
    armed.record_drawn();
    armed.record_presented();
    EXPECT_TRUE(effects::poll_output_render_feedback(*shell, loop, now).is_none());
    EXPECT_TRUE(shell->ui.output.render_confirmed());
    EXPECT_EQ(shell->ui.output.status, "Output preview enabled on HDMI-1 (1920x1080 @ 1920,0)");
    EXPECT_FALSE(effects::output_presentation_deadline(loop).has_value());

    // A second window whose renderer fails: output off, the window closed, the reason shown.
    set_output(OutputAction::Disable);
    route(m::WindowClosed{7});
    route(m::OutputWindowOpened{9, *open_of(set_output(OutputAction::Enable))});
    const auto& feedback = loop.output.windows.active()->render_confirmation->feedback;
    // The renderer's preparation stays invalid past its grace second.
    EXPECT_FALSE(feedback.record_invalid_at(now));
    EXPECT_TRUE(effects::poll_output_render_feedback(*shell, loop, now).is_none());
    auto failed = effects::poll_output_render_feedback(
        *shell, loop, now + effects::OUTPUT_FIRST_PRESENT_DEADLINE);
    EXPECT_EQ(plan_steps(failed), (std::vector<PlanStep>{{K::CloseWindow, "9"}}));
    EXPECT_FALSE(shell->ui.output.enabled);
    EXPECT_TRUE(shell->ui.output.status.starts_with(
        "Output render failed — control window still active: "));
}

// The loop's own tick judges a window that has not presented its first frame:
// it fails at its deadline after its feedback was armed, whatever the render thread did
// meanwhile (a thread stuck inside one try of the window never reports back).
// The renderer's reports carry their own instants and the clock is the
// update's, so nothing waits.
struct RendererStep {
    enum Kind : uint8_t { Presented, PresentFailed } kind;
    int64_t at_ms;
};
struct FirstPresentCase {
    const char* name;
    std::vector<RendererStep> renderer;
    std::optional<int64_t> deadline_ms;  // the loop's wake once the renderer reported
    std::vector<int64_t> ticks_ms;       // every tick but the last must leave it starting
    bool exact;
    std::optional<PlanStep> step;  // the last tick's window step
    std::string status;            // empty: the "starting" line stays
    friend void PrintTo(const FirstPresentCase& c, std::ostream* os) { *os << c.name; }
};
struct FirstPresentWait : OutputFixture, ::testing::WithParamInterface<FirstPresentCase> {};

const auto DEADLINE_MS = static_cast<int64_t>(effects::OUTPUT_FIRST_PRESENT_DEADLINE.as_millis());
const std::string NEVER_PRESENTED =
    "Output render failed — control window still active: no output frame was presented within 20s";
using R = RendererStep;

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstPresentWait,
    ::testing::Values(FirstPresentCase{"NoPresentFailsAtTheDeadlineAfterArming",
                                       {},
                                       DEADLINE_MS,
                                       {1999, DEADLINE_MS - 1, DEADLINE_MS},
                                       false,
                                       PlanStep{K::CloseWindow, "7"},
                                       NEVER_PRESENTED},
                      FirstPresentCase{"APresentBeforeTheDeadlineConfirmsIt",
                                       {{R::Presented, 1500}},
                                       DEADLINE_MS,
                                       {1500, 3 * DEADLINE_MS},
                                       false,
                                       std::nullopt,
                                       "Output preview enabled on HDMI-1 (1920x1080 @ 1920,0)"},
                      FirstPresentCase{
                          "APendingFeedbackEventWins",
                          {{R::PresentFailed, 1000}, {R::PresentFailed, 2000}},
                          DEADLINE_MS,
                          {2500},
                          false,
                          PlanStep{K::CloseWindow, "7"},
                          "Output render failed — control window still active: the output "
                          "window's frames were not presented"},
                      FirstPresentCase{"ANamedDisplayWaitsForItHidden",
                                       {},
                                       DEADLINE_MS,
                                       {DEADLINE_MS},
                                       true,
                                       PlanStep{K::HideWindow, "7"},
                                       "Waiting for display HDMI-1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(FirstPresentWait, AWindowFailsAtTheDeadlineAfterArmingWithoutAPresent) {
    const auto& c = GetParam();
    open_with({monitor("HDMI-1", 1920)});
    auto on = set_output(OutputAction::Enable);
    if (c.exact) {
        on = effects::require_exact_output_open(
            loop, std::move(on), HDMI, {output::OutputMonitorSelector::Kind::Name, "HDMI-1"});
        const auto cover = route(m::OutputWindowOpened{7, *open_of(on)});
        const auto* covering = cover.as<plan::CoverExactOutputWindow>();
        ASSERT_NE(covering, nullptr);
        route(m::ExactOutputCovered{7, HDMI, covering->render_generation, true});
    } else {
        route(m::OutputWindowOpened{7, *open_of(on)});
    }
    ASSERT_EQ(shell->ui.output.status, output::OUTPUT_STARTING);
    const auto at = [&](int64_t ms) { return now + base::Duration::from_millis(ms); };
    const auto& feedback = loop.output.windows.active()->render_confirmation->feedback;
    namespace rp = render::program;
    for (const auto& s : c.renderer) {
        switch (s.kind) {
            case R::Presented:
                feedback.record_prepared(shell->ui.override_generation);
                feedback.record_drawn();
                rp::record_output_surface_presented();
                break;
            case R::PresentFailed:
                rp::record_output_surface_present_failed(at(s.at_ms));
                break;
        }
    }
    const auto due = effects::output_presentation_deadline(loop);
    EXPECT_EQ(due, c.deadline_ms ? std::optional(at(*c.deadline_ms)) : std::nullopt)
        << "the loop's wake for the check";
    base::perf::testing::LogCapture logs(base::log::Level::Warn);
    base::perf::testing::ScopedLogCapture scoped(logs);
    const auto window_step = [](const StandaloneTaskPlan& plan) {
        std::optional<PlanStep> step;
        for (const auto& s : plan_steps(plan))
            if (s.kind == K::CloseWindow || s.kind == K::HideWindow) step = s;
        return step;
    };
    for (size_t i = 0; i < c.ticks_ms.size(); ++i) {
        testing::SteppingClock clock(at(c.ticks_ms[i]), base::Duration::zero());
        const auto plan =
            update::update(*shell, loop, m::Tick{values::TickCause::Timer}, {.clock = &clock});
        if (i + 1 < c.ticks_ms.size()) {
            EXPECT_EQ(window_step(plan), std::nullopt) << "at " << c.ticks_ms[i] << " ms";
            continue;
        }
        EXPECT_EQ(window_step(plan), c.step);
    }
    EXPECT_EQ(shell->ui.output.status, c.status.empty() ? output::OUTPUT_STARTING : c.status);
    const auto said = logs.messages("vantrel_ui::output_window");
    const auto ours = std::count_if(said.begin(), said.end(), [](const std::string& l) {
        return l.find("no output frame was presented within 20s") != std::string::npos;
    });
    EXPECT_EQ(ours > 0, c.status == NEVER_PRESENTED || c.exact);
    if (c.step) {
        // Judged once: nothing armed is left to fail again.
        EXPECT_FALSE(effects::output_presentation_deadline(loop).has_value());
    }
}

TEST_F(OutputFixture, TheBadgeShowsAnOverrideOnlyOnceTheOutputHasPresentedIt) {
    open_with({monitor("HDMI-1", 1920)});
    route(m::OutputWindowOpened{7, *open_of(set_output(OutputAction::Enable))});
    const auto& feedback = loop.output.windows.active()->render_confirmation->feedback;
    auto present = [&](uint64_t revision) {
        feedback.record_prepared(revision);
        feedback.record_drawn();
        feedback.record_presented();
        effects::poll_output_render_feedback(*shell, loop, now);
    };
    present(shell->ui.override_generation);
    EXPECT_EQ(view_model::output_badge(shell->ui), values::OutputBadge::Live);
    // Freeze changes what the audience should see; the renderer has not shown it yet.
    shell->ui.output_frozen = true;
    ++shell->ui.override_generation;
    EXPECT_EQ(view_model::output_badge(shell->ui), values::OutputBadge::Updating);
    present(shell->ui.override_generation - 1);
    EXPECT_EQ(view_model::output_badge(shell->ui), values::OutputBadge::Updating)
        << "an older revision still presented";
    present(shell->ui.override_generation);
    EXPECT_EQ(view_model::output_badge(shell->ui), values::OutputBadge::Frozen);
}

TEST_F(OutputFixture, AnExactOpenCoversItsDisplayOrWaitsForItHidden) {
    open_with({monitor("HDMI-1", 1920)});
    auto plan = set_output(OutputAction::Enable);
    plan = effects::require_exact_output_open(
        loop, std::move(plan), HDMI, {output::OutputMonitorSelector::Kind::Name, "HDMI-1"});
    const auto key = open_of(plan);
    ASSERT_EQ(plan_steps(plan).front(), (PlanStep{K::OpenHiddenOutputWindow, HDMI}));
    auto cover = route(m::OutputWindowOpened{4, *key});
    const auto* c = cover.as<plan::CoverExactOutputWindow>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->monitor_id, HDMI);
    // An answer for another generation is ignored; the right one that failed hides and waits.
    EXPECT_TRUE(route(m::ExactOutputCovered{4, HDMI, c->render_generation + 1, false}).is_none());
    EXPECT_EQ(plan_steps(route(m::ExactOutputCovered{4, HDMI, c->render_generation, false})),
              (std::vector<PlanStep>{{K::HideWindow, "4"}}));
    EXPECT_EQ(shell->ui.output.status, "Waiting for display HDMI-1");
    EXPECT_FALSE(effects::output_window_showing_program(*shell, loop));
    // The display is found again (at another resolution): retargeted and covered anew.
    auto again = route(m::RediscoverOutputMonitors{});
    const auto token = std::stoull(plan_steps(again).at(0).detail);
    auto bigger = monitor("HDMI-1", 1920, 3840, 2160);
    auto recover = route(m::OutputMonitorRediscoveryCompleted{std::vector{bigger}, token});
    const auto* c2 = recover.as<plan::CoverExactOutputWindow>();
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->monitor_id, "HDMI-1|3840x2160|1920,0");
    EXPECT_TRUE(
        route(m::ExactOutputCovered{4, c2->monitor_id, c2->render_generation, true}).is_none());
    EXPECT_TRUE(loop.output.windows.active()->exact->covered);
    EXPECT_EQ(effects::output_window_showing_program(*shell, loop), 4u);
}

TEST_F(OutputFixture, ADisplayMissingTwiceSwitchesTheOutputOffAndStaleDiscoveriesAreIgnored) {
    open_with({monitor("HDMI-1", 1920)});
    route(m::OutputWindowOpened{7, *open_of(set_output(OutputAction::Enable))});
    auto discover = [&](std::vector<output::OutputMonitorInfo> found) {
        const auto token =
            std::stoull(plan_steps(route(m::RediscoverOutputMonitors{})).at(0).detail);
        EXPECT_TRUE(route(m::RediscoverOutputMonitors{}).is_none());  // one at a time
        EXPECT_TRUE(
            route(m::OutputMonitorRediscoveryCompleted{found, token + 100}).is_none());  // stale
        return route(m::OutputMonitorRediscoveryCompleted{std::move(found), token});
    };
    // A failed query changes nothing.
    const auto token = std::stoull(plan_steps(route(m::RediscoverOutputMonitors{})).at(0).detail);
    route(m::OutputMonitorRediscoveryCompleted{
        values::OutputMonitorDiscoveryFailure{
            values::OutputMonitorDiscoveryFailure::Kind::QueryTimedOut, {}},
        token});
    EXPECT_TRUE(shell->ui.output.enabled);
    // First miss of a window that was not moved: nothing visible.
    EXPECT_TRUE(discover({}).is_none());
    EXPECT_TRUE(shell->ui.output.enabled);
    // Second miss in a row: closed, output off with the display remembered.
    EXPECT_EQ(plan_steps(discover({})), (std::vector<PlanStep>{{K::CloseWindow, "7"}}));
    EXPECT_FALSE(shell->ui.output.enabled);
    EXPECT_EQ(shell->ui.output.status, output::OUTPUT_LOST_NO_DISPLAY);
    EXPECT_EQ(shell->ui.output.lost_monitor(), HDMI);
    // Back again: the lost display is forgotten.
    discover({monitor("HDMI-1", 1920)});
    EXPECT_FALSE(shell->ui.output.lost_monitor());
}

}  // namespace
}  // namespace vantrel::ui::effects
