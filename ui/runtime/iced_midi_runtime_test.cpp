#include "ui/runtime/iced_midi_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "ui/runtime/midi_test_sequencer.h"

namespace vantrel::ui::runtime {
namespace {

namespace midi = core::midi;
using base::Duration;
using base::Instant;
using base::LayerIndex;
using testing::TestMidiSequencer;

const midi::MidiPortIdentity PAD{"20:0", "Pad:Pad MIDI 1 20:0"};
const midi::MidiPortIdentity LPX{"24:0", "Launchpad X:Launchpad X LPX MIDI 24:0"};

struct Rig {
    std::shared_ptr<TestMidiSequencer> seq;
    Instant now = Instant::from_offset(Duration::from_secs(100));
    // With `watched`, the port watch the runtime was given.
    std::shared_ptr<TestMidiSequencer::Watch> watch;
    IcedMidiRuntime runtime;
    values::MidiStatus status;
    midi::MidiMappings mappings;

    explicit Rig(std::vector<midi::MidiPortIdentity> ports, bool watched = false)
        : seq(std::make_shared<TestMidiSequencer>(std::move(ports))),
          watch(watched ? seq->offer_watch() : nullptr),
          runtime(seq, now, nullptr) {}

    bool refresh() { return runtime.refresh_midi_connection(status, mappings, now); }
    // Runs update cycles until the probe in flight has been settled (the
    // worker is a real thread); bounded so a lost probe fails the test.
    void settle() {
        refresh();
        for (int i = 0; i < 5000 && runtime.probe_in_flight(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            refresh();
        }
        ASSERT_FALSE(runtime.probe_in_flight());
    }
    void play(midi::MidiMessage m) { seq->queue()->enqueue(m); }
    std::vector<core::app::AppAction> drain(size_t layers = 4) {
        return runtime.process_midi_messages(layers, mappings, status);
    }
};

TEST(IcedMidiRuntime, ConnectsOnTheFirstCycleAndAPadReachesItsAction) {
    Rig r({PAD});
    EXPECT_FALSE(r.runtime.has_midi_connection());
    r.settle();
    ASSERT_TRUE(r.runtime.has_midi_connection());
    EXPECT_TRUE(r.status.device_connected);
    EXPECT_EQ(r.status.status_label, "Pad:Pad MIDI 1 20:0 \u2022 0 mapped");
    EXPECT_FALSE(r.runtime.has_controller_output());  // an unknown controller has no lights

    const auto slot = core::app::ControlTarget::clip_slot_trigger(LayerIndex(0), 3);
    r.mappings.start_learn(slot);
    r.play(midi::MidiMessage::note_on(9, 36, 100));
    EXPECT_TRUE(r.drain().empty());
    EXPECT_TRUE(r.runtime.take_handled_without_dispatch());
    r.play(midi::MidiMessage::note_off(9, 36, 0));
    r.play(midi::MidiMessage::note_on(9, 36, 120));
    EXPECT_EQ(r.drain(), (std::vector<core::app::AppAction>{core::app::action::TriggerClipSlot{
                             LayerIndex(0), core::app::SlotIndex(3)}}));
    EXPECT_EQ(r.status.activity_label, "Note On ch10 note 36 vel 120");
    EXPECT_TRUE(r.refresh());  // the count in the label follows the new binding
    EXPECT_EQ(r.status.status_label, "Pad:Pad MIDI 1 20:0 \u2022 1 mapped");
    EXPECT_FALSE(r.refresh());
}

TEST(IcedMidiRuntime, ABurstIsSpreadOverTicksOf256) {
    Rig r({PAD});
    r.settle();
    r.mappings.bind(core::app::ControlTarget::crossfader(), midi::MidiBinding::cc(0, 1));
    for (int i = 0; i < 1000; ++i) r.play(midi::MidiMessage::note_on(0, 60, 1));
    std::vector<size_t> ticks;
    while (r.runtime.has_pending_input()) {
        const size_t before = r.seq->queue()->size();
        r.drain();
        ticks.push_back(before - r.seq->queue()->size());
    }
    EXPECT_EQ(ticks, (std::vector<size_t>{256, 256, 256, 232}));
    // 300 values of one fader: one action per tick, the latest value taken.
    for (int i = 0; i < 300; ++i)
        r.play(midi::MidiMessage::control_change(0, 1, static_cast<uint8_t>(i < 299 ? 10 : 127)));
    const auto actions = r.drain();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], core::app::AppAction(core::app::action::SetCrossfader{1.0f}));
}

TEST(IcedMidiRuntime, AnUnpluggedDeviceDisconnectsAndPluggingItBackReconnects) {
    Rig r({PAD});
    r.settle();
    r.mappings.bind(core::app::ControlTarget::crossfader(), midi::MidiBinding::cc(0, 7));
    r.mappings.start_learn(
        core::app::ControlTarget::plain(core::app::ControlTarget::Kind::OutputFreeze));
    r.seq->set_ports({});
    r.now += Duration::from_secs(2);
    r.settle();  // the presence check finds the port gone
    EXPECT_FALSE(r.runtime.has_midi_connection());
    EXPECT_FALSE(r.status.device_connected);
    EXPECT_EQ(r.status.status_label, "MIDI disconnected \u2022 1 mapped");
    EXPECT_FALSE(r.mappings.learn_target());
    // The reconnect is due at once and finds nothing; the next one waits 2 s.
    r.settle();
    EXPECT_EQ(r.seq->connects(), 2);
    EXPECT_EQ(r.runtime.tick_need(false, 1, false),
              core::app::TickNeed::at(r.now + Duration::from_secs(2)));
    r.refresh();
    EXPECT_EQ(r.seq->connects(), 2);
    r.seq->set_ports({PAD});
    r.now += Duration::from_secs(2);
    r.settle();
    ASSERT_TRUE(r.runtime.has_midi_connection());
    EXPECT_EQ(r.status.status_label, "Pad:Pad MIDI 1 20:0 \u2022 1 mapped");
    r.play(midi::MidiMessage::control_change(0, 7, 127));
    EXPECT_EQ(r.drain(),
              (std::vector<core::app::AppAction>{core::app::action::SetCrossfader{1.0f}}));
}

TEST(IcedMidiRuntime, ALaunchpadGetsItsLayoutModeAndLightsAsDiffs) {
    Rig r({LPX});
    r.settle();
    ASSERT_TRUE(r.runtime.has_controller_output());
    EXPECT_EQ(r.status.controller_model, core::app::ControllerModel::LaunchpadX);
    EXPECT_EQ(r.mappings.mapping_count(), 36u);
    EXPECT_EQ(r.status.activity_label, "Launchpad X layout loaded");
    EXPECT_EQ(r.seq->sent()->take(), (std::vector<midi::ControllerMessage>{*midi::enter_sysex(
                                         core::app::ControllerModel::LaunchpadX)}));

    core::app::ClipScenes scenes;
    r.runtime.refresh_controller_lights(scenes, core::app::SceneIndex(0), 4);
    EXPECT_EQ(r.seq->sent()->take().size(), midi::LED_FRAME_LEN);
    r.runtime.refresh_controller_lights(scenes, core::app::SceneIndex(0), 4);
    EXPECT_TRUE(r.seq->sent()->take().empty());
    auto* slot = scenes.scene_mut(core::app::SceneIndex(0))->slot_mut(core::app::SlotIndex(2));
    slot->set_loaded_on(LayerIndex(1), true);
    r.runtime.refresh_controller_lights(scenes, core::app::SceneIndex(0), 4);
    EXPECT_EQ(r.seq->sent()->take(), (std::vector<midi::ControllerMessage>{{0x90, 73, 21}}));
    // A going-to scene: the old scene button goes dark, the new one lights.
    r.runtime.refresh_controller_lights(scenes, core::app::SceneIndex(1), 4);
    const auto moved = r.seq->sent()->take();
    EXPECT_NE(std::find(moved.begin(), moved.end(), midi::ControllerMessage{0x90, 73, 0}),
              moved.end());
    EXPECT_NE(std::find(moved.begin(), moved.end(), midi::ControllerMessage{0xB0, 79, 21}),
              moved.end());
}

TEST(IcedMidiRuntime, ALearnedLayoutIsKeptOnConnect) {
    Rig r({LPX});
    r.mappings.bind(core::app::ControlTarget::crossfader(), midi::MidiBinding::cc(0, 7));
    r.settle();
    EXPECT_EQ(r.mappings.mapping_count(), 1u);
}

TEST(ControllerGridLights, ScenesAndTheActiveScenesCells) {
    core::app::ClipScenes scenes;
    auto* s0 = scenes.scene_mut(core::app::SceneIndex(0))->slot_mut(core::app::SlotIndex(0));
    s0->set_loaded_on(LayerIndex(0), true);
    s0->set_scheduled_on(LayerIndex(1), true);
    const auto lights = controller_grid_lights(scenes, core::app::SceneIndex(0), 4);
    EXPECT_EQ(lights.scenes[0], midi::PadLight::Queued);
    EXPECT_EQ(lights.pads[0][0], midi::PadLight::Playing);
    EXPECT_EQ(lights.pads[1][0], midi::PadLight::Queued);
    EXPECT_EQ(lights.pads[2][0], midi::PadLight::Off);
    // Beyond the four controller scenes, only scene buttons light.
    const auto far = controller_grid_lights(scenes, core::app::SceneIndex(5), 4);
    EXPECT_EQ(far.pads, midi::ControllerLights{}.pads);
    EXPECT_EQ(controller_grid_lights(scenes, core::app::SceneIndex(0), 1).pads[1][0],
              midi::PadLight::Off);
}

}  // namespace
}  // namespace vantrel::ui::runtime

namespace vantrel::ui::runtime {
namespace {

TEST(IcedMidiRuntime, WithoutDeviceAccessNothingPollsOrConnects) {
    const auto t = base::Instant::from_offset(base::Duration::from_secs(5));
    // No sequencer at all, and a sequencer whose access the entry never granted:
    // neither starts a probe thread nor asks the sequencer anything.
    auto ungranted = std::make_shared<TestMidiSequencer>(std::vector{PAD});
    const std::shared_ptr<TestMidiSequencer> cases[] = {nullptr, ungranted};
    for (const auto& seq : cases) {
        SCOPED_TRACE(seq ? "sequencer without access" : "no sequencer");
        IcedMidiRuntime runtime(seq, t, nullptr, false);
        values::MidiStatus status;
        core::midi::MidiMappings mappings;
        mappings.bind(core::app::ControlTarget::crossfader(), core::midi::MidiBinding::cc(0, 1));
        EXPECT_FALSE(runtime.tick_need(true, 1, true));
        EXPECT_TRUE(runtime.refresh_midi_connection(status, mappings, t));
        EXPECT_EQ(status.status_label, "MIDI disconnected \u2022 1 mapped");
        // A reconnect interval later: again an answer without a thread, settled at once.
        runtime.refresh_midi_connection(status, mappings, t + MIDI_PROBE_INTERVAL);
        runtime.refresh_midi_connection(status, mappings, t + MIDI_PROBE_INTERVAL);
        EXPECT_FALSE(runtime.has_midi_connection());
        EXPECT_FALSE(runtime.probe_in_flight());
        EXPECT_FALSE(runtime.tick_need(true, 1, true));
    }
    EXPECT_EQ(ungranted->connects(), 0);
}

// A machine without the sequencer's node (no snd-seq loaded, as on CI) tries
// once and then waits for the node: no connect every 2 s and no tick for one.
TEST(IcedMidiRuntime, WithoutTheSequencersNodeItWaitsForTheNodeInsteadOfRetrying) {
    base::test_support::TempDir dev{"vantrel-dev"};
    std::atomic<int> wakes{0};
    auto watch = DeviceNodeWatch::start(dev.path(), [&] { ++wakes; });
    ASSERT_TRUE(watch);
    std::shared_ptr<const DeviceNodeWatch> nodes = std::move(*watch);
    Rig r({});
    r.seq->fail_connects("no sequencer");
    r.runtime.watch_device_nodes(nodes);
    r.settle();
    EXPECT_EQ(r.seq->connects(), 1);
    for (int i = 0; i < 3; ++i) {
        r.now += Duration::from_secs(2);
        EXPECT_EQ(r.runtime.tick_need(true, 1, false), std::nullopt);
        r.settle();
    }
    EXPECT_EQ(r.seq->connects(), 1);

    // The module loads: the node comes, the watch wakes the loop and the
    // connect runs at once, then every 2 s while it finds nothing.
    std::filesystem::create_directory(dev.path() / "snd");
    std::ofstream(dev.path() / "snd" / "seq").put('\0');
    const auto until = vantrel::testing::deadline(std::chrono::seconds(5));
    while (!nodes->sequencer_present() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(nodes->sequencer_present());
    EXPECT_GT(wakes.load(), 0);
    r.seq->fail_connects("");
    r.now += Duration::from_millis(500);
    r.runtime.device_nodes_changed(r.now);
    r.settle();
    EXPECT_EQ(r.seq->connects(), 2);
    EXPECT_EQ(r.runtime.tick_need(true, 1, false),
              core::app::TickNeed::at(r.now + Duration::from_secs(2)));
    r.seq->set_ports({PAD});
    r.runtime.device_nodes_changed(r.now);  // a MIDI device's node
    r.settle();
    EXPECT_TRUE(r.runtime.has_midi_connection());
}

// With the sequencer's port watch, the reconnect and the presence check run
// when ports come or go, not every 2 s; a failed probe, and a watch not (or no
// longer) watching, keep the timer.
TEST(IcedMidiRuntime, WithThePortWatchItProbesOnlyWhenPortsComeOrGo) {
    Rig r({}, true);
    const auto idle_cycles = [&] {
        for (int i = 0; i < 3; ++i) {
            r.now += Duration::from_secs(2);
            EXPECT_EQ(r.runtime.tick_need(true, 1, false), std::nullopt);
            r.settle();
        }
    };
    // A tick asked for now or earlier.
    const auto due = [&](std::optional<core::app::TickNeed> need) {
        return need && need->instant() && *need->instant() <= r.now;
    };
    r.settle();  // the first connect does not wait for the watch
    EXPECT_EQ(r.seq->connects(), 1);
    EXPECT_FALSE(r.runtime.watching_ports());
    EXPECT_EQ(r.runtime.tick_need(true, 1, false),
              core::app::TickNeed::at(r.now + Duration::from_secs(2)));

    r.watch->begin();  // what came before it is not known: one more look
    EXPECT_TRUE(r.runtime.watching_ports());
    r.now += Duration::from_secs(2);
    r.settle();
    EXPECT_EQ(r.seq->connects(), 2);
    idle_cycles();
    EXPECT_EQ(r.seq->connects(), 2);

    // A controller is plugged in: the connect runs at once, then nothing polls it.
    r.seq->set_ports({PAD});
    r.watch->news();
    EXPECT_TRUE(due(r.runtime.tick_need(false, 1, false)));
    r.settle();
    ASSERT_TRUE(r.runtime.has_midi_connection());
    idle_cycles();
    EXPECT_EQ(r.seq->presence_checks(), 0);

    // Unplugged: the presence check sees it, the ports are closed by one connect.
    r.seq->set_ports({});
    r.watch->news();
    r.settle();
    EXPECT_EQ(r.seq->presence_checks(), 1);
    EXPECT_FALSE(r.runtime.has_midi_connection());
    r.settle();
    EXPECT_EQ(r.seq->connects(), 4);
    idle_cycles();
    EXPECT_EQ(r.seq->connects(), 4);

    // A connect that fails is tried again on the timer until one succeeds.
    r.seq->fail_connects("the sequencer is busy");
    r.watch->news();
    r.now += Duration::from_secs(2);
    r.settle();
    EXPECT_EQ(r.runtime.tick_need(true, 1, false),
              core::app::TickNeed::at(r.now + Duration::from_secs(2)));
    r.seq->fail_connects("");
    r.now += Duration::from_secs(2);
    r.settle();
    EXPECT_EQ(r.seq->connects(), 6);
    idle_cycles();
    EXPECT_EQ(r.seq->connects(), 6);

    // A watch that fails leaves the timer to it.
    r.watch->state = midi::MidiPortWatch::State::Failed;
    EXPECT_TRUE(due(r.runtime.tick_need(true, 1, false)));
}

}  // namespace
}  // namespace vantrel::ui::runtime
