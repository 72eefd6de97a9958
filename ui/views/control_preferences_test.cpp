// The Control section's texts, chosen from the control-inputs state, the
// Diagnostics and About tabs, and the update-check block.

#include "ui/views/control_preferences.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "base/build_identity.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

namespace ci = core::control_inputs;

// Both callbacks hand back null pointers, so the state is built from the settings alone and the
// tests here open no port and no audio device. With no arguments it holds the default settings, in
// which OSC feedback and audio input are both off.
runtime::ControlInputsState state(ci::OscSettings osc = {}, ci::AudioInputSettings audio = {}) {
    return runtime::ControlInputsState::from_settings(
        osc, audio,
        {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
         [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }});
}

TEST(ControlPreferences, OscStatusLines) {
    using K = runtime::OscPhase::Kind;
    // The braces of a phase hold its kind, then the bound endpoint with the optional network
    // address, then the failure text. A failed phase shows its own text unchanged, so whoever sets
    // it must write a full sentence for the user.
    const struct {
        runtime::OscPhase phase;
        std::string text;
    } cases[] = {
        {{K::Off, {}, {}}, "OSC is off."},
        {{K::Starting, {}, {}}, "Opening the port…"},
        {{K::Failed, {}, "Port 9000 is in use."}, "Port 9000 is in use."},
        {{K::Listening, {"127.0.0.1:9000", std::nullopt}, {}},
         "Listening on port 9000, from this computer only."},
        {{K::Listening, {"0.0.0.0:9000", ci::Ipv4Address{192, 168, 1, 20}}, {}},
         "Send to 192.168.1.20:9000."},
        {{K::Listening, {"0.0.0.0:9000", std::nullopt}, {}},
         "Send to this computer's network address, port 9000."},
    };
    for (const auto& c : cases) EXPECT_EQ(osc_status_copy(c.phase), c.text);
}

// The steps share one state and build on each other: an edit changes only the typed text, and an
// apply call stands for pressing Enter. Moving a step changes what the later expectations see.
TEST(ControlPreferences, PortAndFeedbackNotes) {
    auto s = state();
    EXPECT_EQ(osc_port_note(s), std::nullopt) << "the port in force";
    s.edit_osc_port("9100");
    EXPECT_EQ(osc_port_note(s), "Press Enter to use this port.");
    // An emptied field gets no note while the user is still typing. Only applying it, as the next
    // call does, turns the blank text into the range error.
    s.edit_osc_port("");
    EXPECT_EQ(osc_port_note(s), std::nullopt);
    s.apply_typed_osc_port();
    EXPECT_EQ(osc_port_note(s), "Enter a port from 1 to 65535.");

    EXPECT_EQ(osc_feedback_note(s), std::nullopt);
    s.edit_osc_feedback_host("0.0.0.0");
    EXPECT_EQ(osc_feedback_note(s), std::nullopt) << "an invalid address is no change";
    // The changed port is enough to bring the Enter prompt, even though the host typed before it
    // is still unusable. Applying then rejects the pair and the note explains the host, since that
    // is the part to correct.
    s.edit_osc_feedback_port("9002");
    EXPECT_EQ(osc_feedback_note(s), "Press Enter to send there.");
    s.apply_typed_osc_feedback_target();
    EXPECT_EQ(osc_feedback_note(s), "Enter an IP address, like 192.168.1.20, or leave it blank.");

    EXPECT_EQ(osc_feedback_status_copy(s), std::nullopt) << "feedback off: no line";
    ci::OscSettings fb;
    // Feedback is switched on here while receiving is still off, so the status says what it waits
    // for. Once `enabled` is set as well, and with no host given, the target is the first device
    // that sends OSC.
    fb.feedback = true;
    EXPECT_EQ(osc_feedback_status_copy(state(fb)), "Feedback starts when Receive OSC is on.");
    fb.enabled = true;
    EXPECT_EQ(osc_feedback_status_copy(state(fb)), "Sending to the first device that sends OSC.");
}

TEST(ControlPreferences, AudioLinesGainAndChoices) {
    // Audio input is off by default, and that switch outranks the runtime's status: even `Active`
    // reads as off until `enabled` is set.
    ci::AudioInputSettings audio;
    EXPECT_EQ(audio_status_copy(state({}, audio), values::AudioInputStatus::Active, false),
              "Audio input is off.");
    audio.enabled = true;
    EXPECT_EQ(audio_status_copy(state({}, audio), values::AudioInputStatus::Listening, false),
              "Waiting for audio…");
    EXPECT_EQ(audio_status_copy(state({}, audio), values::AudioInputStatus::Active, false),
              "Receiving audio.");
    // The last argument tells a lost device apart from other errors, so this text needs both the
    // `Error` status and the flag in this call.
    EXPECT_EQ(audio_status_copy(state({}, audio), values::AudioInputStatus::Error, true),
              "The audio device was disconnected.");

    // Gains beyond either end of the slider are held at 0 or 1, and NaN goes to 0, so the slider
    // gets a usable position for each of them. These three results are exact; the in-range ones
    // below go through float arithmetic and need a tolerance.
    EXPECT_EQ(audio_gain_to_slider(0.05f), 0.0f);
    EXPECT_EQ(audio_gain_to_slider(40.0f), 1.0f);
    EXPECT_EQ(audio_gain_to_slider(NAN), 0.0f);
    EXPECT_NEAR(audio_gain_to_slider(4.0f), 0.64f, 0.005f);
    // Going to the slider and back must return the same gain within 0.001. If only one of the two
    // conversions changes its curve, this line fails.
    EXPECT_NEAR(runtime::audio_gain_from_slider(audio_gain_to_slider(1.7889f)), 1.7889f, 1e-3f);
    EXPECT_EQ(audio_gain_label(4.0f), "4.0×");
    // The label does not clamp as the slider does: a gain of 50 is shown as it is, although 40
    // already puts the slider at its end.
    EXPECT_EQ(audio_gain_label(50.0f), "50.0×");

    const ci::AudioInputDevice mic{"alsa:hw:1", "USB Mic"};
    audio.device = mic;
    // A default-built list counts as still being looked up, not as an empty result. That is why
    // the saved device is shown without a "not found" mark, and why the note says the search is
    // running.
    runtime::AudioDeviceList listing;
    auto choices = audio_device_choices(audio, listing);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].label, "System default");
    EXPECT_EQ(choices[1].label, "USB Mic") << "while listing, the saved name alone";
    EXPECT_EQ(audio_device_list_note(listing), "Looking for audio devices…");
    // The lookup has finished and the saved device is not in it. The saved choice stays, marked
    // and placed after the found devices, so the user can still see what is selected: default,
    // "Line In", then "USB Mic (not found)".
    runtime::AudioDeviceList listed{
        runtime::AudioDeviceList::Kind::Listed, {{"alsa:hw:2", "Line In"}}, {}};
    choices = audio_device_choices(audio, listed);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[1].label, "Line In");
    EXPECT_EQ(choices[2].label, "USB Mic (not found)");
    EXPECT_EQ(audio_device_list_note(listed), std::nullopt);
    // Now the saved device is among the found ones, so no extra entry is added: the default plus
    // two devices makes three.
    listed.devices.push_back(mic);
    EXPECT_EQ(audio_device_choices(audio, listed).size(), 3u) << "listed once, not twice";
}

using testing::button_labels;
using testing::has_text;
using testing::sent_as;
using DC = values::DiagnosticsControl;
using UC = values::UpdateCheckControl;
namespace o = core::update::outcome;

// Each row fixes the tab's buttons, its upload text and the message behind each press. The upload
// part needs an endpoint first; consent only matters after that, so the first row shows
// "Unavailable" although consent is given.
TEST(ControlPreferences, DiagnosticsTabFollowsTheSwitchesEndpointAndConsent) {
    const std::string none =
        "This build has no crash-upload endpoint baked in; manual export is "
        "still available.";
    const std::string unanswered =
        "Not answered yet. Enabling sends already-queued and future crash reports after egress "
        "scrubbing.";
    const std::string off =
        "Upload is off. Local records remain available for manual scrubbed export.";
    const std::string on =
        "Upload is enabled. Already-queued and future crash reports may be "
        "sent after egress scrubbing.";
    const struct {
        const char* name;
        // The braces fill `local_reports`, `upload_available` and `upload_consent` in that order;
        // empty braces in the third place mean the question is not answered yet.
        DiagnosticsSectionInputs in;
        // Labels in the order they appear in the tab: the local toggle, the folder button, then
        // the upload toggle when there is one. A toggle is labelled with its present state, not
        // with what a press does.
        std::vector<std::string> buttons;
        // Unanswered and declined both show "Off" and ask for `AcceptUpload`; they differ only in
        // the text beside them. Consent given shows "On" and asks for `DeclineUpload`.
        std::optional<DC> upload_press;  // what the upload toggle asks for; none: a badge
        std::string copy;
    } cases[] = {
        {"no endpoint, consent on", {true, false, true}, {"On", "Open folder"}, {}, none},
        {"no endpoint, unanswered", {false, false, {}}, {"Off", "Open folder"}, {}, none},
        {"unanswered: a first press enables",
         {true, true, {}},
         {"On", "Open folder", "Off"},
         DC::AcceptUpload,
         unanswered},
        {"consent off", {true, true, false}, {"On", "Open folder", "Off"}, DC::AcceptUpload, off},
        {"consent on", {false, true, true}, {"Off", "Open folder", "On"}, DC::DeclineUpload, on},
    };
    for (const auto& c : cases) {
        const element::Element body = diagnostics_section_body(c.in);
        EXPECT_EQ(button_labels(body), c.buttons) << c.name;
        EXPECT_TRUE(has_text(body, c.copy)) << c.name;
        // The badge and the upload toggle exclude each other, so a row without an expected press
        // must show the badge and the other rows must not.
        EXPECT_EQ(has_text(body, "Unavailable"), !c.upload_press) << c.name;
        // The local toggle is looked up by its label. This works because the rows with an upload
        // toggle give the two toggles opposite labels; a new row with both "On" or both "Off"
        // would leave it unclear which one was found.
        const auto local = sent_as<values::message::Diagnostics>(
            element::find_button(body, c.in.local_reports ? "On" : "Off"));
        ASSERT_TRUE(local) << c.name;
        EXPECT_EQ(local->control, uint32_t(DC::ToggleLocal)) << c.name;
        EXPECT_EQ(sent_as<values::message::Diagnostics>(element::find_button(body, "Open folder"))
                      ->control,
                  uint32_t(DC::OpenFolder))
            << c.name;
        if (c.upload_press) {
            // The upload toggle is the last button of the tab.
            std::optional<element::Button> last;
            element::walk(body, [&](const element::Element& e) {
                // Each button found replaces the one before, so after the whole walk `last` holds
                // the final button of the tab.
                if (auto* b = e.as<element::Button>()) last = *b;
                return false;
            });
            const auto upload = sent_as<values::message::Diagnostics>(last);
            ASSERT_TRUE(upload) << c.name;
            EXPECT_EQ(upload->control, uint32_t(*c.upload_press)) << c.name;
        }
    }
}

// The table fixes one sentence for each outcome, and the lines after it fix the precedence: a
// running check comes first, then "no check yet", then a missing endpoint, and only then the
// outcome's own text.
TEST(ControlPreferences, UpdateCheckStatusForEachOutcome) {
    const std::string v(base::app_version());
    o::UpdateAvailable plain;
    plain.current_version = v;
    plain.available_version = "9.0.0";
    // The same update with a message added. The message follows the status sentence after a space,
    // and the row without one must not end in a stray space.
    o::UpdateAvailable noted = plain;
    noted.message = "Faster decoding.";
    const struct {
        bool running;
        std::optional<core::update::UpdateCheckOutcome> last;
        std::string text;
    } cases[] = {
        {true, plain, "Checking for updates…"},
        {false, std::nullopt, "No update check has run this session."},
        {false, o::UpToDate{"1.2.0"}, "Vantrel 1.2.0 is up to date."},
        {false, o::AheadOfPublished{"1.3.0", "1.2.0"},
         "Installed version 1.3.0 is newer than published version 1.2.0."},
        {false, o::NotAffected{"1.2.0"}, "No update advisory applies to version 1.2.0."},
        {false, o::ReleaseWithoutDownload{std::nullopt, "1.2.0", "2.0.0"},
         "Published version 2.0.0 has no compatible download for this build; version 1.2.0 "
         "remains installed."},
        {false, o::ReleaseWithoutDownload{"Use the tarball.", "1.2.0", "2.0.0"},
         "Published version 2.0.0 has no compatible download for this build; version 1.2.0 "
         "remains installed. Use the tarball."},
        {false, plain, "Update available: Vantrel 9.0.0."},
        {false, noted, "Update available: Vantrel 9.0.0. Faster decoding."},
        {false, o::RollbackRecommended{{}, {}, "1.2.0", "1.1.0", "Output stalls."},
         "Rollback recommended: version 1.2.0 → 1.1.0. Output stalls."},
        {false, o::Retracted{"1.2.0", "Bad build."},
         "Version 1.2.0 has been retracted. Bad build."},
        {false, o::KeyRecoveryAnnounced{"1.2.0"},
         "Update signing trust was refreshed. Check again for release information."},
        {false, o::ManifestExpired{"1.2.0"},
         "Update information may be out of date; use the official download page."},
        {false, o::ClockNotTrusted{"1.2.0"},
         "The system clock cannot validate update freshness; use the official download page."},
        {false, o::LegalTermsNotAccepted{},
         "Update check stopped because network access is not permitted."},
        {false, o::ServerUnavailable{}, "Could not reach the update server; try again later."},
        {false, o::CheckFailed{"bad signature"}, "Update check failed: bad signature"},
    };
    // The endpoint counts as configured for the whole table, so the text depends on the outcome
    // and the running flag alone.
    for (const auto& c : cases)
        EXPECT_EQ(update_check_status_copy(c.running, true, c.last), c.text);
    // Without an address a check ends before the network, whatever it answered.
    EXPECT_EQ(update_check_status_copy(false, false, o::CheckFailed{"x"}),
              "This build has no update-check endpoint configured.");
    // Without an endpoint but also without a finished check, the status does not mention the
    // endpoint yet; that line appears only once a check has ended.
    EXPECT_EQ(update_check_status_copy(false, false, std::nullopt),
              "No update check has run this session.");
    EXPECT_EQ(update_check_status_copy(true, false, o::CheckFailed{"x"}), "Checking for updates…");
}

// The download and notes buttons depend on the last outcome and not on whether a check is running,
// so starting a new check does not take them away. A failed check offers the download button
// although it carries no address of its own.
TEST(ControlPreferences, UpdateCheckBlockButtonsFollowTheLastOutcome) {
    o::UpdateAvailable both;
    both.available_version = "9.0.0";
    both.download_url = "https://example.org/get";
    both.release_notes_url = "https://example.org/notes";
    const struct {
        const char* name;
        // Rows name only the fields they set; the others keep their defaults, so a row without
        // `.running` describes an idle block.
        values::UpdateCheckState state;
        std::vector<std::string> buttons;
        // In the running row the status and the action message happen to read the same, so the
        // sentence is expected twice. Dropping one of them as a duplicate would fail the test.
        std::vector<std::string> lines;  // status, then the action message
    } cases[] = {
        {"before any check", {}, {"Check for updates"}, {"No update check has run this session."}},
        {"running keeps the last addresses",
         {.latest = both, .action_message = "Checking for updates…", .running = true},
         {"Checking…", "Open download", "Release notes"},
         {"Checking for updates…", "Checking for updates…"}},
        {"no addresses",
         {.latest = o::UpdateAvailable{.available_version = "9.0.0"}},
         {"Check for updates"},
         {"Update available: Vantrel 9.0.0."}},
        {"failed: the download page only",
         {.latest = o::CheckFailed{"x"}},
         {"Check for updates", "Open download"},
         {"Update check failed: x"}},
        {"up to date",
         {.latest = o::UpToDate{"1.2.0"}, .action_message = "Opened release notes."},
         {"Check for updates"},
         {"Vantrel 1.2.0 is up to date.", "Opened release notes."}},
    };
    for (const auto& c : cases) {
        const element::Element block = update_check_body(c.state, true);
        EXPECT_EQ(button_labels(block), c.buttons) << c.name;
        auto texts = element::texts(block);
        // The collected texts include the button labels, so those are removed to leave the status
        // and the action message. Only whole matches go: the label "Checking…" does not remove the
        // line "Checking for updates…".
        std::erase_if(texts, [&](const std::string& t) {
            return std::find(c.buttons.begin(), c.buttons.end(), t) != c.buttons.end();
        });
        EXPECT_EQ(texts, c.lines) << c.name;
        const auto check = element::find_button(block, "Check for updates");
        if (c.state.running) {
            const auto busy = element::find_button(block, "Checking…");
            ASSERT_TRUE(busy) << c.name;
            // While a check runs the button has no press action, so it cannot start a second
            // check.
            EXPECT_FALSE(busy->on_press) << c.name;
        } else {
            EXPECT_EQ(sent_as<values::message::UpdateCheck>(check)->control, uint8_t(UC::CheckNow))
                << c.name;
        }
        // The lookup may find nothing, because not each row has this button. Whether it should be
        // there was already settled by the label comparison above; this only checks what it sends.
        if (auto b = element::find_button(block, "Open download")) {
            EXPECT_EQ(sent_as<values::message::UpdateCheck>(b)->control, uint8_t(UC::OpenDownload));
        }
        if (auto b = element::find_button(block, "Release notes")) {
            EXPECT_EQ(sent_as<values::message::UpdateCheck>(b)->control,
                      uint8_t(UC::OpenReleaseNotes));
        }
    }
}

// A default update state stands for a session without a check, which is why the About tab carries
// the "No update check has run" line.
TEST(ControlPreferences, AboutShowsTheVersionAndOpensTheLegalTexts) {
    const element::Element about = about_section({}, true);
    EXPECT_TRUE(has_text(about, fmt::format("Version {}", base::app_version())));
    EXPECT_TRUE(has_text(about, "NDI® is a registered trademark of Vizrt NDI AB."));
    EXPECT_TRUE(has_text(about, "No update check has run this session."));
    const struct {
        const char* label;
        values::LegalControl control;
    } legal[] = {{"EULA", values::LegalControl::OpenLicenseAgreement},
                 {"Privacy policy", values::LegalControl::OpenPrivacyPolicy},
                 {"Third-party notices", values::LegalControl::OpenThirdPartyNotices}};
    for (const auto& l : legal) {
        const auto sent = sent_as<values::message::Legal>(element::find_button(about, l.label));
        // Ends the test when the button is absent or sends another kind of message, before the
        // result is dereferenced.
        ASSERT_TRUE(sent) << l.label;
        EXPECT_EQ(sent->control, uint32_t(l.control)) << l.label;
    }
}

// One shell is changed step by step and the dialog is built again after each change, so each tree
// shows the settings as they were when it was built.
TEST(ControlPreferences, DialogTabsReadTheShell) {
    auto sh = testing::make_shell();
    sh->settings.local_diagnostics = true;
    sh->settings.upload_diagnostics = true;
    // This build has no upload endpoint: the stored consent does not show a toggle.
    const element::Element diag = preferences_dialog(*sh, values::PreferencesSection::Diagnostics);
    EXPECT_TRUE(has_text(diag, "Unavailable"));
    EXPECT_TRUE(has_text(diag, "Write local crash reports"));
    // This text belongs to the About tab; its absence shows that only the chosen tab's body is in
    // the tree. The last line of the test checks the same the other way round.
    EXPECT_FALSE(has_text(diag, "Check for updates"));
    // An endpoint named in the settings brings the toggle, showing the stored consent.
    sh->settings.crash_upload_endpoint = "https://127.0.0.1:9/crash";
    const element::Element site = preferences_dialog(*sh, values::PreferencesSection::Diagnostics);
    EXPECT_FALSE(has_text(site, "Unavailable"));
    EXPECT_TRUE(has_text(site,
                         "Upload is enabled. Already-queued and future crash reports may be "
                         "sent after egress scrubbing."));

    // The running flag is read from the shell's chrome, so the button label proves that the dialog
    // passes this state on to the About tab.
    sh->chrome.update_check.running = true;
    const element::Element about = preferences_dialog(*sh, values::PreferencesSection::About);
    EXPECT_TRUE(element::find_button(about, "Checking…"));
    EXPECT_FALSE(has_text(about, "Write local crash reports"));
}

}  // namespace
}  // namespace vantrel::ui::views
