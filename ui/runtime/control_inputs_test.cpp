/*
 * Runs ControlInputsState against starters that record each start request and hand back in-memory
 * fakes, so a test can play both the receiver and the capture. Starts holds what the fakes and the
 * tests share: the requests, the newest OSC fake and the last gain written. Its starters capture
 * its address, so each test declares it before the state and it outlives the state. The two
 * parsing tests need none of this and compare tables of texts with results.
 */
#include "ui/runtime/control_inputs.h"

#include <gtest/gtest.h>

namespace vantrel::ui::runtime {
namespace {

// The test writes a startup result into `report`, and the next poll by the state picks it up. An
// empty `report` means that the receiver has nothing to tell yet.
struct FakeOsc final : OscReceiverRuntime {
    std::optional<std::variant<OscBound, std::string>> report;
    // A shared pointer gives the worker an identity: a test can check that a later start was given
    // this very handle and not just some handle.
    WorkerJoinHandle handle = std::make_shared<int>(0);
    WorkerJoinHandle stop() override { return handle; }
    std::optional<std::variant<OscBound, std::string>> try_take_startup() override {
        // The exchange leaves `report` empty, so one result is delivered once and a second poll
        // gets nullopt.
        return std::exchange(report, std::nullopt);
    }
};
struct FakeCapture final : AudioCaptureRuntime {
    // Points at Starts::gain_seen and is not owned, so the gain can be read after the capture
    // itself has gone to the state.
    float* gain_seen;
    explicit FakeCapture(float* g) : gain_seen(g) {}
    void set_gain(float g) override { *gain_seen = g; }
    WorkerJoinHandle into_worker() override { return std::make_shared<int>(1); }
};

struct Starts {
    std::vector<ListenerStart<ci::OscSettings>> osc;
    std::vector<ListenerStart<ci::AudioInputSettings>> audio;
    // Not owned: the state gets the unique_ptr, so this may be followed only while the state still
    // holds that receiver. Each start overwrites it, and a report must therefore be set after the
    // restart it is meant for.
    FakeOsc* last_osc = nullptr;
    float gain_seen = 0.0f;
    ControlInputStarters starters() {
        return {[this](ListenerStart<ci::OscSettings> s) {
                    osc.push_back(s);
                    auto r = std::make_unique<FakeOsc>();
                    // Taken before the move, which leaves `r` empty.
                    last_osc = r.get();
                    return std::unique_ptr<OscReceiverRuntime>(std::move(r));
                },
                [this](ListenerStart<ci::AudioInputSettings> s) {
                    audio.push_back(s);
                    return std::unique_ptr<AudioCaptureRuntime>(
                        std::make_unique<FakeCapture>(&gain_seen));
                }};
    }
};

// A single plus sign and leading zeros are accepted, so "+9000" and "09000" both give 9000. Zero
// and 65536 fall just outside the accepted range of 1 to 65535, and a space between digits rejects
// the whole text.
TEST(ControlInputs, PortTexts) {
    const struct {
        const char* text;
        std::optional<uint16_t> port;
    } cases[] = {
        {"9000", 9000},          {"+9000", 9000},         {"09000", 9000},      {"65535", 65535},
        {"65536", std::nullopt}, {"0", std::nullopt},     {"-1", std::nullopt}, {"", std::nullopt},
        {"++1", std::nullopt},   {"90 00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_osc_port(c.text), c.port) << c.text;
    // The letters go and the digits left are 900001, which are cut to five: 90000. That is above
    // 65535, so the field's filter limits only the length and the range is left to parse_osc_port.
    EXPECT_EQ(osc_port_input_text("a9b0c0d0e0f1"), "90000");
}

// Blank is a result of its own and not an error, because an empty host means that feedback answers
// the sender. Outer spaces are trimmed. An octet with a leading zero is refused, unlike a port
// with one, and so is a host name.
TEST(ControlInputs, FeedbackHosts) {
    using K = FeedbackHostParse::Kind;
    const struct {
        const char* text;
        K kind;
    } cases[] = {
        {"", K::Blank},
        {"   ", K::Blank},
        {" 192.168.1.20 ", K::Address},
        {"0.0.0.0", K::Invalid},
        {"192.168.01.1", K::Invalid},
        {"256.1.1.1", K::Invalid},
        {"host.local", K::Invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_osc_feedback_host(c.text).kind, c.kind) << c.text;
}

TEST(ControlInputs, ConstructionAndRestartsHandOverTheWorker) {
    Starts starts;
    ci::OscSettings osc;
    osc.enabled = true;
    ci::AudioInputSettings audio;
    auto s = ControlInputsState::from_settings(osc, audio, starts.starters());
    EXPECT_EQ(s.phase().kind, OscPhase::Kind::Starting);
    EXPECT_EQ(s.osc_port_input(), "9000");
    EXPECT_EQ(s.osc_feedback_host_input(), "");
    EXPECT_TRUE(s.restart_osc());
    EXPECT_FALSE(s.restart_audio());  // audio disabled: status stays
    ASSERT_EQ(starts.osc.size(), 1u);
    // The first start has no earlier worker to take over, so `previous` is empty.
    EXPECT_FALSE(starts.osc[0].previous);

    starts.last_osc->report = std::string("Address already in use");
    // The result does not mean success: it is true here, where the startup failed, and false
    // below, where the receiver was bound.
    EXPECT_TRUE(s.settle_osc_startup());
    EXPECT_EQ(s.phase().kind, OscPhase::Kind::Failed);
    EXPECT_FALSE(s.has_receiver());

    // A failed startup drops the receiver but leaves OSC enabled, so a plain restart tries again
    // with a new fake.
    EXPECT_TRUE(s.restart_osc());
    starts.last_osc->report = OscBound{"127.0.0.1:9000", std::nullopt};
    EXPECT_FALSE(s.settle_osc_startup());
    EXPECT_EQ(s.phase().kind, OscPhase::Kind::Listening);

    // The stopped receiver's handle goes to the next start.
    const auto handle = starts.last_osc->handle;
    s.set_osc_enabled(false);
    // With OSC disabled a restart only stops the receiver. It returns false as nothing was
    // started, and the stopped worker's handle stays pending until a start takes it.
    EXPECT_FALSE(s.restart_osc());
    EXPECT_EQ(s.phase().kind, OscPhase::Kind::Off);
    EXPECT_TRUE(s.has_pending_osc_worker());
    s.set_osc_enabled(true);
    EXPECT_TRUE(s.restart_osc());
    EXPECT_EQ(starts.osc.back().previous, handle);
    EXPECT_FALSE(s.has_pending_osc_worker());
}

TEST(ControlInputs, TypedPortAndFeedbackTarget) {
    Starts starts;
    auto s = ControlInputsState::from_settings({}, {}, starts.starters());
    s.edit_osc_port("0");
    // A refused port leaves the setting at 9000 and only raises the rejection mark, which the next
    // edit clears before anything is applied.
    EXPECT_FALSE(s.apply_typed_osc_port());
    EXPECT_TRUE(s.osc_port_rejected());
    EXPECT_EQ(s.osc().port, 9000);
    s.edit_osc_port("8000");
    EXPECT_FALSE(s.osc_port_rejected());
    EXPECT_TRUE(s.apply_typed_osc_port());
    EXPECT_EQ(s.osc().port, 8000);

    // Resets are counted from here, so the checks hold whatever earlier steps added.
    const auto resets = s.feedback_resets();
    s.edit_osc_feedback_host("10.0.0.300");
    s.edit_osc_feedback_port("0");
    EXPECT_FALSE(s.apply_typed_osc_feedback_target());
    EXPECT_EQ(s.osc_feedback_rejection(), FeedbackRejection::Host);  // whatever the port
    s.edit_osc_feedback_host("10.0.0.3");
    // The host is now good but the port is still "0", so the rejection moves on to the port.
    EXPECT_FALSE(s.apply_typed_osc_feedback_target());
    EXPECT_EQ(s.osc_feedback_rejection(), FeedbackRejection::Port);
    s.edit_osc_feedback_port("9100");
    EXPECT_TRUE(s.apply_typed_osc_feedback_target());
    EXPECT_EQ(s.osc().feedback_host, (ci::Ipv4Address{10, 0, 0, 3}));
    // Host and port changed together in one apply, which counts as one reset and not two.
    EXPECT_EQ(s.feedback_resets(), resets + 1);
    EXPECT_TRUE(s.apply_typed_osc_feedback_target());  // unchanged: no reset
    EXPECT_EQ(s.feedback_resets(), resets + 1);

    EXPECT_FALSE(s.osc_feedback_destination());  // OSC and feedback off
    s.set_osc_enabled(true);
    s.enable_osc_feedback();
    EXPECT_EQ(s.osc_feedback_destination(), (core::osc::FeedbackDestination{{10, 0, 0, 3}, 9100}));
    s.edit_osc_feedback_host("");
    // An empty host is a valid target, so the apply succeeds, but the destination then depends on
    // a sender.
    ASSERT_TRUE(s.apply_typed_osc_feedback_target());
    EXPECT_FALSE(s.osc_feedback_destination());  // no sender known yet
    s.note_osc_sender({192, 168, 1, 5});
    EXPECT_FALSE(s.osc_feedback_destination()) << "another device is answered at its typed address";
    s.note_osc_sender({127, 0, 0, 1});
    EXPECT_EQ(s.osc_feedback_destination()->ip, (ci::Ipv4Address{127, 0, 0, 1}));
}

// With no host typed the feedback answers a sender, but only one that moved a
// control, and only one on this machine: clock messages from any number of new
// sources send nothing back, and a datagram naming another device (forged or
// not) neither gets feedback nor takes it from the controller here.
TEST(ControlInputs, FeedbackFollowsOnlyALocalSenderOfAControl) {
    Starts starts;
    ci::OscSettings osc;
    osc.enabled = true;
    osc.feedback = true;
    osc.network = true;
    auto s = ControlInputsState::from_settings(osc, {}, starts.starters());
    namespace cm = core::osc::clock_message;
    const auto at = base::Instant::now();
    const auto from = [&](core::osc::OscClockMessage m, ci::Ipv4Address sender) {
        return core::osc::OscReceivedMessage{std::move(m), at, sender};
    };
    // The first two are loopback addresses and count as this machine, though they differ from each
    // other. The third belongs to another device.
    const ci::Ipv4Address controller{127, 0, 0, 1}, other_app{127, 0, 0, 2}, stranger{10, 0, 0, 9};
    const auto crossfader = cm::Control{core::app::ControlTarget::crossfader(), 0.5f};
    struct Step {
        const char* what;
        std::vector<core::osc::OscReceivedMessage> drained;
        std::optional<ci::Ipv4Address> destination;
    };
    // The steps share one state and build on each other: the stranger's tempo expects the
    // controller only because the step before made it the destination. In that earlier step the
    // stranger's beat comes last in the batch, so simply taking the last sender would give the
    // wrong answer.
    const Step steps[] = {
        {"clock messages of a stranger",
         {from(cm::Beat{}, stranger), from(cm::Tempo{128.0f}, stranger),
          from(cm::Transport{true}, stranger)},
         std::nullopt},
        {"a control of another device", {from(crossfader, stranger)}, std::nullopt},
        {"a control of the controller, then a beat of the stranger",
         {from(crossfader, controller), from(cm::Beat{}, stranger)},
         controller},
        {"the stranger's tempo alone", {from(cm::Tempo{90.0f}, stranger)}, controller},
        {"a control of the stranger", {from(crossfader, stranger)}, controller},
        {"a control of another program here", {from(crossfader, other_app)}, other_app},
    };
    for (const auto& step : steps) {
        s.note_osc_received(step.drained);
        const auto d = s.osc_feedback_destination();
        // Only the address is compared; the port plays no part here.
        EXPECT_EQ(d ? std::optional(d->ip) : std::nullopt, step.destination) << step.what;
    }
}

TEST(ControlInputs, DevicesAndGain) {
    Starts starts;
    ci::AudioInputSettings audio;
    audio.enabled = true;
    auto s = ControlInputsState::from_settings({}, audio, starts.starters());
    // The capture has to be running first, since the gain below is read back through the fake it
    // created.
    EXPECT_TRUE(s.restart_audio());
    s.set_audio_gain(64.0f);
    EXPECT_EQ(starts.gain_seen, 64.0f);  // the capture clamps, the setting keeps it
    EXPECT_EQ(s.audio().gain, 64.0f);
    // The slider's ends map to 0.1 and 32, so the 64 set directly above is twice what the slider
    // can reach.
    EXPECT_FLOAT_EQ(audio_gain_from_slider(0.0f), 0.1f);
    EXPECT_FLOAT_EQ(audio_gain_from_slider(1.0f), 32.0f);

    const ci::AudioInputDevice mic{"hw:1", "USB Mic"};
    EXPECT_TRUE(s.select_audio_device({"USB Mic", mic}));
    // The same device under another label is no change: the choice is compared by device.
    EXPECT_FALSE(s.select_audio_device({"USB Mic (renamed)", mic}));

    const auto first = s.begin_device_listing();
    // A second listing replaces the first, so the answer carrying the first id is ignored and the
    // list still reads as Listing.
    const auto second = s.begin_device_listing();
    s.devices_listed(first, std::vector<ci::AudioInputDevice>{mic});
    EXPECT_EQ(s.device_list().kind, AudioDeviceList::Kind::Listing);  // stale answer
    s.devices_listed(second, std::vector<ci::AudioInputDevice>{{"hw:2", "Line"}});
    // This list arrived without hw:1, so the selected device is shown as not found.
    EXPECT_EQ(selected_audio_device_choice(s.audio(), s.device_list()).label,
              "USB Mic (not found)");
    s.devices_listed(second, std::string("ALSA unavailable"));
    // A failed listing cannot tell whether the device is there, so its plain name is shown.
    EXPECT_EQ(selected_audio_device_choice(s.audio(), s.device_list()).label, "USB Mic");
    EXPECT_EQ(selected_audio_device_choice({}, s.device_list()).label, "System default");
}

}  // namespace
}  // namespace vantrel::ui::runtime
