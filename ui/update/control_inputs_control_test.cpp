// Preferences > Control as the operator works it: typed ports and targets
// applied only when valid, restarts only when something changed, saves only
// of changed settings, listings answered by their newest request.

#include "ui/update/control_inputs_control.h"

#include <gtest/gtest.h>

#include "core/settings/settings_save_queue.h"
#include "ui/effects/loop_state.h"
#include "ui/runtime/fake_decoder_opener.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::update {
namespace {

using CK = values::ControlInputsControl::Kind;

// The starters below capture this, so an Fx has to stay where it was built. The shell is real and
// only its workers are fakes; one instant, t0, serves for the construction and for the edits, so
// no time passes between them.
struct Fx {
    int osc_starts = 0, audio_starts = 0;
    std::vector<core::control_inputs::OscSettings> started_with;
    base::Instant t0 = base::Instant::now();
    std::unique_ptr<shell::IcedShell> shell;
    effects::LoopState loop;

    // With the default settings neither input is enabled, so a plain Fx begins with both counters
    // at 0. With osc_on() the receiver is started during construction, so osc_starts is already 1
    // when the test begins.
    explicit Fx(core::settings::AppSettings settings = {}) {
        shell::ShellEnvironment env;
        env.opener = std::make_shared<runtime::testing::FakeDecoderOpener>();
        struct Osc final : runtime::OscReceiverRuntime {
            runtime::WorkerJoinHandle stop() override { return nullptr; }
            // Never reports a bind, good or bad. A status seen in these tests therefore comes from
            // the edit itself and not from a worker's answer.
            std::optional<std::variant<runtime::OscBound, std::string>> try_take_startup()
                override {
                return std::nullopt;
            }
        };
        struct Audio final : runtime::AudioCaptureRuntime {
            void set_gain(float) override {}
            runtime::WorkerJoinHandle into_worker() override { return nullptr; }
        };
        env.control_inputs = {
            [this](runtime::ListenerStart<core::control_inputs::OscSettings> s) {
                // Counted and recorded per start, so a test can tell both that a restart happened
                // and which settings the new receiver was given.
                ++osc_starts;
                started_with.push_back(s.settings);
                return std::unique_ptr<runtime::OscReceiverRuntime>(std::make_unique<Osc>());
            },
            [this](auto) {
                ++audio_starts;
                return std::unique_ptr<runtime::AudioCaptureRuntime>(std::make_unique<Audio>());
            }};
        shell = shell::IcedShell::construct_shell_from_runtime_at({}, {}, std::move(settings),
                                                                  std::move(env), t0);
    }
    // The returned plan is only a description of work; nothing here runs it. A test that needs a
    // worker's answer sends that answer itself.
    effects::StandaloneTaskPlan send(CK kind, std::string text = {}) {
        values::ControlInputsControl c;
        c.kind = kind;
        c.text = std::move(text);
        return apply_control_inputs_control(*shell, loop, std::move(c), t0);
    }
    // Nothing in the fixture takes a request out of the slot, so once a save is asked for this
    // stays true. A check for false only means something before the first accepted change.
    bool save_requested() const {
        return shell->settings_saves.slot(core::settings::SettingsGroup::Control)
            .latest.has_value();
    }
    const auto& osc() const { return shell->control_inputs.osc(); }
};

// Leaves the port at its default, which the tests below rely on being 9000.
core::settings::AppSettings osc_on() {
    core::settings::AppSettings s;
    s.osc.enabled = true;
    return s;
}

TEST(ControlInputsControl, APortIsAppliedOnEnterOnlyWhenValidAndChanged) {
    Fx fx(osc_on());
    ASSERT_EQ(fx.osc_starts, 1);
    // Letters are dropped while typing and the rest is cut to five digits: 80a9x1234 gives
    // 8091234, then 80912.
    fx.send(CK::OscPortEdited, "80a9x1234");
    EXPECT_EQ(fx.shell->control_inputs.osc_port_input(), "80912");
    // Three ways to be invalid: 0 is out of range, the empty text has no number, and abc has no
    // digit to keep. After each the applied port must still be 9000, with no second start.
    for (const char* bad : {"0", "", "abc"}) {
        SCOPED_TRACE(bad);
        fx.send(CK::OscPortEdited, bad);
        fx.send(CK::OscPortSubmitted);
        EXPECT_TRUE(fx.shell->control_inputs.osc_port_rejected());
        EXPECT_EQ(fx.osc().port, 9000);
        EXPECT_EQ(fx.osc_starts, 1) << "nothing restarts";
        EXPECT_FALSE(fx.save_requested());
    }
    // A valid port equal to the applied one counts as no change, so the count stays at 1 and no
    // save is queued.
    fx.send(CK::OscPortEdited, "9000");
    fx.send(CK::OscPortSubmitted);
    EXPECT_EQ(fx.osc_starts, 1) << "the same port again restarts nothing";
    EXPECT_FALSE(fx.save_requested());
    fx.send(CK::OscPortEdited, "9100");
    fx.send(CK::OscPortSubmitted);
    EXPECT_EQ(fx.osc_starts, 2);
    EXPECT_EQ(fx.started_with.back().port, 9100);
    // No tick runs in this test, so Listening is set by the restart itself, before any bind is
    // reported.
    EXPECT_EQ(fx.shell->ui.osc_clock_status, values::OscClockStatus::Listening);
    EXPECT_TRUE(fx.save_requested());
}

TEST(ControlInputsControl, ReceiveAndNetworkTogglesApplyTheTypedPortFirst) {
    Fx fx;
    // Five digits pass the typing filter, but 70000 is above 65535, the highest port, so the
    // refusal comes only when the toggle tries to apply it.
    fx.send(CK::OscPortEdited, "70000");
    fx.send(CK::ToggleOscReceive);
    EXPECT_FALSE(fx.osc().enabled) << "an invalid port leaves OSC off";
    EXPECT_TRUE(fx.shell->control_inputs.osc_port_rejected());
    EXPECT_EQ(fx.osc_starts, 0);

    fx.send(CK::OscPortEdited, "9002");
    // A toggle takes in the typed port too, without a submit. OSC is off, so 9002 and the network
    // flag are kept in the settings and nothing is started.
    fx.send(CK::ToggleOscNetwork);
    EXPECT_TRUE(fx.osc().network) << "toggled while OSC is off";
    EXPECT_EQ(fx.osc().port, 9002);
    EXPECT_EQ(fx.osc_starts, 0);
    EXPECT_EQ(fx.shell->ui.osc_clock_status, values::OscClockStatus::Off);

    fx.send(CK::ToggleOscReceive);
    EXPECT_TRUE(fx.osc().enabled);
    // A single start for the whole sequence: the settings made while OSC was off go into it
    // together.
    ASSERT_EQ(fx.osc_starts, 1);
    EXPECT_TRUE(fx.started_with.back().network);
    fx.send(CK::ToggleOscReceive);
    EXPECT_FALSE(fx.osc().enabled);
    EXPECT_EQ(fx.shell->ui.osc_clock_status, values::OscClockStatus::Off);
}

TEST(ControlInputsControl, ARestartResumesAClockAnOscStopPaused) {
    Fx fx(osc_on());
    // Gives the state a transport stop leaves behind. The new receiver may never hear the matching
    // play, so without the resume the clock would stay paused.
    fx.shell->tempo.pause(fx.t0);
    fx.send(CK::OscPortEdited, "9005");
    fx.send(CK::OscPortSubmitted);
    EXPECT_FALSE(fx.shell->tempo.is_paused());
}

TEST(ControlInputsControl, FeedbackTurnsOnOnlyWithAValidTarget) {
    Fx fx(osc_on());
    // The octet 01 has a leading zero, which the host check refuses. The toggle then leaves
    // feedback off and names the host as the reason.
    fx.send(CK::OscFeedbackHostEdited, "192.168.01.20");
    fx.send(CK::ToggleOscFeedback);
    EXPECT_FALSE(fx.osc().feedback);
    EXPECT_EQ(fx.shell->control_inputs.osc_feedback_rejection(), runtime::FeedbackRejection::Host);
    // The spaces around the address are trimmed before it is read, so this one is accepted as 192,
    // 168, 1, 20.
    fx.send(CK::OscFeedbackHostEdited, " 192.168.1.20 ");
    fx.send(CK::ToggleOscFeedback);
    EXPECT_TRUE(fx.osc().feedback);
    EXPECT_EQ(fx.osc().feedback_host, (core::control_inputs::Ipv4Address{192, 168, 1, 20}));
    EXPECT_TRUE(fx.save_requested());
    fx.send(CK::ToggleOscFeedback);
    EXPECT_FALSE(fx.osc().feedback);
}

TEST(ControlInputsControl, TheGainFollowsTheSliderAndEveryStepIsSaved) {
    Fx fx;
    fx.send(CK::AudioGainReleased);
    EXPECT_FALSE(fx.save_requested()) << "a release changes nothing";
    values::ControlInputsControl move;
    move.kind = CK::AudioGainChanged;
    // The slider sends a position, not a gain: the far end, 1.0, becomes a gain of 32.
    move.position = 1.0f;
    apply_control_inputs_control(*fx.shell, fx.loop, move, fx.t0);
    EXPECT_FLOAT_EQ(fx.shell->control_inputs.audio().gain, 32.0f);
    ASSERT_TRUE(fx.save_requested()) << "saved while dragging, not only on release";
    // The slot holds a variant, and std::get throws if it holds another group's update. The ASSERT
    // above has to come first, because an empty optional must not be dereferenced.
    const auto& saved = std::get<core::settings::settings_update::Control>(
        *fx.shell->settings_saves.slot(core::settings::SettingsGroup::Control).latest);
    EXPECT_FLOAT_EQ(saved.audio_input.gain, 32.0f);
}

TEST(ControlInputsControl, TheDeviceListAnswersItsNewestRequestAndAPickRestartsTheInput) {
    Fx fx;
    // Opening the dialog does two things at once: it shows Preferences and returns the listing as
    // work for a worker.
    auto plan = fx.send(CK::OpenControlSettings);
    ASSERT_TRUE(std::holds_alternative<effects::plan::OffExecutor>(plan.value));
    EXPECT_EQ(std::get<effects::plan::OffExecutor>(plan.value).kind, "list_audio_devices");
    EXPECT_TRUE(fx.shell->menu.dialog_is(values::IcedMenuDialog::Kind::Preferences));
    // Each request raises the generation by one. The refresh below makes it first + 1, so an
    // answer with token first is stale and the list stays at Listing, while first + 1 is taken.
    const uint64_t first = fx.shell->control_inputs.device_list_generation();
    fx.send(CK::RefreshAudioDevices);
    values::ControlInputsControl answer;
    answer.kind = CK::AudioDevicesListed;
    answer.token = first;
    answer.devices = {{"alsa:hw:1", "USB Mic"}};
    apply_control_inputs_control(*fx.shell, fx.loop, answer, fx.t0);
    EXPECT_EQ(fx.shell->control_inputs.device_list().kind, runtime::AudioDeviceList::Kind::Listing)
        << "an older request's answer is dropped";
    answer.token = first + 1;
    apply_control_inputs_control(*fx.shell, fx.loop, answer, fx.t0);
    EXPECT_EQ(fx.shell->control_inputs.device_list().kind, runtime::AudioDeviceList::Kind::Listed);

    fx.send(CK::ToggleAudioInput);
    EXPECT_EQ(fx.audio_starts, 1);
    EXPECT_EQ(fx.shell->ui.audio_input_status, values::AudioInputStatus::Listening);
    // The input runs without this device picked, so the first pick is a change and makes the
    // second start. Sending the same pick again finds nothing different and the count stays at 2.
    values::ControlInputsControl pick;
    pick.kind = CK::AudioDeviceSelected;
    pick.device = core::control_inputs::AudioInputDevice{"alsa:hw:1", "USB Mic"};
    apply_control_inputs_control(*fx.shell, fx.loop, pick, fx.t0);
    EXPECT_EQ(fx.audio_starts, 2);
    apply_control_inputs_control(*fx.shell, fx.loop, pick, fx.t0);
    EXPECT_EQ(fx.audio_starts, 2) << "the same device again restarts nothing";
}

TEST(ControlInputsControl, DuringTheCleanExitOnlyAListingAnswerIsTaken) {
    Fx fx;
    // From here edits are ignored, so the port field keeps its default text, 9000, instead of
    // 1234.
    fx.loop.clean_exit_requested = true;
    fx.send(CK::OscPortEdited, "1234");
    EXPECT_EQ(fx.shell->control_inputs.osc_port_input(), "9000");
    // Called on the inputs directly, because a refresh sent as an edit would be ignored during the
    // exit.
    fx.shell->control_inputs.begin_device_listing();
    values::ControlInputsControl answer;
    answer.kind = CK::AudioDevicesListed;
    answer.token = fx.shell->control_inputs.device_list_generation();
    // An answer with an error text ends the listing as Failed, provided its token is the current
    // one.
    answer.listing_error = "no sound server";
    apply_control_inputs_control(*fx.shell, fx.loop, answer, fx.t0);
    EXPECT_EQ(fx.shell->control_inputs.device_list().kind, runtime::AudioDeviceList::Kind::Failed);
}

}  // namespace
}  // namespace vantrel::ui::update
