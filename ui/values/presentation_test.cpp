/*
 * Pins the behaviour of the control window's value types: MIDI status, program output, discovery,
 * clean exit, status values, the versioned holder and the menu state. Many cases start from a
 * default value, drive it through a chain of transitions and check the fields between steps, so
 * the order of calls within a test matters. Where a setter or token method reports acceptance or
 * change, its result is checked together with the state it leaves. The log test supplies its own
 * times, so an hour of discovery passes runs without waiting.
 */
#include "ui/values/presentation.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/perf/log_capture_for_test.h"
#include "ui/values/menu_state.h"
#include "ui/values/status.h"
#include "ui/view_model/versioned.h"

namespace vantrel::ui::values {
namespace {

using core::app::ControllerModel;

// The mapped count is part of the visible label, so going from 3 to 4 on the same device counts as
// a change, while repeating the call with 3 does not.
TEST(MidiStatus, SettersReportOnlyVisibleChanges) {
    MidiStatus s;
    EXPECT_TRUE(s.connected_to("Launchpad X", ControllerModel::LaunchpadX, 3));
    EXPECT_EQ(s.status_label, "Launchpad X \u2022 3 mapped");
    EXPECT_TRUE(s.is_connected());
    EXPECT_FALSE(s.connected_to("Launchpad X", ControllerModel::LaunchpadX, 3));
    EXPECT_TRUE(s.connected_to("Launchpad X", ControllerModel::LaunchpadX, 4));

    // Gives the status an activity line first, so the disconnect below has something to clear
    // besides the controller model.
    s.heard({MidiMessage::Kind::ControlChange, 1, 7, 64});
    EXPECT_EQ(s.activity_label, "CC ch1 #7 = 64");
    EXPECT_TRUE(s.disconnected(4));
    EXPECT_EQ(s.status_label, "MIDI disconnected \u2022 4 mapped");
    EXPECT_FALSE(s.activity_label.has_value());
    EXPECT_FALSE(s.controller_model.has_value());
    EXPECT_FALSE(s.disconnected(4));
    // Waiting with this text and count yields exactly the state that the disconnect left, hence no
    // change. With 5 targets only the count in the label differs, and that is enough.
    EXPECT_FALSE(s.awaiting_connection("MIDI disconnected", 4));
    EXPECT_TRUE(s.awaiting_connection("MIDI disconnected", 5));
}

// The device is deliberately named like the disconnected text. With 0 targets both calls produce
// "MIDI disconnected • 0 mapped", so only the connection state differs, and a setter that compared
// labels alone would wrongly report no change.
TEST(MidiStatus, DisconnectAfterConnectChangesEvenWithTheSameText) {
    MidiStatus s;
    ASSERT_TRUE(s.connected_to("MIDI disconnected", std::nullopt, 0));
    EXPECT_TRUE(s.disconnected(0));
    EXPECT_FALSE(s.publish_label("MIDI disconnected \u2022 0 mapped"));
    EXPECT_TRUE(s.publish_label("other"));
}

TEST(MidiStatus, HeardMessagesAndLayouts) {
    // Each kind has its own wording: notes show number and velocity, a pitch bend shows only its
    // signed value. Channels are printed as stored, so 16 stays 16.
    const struct {
        MidiMessage m;
        const char* text;
    } cases[] = {
        {{MidiMessage::Kind::NoteOn, 2, 60, 100}, "Note On ch2 note 60 vel 100"},
        {{MidiMessage::Kind::NoteOff, 16, 0, 0}, "Note Off ch16 note 0 vel 0"},
        {{MidiMessage::Kind::PitchBend, 1, 0, -8192}, "Pitch Bend ch1 value -8192"},
    };
    // One status hears all the messages, so each row also shows that a new message replaces the
    // previous activity line, as does the loaded layout at the end.
    MidiStatus s;
    for (const auto& c : cases) {
        s.heard(c.m);
        EXPECT_EQ(s.activity_label, c.text);
    }
    s.layout_loaded("APC mini mk2");
    EXPECT_EQ(s.activity_label, "APC mini mk2 layout loaded");
}

TEST(OutputLive, DisablingRetainsTheActiveMonitorOnly) {
    OutputLive live;
    // Sets every field that the loss has to clear. Without the confirmation, the generation and
    // the present policy, the checks below would pass on default values.
    live.attach_active_target("HDMI-1|1920x1080|0,0", 1);
    live.mark_render_confirmed();
    live.confirmed_override_generation = 7;
    live.disable_retaining_lost_monitor("Output display lost");
    EXPECT_FALSE(live.enabled);
    EXPECT_FALSE(live.render_confirmed());
    EXPECT_FALSE(live.confirmed_override_generation);
    EXPECT_FALSE(live.active_monitor);
    EXPECT_EQ(live.lost_monitor(), "HDMI-1|1920x1080|0,0");
    EXPECT_FALSE(live.applied_present_policy);
    EXPECT_EQ(live.status, "Output display lost");

    // A second loss with nothing active keeps the monitor to reopen.
    live.disable_retaining_lost_monitor("Output off");
    EXPECT_EQ(live.lost_monitor(), "HDMI-1|1920x1080|0,0");

    // With neither an active nor a lost monitor there is nothing to remember, so disabling must
    // not invent an id to reopen.
    OutputLive never_on;
    never_on.disable_retaining_lost_monitor("Output off");
    EXPECT_FALSE(never_on.lost_monitor());

    // Reopening ends the loss: the remembered id goes and the output counts as enabled again,
    // without a separate attach call.
    live.reopened("HDMI-1|1920x1080|0,0");
    EXPECT_FALSE(live.lost_monitor());
    EXPECT_TRUE(live.enabled);
}

TEST(OutputDiscovery, RecordMonitorsReplacesTheList) {
    OutputDiscovery d;
    d.record_monitors({{"a", "A"}, {"b", "B"}});
    EXPECT_TRUE(d.any_found);
    // An empty result is a valid answer. It replaces the two earlier monitors instead of being
    // appended, and the found flag follows the latest list only.
    d.record_monitors({});
    EXPECT_FALSE(d.any_found);
    EXPECT_TRUE(d.monitors.empty());
}

// The second failure arrives without a new begin(), and the log text names the marker, not the
// thumbnail cache, so the latest failure wins. Blocking needs both the FAILED phase and a stored
// failure.
TEST(CleanExitState, FailBlocksAndReplacesTheEarlierFailure) {
    CleanExitState s;
    s.begin();
    EXPECT_TRUE(s.wait_for_saves());
    s.fail({CleanExitFailure::Kind::ThumbnailCache, "disk full"});
    s.fail({CleanExitFailure::Kind::RecoveryMarker, "read-only"});
    EXPECT_FALSE(s.in_progress);
    EXPECT_EQ(s.phase, CleanExitState::FAILED);
    EXPECT_TRUE(s.is_blocked());
    EXPECT_EQ(s.failure->log_text(),
              "Exit blocked while removing crash-recovery marker: read-only");
}

TEST(LiveSourceDiscovery, OnePendingRequestAndStaleCompletionsDropped) {
    LiveSourceDiscovery d;
    const auto first = d.begin_refresh();
    ASSERT_TRUE(first);
    EXPECT_EQ(d.status.kind, LiveSourceDiscoveryStatus::Kind::FirstRunning);
    EXPECT_FALSE(d.begin_refresh());  // pending: nothing changes
    // A refused refresh must not use up a token, or the running worker's answer would no longer
    // belong to the last one issued.
    EXPECT_EQ(d.request.last_token, *first);
    // The wrong token is refused without ending the request, which is why the right token is still
    // accepted on the next line.
    EXPECT_FALSE(d.apply_completion(*first + 1, {}));
    EXPECT_TRUE(d.apply_completion(*first, {"NDI runtime missing", "no cameras"}));
    EXPECT_EQ(d.status.kind, LiveSourceDiscoveryStatus::Kind::Degraded);
    EXPECT_EQ(d.status.notice, "NDI runtime missing; no cameras");

    const auto second = d.begin_refresh();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // A later refresh keeps showing the previous result while it runs. FirstRunning appears only
    // for the first pass, so the status does not flicker at every refresh.
    EXPECT_EQ(d.status.kind, LiveSourceDiscoveryStatus::Kind::Degraded);  // until the answer
    EXPECT_TRUE(d.apply_completion(*second, {}));
    EXPECT_EQ(d.status.kind, LiveSourceDiscoveryStatus::Kind::Finished);
}

// A backend that is missing fails every pass (every 2 s, all show long): its
// warning is said when it starts or changes, then once per interval.
TEST(LiveSourceDiscovery, AFailureThatRepeatsIsLoggedOnceThenSlowly) {
    base::perf::testing::LogCapture capture(base::log::Level::Warn);
    base::perf::testing::ScopedLogCapture scoped(capture);
    LiveSourceDiscovery d;
    const auto t0 = base::Instant::now();
    // Runs one full pass, admission and completion, at a chosen offset from t0. The completion is
    // required because a request left pending would make the next begin_refresh() return nothing.
    // A failed ASSERT here leaves only the lambda, not the test.
    const auto pass = [&](std::vector<std::string> notices, base::Duration at) {
        const auto token = d.begin_refresh();
        ASSERT_TRUE(token);
        ASSERT_TRUE(d.apply_completion(*token, notices, t0 + at));
    };
    const auto said = [&] { return capture.messages("vantrel_ui::ui::iced_shell_types"); };
    // An hour of passes without the NDI runtime.
    for (uint64_t s = 0; s < 3600; s += 2)
        pass({"NDI: runtime missing"}, base::Duration::from_secs(s));
    const auto hour = said();
    // The loop makes 1800 passes, at 0 to 3598 s. One message followed by 299 held back means one
    // every 300 passes, or 600 s: at 0, 600, 1200, 1800, 2400 and 3000 s, six in all.
    ASSERT_EQ(hour.size(), 6u);
    EXPECT_EQ(hour[0], "Live-source discovery degraded: NDI: runtime missing");
    EXPECT_EQ(hour[1],
              "Live-source discovery degraded: NDI: runtime missing (held back 299 times since "
              "it was last logged)");
    EXPECT_EQ(d.status.notice, "NDI: runtime missing") << "the status shows it on every pass";
    // A new notice is said at once, and so is the old one after a clean pass.
    capture.clear();
    // The changed text is logged although the last message, at 3000 s, is only 601 s old by count
    // of passes; the clean pass then ends the failure, so the old text counts as new at 3605 s.
    // Neither line carries a held-back count.
    pass({"NDI: runtime missing", "Camera: busy"}, base::Duration::from_secs(3601));
    pass({}, base::Duration::from_secs(3603));
    pass({"NDI: runtime missing"}, base::Duration::from_secs(3605));
    EXPECT_EQ(said(), (std::vector<std::string>{
                          "Live-source discovery degraded: NDI: runtime missing; Camera: busy",
                          "Live-source discovery degraded: NDI: runtime missing"}));
}

TEST(DiscoveryRequest, TokensSkipZeroWhenTheyWrap) {
    DiscoveryRequest r;
    // One more than the maximum wraps to 0, which is skipped, so the next token is 1.
    r.last_token = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(r.admit(), 1u);
}

TEST(StatusValues, OscClockAfterEvents) {
    using S = OscClockStatus;
    using E = OscClockEvent;
    // Start is the event that gets a stopped clock going again. Tick and Continue leave Stopped as
    // it is, though Continue does move Off to Running.
    const struct {
        S from;
        E event;
        S to;
    } cases[] = {
        {S::Listening, E::Tick, S::Running}, {S::Stopped, E::Tick, S::Stopped},
        {S::Stopped, E::Start, S::Running},  {S::Running, E::Stop, S::Stopped},
        {S::Off, E::Continue, S::Running},   {S::Stopped, E::Continue, S::Stopped},
    };
    for (const auto& c : cases) EXPECT_EQ(after_clock_event(c.from, c.event), c.to);
}

TEST(StatusValues, FrameHealthFromWindowAndBitPatternEquality) {
    const base::Duration window[] = {base::Duration::from_millis(2), base::Duration::from_millis(4),
                                     base::Duration::from_millis(9)};
    // The average is (2 + 4 + 9) / 3 = 5 ms and the maximum 9 ms. An empty window has no average,
    // so the field stays unset rather than becoming zero.
    const auto h = FrameHealth::from_update_window(window, 16.6f);
    EXPECT_FLOAT_EQ(*h.update_avg_ms, 5.0f);
    EXPECT_FLOAT_EQ(*h.update_max_ms, 9.0f);
    EXPECT_FALSE(FrameHealth::from_update_window({}, 16.6f).update_avg_ms);

    // Ordinary float comparison would give the opposite result in both checks: NaN differs from
    // itself, and 0.0 equals -0.0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ((FrameHealth{nan, 1.0f, 16.6f}), (FrameHealth{nan, 1.0f, 16.6f}));
    EXPECT_NE((FrameHealth{0.0f, 1.0f, 16.6f}), (FrameHealth{-0.0f, 1.0f, 16.6f}));
}

TEST(StatusValues, DebugTextsAreTheNames) {
    EXPECT_EQ(debug_name(OutputBadge::Unavailable), "Unavailable");
    EXPECT_EQ(debug_name(AudioInputStatus::Listening), "Listening");
    EXPECT_EQ(debug_name(OutputAction::Reopen), "Reopen");
    EXPECT_EQ(debug_name(CompositionCanvasInputStatus::ClampsToMax), "ClampsToMax");
    EXPECT_EQ(debug_name(OutputWindowMonitorMeasurePhase::FullscreenRequested),
              "FullscreenRequested");
    EXPECT_EQ((LiveConnectError{LiveConnectError::Kind::NoSender, {}}).debug(), "NoSender");
    // The embedded quotes show that the error text is escaped as well as quoted. The alternate
    // form adds a four-space indent and a trailing comma.
    const LiveConnectError failed{LiveConnectError::Kind::Failed, "no \"pipe\""};
    EXPECT_EQ(failed.debug(), "Failed(\"no \\\"pipe\\\"\")");
    EXPECT_EQ(failed.debug(true), "Failed(\n    \"no \\\"pipe\\\"\",\n)");
}

TEST(Versioned, PublishesOnlyDifferentValues) {
    view_model::Versioned<std::vector<int>> v({1, 2});
    // Held across the later set() calls: it shows that an equal value keeps the same snapshot, and
    // that a different one swaps in a new snapshot without altering this one.
    const auto first = v.get();
    EXPECT_EQ(v.version(), 0u);
    EXPECT_FALSE(v.set({1, 2}));
    EXPECT_EQ(v.get(), first);
    EXPECT_EQ(v.version(), 0u);
    EXPECT_TRUE(v.set({1, 2, 3}));
    EXPECT_NE(v.get(), first);
    EXPECT_EQ(v.version(), 1u);
    EXPECT_EQ(first->size(), 2u);  // a reader's old snapshot stays intact
}

// The menu state's transitions.
namespace mi = menu_interaction;
using K = IcedMenuDialog::Kind;

// One state runs through the whole sequence, so each step relies on the one before. A submenu is
// accepted only while its owning menu is open, and toggling the open menu returns the state to its
// default.
TEST(IcedMenuState, MenusSubmenusAndDialogs) {
    IcedMenuState s;
    s.apply(mi::OpenMenu{IcedMenu::Output});
    s.apply(mi::SetSubmenu{IcedSubmenu::QuickStart});  // owned by Help
    EXPECT_FALSE(s.open_submenu);
    s.apply(mi::SetSubmenu{IcedSubmenu::OutputDisplays});
    EXPECT_EQ(s.open_submenu, IcedSubmenu::OutputDisplays);
    s.apply(mi::OpenMenu{IcedMenu::Output});  // same menu keeps its submenu
    EXPECT_EQ(s.open_submenu, IcedSubmenu::OutputDisplays);
    s.apply(mi::ToggleMenu{IcedMenu::Help});  // another menu: no submenu
    EXPECT_EQ(s.open_menu, IcedMenu::Help);
    EXPECT_FALSE(s.open_submenu);
    s.apply(mi::SetSubmenu{IcedSubmenu::QuickStart});
    EXPECT_EQ(s.open_submenu, IcedSubmenu::QuickStart);
    s.apply(mi::ToggleMenu{IcedMenu::Help});
    EXPECT_EQ(s, IcedMenuState{});

    s.apply(mi::OpenDialog{IcedMenuDialog::preferences_on(PreferencesSection::Media)});
    // Closing menus leaves the dialog open. With no menu open, the submenu request that follows
    // has no owner and is ignored.
    s.apply(mi::CloseMenus{});
    s.apply(mi::SetSubmenu{IcedSubmenu::OutputDisplays});
    EXPECT_TRUE(s.dialog_is(K::Preferences));
    EXPECT_FALSE(s.open_submenu);
    s.apply(mi::OpenDialog{IcedMenuDialog::preferences_on(PreferencesSection::Control)});
    EXPECT_EQ(s.open_dialog->preferences, PreferencesSection::Control);  // tab replaced
    // Opening a menu closes the dialog, so the CloseDialog after it finds none and must leave the
    // File menu open.
    s.apply(mi::OpenMenu{IcedMenu::File});
    EXPECT_FALSE(s.has_dialog());
    s.apply(mi::CloseDialog{});
    EXPECT_EQ(s.open_menu, IcedMenu::File);
}

// The toggle is ignored with no dialog and with a different dialog. Leaving the performance
// monitor, by closing it or by opening a menu, also resets the flag.
TEST(IcedMenuState, FramePhasesOnlyWhileTheMonitorIsOpen) {
    IcedMenuState s;
    s.apply(mi::ToggleFramePhases{});
    EXPECT_FALSE(s.show_frame_phases);
    s.apply(mi::OpenDialog{IcedMenuDialog::of(K::QuickStart)});
    s.apply(mi::ToggleFramePhases{});
    EXPECT_FALSE(s.show_frame_phases);
    s.apply(mi::OpenDialog{IcedMenuDialog::of(K::PerformanceMonitor)});
    s.apply(mi::ToggleFramePhases{});
    EXPECT_TRUE(s.show_frame_phases);
    s.apply(mi::CloseDialog{});
    // Reopens the monitor to show that the flag was really cleared on closing and does not return
    // with the dialog.
    s.apply(mi::OpenDialog{IcedMenuDialog::of(K::PerformanceMonitor)});
    EXPECT_FALSE(s.show_frame_phases);
    s.apply(mi::ToggleFramePhases{});
    s.apply(mi::OpenMenu{IcedMenu::View});
    EXPECT_FALSE(s.show_frame_phases);
}

}  // namespace
}  // namespace vantrel::ui::values
