/*
 * Checks what the lifecycle texts, top bar, update notices and banners show for given state, and
 * which messages their buttons send. Some tests run a table of cases through a text function;
 * others put state into a shell, build the view and search the resulting Element by text or button
 * label. sent_as gives the message behind a found button. Several tests change one shell step by
 * step, so the order of their steps matters.
 */
#include "ui/views/notices.h"

#include "ui/views/lifecycle_views.h"
#include "ui/views/root_view.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
using kit::BadgeTone;
using view_model::RuntimeLifecycleDisplayFacts;
namespace out = core::update::outcome;

// Fills the struct by position, so the parameter order has to match the member order; these are
// bools, so a swap would still compile. The last two default to false, which lets the wake reason
// table leave MIDI and audio out.
RuntimeLifecycleDisplayFacts facts(bool loading, bool queued, bool moving, bool still,
                                   bool midi = false, bool audio = false) {
    return {loading, queued, moving, still, midi, audio};
}

// Combinations have codes of their own instead of the first match winning: queue alone is 1, queue
// with a still is 9, queue with moving playback and a still is 8. MIDI and audio stay false here;
// their effect is covered by the text test below.
TEST(LifecyclePanel, WakeReasonPrecedence) {
    struct Case {
        RuntimeLifecycleDisplayFacts f;
        uint8_t reason;
    };
    // One row for each code from 0 to 9.
    const Case cases[] = {
        {facts(false, false, false, false), 0}, {facts(false, true, false, false), 1},
        {facts(true, false, false, true), 2},   {facts(false, false, true, true), 3},
        {facts(false, false, false, true), 4},  {facts(true, false, true, false), 5},
        {facts(true, true, false, true), 6},    {facts(true, true, true, false), 7},
        {facts(false, true, true, true), 8},    {facts(false, true, false, true), 9},
    };
    // The cast matters for the failure text: a uint8_t streams as a character, so code 7 would
    // come out unreadable.
    for (const auto& c : cases) EXPECT_EQ(wake_reason(c.f), c.reason) << int(c.reason);
}

// The mode and subscription labels set the tones of their own rows: frames stays Neutral even with
// loading, video and queue active, while polling and tick are Violet. The wake row and the hint
// follow the facts instead.
TEST(LifecyclePanel, TextsAndTones) {
    struct Case {
        RuntimeLifecycleDisplayFacts f;
        std::string mode, subs;
        LifecycleRow render, subscriptions, wake;
        std::string sentence, hint;
        BadgeTone hint_tone;
    };
    // MIDI changes role with what else is active: alone it is the reason given in the sentence,
    // next to audio it becomes a trailing sentence. With a still, audio and MIDI the value names
    // all three, but the detail stops at "Still + audio", so the two can't be built from one
    // string.
    const Case cases[] = {
        {facts(true, true, true, false),
         "frames",
         "frames+tick",
         {"Render", "Frames", "frames", BadgeTone::Neutral},
         {"Subscriptions", "Subs frames+tick", "frames+tick", BadgeTone::Violet},
         {"Wake Reason", "Why loading+video+queued", "Load + video + queue active",
          BadgeTone::Violet},
         "frames mode keeps frames+tick active while loading, video playback, and queue work "
         "overlap.",
         "Moving playback + queue + loading active",
         BadgeTone::Danger},
        {facts(false, false, false, false, true),
         "mixed/polling",
         "midi",
         {"Render", "Mixed/Polling", "mixed/polling", BadgeTone::Violet},
         {"Subscriptions", "Subs midi", "midi", BadgeTone::Muted},
         {"Wake Reason", "Why midi", "MIDI polling", BadgeTone::Neutral},
         "mixed/polling mode keeps midi active for MIDI polling.",
         "MIDI polling active",
         BadgeTone::Neutral},
        {facts(false, false, false, false),
         "event",
         "none",
         {"Render", "Event", "event", BadgeTone::Muted},
         {"Subscriptions", "Subs none", "none", BadgeTone::Muted},
         {"Wake Reason", "Why idle", "Idle shell", BadgeTone::Muted},
         "event mode with none only.",
         "No extra attention",
         BadgeTone::Muted},
        {facts(false, false, false, true, true, true),
         "polling",
         "tick",
         {"Render", "Polling", "polling", BadgeTone::Violet},
         {"Subscriptions", "Subs tick", "tick", BadgeTone::Violet},
         {"Wake Reason", "Why still+audio+midi", "Still + audio", BadgeTone::Neutral},
         "polling mode stays on tick; stills do not need playback ticks. Audio input analysis is "
         "also active. MIDI "
         "polling is also active.",
         "Audio input analysis active with runtime work",
         BadgeTone::Neutral},
        {facts(false, false, false, false, true, true),
         "frames",
         "frames",
         {"Render", "Frames", "frames", BadgeTone::Neutral},
         {"Subscriptions", "Subs frames", "frames", BadgeTone::Neutral},
         {"Wake Reason", "Why audio+midi", "Audio input", BadgeTone::Neutral},
         "frames mode keeps frames active while audio input analysis is enabled. MIDI polling is "
         "also active.",
         "Audio input analysis active",
         BadgeTone::Neutral},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        const auto text = lifecycle_panel_text(c.f, c.mode, c.subs);
        EXPECT_EQ(text.rows[0], c.render);
        EXPECT_EQ(text.rows[1], c.subscriptions);
        EXPECT_EQ(text.rows[2], c.wake);
        EXPECT_EQ(text.sentence, c.sentence);
        EXPECT_EQ(text.hint, c.hint);
        EXPECT_EQ(text.hint_tone, c.hint_tone);
    }
}

// Builds the bar in three stages on one shell: nothing to show, assignment mode alone, then a
// controller, a learn message and the details as well. Button lists are compared in order, so they
// also pin where the buttons stand.
TEST(TopBar, EmptyUnlessSomethingToShow) {
    auto shell = make_shell();
    auto& top = shell->prototype.top_bar;
    // Labels and facts are filled in while the details stay hidden, so the empty result doesn't
    // come from a lack of data.
    top.runtime_mode_label = "frames";
    top.runtime_subscription_label = "frames";
    top.runtime_lifecycle = facts(false, false, false, false);
    EXPECT_TRUE(runtime_notices_view(*shell).is_empty()) << "details hidden";

    shell->chrome.midi_assignment_mode = true;
    Element bar = runtime_notices_view(*shell);
    EXPECT_EQ(bar.id(), "top-bar");
    EXPECT_EQ(button_labels(bar), std::vector<std::string>{"Cancel"});
    EXPECT_TRUE(sent_as<values::message::CancelMidiAssignmentMode>(find_button(bar, "Cancel")));

    // The final list holds Cancel twice, for the assignment bar and the learn row. The message
    // behind Cancel was checked above, while there was a single one to find.
    top.midi_controller = core::app::ControllerModel::LaunchpadMk2;
    top.midi_learn_message = "Move a control for Blur";
    shell->chrome.midi_learn_hint = "Any CC works";
    shell->chrome.lifecycle_details_shown = true;
    bar = runtime_notices_view(*shell);
    EXPECT_EQ(button_labels(bar),
              (std::vector<std::string>{"Load Launchpad MK2 layout", "Cancel", "Cancel"}));
    const auto load =
        sent_as<values::message::Dispatch>(find_button(bar, "Load Launchpad MK2 layout"));
    // Stops the test if the button sends another kind of message, since the next line reads
    // through the result.
    ASSERT_TRUE(load);
    EXPECT_EQ(std::get<core::app::action::LoadControllerLayout>(load->action).model,
              core::app::ControllerModel::LaunchpadMk2);
    for (const char* t :
         {"Move a control for Blur", "Any CC works", "Why idle", "frames mode with frames only."})
        EXPECT_TRUE(has_text(bar, t)) << t;
}

// Each outcome is shown, checked and dismissed. After the table come an outcome that announces
// nothing and a dismissal that belongs to a different outcome.
TEST(UpdateNotice, OutcomesTitlesAndButtons) {
    struct Case {
        core::update::UpdateCheckOutcome outcome;
        const char* message;
        std::vector<std::string> buttons;
    };
    // A message of blanks gives way to a sentence built from the version, while the rollback's
    // message is trimmed and put after the built one. An ftp address or one with a space in it
    // costs its button. The retraction has no address of its own here and still offers Download.
    const Case cases[] = {
        {out::UpdateAvailable{.download_url = "https://example.org/dl",
                              .release_notes_url = "https://example.org/notes",
                              .message = "  ",
                              .current_version = "1.0.0",
                              .available_version = "1.1.0"},
         "Vantrel 1.1.0 is available.",
         {"Release notes", "Dismiss", "Download"}},
        {out::UpdateAvailable{.download_url = "ftp://example.org/dl",
                              .release_notes_url = "https://ex ample.org",
                              .current_version = "1.0.0",
                              .available_version = "1.1.0"},
         "Vantrel 1.1.0 is available.",
         {"Dismiss"}},
        {out::RollbackRecommended{.download_url = "https://example.org/dl",
                                  .current_version = "1.1.0",
                                  .recommended_version = "1.0.2",
                                  .message = " Fixes audio dropouts. "},
         "Install Vantrel 1.0.2 in place of 1.1.0. Fixes audio dropouts.",
         {"Dismiss", "Download"}},
        {out::Retracted{.current_version = "1.1.0", .message = ""},
         "Vantrel 1.1.0 has been retracted.",
         {"Dismiss", "Download"}},
    };
    auto shell = make_shell();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Assigning the whole struct also clears the dismissal left by the previous round.
        shell->chrome.update_check = {.latest = c.outcome};
        const Element banner = update_notice_banner(*shell);
        EXPECT_TRUE(has_text(banner, c.message));
        EXPECT_EQ(button_labels(banner), c.buttons);
        const auto dismiss = sent_as<values::message::UpdateCheck>(find_button(banner, "Dismiss"));
        ASSERT_TRUE(dismiss);
        EXPECT_EQ(dismiss->control, uint8_t(values::UpdateCheckControl::Dismiss));
        // The message carries the outcome itself and not just a flag, because a dismissal holds
        // for that one outcome.
        EXPECT_EQ(dismiss->outcome, c.outcome);
        shell->chrome.update_check.dismissed = c.outcome;
        EXPECT_TRUE(update_notice_banner(*shell).is_empty()) << "dismissed";
    }
    shell->chrome.update_check = {.latest = out::UpToDate{"1.0.0"}};
    EXPECT_TRUE(update_notice_banner(*shell).is_empty());
    // Both are retractions, but of 1.1.0 and 1.0.0. The comparison covers the contents as well as
    // the kind, so the earlier dismissal doesn't hide this notice.
    shell->chrome.update_check = {.latest = out::Retracted{.current_version = "1.1.0"},
                                  .dismissed = out::Retracted{.current_version = "1.0.0"},
                                  .action_message = "No desktop opener"};
    EXPECT_TRUE(has_text(update_notice_banner(*shell), "No desktop opener"))
        << "another outcome shows again";
}

// The identity goes by content: a separate copy gives the same value, while another available
// version (3 instead of 2) or the other flag gives a different one.
TEST(UpdateNotice, IdentityFollowsTheOutcome) {
    const core::update::UpdateCheckOutcome a =
        out::UpdateAvailable{.current_version = "1", .available_version = "2"};
    const core::update::UpdateCheckOutcome b =
        out::UpdateAvailable{.current_version = "1", .available_version = "3"};
    EXPECT_EQ(update_notice_identity(a, false),
              update_notice_identity(core::update::UpdateCheckOutcome(a), false));
    EXPECT_NE(update_notice_identity(a, false), update_notice_identity(b, false));
    EXPECT_NE(update_notice_identity(a, false), update_notice_identity(a, true));
}

// The expected section and control numbers are written out, so renumbering the values behind these
// messages fails here.
TEST(LifecycleBanners, ButtonsAndTheirMessages) {
    // Collapsed, the banner keeps the report path out of sight and offers no export.
    const Element closed = crash_report_banner("/data/crash/7.json", false, std::nullopt);
    EXPECT_EQ(button_labels(closed), (std::vector<std::string>{"Review details", "Dismiss"}));
    EXPECT_FALSE(has_text(closed, "/data/crash/7.json"));
    const Element open =
        crash_report_banner("/data/crash/7.json", true, std::string("Exported to /tmp/r.zip"));
    EXPECT_EQ(button_labels(open),
              (std::vector<std::string>{"Hide details", "Dismiss", "Export report"}));
    EXPECT_TRUE(has_text(open, "/data/crash/7.json"));
    EXPECT_TRUE(has_text(open, "Exported to /tmp/r.zip"));
    EXPECT_EQ(sent_as<values::message::ToggleSection>(find_button(open, "Hide details"))->section,
              5u);
    EXPECT_EQ(sent_as<values::message::ToggleSection>(find_button(open, "Dismiss"))->section, 4u);
    EXPECT_EQ(sent_as<values::message::Diagnostics>(find_button(open, "Export report"))->control,
              4u);

    EXPECT_EQ(
        sent_as<values::message::ToggleSection>(find_button(session_recovered_banner(), "Dismiss"))
            ->section,
        3u);
    // A session the last exit kept says so, not that the program went down.
    const Element kept = session_recovered_banner(true);
    EXPECT_TRUE(has_text(kept, "Session kept"));
    EXPECT_FALSE(has_text(kept, "Restored from your last autosave after an unexpected exit."));
    EXPECT_TRUE(has_text(session_recovered_banner(false),
                         "Restored from your last autosave after an unexpected exit."));

    using K = values::CleanExitFailure::Kind;
    EXPECT_EQ(button_labels(clean_exit_error_banner({K::ThumbnailCache, "x"})),
              (std::vector<std::string>{"Exit without previews", "Retry exit"}));
    // The other kinds only retry.
    const struct {
        K kind;
        std::vector<std::string> buttons;
    } kinds[] = {{K::Settings, {"Retry exit"}}, {K::RecoveryMarker, {"Retry exit"}}};
    for (const auto& k : kinds)
        EXPECT_EQ(button_labels(clean_exit_error_banner({k.kind, "x"})), k.buttons)
            << static_cast<int>(k.kind);

    EXPECT_EQ(button_labels(upload_consent_prompt("")),
              (std::vector<std::string>{"Not now", "Upload reports"}));
    // Control numbers count per message type: "Not now" and "Privacy policy" both send 2, one as
    // Diagnostics and the other as Legal, so the type given to sent_as matters as much as the
    // number.
    const Element consent = upload_consent_prompt("https://example.org/privacy");
    EXPECT_EQ(button_labels(consent),
              (std::vector<std::string>{"Privacy policy", "Not now", "Upload reports"}));
    EXPECT_EQ(
        sent_as<values::message::Diagnostics>(find_button(consent, "Upload reports"))->control, 1u);
    EXPECT_EQ(sent_as<values::message::Diagnostics>(find_button(consent, "Not now"))->control, 2u);
    EXPECT_EQ(sent_as<values::message::Legal>(find_button(consent, "Privacy policy"))->control, 2u);
}

TEST(TemplateStatusNotice, ShowsTheStatusAndItsCauseOverTheDeckUntilDismissed) {
    view_model::RootPanelMemos memos;
    auto shell = make_shell();
    // Carries the preset state from shell->ui over to the prototype before building, so that
    // changes made by the test are seen. The stack is wrapped in a Column because the searches
    // take a single Element.
    auto banners = [&] {
        shell->prototype.refresh_preset_controls(shell->ui);
        Column column{.children = banner_stack(*shell)};
        return Element(std::move(column));
    };
    (void)banners();
    EXPECT_TRUE(banner_stack(*shell).empty()) << "no status yet, no notice";
    const std::string failed = "Save failed: failed to atomically write preset to /gone/show.json";
    shell->ui.preset.report_failure(failed, "No such file or directory (os error 2)");
    Element shown = banners();
    EXPECT_TRUE(has_text(shown, failed));
    EXPECT_TRUE(has_text(shown, "Caused by: No such file or directory (os error 2)"));
    EXPECT_TRUE(has_text(shown, "Template problem"));
    const auto dismiss = sent_as<values::message::ToggleSection>(find_button(shown, "Dismiss"));
    ASSERT_TRUE(dismiss);
    EXPECT_EQ(dismiss->section, uint32_t(values::ShellSection::TemplateStatus));
    // Also on the window itself, not only in a dialog.
    EXPECT_TRUE(has_text(control_window_view(*shell, memos), failed));

    // Sets the flag directly; the message that asks for it was checked above.
    shell->ui.preset.status_dismissed = true;
    EXPECT_FALSE(has_text(banners(), failed));
    // The next status comes back, plain: a save is seen to have happened.
    shell->ui.preset.saved("/shows/show.json", true);
    // The test doesn't reset the dismissed flag, so saved has to lift the dismissal for this to
    // show.
    shown = banners();
    EXPECT_TRUE(has_text(shown, "Saved preset to /shows/show.json"));
    EXPECT_TRUE(has_text(shown, "Template"));
    EXPECT_FALSE(has_text(shown, "Template problem"));
    // Searches by prefix, so a leftover cause is caught whatever its wording.
    for (const auto& t : element::texts(shown)) EXPECT_FALSE(t.starts_with("Caused by")) << t;
}

}  // namespace
}  // namespace vantrel::ui::views
