// MIDI through the whole update: the upkeep connects and publishes the
// status, a tick's intake turns a learned control into a change of the show,
// and the view shows the binding.

#include "ui/update/midi_upkeep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/runtime/midi_test_sequencer.h"
#include "ui/shell/shell.h"
#include "ui/update/update.h"

namespace vantrel::ui::update {
namespace {

namespace midi = core::midi;
namespace m = values::message;

TEST(MidiUpkeep, ALearnedFaderMovesTheCrossfaderThroughTheUpdate) {
    effects::testing::LoopShell fx;
    auto shell = fx.build();
    effects::LoopState loop;
    // The test keeps its own shared pointer to the sequencer, because it feeds messages into the
    // queue after the runtime has been given the same object.
    auto seq = std::make_shared<runtime::testing::TestMidiSequencer>(
        std::vector<midi::MidiPortIdentity>{{"20:0", "Knobs:Knobs 20:0"}});
    shell->midi = runtime::IcedMidiRuntime(seq, base::Instant::now(), nullptr);
    const auto tick = [&] { update::update(*shell, loop, m::Tick{values::TickCause::Wake}); };
    // The connection may need several ticks, so the loop allows up to 5000 of them with a sleep of
    // at least 1 ms after each, and stops as soon as a connection is reported.
    for (int i = 0; i < 5000 && !shell->midi.has_midi_connection(); ++i) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(shell->midi.has_midi_connection());
    EXPECT_EQ(shell->prototype.top_bar.midi_connected, true);

    // Assignment mode, the crossfader's Assign, then the knob.
    update::update(*shell, loop, m::ToggleMidiAssignmentMode{});
    EXPECT_TRUE(shell->chrome.midi_assignment_mode);
    update::update(*shell, loop,
                   m::MidiAssignmentTargetSelected{core::app::ControlTarget::crossfader()});
    EXPECT_TRUE(shell->midi_mappings.is_learning(core::app::ControlTarget::crossfader()));
    // With the learn armed, this first message only has to identify the control: channel 0,
    // controller 7 becomes the binding.
    seq->queue()->enqueue(midi::MidiMessage::control_change(0, 7, 0));
    tick();
    EXPECT_EQ(shell->midi_mappings.get_binding_for(core::app::ControlTarget::crossfader()),
              midi::MidiBinding::cc(0, 7));
    EXPECT_FALSE(shell->interaction.midi_learning);
    EXPECT_TRUE(shell->prototype.crossfader.midi_has_binding);
    EXPECT_EQ(shell->prototype.crossfader.midi_button_label, "CC7");
    EXPECT_EQ(shell->ui.midi_status.status_label, "Knobs:Knobs 20:0 \u2022 1 mapped");

    // The same control now acts through its binding. 127 is the top of the 7-bit controller range
    // and must land on exactly 1.0f, so the comparison needs no tolerance.
    seq->queue()->enqueue(midi::MidiMessage::control_change(0, 7, 127));
    tick();
    EXPECT_EQ(shell->model.crossfader, 1.0f);
    // Channels count from 0 in the message and from 1 in the label, so channel 0 reads as ch1.
    EXPECT_EQ(shell->prototype.top_bar.midi_activity_label, "CC ch1 #7 = 127");
}

}  // namespace
}  // namespace vantrel::ui::update
