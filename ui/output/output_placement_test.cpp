// Placement of the output window, keeping the control window off it,
// rediscovery tokens, display loss and the output range gate.
#include <gtest/gtest.h>

#include <limits>

#include "ui/output/control_window_placement.h"
#include "ui/output/output_placement.h"
#include "ui/output/output_range_runtime.h"
#include "ui/output/output_rediscovery.h"

namespace vantrel::ui::output {
namespace {

// Each expected move is the geometry divided by the effective scale. Scale 2.0 turns x 1920 and
// width 1920 into 960 and height 1080 into 540, while 0.5 and NaN both act as 1 and leave the
// numbers unchanged. A zero size comes out as 1, and 20000 by 9000 is capped at 8192 on both
// sides.
TEST(OutputPlacementMath, ScaleAndSizeClamping) {
    struct Case {
        OutputMonitorGeometry g;
        double scale;
        OutputWindowPlacementMove move;
    } cases[] = {
        {{1920, 0, 1920, 1080}, 2.0, {960, 0, 960, 540, 2.0}},
        {{-1280, 0, 1280, 1024}, 0.5, {-1280, 0, 1280, 1024, 1.0}},
        {{0, 0, 0, 0}, 1.0, {0, 0, 1, 1, 1.0}},
        {{0, 0, 20000, 9000}, 1.0, {0, 0, 8192, 8192, 1.0}},
        {{100, 100, 800, 600}, std::numeric_limits<double>::quiet_NaN(), {100, 100, 800, 600, 1.0}},
    };
    // The five widths differ, so the printed width is enough to tell which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(output_window_geometry_placement(c.g, c.scale), c.move) << c.g.width;
    // A bare name carries no size or position, so there is nothing to place the window on.
    EXPECT_FALSE(output_window_monitor_placement(1, "HDMI-1", 1.0).has_value());
    // 1920 / 1.5 = 1280. The target's own x is scaled, not just its size.
    EXPECT_EQ(output_window_monitor_placement(1, "HDMI-1|1920x1080|1920,0", 1.5)->x, 1280.0);
}

// Walks one chain through two overlapping placements, then a move report, then the two refusals.
// The order matters because each check depends on the state the previous one left behind.
TEST(OutputPlacementChain, OnlyTheNewestPlacementGoesFullscreen) {
    const std::vector<OutputMonitorOption> options = {{"HDMI-1|1920x1080|1920,0", "HDMI-1"}};
    OutputPlacementChain chain;
    // The target is canonicalised to the option's id.
    const auto first = chain.begin_placement(7, "HDMI-1", options);
    // The assertion stops the test here on an empty result, since the lines below dereference it.
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->target_monitor_id, "HDMI-1|1920x1080|1920,0");
    // Beginning again while the first placement is still outstanding is allowed and replaces it.
    // The full id is accepted as a target just like the bare name above.
    const auto second = chain.begin_placement(7, "HDMI-1|1920x1080|1920,0", options);
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(second->token, first->token);
    // Both placements are for window 7 and the same display, so the token is what marks the first
    // one as outdated. Refusing it must also leave the second one outstanding, which the later
    // completion relies on.
    EXPECT_FALSE(chain.complete_placement(*first));
    // A move while a placement is outstanding is our own doing.
    EXPECT_FALSE(chain.moved());
    EXPECT_EQ(chain.display_state(), OutputWindowDisplayState::Shown);
    EXPECT_TRUE(chain.complete_placement(*second));
    // Completion uses the placement up, so the same one cannot send the window fullscreen twice.
    EXPECT_FALSE(chain.complete_placement(*second));
    // With nothing outstanding any more, the same report now counts as unexpected and changes the
    // display state.
    EXPECT_TRUE(chain.moved());
    EXPECT_EQ(chain.display_state(), OutputWindowDisplayState::Moved);
    // DP-1 is not in the option list, so no placement is started for it.
    EXPECT_FALSE(chain.begin_placement(7, "DP-1", options).has_value());
    // Hidden blocks a placement even for a target that is listed and was accepted earlier.
    chain.set_display_state(OutputWindowDisplayState::Hidden);
    EXPECT_FALSE(chain.begin_placement(7, "HDMI-1", options).has_value());
}

// Token trace: begin gives 1, supersede gives 2, completing 1 is refused, completing 2 succeeds
// once, and the last begin gives 3.
TEST(OutputMonitorRediscovery, TokensSupersedeAndStaleCompletionsAreRefused) {
    OutputMonitorRediscovery gate;
    const auto timer = gate.begin();
    ASSERT_TRUE(timer.has_value());
    EXPECT_FALSE(gate.begin().has_value());  // one pending at a time
    const uint64_t moved = gate.supersede();
    EXPECT_NE(moved, *timer);
    EXPECT_FALSE(gate.complete(*timer));
    // The refused completion must not disarm the gate, or the answer to the newer request would be
    // lost.
    EXPECT_EQ(gate.active(), moved);
    EXPECT_TRUE(gate.complete(moved));
    EXPECT_FALSE(gate.complete(moved));
    // A finished request frees the gate for the next timer request.
    EXPECT_TRUE(gate.begin().has_value());
}

// One step of a scenario: the list that arrives, the decision expected for it, and the display
// state expected afterwards.
struct Discovery {
    std::vector<OutputMonitorOption> options;
    DisplayLossDecision decision;
    OutputWindowDisplayState state_after;
};

// Runs a scenario with one loss counter and one state variable, so strikes and state carry over
// from step to step. Each call starts with no strikes, which keeps scenarios independent. The live
// target is always the 1920x1080 HDMI-1 id.
void run_discoveries(OutputWindowDisplayState start, const std::vector<Discovery>& steps) {
    OutputDisplayLoss loss;
    const std::optional<std::string> target = "HDMI-1|1920x1080|1920,0";
    OutputWindowDisplayState state = start;
    int n = 0;
    for (const auto& step : steps) {
        // The call updates the state in place, so the state is compared only after the decision
        // has been made.
        EXPECT_EQ(loss.discovered(step.options, target, &state), step.decision)
            << "discovery " << n;
        EXPECT_EQ(state, step.state_after) << "discovery " << n;
        ++n;
    }
}

// Contains the live target, so this list counts as a find.
const std::vector<OutputMonitorOption> kBoth = {{"HDMI-1|1920x1080|1920,0", "HDMI-1"},
                                                {"eDP-1|1920x1080|0,0", "eDP-1"}};
// Not empty, but without the target. A second miss with this list must report a disconnect rather
// than no display at all.
const std::vector<OutputMonitorOption> kLaptop = {{"eDP-1|1920x1080|0,0", "eDP-1"}};
const std::vector<OutputMonitorOption> kNone = {};
// Same name and position as the target but another size, so its id differs from the target's.
const std::vector<OutputMonitorOption> kResized = {{"HDMI-1|1280x720|1920,0", "HDMI-1"}};

// In the first scenario the find in the middle resets the count, so the miss after it is a first
// miss again and only the fourth list switches off.
TEST(OutputDisplayLoss, TwoConsecutiveMissesSwitchTheOutputOff) {
    using A = DisplayLossAction;
    using S = OutputWindowDisplayState;
    // Unmoved window: the first miss costs nothing visible; a find clears it.
    run_discoveries(S::Shown, {{kLaptop, {}, S::Shown},
                               {kBoth, {}, S::Shown},
                               {kLaptop, {}, S::Shown},
                               {kLaptop, {A::SwitchOff, OUTPUT_LOST_DISCONNECTED}, S::Shown}});
    // The status follows the list that causes the second miss: an empty one gives the no-display
    // text.
    run_discoveries(S::Shown, {{kNone, {}, S::Shown},
                               {kNone, {A::SwitchOff, OUTPUT_LOST_NO_DISPLAY}, S::Shown}});
    // Moved window: hidden at the first miss, back (re-armed) when found.
    run_discoveries(S::Moved, {{kLaptop, {A::HideWindow, OUTPUT_HIDDEN_CHECKING}, S::Hidden},
                               {kBoth, {A::ReturnFromHidden, {}}, S::Shown},
                               {kBoth, {}, S::Shown}});
    // Switching off does not write the state, so the window is still Hidden afterwards.
    run_discoveries(S::Moved, {{kLaptop, {A::HideWindow, OUTPUT_HIDDEN_CHECKING}, S::Hidden},
                               {kLaptop, {A::SwitchOff, OUTPUT_LOST_DISCONNECTED}, S::Hidden}});
    // A found display checks a moved window; a resized display is the same name.
    run_discoveries(S::Moved, {{kResized, {}, S::Shown}});
}

// Strikes run 0, 1, then a switch-off. With no target to look for, a list with some other display
// in it still counts as a find.
TEST(OutputDisplayLoss, WithoutATargetOnlyAnEmptyListMisses) {
    OutputDisplayLoss loss;
    auto state = OutputWindowDisplayState::Moved;
    // The find also resets Moved to Shown, and that is why the empty list after it has no moved
    // window to hide.
    EXPECT_EQ(loss.discovered(kLaptop, std::nullopt, &state).action, DisplayLossAction::None);
    EXPECT_EQ(loss.discovered(kNone, std::nullopt, &state).action, DisplayLossAction::None);
    EXPECT_EQ(state, OutputWindowDisplayState::Shown);
    EXPECT_EQ(loss.strikes(), 1);
    // A null state is accepted here: the second miss returns its decision without reading the
    // state.
    EXPECT_EQ(loss.discovered(kNone, std::nullopt, nullptr).action, DisplayLossAction::SwitchOff);
}

// Two monitors share the name HDMI-1 and differ in size and position, so the name is ambiguous
// while each full id is not.
TEST(ExactOutputTarget, SelectorsResolveToExactlyOneMonitor) {
    const std::vector<OutputMonitorInfo> twins = {{"HDMI-1|1920x1080|0,0", "", false},
                                                  {"HDMI-1|1280x720|1920,0", "", false},
                                                  {"DP-1|800x600|0,1080", "", true}};
    using K = OutputMonitorSelector::Kind;
    EXPECT_EQ(resolve_exact_target({K::Name, "HDMI-1"}, twins), std::nullopt);
    EXPECT_EQ(resolve_exact_target({K::ExactId, "HDMI-1|1280x720|1920,0"}, twins),
              "HDMI-1|1280x720|1920,0");
    EXPECT_EQ(resolve_exact_target({K::Name, "DP-1"}, twins), "DP-1|800x600|0,1080");
    // ExactId compares the whole id, so a bare name does not match even when just one monitor
    // bears it.
    EXPECT_EQ(resolve_exact_target({K::ExactId, "DP-1"}, twins), std::nullopt);
    // Name compares only the name part of each id, so passing a full id finds nothing.
    EXPECT_EQ(resolve_exact_target({K::Name, "DP-1|800x600|0,1080"}, twins), std::nullopt);
}

// The covered display is the 1920x1080 HDMI-1 id throughout, and the selector asks for the name
// alone. Two monitors with that name resolve to none and are therefore handled exactly like a
// missing display.
TEST(ExactOutputDiscovery, TwinDisplaysNeverPlaceAndMissesWaitFromTheSecond) {
    using S = OutputWindowDisplayState;
    using A = ExactDiscoveryAction;
    const OutputMonitorSelector name{OutputMonitorSelector::Kind::Name, "HDMI-1"};
    const std::vector<OutputMonitorInfo> twins = {{"HDMI-1|1920x1080|0,0", "", false},
                                                  {"HDMI-1|1280x720|1920,0", "", false}};
    const std::vector<OutputMonitorInfo> one = {{"HDMI-1|1920x1080|0,0", "", false}};
    const std::vector<OutputMonitorInfo> resized = {{"HDMI-1|3840x2160|0,0", "", false}};
    // The state is given for every step because the function takes it by value and never updates
    // it. In the twins case the last step passes Hidden, as if the wait had hidden the window.
    struct Step {
        std::vector<OutputMonitorInfo> monitors;
        S state;
        ExactDiscoveryDecision decision;
    };
    // In the strike case the misses count 1, then the find resets to 0, then 1 again, so the last
    // step is still tolerated. In the resolution case the name still matches but the id is new, so
    // the decision is a retarget although the window is Shown.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"twins count as a miss",
         {{twins, S::Shown, {}},
          {twins, S::Shown, {A::WaitForDisplay, "HDMI-1|1920x1080|0,0"}},
          {twins, S::Hidden, {A::WaitForDisplay, "HDMI-1|1920x1080|0,0"}}}},
        {"a miss after a move waits at once",
         {{{}, S::Moved, {A::WaitForDisplay, "HDMI-1|1920x1080|0,0"}}}},
        {"a found display clears the strike",
         {{{}, S::Shown, {}}, {one, S::Shown, {}}, {{}, S::Shown, {}}}},
        {"found again after hiding covers again",
         {{one, S::Hidden, {A::Cover, "HDMI-1|1920x1080|0,0"}}}},
        {"a new resolution retargets",
         {{resized, S::Shown, {A::RetargetAndCover, "HDMI-1|3840x2160|0,0"}}}},
    };
    for (const auto& c : cases) {
        // A fresh counter for each case, shared by its steps, so that consecutive misses add up
        // inside a case but never across cases.
        OutputDisplayLoss strikes;
        int n = 0;
        for (const auto& step : c.steps) {
            EXPECT_EQ(exact_output_discovery(name, "HDMI-1|1920x1080|0,0", step.monitors, strikes,
                                             step.state),
                      step.decision)
                << c.what << ", discovery " << n++;
        }
    }
}

// Compares the log lines in full, so a change in wording, spacing or number format fails here.
TEST(OutputDiagnostics, DiscoveredAndMonitorSizeLines) {
    const std::vector<OutputMonitorOption> options = {
        {"HDMI-1|1920x1080|1920,0", "HDMI-1 (1920x1080 @ 1920,0)"},
        {"eDP-1|1920x1080|0,0", "eDP-1 primary (1920x1080 @ 0,0)"}};
    EXPECT_EQ(discovered_monitors_line(options),
              "Discovered 2 output monitor candidate(s): HDMI-1 (1920x1080 @ 1920,0) "
              "[HDMI-1|1920x1080|1920,0], "
              "eDP-1 primary (1920x1080 @ 0,0) [eDP-1|1920x1080|0,0]");
    using P = OutputWindowMonitorMeasurePhase;
    // Whole numbers are still printed with one decimal, as 960.0x540.0.
    const LogicalSize size{960, 540};
    EXPECT_EQ(output_window_monitor_size_line(4, P::Opened, size, std::nullopt),
              "Retained output window 4 monitor-size diagnostic (Opened): "
              "containing_monitor_logical=(960.0x540.0), "
              "selected_target=none");
    // The selected geometry is read back out of the target id, and a negative x keeps its sign.
    EXPECT_EQ(
        output_window_monitor_size_line(4, P::PlacementSubmitted, size, "HDMI-1|1920x1080|-1920,0"),
        "Retained output window 4 monitor-size diagnostic (PlacementSubmitted): "
        "containing_monitor_logical=(960.0x540.0), selected_target=HDMI-1|1920x1080|-1920,0, "
        "selected_geometry=1920x1080@-1920,0");
    // A bare name is printed as the target, but its geometry is reported as unavailable.
    EXPECT_EQ(output_window_monitor_size_line(4, P::FullscreenRequested, size, "HDMI-1"),
              "Retained output window 4 monitor-size diagnostic (FullscreenRequested): "
              "containing_monitor_logical=(960.0x540.0), selected_target=HDMI-1, "
              "selected_geometry=unavailable");
    // Without a measured size the line leaves out the size and geometry parts and keeps only the
    // target.
    EXPECT_EQ(output_window_monitor_size_line(4, P::Opened, std::nullopt, std::nullopt),
              "Retained output window 4 monitor-size diagnostic (Opened) unavailable; "
              "selected_target=none");
}

// The expected point lies 48 pixels in from the corner of a display other than the output. With
// the output on HDMI-1 that is eDP-1 at 0,0, although DP-1 comes earlier in the list. With the
// output on eDP-1 it is HDMI-1, 1920 + 48 = 1968.
TEST(ControlWindowPlacement, LaunchPositionOffTheOutputDisplay) {
    const std::vector<OutputMonitorInfo> monitors = {{"HDMI-1|1920x1080|1920,0", "", false},
                                                     {"DP-1|1280x720|-1280,0", "", false},
                                                     {"eDP-1|1920x1080|0,0", "", true}};
    EXPECT_EQ(position_off_output(monitors, {1920, 0, 1920, 1080}), (PhysicalPoint{48, 48}));
    EXPECT_EQ(position_off_output(monitors, {0, 0, 1920, 1080}), (PhysicalPoint{1968, 48}));
    const std::vector<OutputMonitorInfo> mirrored = {{"HDMI-1|1920x1080|0,0", "", false},
                                                     {"eDP-1|1920x1080|0,0", "", true}};
    // Both displays cover the same rectangle, so there is no position away from the output.
    EXPECT_EQ(position_off_output(mirrored, {0, 0, 1920, 1080}), std::nullopt);
}

// The flag in each entry singles out the display the window is reported on. Only the first list
// yields a destination: flagged on the output, with another display free at x 1920.
TEST(ControlWindowPlacement, MovedOffOnlyWhenOnTheOutputDisplay) {
    const OutputMonitorGeometry output{0, 0, 1920, 1080};
    const std::vector<ReportedMonitor> on_output = {{{0, 0, 1920, 1080}, true},
                                                    {{1920, 0, 1920, 1080}, false}};
    const std::vector<ReportedMonitor> elsewhere = {{{0, 0, 1920, 1080}, false},
                                                    {{1920, 0, 1920, 1080}, true}};
    const std::vector<ReportedMonitor> mirrored = {{{0, 0, 1920, 1080}, true},
                                                   {{0, 0, 1920, 1080}, false}};
    // No entry is flagged, so the window's display is not known and it stays where it is.
    const std::vector<ReportedMonitor> unknown = {{{0, 0, 1920, 1080}, false}};
    EXPECT_EQ(control_window_destination(on_output, output), (PhysicalPoint{1968, 48}));
    EXPECT_EQ(control_window_destination(elsewhere, output), std::nullopt);
    EXPECT_EQ(control_window_destination(mirrored, output), std::nullopt);
    EXPECT_EQ(control_window_destination(unknown, output), std::nullopt);

    const PhysicalPoint dest{1968, 48};
    // The physical point is divided by the scale: 1968 / 2 = 984 and 48 / 2 = 24.
    EXPECT_EQ(control_window_move(dest, 2.0, true, "HDMI-1|1920x1080|0,0"),
              (LogicalPoint{984, 24}));
    // Zero and, below, a negative scale both count as 1, so the point passes through unchanged.
    EXPECT_EQ(control_window_move(dest, 0.0, true, "HDMI-1|1920x1080|0,0"),
              (LogicalPoint{1968, 48}));
    EXPECT_EQ(control_window_move(dest, -2.0, true, "HDMI-1|1920x1080|0,0"),
              (LogicalPoint{1968, 48}));
    // The same arguments as in the first call, but with the flag false, give no move.
    EXPECT_EQ(control_window_move(dest, 2.0, false, "HDMI-1|1920x1080|0,0"), std::nullopt);
}

// Follows one display through a read-back and a failed switch, then moves to another display to
// show which results survive.
TEST(OutputRangeRuntime, OneRequestAtATimeAndOutcomesKeptPerDisplay) {
    OutputRangeRuntime range;
    EXPECT_FALSE(range.request_apply(OutputRange::Limited).has_value());  // nothing observed yet
    const auto query = range.request_query("HDMI-1");
    ASSERT_TRUE(query.has_value());
    EXPECT_FALSE(range.request_query("HDMI-1").has_value());
    // A wrong token is refused and the request stays pending, so the right answer can still
    // arrive.
    EXPECT_FALSE(range.complete(query->token + 1, OutputRangeState{OutputRange::Full}));
    ASSERT_TRUE(range.pending().has_value());
    EXPECT_TRUE(range.complete(query->token, OutputRangeState{OutputRange::Full}));

    const auto apply = range.request_apply(OutputRange::Limited);
    ASSERT_TRUE(apply.has_value());
    // The caller names no display for a switch; it comes from the last observation.
    EXPECT_EQ(apply->display, "HDMI-1");
    EXPECT_GT(apply->token, query->token);
    EXPECT_FALSE(range.request_apply(OutputRange::Full).has_value());
    // An error is an outcome too: it completes the request and is recorded like a success.
    EXPECT_TRUE(range.complete(apply->token, OutputRangeError::driver("not supported")));
    // The failed switch sits beside the earlier read-back of Full instead of replacing it.
    const ObservedOutputRange same{"HDMI-1", OutputRangeState{OutputRange::Full},
                                   OutputRangeError::driver("not supported"), true};
    EXPECT_EQ(range.observed(), same);

    const auto other = range.request_query("DP-1");
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(range.complete(other->token, OutputRangeState{OutputRange::Limited}));
    // A result for another display starts a new record, so the HDMI-1 error does not show up under
    // DP-1.
    const ObservedOutputRange switched{"DP-1", OutputRangeState{OutputRange::Limited}, std::nullopt,
                                       false};
    EXPECT_EQ(range.observed(), switched);
}

}  // namespace
}  // namespace vantrel::ui::output
