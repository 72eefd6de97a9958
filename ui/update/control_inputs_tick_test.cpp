// The control inputs on the loop's tick: a real receiver on 127.0.0.1 driving
// the show and answered by the feedback, the clock messages against pending
// launches, a failed bind, and the audio input's status and envelope.

#include "ui/update/control_inputs_tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <thread>

#include "core/osc/osc_test_support.h"
#include "render/program/modulation.h"
#include "ui/effects/loop_state.h"
#include "ui/runtime/control_input_starters.h"
#include "ui/runtime/fake_decoder_opener.h"
#include "ui/shell/shell.h"
#include "ui/update/cycle.h"
#include "ui/update/tick_work.h"

namespace vantrel::ui::update {
namespace {

namespace act = core::app::action;
namespace osc = core::osc;
namespace cm = core::osc::clock_message;
using base::Duration;
using core::app::ControlTarget;
using osc::testing::LoopbackSocket;

// An input enabled in the settings is started inside the construction, so a fake's pointer is
// already set when this returns.
std::unique_ptr<shell::IcedShell> shell_with(core::settings::AppSettings settings,
                                             runtime::ControlInputStarters starters,
                                             base::Instant t0) {
    shell::ShellEnvironment env;
    env.opener = std::make_shared<runtime::testing::FakeDecoderOpener>();
    env.control_inputs = std::move(starters);
    return shell::IcedShell::construct_shell_from_runtime_at({}, {}, std::move(settings),
                                                             std::move(env), t0);
}

uint16_t bound_port(const shell::IcedShell& shell) {
    const auto& text = shell.control_inputs.phase().bound.local_address;
    return static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
}

// The receiver's own UDP socket on 127.0.0.1, fed by a peer, read by the tick;
// the feedback goes back to the peer's port.
TEST(ControlInputsTick, ARealReceiverDrivesTheShowAndTheFeedbackAnswersTheSender) {
    const auto t0 = base::Instant::now();
    LoopbackSocket controller;
    core::settings::AppSettings settings;
    settings.osc.enabled = true;
    settings.osc.port = 0;  // the kernel picks a free one
    settings.osc.feedback = true;
    // No feedback host is set, so the feedback goes to the address the messages came from, at this
    // port.
    settings.osc.feedback_port = controller.port;
    auto shell = shell_with(settings, runtime::real_control_input_starters(), t0);
    ASSERT_TRUE(shell->control_inputs.has_receiver());

    // The bind is reported by the worker, and only a tick takes the report. The tick therefore has
    // to be inside the polled condition, or the phase would never change.
    ASSERT_TRUE(osc::testing::eventually([&] {
        apply_osc_clock_tick(*shell);
        return shell->control_inputs.phase().kind == runtime::OscPhase::Kind::Listening;
    }));
    EXPECT_TRUE(shell->control_inputs.phase().bound.local_address.starts_with("127.0.0.1:"))
        << "bound to loopback unless other devices are accepted";
    EXPECT_EQ(shell->ui.osc_clock_status, values::OscClockStatus::Listening);
    const uint16_t port = bound_port(*shell);

    // Layers count from 1 in the address and from 0 in the model. The fader's middle, 0.5, is the
    // neutral brightness, hence the 0.0 expected below.
    controller.send_to(port, osc::encode_float_message("/control/layer/1/brightness", 0.5f));
    controller.send_to(port, osc::encode_float_message("/control/crossfader", 0.25f));
    controller.send_to(port, osc::encode_float_message("/control/output/blackout", 1.0f));
    // Sent before the tempo that the wait below needs, so a fourth action would have had its
    // chance to show up by then.
    controller.send_to(port, osc::encode_float_message("/control/layer/1/opacity", NAN));
    controller.send_to(port, osc::encode_float_message("/tempo", 500.0f));
    effects::LoopState loop;
    std::vector<core::app::AppAction> actions;
    bool bpm_changed = false;
    // The datagrams may be spread over several drains, so the actions and the flag are collected
    // across ticks and not read from the last one.
    ASSERT_TRUE(osc::testing::eventually([&] {
        auto tick = apply_osc_clock_tick(*shell);
        actions.insert(actions.end(), tick.actions.begin(), tick.actions.end());
        bpm_changed = bpm_changed || tick.bpm_changed;
        return actions.size() >= 3 && bpm_changed;
    }));
    ASSERT_EQ(actions.size(), 3u) << "the NaN opacity is dropped";
    EXPECT_EQ(actions[0],
              core::app::AppAction(act::SetLayerEffectParam{
                  base::LayerIndex(0),
                  core::app::LayerEffectParam::plain(core::app::LayerEffectParam::Kind::Brightness),
                  0.0f}));
    // Controls only come back as actions: the model's crossfader is not moved until the tick work
    // below runs them. The tempo is already applied at this point.
    EXPECT_EQ(actions[1], core::app::AppAction(act::SetCrossfader{0.25f}));
    EXPECT_EQ(actions[2], core::app::AppAction(act::ToggleOutputBlackout{}));
    // The 500 sent is held to the highest tempo, 300, and the text field is rewritten to match.
    EXPECT_EQ(shell->model.bpm, 300.0f);
    EXPECT_EQ(shell->ui.bpm_input, "300.00");
    EXPECT_EQ(shell->ui.osc_clock_status, values::OscClockStatus::Running);

    // The tick work runs the actions; then the feedback sends the show to the
    // sender's address at the feedback port, 32 datagrams a pass.
    loop.tick_actions = actions;
    const auto intake = tick_intake(loop, base::Instant::now());
    update_shell_message(*shell, values::message::Tick{}, intake);
    EXPECT_TRUE(shell->ui.output_blackout);
    EXPECT_EQ(shell->model.crossfader, 0.25f);
    // Has to follow the tick work, since the snapshot is read from the show as it stands at this
    // moment.
    tick_osc_feedback(*shell, base::Instant::now());
    const auto first = controller.receive_all();
    EXPECT_EQ(first.size(), 32u);
    ASSERT_FALSE(first.empty());
    // What the controller moved itself (tempo, crossfader, brightness) is not
    // echoed, nor the blackout it pressed and already shows.
    EXPECT_EQ(first[0], osc::encode_float_message("/control/output/freeze", 0.0f));
    for (const auto& d : first) {
        EXPECT_NE(d, osc::encode_float_message("/tempo", 300.0f));
        EXPECT_NE(d, osc::encode_float_message("/control/layer/1/brightness", 0.5f));
    }
    // One pass sends at most 32 items and the show has more, so a deadline must remain for the
    // next pass.
    EXPECT_TRUE(shell->control_inputs.osc_feedback_deadline(base::Instant::now()).has_value())
        << "the rest of the items are due at once";
}

// Another local process floods the port with valid messages at full speed;
// the operator's controller, on the same address, still moves the crossfader.
TEST(ControlInputsTick, AFloodingSenderDoesNotLockOutTheController) {
    const auto t0 = base::Instant::now();
    core::settings::AppSettings settings;
    settings.osc.enabled = true;
    settings.osc.port = 0;
    auto shell = shell_with(settings, runtime::real_control_input_starters(), t0);
    ASSERT_TRUE(osc::testing::eventually([&] {
        apply_osc_clock_tick(*shell);
        return shell->control_inputs.phase().kind == runtime::OscPhase::Kind::Listening;
    }));
    const uint16_t port = bound_port(*shell);

    // The flood thread holds references to this flag and to the port, so it has to be joined
    // before they go out of scope. Use no ASSERT between its start and the join: returning early
    // would destroy a joinable thread, which ends the process.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        LoopbackSocket flooder;
        // One bundle carries ten messages, so each send costs the flooder one datagram and the
        // receiver's queue ten entries.
        const auto datagram = osc::testing::bundle(
            std::vector(10, osc::encode_float_message("/control/layer/2/opacity", 0.5f)));
        // Bounded in count as well as by the test's end.
        for (int i = 0; i < 3'000'000 && !stop.load(); ++i) flooder.send_to(port, datagram);
    });
    LoopbackSocket controller;
    // Whether the flood has the queue full: nothing else was sent yet.
    osc::testing::eventually(
        [&] { return shell->control_inputs.drain_osc().size() == core::osc::DRAIN_LIMIT; });
    // Every move has to get through, not just one lucky value out of the six.
    constexpr int MOVES = 6;
    int reached = 0;
    for (int move = 1; move <= MOVES; ++move) {
        // Each move has its own value, 0.1 to 0.6, so a late value from the move before cannot
        // count for this one.
        const float value = 0.1f * static_cast<float>(move);
        // A fader move arrives as a stream of values, one each poll here.
        int sent = 0;
        const bool seen = osc::testing::eventually([&] {
            // At most eight values are sent per move. After that the loop only goes on polling, so
            // a pass does not depend on the controller flooding back.
            if (sent < 8) {
                controller.send_to(port, osc::encode_float_message("/control/crossfader", value));
                ++sent;
            }
            // A whole tick and not a bare drain, so the value is followed as far as the action the
            // show would run.
            const auto tick = apply_osc_clock_tick(*shell);
            for (const auto& a : tick.actions)
                if (a == core::app::AppAction(act::SetCrossfader{value})) return true;
            return false;
        });
        reached += seen ? 1 : 0;
    }
    stop.store(true);
    flood.join();
    EXPECT_EQ(reached, MOVES);
}

// A receiver without a thread or a socket: the test fills the batches, and each tick's drain takes
// one of them.
struct FakeOsc final : runtime::OscReceiverRuntime {
    std::deque<std::vector<osc::OscReceivedMessage>> batches;
    std::optional<std::variant<runtime::OscBound, std::string>> report;
    runtime::WorkerJoinHandle stop() override { return nullptr; }
    std::optional<std::variant<runtime::OscBound, std::string>> try_take_startup() override {
        // The exchange empties the report, so a result is handed out once and not again on the
        // next tick.
        return std::exchange(report, std::nullopt);
    }
    std::vector<osc::OscReceivedMessage> drain() override {
        if (batches.empty()) return {};
        auto b = std::move(batches.front());
        batches.pop_front();
        return b;
    }
};

// The shell owns the receiver; osc only points into it and is valid as long as the shell keeps
// that one. The starter captures this, so the object must outlive any start made through it.
struct FakeStarts {
    FakeOsc* osc = nullptr;
    runtime::ControlInputStarters starters() {
        return {[this](auto) {
                    auto r = std::make_unique<FakeOsc>();
                    osc = r.get();
                    return std::unique_ptr<runtime::OscReceiverRuntime>(std::move(r));
                },
                [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
    }
};

TEST(ControlInputsTick, TransportStopAndPlayHoldPendingLaunchesForThePause) {
    const auto t0 = base::Instant::now();
    FakeStarts starts;
    core::settings::AppSettings settings;
    settings.osc.enabled = true;
    auto shell = shell_with(settings, starts.starters(), t0);
    ASSERT_NE(starts.osc, nullptr);
    const base::LayerIndex layer(0);
    // Queued 5 s ahead, later than every message below, so the launch is still pending when the
    // clock resumes.
    const auto due = t0 + Duration::from_secs(5);
    shell->launch_schedule.queue_restart(layer, due, core::app::QuantizedRestart::Beat);
    // Goes through whole milliseconds, so 2.5 becomes 2500. The cast is unsigned, so the seconds
    // must not be negative.
    auto at = [&](double s) { return t0 + Duration::from_millis(static_cast<uint64_t>(s * 1000)); };
    // The messages arrive at instants ahead of the real clock, so only their
    // receive time can put the pause where it is expected.
    auto heard = [&](osc::OscClockMessage m, double s) {
        // One message, one batch, one tick: the status can be checked after each message on its
        // own.
        starts.osc->batches.push_back({{m, at(s), {127, 0, 0, 1}}});
        return apply_osc_clock_tick(*shell);
    };
    heard(cm::Transport{false}, 1.0);
    EXPECT_EQ(shell->ui.osc_clock_status, values::OscClockStatus::Stopped);
    EXPECT_TRUE(shell->tempo.is_paused());
    EXPECT_EQ(shell->tempo.paused_at(), at(1.0)) << "paused when the stop arrived";
    heard(cm::Transport{false}, 2.0);
    EXPECT_EQ(shell->tempo.paused_at(), at(1.0)) << "a second stop keeps the first pause";
    // A tempo is applied even while paused. It changes the bpm and reschedules the launch but does
    // not start the clock.
    heard(cm::Tempo{128.0f}, 2.5);
    EXPECT_EQ(shell->ui.osc_clock_status, values::OscClockStatus::Stopped);
    EXPECT_EQ(shell->model.bpm, 128.0f);
    // Stopped at 1.0 s and resumed at 4.0 s, so the pause is 3 s. Had the second stop replaced the
    // first, it would be only 2 s.
    heard(cm::Transport{true}, 4.0);
    EXPECT_EQ(shell->ui.osc_clock_status, values::OscClockStatus::Running);
    ASSERT_NE(shell->launch_schedule.restart(layer), nullptr);
    // Rescheduled for the new tempo while paused, then moved by the 3 s pause.
    const auto moved = shell->launch_schedule.restart(layer)->due;
    ASSERT_TRUE(moved.has_value());
    // The due time of 5 s plus the 3 s pause is 8 s. The change to 128 bpm may pull it in a
    // little, so 1 s of slack is left and 7 s is the least accepted.
    EXPECT_GE(*moved, due + Duration::from_secs(3) - Duration::from_secs(1));
    EXPECT_GT(*moved, at(4.0));
}

TEST(ControlInputsTick, AFailedBindIsAnErrorUntilTheNextRestart) {
    const auto t0 = base::Instant::now();
    // Something else holds the port.
    LoopbackSocket holder;
    // The port is taken from a socket that stays open for the whole test, so the bind fails
    // whatever else runs on the machine.
    core::settings::AppSettings settings;
    settings.osc.enabled = true;
    settings.osc.port = holder.port;
    auto shell = shell_with(settings, runtime::real_control_input_starters(), t0);
    // The failure arrives from the worker, so it takes an unknown number of ticks to see it.
    ASSERT_TRUE(osc::testing::eventually([&] {
        apply_osc_clock_tick(*shell);
        return shell->control_inputs.phase().kind == runtime::OscPhase::Kind::Failed;
    }));
    EXPECT_EQ(shell->control_inputs.phase().error,
              "Port " + std::to_string(holder.port) + " is in use.");
    EXPECT_FALSE(shell->control_inputs.has_receiver());
    // This tick finds no receiver and takes the early return, where the status must stay Error and
    // not fall back to Off.
    apply_osc_clock_tick(*shell);
    EXPECT_EQ(shell->ui.osc_clock_status, values::OscClockStatus::Error) << "kept on later ticks";
}

// A capture played from a script: the test queues observations, a failure and an envelope level,
// and the shell's ticks pick them up.
struct FakeCapture final : runtime::AudioCaptureRuntime {
    std::optional<std::string> failure;
    std::deque<media::audio::AudioTickObservation> seen;
    media::audio::AudioEnvelopeLevel envelope;
    void set_gain(float) override {}
    runtime::WorkerJoinHandle into_worker() override { return nullptr; }
    std::optional<std::string> take_startup_failure() override {
        // Given out once, as a real startup failure is; the text has to be kept by the side that
        // takes it.
        return std::exchange(failure, std::nullopt);
    }
    media::audio::AudioTickObservation observe() override {
        // With nothing queued the capture still runs but has no new frame, which is how the test
        // lets a frame grow old.
        if (seen.empty()) return {.running = true};
        auto s = seen.front();
        seen.pop_front();
        return s;
    }
    std::optional<media::audio::AudioEnvelopeLevel> envelope_level() const override {
        return envelope;
    }
};

TEST(ControlInputsTick, AudioFramesSetTheStatusAndTheLevelTheLooksRead) {
    const auto t0 = base::Instant::now();
    // Set by the starter during shell_with and owned by the shell, so it is only good while the
    // shell has a capture.
    FakeCapture* capture = nullptr;
    runtime::ControlInputStarters starters{
        [](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
        [&](auto) {
            auto c = std::make_unique<FakeCapture>();
            capture = c.get();
            return std::unique_ptr<runtime::AudioCaptureRuntime>(std::move(c));
        }};
    core::settings::AppSettings settings;
    settings.audio_input.enabled = true;
    auto shell = shell_with(settings, starters, t0);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(shell->ui.audio_input_status, values::AudioInputStatus::Listening);

    // In order: rms, envelope, low, mid, high, onset. The values differ from one another, so the
    // checks on envelope and mid would notice fields swapped in the copy to the UI.
    media::audio::AudioAnalysisFrame frame{0.5f, 0.75f, 0.1f, 1.0f, 0.2f, 0.0f};
    capture->envelope.store(0.75f);
    // The level and the frame are separate paths: the stored envelope feeds audio_level, the
    // queued frame feeds the status and the analysis.
    capture->seen.push_back({.running = true, .device_lost = false, .frame = frame});
    apply_audio_input_tick(*shell, t0 + Duration::from_millis(100));
    EXPECT_EQ(shell->ui.audio_input_status, values::AudioInputStatus::Active);
    ASSERT_TRUE(shell->ui.audio_analysis.has_value());
    EXPECT_EQ(shell->ui.audio_analysis->envelope, 0.75f);
    EXPECT_EQ(shell->ui.audio_analysis->mid, 1.0f);
    EXPECT_TRUE(shell->ui.audio_present);
    EXPECT_EQ(shell->ui.audio_level, 0.75f);
    // A layer whose look follows the audio is brighter by the envelope.
    shell->model.layers[0].audio_pulse_brightness = 1.0f;
    // Reads through the preview scene, so it also covers the way the audio fields get from
    // shell.ui to the renderer.
    auto brightness = [&] {
        const auto scene = shell->ui.preview_scene();
        return render::program::layer_render_state_with_audio(
                   shell->model, base::LayerIndex(0), scene.audio_present, scene.audio_level,
                   scene.audio_modulation_active)
            .uniforms.brightness;
    };
    EXPECT_EQ(brightness(), 0.75f);

    // The frame was taken at 100 ms. At 1100 ms it is exactly 1000 ms old and still counts; at
    // 1101 ms it is over the limit, so the status drops to Listening and the analysis is cleared.
    apply_audio_input_tick(*shell, t0 + Duration::from_millis(1100));
    EXPECT_EQ(shell->ui.audio_input_status, values::AudioInputStatus::Active) << "1 s is not stale";
    apply_audio_input_tick(*shell, t0 + Duration::from_millis(1101));
    EXPECT_EQ(shell->ui.audio_input_status, values::AudioInputStatus::Listening);
    EXPECT_FALSE(shell->ui.audio_analysis.has_value());

    // The queued frame still says 0.75 while the stored envelope is 0. A brightness of 0 shows
    // that the looks follow the stored level and not the frame.
    capture->envelope.store(0.0f);
    capture->seen.push_back({.running = true, .device_lost = false, .frame = frame});
    apply_audio_input_tick(*shell, t0 + Duration::from_millis(1150));
    EXPECT_EQ(brightness(), 0.0f) << "silence takes the look back";

    // A lost device is an error even though the capture still reports itself as running.
    capture->seen.push_back({.running = true, .device_lost = true, .frame = std::nullopt});
    apply_audio_input_tick(*shell, t0 + Duration::from_millis(1200));
    EXPECT_EQ(shell->ui.audio_input_status, values::AudioInputStatus::Error);
    EXPECT_FALSE(shell->ui.audio_analysis.has_value());

    capture->failure = "USB Mic isn't connected.";
    // The failure makes the shell let the capture go in this tick, so capture must not be used
    // after it.
    apply_audio_input_tick(*shell, t0 + Duration::from_millis(1300));
    EXPECT_EQ(shell->ui.audio_input_status, values::AudioInputStatus::Error);
    EXPECT_EQ(shell->control_inputs.audio_failure(), "USB Mic isn't connected.");
    EXPECT_FALSE(shell->control_inputs.has_capture());
    EXPECT_FALSE(shell->ui.audio_present) << "no capture, no envelope";
    // With no capture left there is nothing to observe, and the error has to stay instead of
    // turning into Off or Listening.
    apply_audio_input_tick(*shell, t0 + Duration::from_millis(1400));
    EXPECT_EQ(shell->ui.audio_input_status, values::AudioInputStatus::Error);
}

// The real capture's starter on a device that is not there: the worker's
// failure reaches the status and the text, and the show goes on without it.
TEST(ControlInputsTick, AMissingAudioDeviceIsAnErrorWithItsName) {
    const auto t0 = base::Instant::now();
    core::settings::AppSettings settings;
    settings.audio_input.enabled = true;
    // The id is what gets opened and the name is what the operator reads, so the error text is
    // expected to carry the name.
    settings.audio_input.device =
        core::control_inputs::AudioInputDevice{"alsa:hw:NoSuchVantrelCard,0,0", "Nowhere Mic"};
    auto shell = shell_with(settings, runtime::real_control_input_starters(), t0);
    // The capture exists right after the start, because the device is opened by the worker. The
    // failure can only be seen on a later tick.
    ASSERT_TRUE(shell->control_inputs.has_capture());
    ASSERT_TRUE(osc::testing::eventually([&] {
        // Uses the current time and not t0, since the wait for the worker takes real time.
        apply_audio_input_tick(*shell, base::Instant::now());
        return shell->ui.audio_input_status == values::AudioInputStatus::Error;
    }));
    EXPECT_EQ(shell->control_inputs.audio_failure(), "Nowhere Mic isn't connected.");
    // A failed start leaves no capture behind, so later ticks run as if there were no input, with
    // the error still shown.
    EXPECT_FALSE(shell->control_inputs.has_capture());
}

}  // namespace
}  // namespace vantrel::ui::update
