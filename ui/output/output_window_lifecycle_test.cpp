/*
 * Exercises the lifecycle through its public calls and compares the status functions with complete
 * expected lines. The lifecycle tests build their own objects, admit a request, report a window
 * for the returned key and then check the outcome together with the slots it leaves behind. Later
 * tests continue from an activated window into closing and render feedback. Window ids are plain
 * numbers picked by each test, so no real window or toolkit is involved.
 */
#include "ui/output/output_window_lifecycle.h"

#include <gtest/gtest.h>

namespace vantrel::ui::output {
namespace {

using Outcome = OutputWindowOpenOutcome;
// The exact instant does not matter: arming stores it, and confirming asks whether it is still
// there, not what it is.
const auto kNow = base::Instant::from_offset(base::Duration::from_secs(10));

// Both requests name the same display and differ in id and policy. The second replaces the first
// in the single pending slot, which is what makes the first window stale.
TEST(OutputWindowLifecycle, AnOpenedWindowIsActiveOnlyWhenItsRequestStillStands) {
    OutputWindowLifecycle life;
    const auto first = life.admit_request({std::nullopt, "HDMI-1", OutputPresentPolicy::Default});
    const auto second = life.admit_request({std::nullopt, "HDMI-1", OutputPresentPolicy::Smooth});
    EXPECT_EQ(first.request, 1u);
    EXPECT_EQ(second.request, 2u);
    // The first window arrives with a key that no longer matches.
    EXPECT_EQ(life.complete_open(10, first, true), Outcome::Stale);
    EXPECT_EQ(life.closing(), std::vector<WindowId>{10});
    // The stale report before this must not have consumed request 2, or window 11 could not be
    // activated.
    EXPECT_EQ(life.complete_open(11, second, true), Outcome::Activated);
    EXPECT_EQ(life.active_id(), 11u);
    EXPECT_FALSE(life.pending().has_value());
    // Window 10 counts through the closing list and window 11 through the active slot; 12 has not
    // been reported yet.
    EXPECT_TRUE(life.is_output(10));
    EXPECT_TRUE(life.is_output(11));
    EXPECT_FALSE(life.is_output(12));
    // Re-admitting the same key keeps the pending open (and its exact target).
    const auto third = life.admit_request({std::nullopt, "HDMI-1", OutputPresentPolicy::Default});
    ASSERT_TRUE(life.require_exact_open(*third.request, "HDMI-1",
                                        {OutputMonitorSelector::Kind::Name, "HDMI-1"}));
    // The key now carries id 3, so no new number is drawn and the identical pending open is left
    // alone. A replacement would have cleared the exact target checked next.
    life.admit_request(third);
    ASSERT_TRUE(life.pending()->exact.has_value());
    // The key matches, but window 11 still holds the active slot, so 12 is turned away and 11
    // stays.
    EXPECT_EQ(life.complete_open(12, third, true), Outcome::OtherActive);
    EXPECT_EQ(life.active_id(), 11u);
}

// Each row reports window 5 with a matching key, so the outcome depends on the output switch and
// on whether 5 was already closing. Only the last row keeps its pending open, because
// AlreadyClosing returns before anything is consumed.
TEST(OutputWindowLifecycle, OpenOutcomes) {
    struct Case {
        const char* what;
        bool output_enabled;
        bool already_closing;
        Outcome outcome;
        std::optional<WindowId> active_after;
        bool pending_after;
    } cases[] = {
        {"ordinary", true, false, Outcome::Activated, 5, false},
        {"output went off", false, false, Outcome::OutputOff, std::nullopt, false},
        {"closing already", true, true, Outcome::AlreadyClosing, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // A new object per row keeps the closing list and active slot of one case out of the next.
        OutputWindowLifecycle life;
        const auto key =
            life.admit_request({std::nullopt, std::nullopt, OutputPresentPolicy::Default});
        if (c.already_closing) life.track_closing(5);
        EXPECT_EQ(life.complete_open(5, key, c.output_enabled), c.outcome) << c.what;
        EXPECT_EQ(life.active_id(), c.active_after) << c.what;
        EXPECT_EQ(life.pending().has_value(), c.pending_after) << c.what;
        // A refused window must still be recognised as an output window, which here means it is on
        // the closing list.
        EXPECT_TRUE(life.is_output(5) || c.outcome == Outcome::Activated) << c.what;
    }
}

// The refusals are tried one condition at a time before the successful call, so each shows that a
// failed attempt leaves the pending open usable.
TEST(OutputWindowLifecycle, ExactOpensNeedTheAdmittedRequestAndAMatchingDisplay) {
    using K = OutputMonitorSelector::Kind;
    OutputWindowLifecycle life;
    // Nothing has been admitted yet, so there is no pending open to pin.
    EXPECT_FALSE(life.require_exact_open(1, "HDMI-1", {K::Name, "HDMI-1"}));
    const auto key =
        life.admit_request({std::nullopt, "HDMI-1|1920x1080|0,0", OutputPresentPolicy::Default});
    // The pending id is 1 and this asks for 2; display and selector would both fit.
    EXPECT_FALSE(
        life.require_exact_open(*key.request + 1, "HDMI-1|1920x1080|0,0", {K::Name, "HDMI-1"}));
    // The selector agrees with the display passed in, but that display is not the one admitted.
    EXPECT_FALSE(life.require_exact_open(*key.request, "HDMI-2", {K::Name, "HDMI-2"}));
    // Here the display is the admitted one and the selector names another monitor.
    EXPECT_FALSE(life.require_exact_open(*key.request, "HDMI-1|1920x1080|0,0", {K::Name, "DP-1"}));
    // A Name selector matches on the connector part, so "HDMI-1" fits the full id
    // "HDMI-1|1920x1080|0,0".
    ASSERT_TRUE(life.require_exact_open(*key.request, "HDMI-1|1920x1080|0,0", {K::Name, "HDMI-1"}));
    // Once exact, the selector cannot change under it.
    EXPECT_FALSE(life.require_exact_open(*key.request, "HDMI-1|1920x1080|0,0",
                                         {K::ExactId, "HDMI-1|1920x1080|0,0"}));
    OutputWindowLifecycle no_display;
    const auto bare = no_display.admit_request({});
    // A request without a display is not the same as one with an empty display, so even an empty
    // string is refused.
    EXPECT_FALSE(no_display.require_exact_open(*bare.request, "", {K::ExactId, ""}));
}

// Covers both ways out: a window that was only tracked as closing, and the active window, closed
// either directly or after begin_close_active.
TEST(OutputWindowLifecycle, ClosingOnlyForgetsUntilTheActiveWindowCloses) {
    OutputWindowLifecycle life;
    const auto key = life.admit_request({});
    ASSERT_EQ(life.complete_open(3, key, true), Outcome::Activated);
    life.track_closing(9);
    life.track_closing(9);
    // Tracking window 9 twice leaves one entry.
    EXPECT_EQ(life.closing().size(), 1u);
    // False means the active window was not the one that closed, not that the id was unknown.
    EXPECT_FALSE(life.closed(9));
    EXPECT_EQ(life.active_id(), 3u);
    EXPECT_TRUE(life.closed(3));
    EXPECT_FALSE(life.active_id().has_value());

    const auto again = life.admit_request({});
    ASSERT_EQ(life.complete_open(4, again, true), Outcome::Activated);
    EXPECT_EQ(life.begin_close_active(), 4u);
    EXPECT_FALSE(life.active_id().has_value());
    EXPECT_TRUE(life.is_output(4));
    // begin_close_active has already emptied the active slot, so the final report returns false
    // and merely clears window 4 from the list.
    EXPECT_FALSE(life.closed(4));
    EXPECT_TRUE(life.closing().empty());
}

// Walks one window through refused arming, a first confirmation, re-arming and hiding. The order
// matters, since each step relies on the feedback state left by the one before.
TEST(OutputWindowLifecycle, RenderFeedbackArmsOncePerWindowAndOnlyItsGenerationConfirms) {
    OutputWindowLifecycle life;
    EXPECT_FALSE(life.arm_render_feedback(1, kNow).has_value());
    const auto key = life.admit_request({});
    ASSERT_EQ(life.complete_open(1, key, true), Outcome::Activated);
    EXPECT_FALSE(life.arm_render_feedback(2, kNow).has_value());
    const auto generation = life.arm_render_feedback(1, kNow);
    ASSERT_TRUE(generation.has_value());
    // A fresh active window starts with generation 0, so an armed one must differ from it.
    EXPECT_NE(*generation, 0u);
    EXPECT_FALSE(life.arm_render_feedback(1, kNow).has_value());  // already armed
    // A wrong generation must not use up the confirmation, which the next line still expects to
    // get.
    EXPECT_FALSE(life.confirm_presented(*generation - 1));
    EXPECT_TRUE(life.confirm_presented(*generation));
    EXPECT_FALSE(life.confirm_presented(*generation));  // only the first counts

    // Re-arming replaces the generation: late events of the old one are ignored.
    life.retire_render_feedback();
    // Arming works again because the previous confirmation was retired first; having been
    // confirmed is not enough.
    const auto rearmed = life.arm_render_feedback(1, kNow);
    ASSERT_TRUE(rearmed.has_value());
    EXPECT_GT(*rearmed, *generation);
    EXPECT_FALSE(life.confirm_presented(*generation));
    life.retire_render_feedback();
    // Feedback was retired just above, so the refusal that follows comes from the hidden state and
    // not from being armed already.
    life.active()->placement.set_display_state(OutputWindowDisplayState::Hidden);
    EXPECT_FALSE(life.arm_render_feedback(1, kNow).has_value());
}

TEST(OutputWindowLifecycle, AnExactOutputConfirmsOnlyOnceCovered) {
    OutputWindowLifecycle life;
    const auto key = life.admit_request({std::nullopt, "HDMI-1", OutputPresentPolicy::Default});
    ASSERT_TRUE(life.require_exact_open(*key.request, "HDMI-1",
                                        {OutputMonitorSelector::Kind::Name, "HDMI-1"}));
    ASSERT_EQ(life.complete_open(1, key, true), Outcome::Activated);
    const auto generation = life.arm_render_feedback(1, kNow);
    ASSERT_TRUE(generation.has_value());
    // The frame arrives before the monitor is covered and is refused without clearing the wait, so
    // the same generation can succeed below.
    EXPECT_FALSE(life.confirm_presented(*generation));
    // The test sets the flag by hand through the mutable accessor; a successful require_exact_open
    // leaves it false.
    life.active()->exact->covered = true;
    EXPECT_TRUE(life.confirm_presented(*generation));
}

// The table fixes the selected policy to Smooth and varies the rest. With no saved selection, or
// with the unknown "DP-4", the target is the first option, HDMI-1, even though eDP-1 is labelled
// primary; only the unknown name counts as a fallback.
TEST(OutputStatus, Lines) {
    const std::vector<OutputMonitorOption> options = {
        {"HDMI-1|1920x1080|1920,0", "HDMI-1 (1920x1080 @ 1920,0)"},
        {"eDP-1|1920x1080|0,0", "eDP-1 primary (1920x1080 @ 0,0)"}};
    const std::vector<OutputMonitorOption> none;
    using P = OutputPresentPolicy;
    struct Case {
        bool enabled;
        std::span<const OutputMonitorOption> options;
        std::optional<std::string_view> saved;
        std::optional<std::string_view> active;
        std::optional<P> applied;
        std::string line;
    } cases[] = {
        {false, none, std::nullopt, std::nullopt, std::nullopt,
         "Output preview unavailable — no output display detected"},
        {true, none, "HDMI-1", std::nullopt, std::nullopt,
         "Output preview enabled — no output display detected, showing on default position"},
        {true, options, "DP-4", std::nullopt, std::nullopt,
         "Output preview enabled on HDMI-1 (1920x1080 @ 1920,0) — selected display unavailable"},
        {true, options, "eDP-1", "eDP-1", std::nullopt,
         "Output preview enabled on eDP-1 primary (1920x1080 @ 0,0)"},
        {true, options, "eDP-1", "HDMI-1|1920x1080|1920,0", std::nullopt,
         "Output preview active on HDMI-1 (1920x1080 @ 1920,0) — selected eDP-1 primary (1920x1080 "
         "@ 0,0) applies on "
         "reopen"},
        {true, options, "DP-4", "eDP-1|1920x1080|0,0", std::nullopt,
         "Output preview active on eDP-1 primary (1920x1080 @ 0,0) — selected display unavailable; "
         "reopen to apply"},
        {true, options, std::nullopt, std::nullopt, P::LowLatency,
         "Output preview enabled on HDMI-1 (1920x1080 @ 1920,0) — present Low latency now — Smooth "
         "applies on reopen"},
        {true, options, std::nullopt, std::nullopt, P::Smooth,
         "Output preview enabled on HDMI-1 (1920x1080 @ 1920,0)"},
        {false, options, "DP-4", std::nullopt, P::LowLatency,
         "Output preview disabled — selected display unavailable; available on HDMI-1 (1920x1080 @ "
         "1920,0)"},
        {false, options, std::nullopt, std::nullopt, std::nullopt,
         "Output preview disabled — available on HDMI-1 (1920x1080 @ 1920,0)"},
    };
    for (const auto& c : cases) {
        // As Smooth is selected throughout, an applied LowLatency adds the reopen suffix and an
        // applied Smooth does not. The disabled row with LowLatency shows that the suffix belongs
        // to enabled output.
        EXPECT_EQ(sync_standalone_output_status(c.enabled, c.options, c.saved, c.active, c.applied,
                                                P::Smooth),
                  c.line);
    }

    // The two targets differ in the fallback flag alone, so differences between their lines come
    // from that flag.
    const StandaloneOutputTarget t{"HDMI-1|1920x1080|0,0", "HDMI-1", false};
    const StandaloneOutputTarget f{"HDMI-1|1920x1080|0,0", "HDMI-1", true};
    EXPECT_EQ(standalone_output_closed_status(std::nullopt),
              "Output window closed — no output display detected");
    EXPECT_EQ(standalone_output_closed_status(f),
              "Output window closed — selected display unavailable; available on HDMI-1");
    EXPECT_EQ(standalone_output_closed_status(t), "Output window closed — available on HDMI-1");
    EXPECT_EQ(output_window_target_status_for_target(std::nullopt, "open"),
              "Standalone output window unavailable — no output display detected");
    EXPECT_EQ(output_window_target_status_for_target(t, "open"),
              "Standalone output window open on HDMI-1 — showing composited output");
    EXPECT_EQ(output_window_target_status_for_target(f, "open"),
              "Standalone output window open on HDMI-1 — selected display unavailable; showing "
              "fallback composited output");
    // "reopening" takes the general wording, where the verb is copied into the line.
    EXPECT_EQ(output_window_target_status_for_target(f, "reopening"),
              "Standalone output window reopening — selected display unavailable; fallback display "
              "available on HDMI-1");
    EXPECT_EQ(output_window_target_status_for_target(t, "reopening"),
              "Standalone output window reopening — requested display HDMI-1");
}

}  // namespace
}  // namespace vantrel::ui::output
