/*
 * Checks the controller tables and the device logic built on them with plain values, so no MIDI
 * hardware or sequencer is needed. Expected notes and messages are written out as literals rather
 * than computed with the functions under test, so a slip in the numbering shows. The tests share
 * no state and follow the path from port name to model, output port, bindings and light frames,
 * ending with the check for changed ports.
 */
#include "core/midi/controller_layouts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/midi/devices.h"

namespace vantrel::core::midi {

using app::ControllerModel;
using app::ControlTarget;
namespace {

using M = ControllerModel;
using base::LayerIndex;

TEST(ControllerModel, DetectedFromThePortName) {
    struct Case {
        const char* name;
        std::optional<M> model;
    };
    // The mixed-case "(lPx)" covers both the case folding and the closing parenthesis form. The
    // bare "LPX" has neither a space nor a parenthesis after it and must stay unrecognised.
    const Case cases[] = {
        {"Launchpad X:Launchpad X LPX MIDI 24:1", M::LaunchpadX},
        {"some (lPx) port", M::LaunchpadX},
        {"LPX", std::nullopt},
        {"LPMiniMK3 MIDI 20:0", M::LaunchpadMiniMk3},
        {"Launchpad Mini MK3 28:0", M::LaunchpadMiniMk3},
        {"Launchpad MK2 20:0", M::LaunchpadMk2},
        {"APC mini mk2:APC mini mk2 Control 24:0", M::ApcMiniMk2},
        {"Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_controller_model(c.name), c.model) << c.name;
    // The first name has no model and is skipped; the second decides, although the third would
    // match too.
    const std::vector<std::string> names{"Midi Through 14:0", "LPX MIDI 1:0", "APC mini mk2 2:0"};
    EXPECT_EQ(detect_any_controller_model(names), M::LaunchpadX);
}

TEST(ControllerModel, TheBestRankedOutputPortIsDriven) {
    // The ids are just list positions, since the choice depends on names and order alone.
    const auto ports = [](std::vector<std::string> names) {
        std::vector<MidiPortIdentity> out;
        for (size_t i = 0; i < names.size(); ++i) out.push_back({std::to_string(i), names[i]});
        return out;
    };
    struct Case {
        M model;
        std::vector<std::string> names;
        std::optional<size_t> chosen;
    };
    // In the first case the ranks are none, 2 and 3, so index 2 wins. The two plain APC ports both
    // rank 1, and the later one is taken. A lone DAW port, or a port of another model, leaves
    // nothing to drive.
    const Case cases[] = {
        {M::LaunchpadX, {"LPX DAW 1:0", "LPX MIDI 1:1", "LPX MIDIOUT2 1:2"}, 2},
        {M::LaunchpadX, {"LPX DAW 1:0", "LPX MIDI 1:1"}, 1},
        {M::LaunchpadX, {"lpx daw 1:0"}, std::nullopt},
        {M::ApcMiniMk2,
         {"APC mini mk2 Notes 1:0", "APC mini mk2 1:1", "APC mini mk2 Control 1:2"},
         2},
        {M::ApcMiniMk2, {"APC mini mk2 A 1:0", "APC mini mk2 B 1:1"}, 1},
        {M::LaunchpadMk2, {"LPX MIDI 1:0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto p = ports(c.names);
        EXPECT_EQ(choose_output_port(c.model, p), c.chosen) << c.names.front();
    }
}

TEST(ControllerModel, DefaultLayoutsBindPadsToSlotsAndSideButtonsToScenes) {
    for (M model : {M::LaunchpadX, M::LaunchpadMiniMk3, M::LaunchpadMk2, M::ApcMiniMk2}) {
        MidiMappings m;
        m.replace_with_bindings(controller_layout_bindings(model));
        // 4 rows of 8 pads plus 4 scenes; a lower count would mean that bindings were lost on the
        // way.
        EXPECT_EQ(m.mapping_count(), 36u) << label(model);
    }
    MidiMappings x;
    x.replace_with_bindings(controller_layout_bindings(M::LaunchpadX));
    // The corners of the bound area: the top left pad is 10 * 8 + 1 + 0 = 81, and the last pad of
    // the fourth row is 10 * 5 + 1 + 7 = 58.
    EXPECT_EQ(x.target_for(MidiBinding::note(0, 81)),
              ControlTarget::clip_slot_trigger(LayerIndex(0), 0));
    EXPECT_EQ(x.target_for(MidiBinding::note(0, 58)),
              ControlTarget::clip_slot_trigger(LayerIndex(3), 7));
    EXPECT_EQ(x.target_for(MidiBinding::cc(0, 59)), ControlTarget::clip_scene_trigger(3));
    MidiMappings mk2;
    mk2.replace_with_bindings(controller_layout_bindings(M::LaunchpadMk2));
    // This model sends its scene buttons as notes, where the Launchpad X above uses control
    // changes.
    EXPECT_EQ(mk2.target_for(MidiBinding::note(0, 89)), ControlTarget::clip_scene_trigger(0));
    MidiMappings apc;
    apc.replace_with_bindings(controller_layout_bindings(M::ApcMiniMk2));
    // The APC counts in eights from the bottom row: 8 * (7 - 3) + 7 = 39, and 8 * 7 + 0 = 56 for
    // the top left pad.
    EXPECT_EQ(apc.target_for(MidiBinding::note(0, 39)),
              ControlTarget::clip_slot_trigger(LayerIndex(3), 7));
    EXPECT_EQ(apc.target_for(MidiBinding::note(0, 56)),
              ControlTarget::clip_slot_trigger(LayerIndex(0), 0));
    EXPECT_EQ(apc.target_for(MidiBinding::note(0, 115)), ControlTarget::clip_scene_trigger(3));
}

TEST(ControllerLightsFrame, PadsAndScenesInTheModelsForm) {
    // Lights not set here stay Off, the default, and their messages are still part of the frame.
    ControllerLights lights;
    lights.pads[1][2] = PadLight::Playing;
    lights.pads[0][2] = PadLight::Queued;
    lights.pads[3][7] = PadLight::Filled;
    lights.scenes[1] = PadLight::Queued;
    lights.scenes[2] = PadLight::Filled;
    const auto lp = led_frame(M::LaunchpadX, lights);
    ASSERT_EQ(lp.size(), LED_FRAME_LEN);
    // Frame index 8 + 2 is row 1, column 2, whose note is 10 * 7 + 1 + 2 = 73.
    EXPECT_EQ(lp[8 + 2], (ControllerMessage{0x90, 73, 21}));
    // Queued has the same velocity as Playing, 21, and differs in the status byte, 0x92 instead of
    // 0x90.
    EXPECT_EQ(lp[2], (ControllerMessage{0x92, 83, 21}));
    EXPECT_EQ(lp[24 + 7], (ControllerMessage{0x90, 58, 2}));
    // Index 32 starts the fifth row, which has no layer behind it and is sent dark; 63 is the last
    // pad, and the scenes begin at 64.
    EXPECT_EQ(lp[32], (ControllerMessage{0x90, 41, 0}));
    EXPECT_EQ(lp[63], (ControllerMessage{0x90, 18, 0}));
    EXPECT_EQ(lp[64], (ControllerMessage{0xB0, 89, 0}));
    EXPECT_EQ(lp[65], (ControllerMessage{0xB0, 79, 21}));
    EXPECT_EQ(lp[66], (ControllerMessage{0xB0, 69, 2}));
    EXPECT_EQ(led_frame(M::LaunchpadMk2, lights)[65], (ControllerMessage{0x90, 79, 21}));
    const auto apc = led_frame(M::ApcMiniMk2, lights);
    EXPECT_EQ(apc[2], (ControllerMessage{0x98, 58, 21}));
    EXPECT_EQ(apc[32], (ControllerMessage{0x96, 24, 0}));
    EXPECT_EQ(apc[39], (ControllerMessage{0x96, 31, 0}));
    EXPECT_EQ(apc[63], (ControllerMessage{0x96, 7, 0}));
    // Scene 1 is note 112 + 1 = 113. Its value is 1 because it is queued, while the filled scene
    // after it gets 0.
    EXPECT_EQ(apc[65], (ControllerMessage{0x90, 113, 1}));
    EXPECT_EQ(apc[66], (ControllerMessage{0x90, 114, 0}));
}

TEST(ControllerLightsFrame, ModeSwitchAndRelease) {
    EXPECT_EQ(enter_sysex(M::LaunchpadX),
              (ControllerMessage{0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0E, 0x01, 0xF7}));
    EXPECT_EQ(enter_sysex(M::LaunchpadMk2),
              (ControllerMessage{0xF0, 0x00, 0x20, 0x29, 0x02, 0x18, 0x22, 0x00, 0xF7}));
    EXPECT_FALSE(enter_sysex(M::ApcMiniMk2));
    // Leaving the mode is the enter message with its last data byte 0 instead of 1.
    EXPECT_EQ(
        release_messages(M::LaunchpadMiniMk3),
        (std::vector<ControllerMessage>{{0xF0, 0x00, 0x20, 0x29, 0x02, 0x0D, 0x0E, 0x00, 0xF7}}));
    // These two have no exit message, so release sends a whole frame; byte 2 of each message is
    // the velocity and must be 0.
    for (M dark : {M::LaunchpadMk2, M::ApcMiniMk2}) {
        const auto r = release_messages(dark);
        ASSERT_EQ(r.size(), LED_FRAME_LEN);
        for (const auto& m : r) EXPECT_EQ(m[2], 0);
    }
}

TEST(ControllerLightsFrame, OnlyChangedLightsAreSent) {
    ControllerLights lights;
    const auto first = led_frame(M::LaunchpadX, lights);
    EXPECT_EQ(changed_leds(std::nullopt, first).size(), LED_FRAME_LEN);
    EXPECT_TRUE(changed_leds(first, first).empty());
    lights.pads[0][0] = PadLight::Playing;
    const auto next = led_frame(M::LaunchpadX, lights);
    // One changed pad gives one message, for note 10 * 8 + 1 + 0 = 81.
    EXPECT_EQ(changed_leds(first, next), (std::vector<ControllerMessage>{{0x90, 81, 21}}));
    // A frame of another length is sent whole.
    EXPECT_EQ(changed_leds(std::vector<ControllerMessage>{{1, 2, 3}}, next).size(), LED_FRAME_LEN);
}

TEST(MidiPresence, OnlyTheConnectedSetCountsAsUnchanged) {
    const MidiPortIdentity a{"20:0", "Pad 20:0"}, b{"24:0", "Knobs 24:0"};
    const MidiPortIdentity own{"130:0", "vantrel-out-1-0:vantrel-out 130:0"};
    MidiPresenceQuery q{{"20:0"}, own};
    EXPECT_TRUE(midi_presence_unchanged(q, {a}));
    EXPECT_TRUE(midi_presence_unchanged(q, {a, own}));  // our own output is no input device
    EXPECT_FALSE(midi_presence_unchanged(q, {}));
    EXPECT_FALSE(midi_presence_unchanged(q, {a, b}));  // a newly plugged port reconnects
    // The count matches but the port is a different one, so comparing sizes would not be enough.
    EXPECT_FALSE(midi_presence_unchanged(q, {b}));
    // With nothing connected and nothing present the answer is still false.
    EXPECT_FALSE(midi_presence_unchanged({{}, std::nullopt}, {}));
    // Null connections will do here, as the controller just stores them and builds its name from
    // the ports.
    MidiController two(std::make_shared<SharedMidiQueue>());
    two.add(nullptr, a);
    two.add(nullptr, b);
    EXPECT_EQ(two.port_name(), "Pad 20:0 +1");
}

}  // namespace
}  // namespace vantrel::core::midi
