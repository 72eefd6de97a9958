// The Control section's texts, chosen from the control-inputs state, and the
// Preferences dialog's tabs.

#include "ui/views/control_preferences.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::ui::views {
namespace {

namespace ci = core::control_inputs;

shell::ControlInputsState state(ci::OscSettings osc = {}, ci::AudioInputSettings audio = {}) {
    return shell::ControlInputsState::from_settings(
        osc, audio,
        {[](auto) { return std::unique_ptr<shell::OscReceiverRuntime>(); },
         [](auto) { return std::unique_ptr<shell::AudioCaptureRuntime>(); }});
}

TEST(ControlPreferences, OscStatusLines) {
    using K = shell::OscPhase::Kind;
    const struct {
        shell::OscPhase phase;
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

TEST(ControlPreferences, PortAndFeedbackNotes) {
    auto s = state();
    EXPECT_EQ(osc_port_note(s), std::nullopt) << "the port in force";
    s.edit_osc_port("9100");
    EXPECT_EQ(osc_port_note(s), "Press Enter to use this port.");
    s.edit_osc_port("");
    EXPECT_EQ(osc_port_note(s), std::nullopt);
    s.apply_typed_osc_port();
    EXPECT_EQ(osc_port_note(s), "Enter a port from 1 to 65535.");

    EXPECT_EQ(osc_feedback_note(s), std::nullopt);
    s.edit_osc_feedback_host("0.0.0.0");
    EXPECT_EQ(osc_feedback_note(s), std::nullopt) << "an invalid address is no change";
    s.edit_osc_feedback_port("9002");
    EXPECT_EQ(osc_feedback_note(s), "Press Enter to send there.");
    s.apply_typed_osc_feedback_target();
    EXPECT_EQ(osc_feedback_note(s), "Enter an IP address, like 192.168.1.20, or leave it blank.");

    EXPECT_EQ(osc_feedback_status_copy(s), std::nullopt) << "feedback off: no line";
    ci::OscSettings fb;
    fb.feedback = true;
    EXPECT_EQ(osc_feedback_status_copy(state(fb)), "Feedback starts when Receive OSC is on.");
    fb.enabled = true;
    EXPECT_EQ(osc_feedback_status_copy(state(fb)), "Sending to the first device that sends OSC.");
}

TEST(ControlPreferences, AudioLinesGainAndChoices) {
    ci::AudioInputSettings audio;
    EXPECT_EQ(audio_status_copy(state({}, audio), shell::AudioInputStatus::Active, false),
              "Audio input is off.");
    audio.enabled = true;
    EXPECT_EQ(audio_status_copy(state({}, audio), shell::AudioInputStatus::Listening, false),
              "Waiting for audio…");
    EXPECT_EQ(audio_status_copy(state({}, audio), shell::AudioInputStatus::Active, false),
              "Receiving audio.");
    EXPECT_EQ(audio_status_copy(state({}, audio), shell::AudioInputStatus::Error, true),
              "The audio device was disconnected.");

    EXPECT_EQ(audio_gain_to_slider(0.05f), 0.0f);
    EXPECT_EQ(audio_gain_to_slider(40.0f), 1.0f);
    EXPECT_EQ(audio_gain_to_slider(NAN), 0.0f);
    EXPECT_NEAR(audio_gain_to_slider(4.0f), 0.64f, 0.005f);
    EXPECT_NEAR(shell::audio_gain_from_slider(audio_gain_to_slider(1.7889f)), 1.7889f, 1e-3f);
    EXPECT_EQ(audio_gain_label(4.0f), "4.0×");
    EXPECT_EQ(audio_gain_label(50.0f), "50.0×");

    const ci::AudioInputDevice mic{"alsa:hw:1", "USB Mic"};
    audio.device = mic;
    shell::AudioDeviceList listing;
    auto choices = audio_device_choices(audio, listing);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].label, "System default");
    EXPECT_EQ(choices[1].label, "USB Mic") << "while listing, the saved name alone";
    EXPECT_EQ(audio_device_list_note(listing), "Looking for audio devices…");
    shell::AudioDeviceList listed{
        shell::AudioDeviceList::Kind::Listed, {{"alsa:hw:2", "Line In"}}, {}};
    choices = audio_device_choices(audio, listed);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[1].label, "Line In");
    EXPECT_EQ(choices[2].label, "USB Mic (not found)");
    EXPECT_EQ(audio_device_list_note(listed), std::nullopt);
    listed.devices.push_back(mic);
    EXPECT_EQ(audio_device_choices(audio, listed).size(), 3u) << "listed once, not twice";
}

}  // namespace
}  // namespace vantrel::ui::views
