/*
 * Runs whole ticks of MIDI through the run-time policy and compares the actions that come out. A
 * small fixture carries the mappings and the trigger latch from one tick to the next, so a control
 * can be learned in one tick and pressed in another. The learn tests look mainly at bindings and
 * status text, the mapped tests bind controls directly, and the last one replaces all bindings
 * from a list without any message.
 */
#include "core/midi/runtime_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::core::midi {

using app::ControlTarget;
namespace {

using base::LayerIndex;
using K = ControlTarget::Kind;
namespace act = app::action;

constexpr size_t LAYERS = 4;

// Both members persist between ticks, since learning and latching only show over several of them.
// A smaller `layers` imitates a deck that has shrunk while its bindings stayed.
struct Deck {
    MidiMappings mappings;
    TriggerState triggers;
    MidiTickOutcome tick(std::vector<MidiMessage> messages, size_t layers = LAYERS) {
        return process_midi_messages_from_iter(messages, mappings, layers, triggers);
    }
};

MidiMessage on(uint8_t note, uint8_t vel = 100) {
    return MidiMessage::note_on(0, note, vel);
}
MidiMessage off(uint8_t note) {
    return MidiMessage::note_off(0, note, 0);
}
MidiMessage cc(uint8_t control, uint8_t value) {
    return MidiMessage::control_change(0, control, value);
}

const auto SLOT = ControlTarget::clip_slot_trigger(LayerIndex(1), 2);
const app::AppAction LAUNCH = act::TriggerClipSlot{LayerIndex(1), app::SlotIndex(2)};

TEST(MidiLearn, APadLearnedForAClipSlotLaunchesOnlyOnItsNextPress) {
    Deck d;
    d.mappings.start_learn(SLOT);
    EXPECT_TRUE(d.tick({on(36)}).actions.empty());  // the learning press fires nothing
    EXPECT_EQ(d.mappings.get_binding_for(SLOT), MidiBinding::note(0, 36));
    EXPECT_FALSE(d.mappings.learn_target());
    // The learning press left the trigger marked as held. This release clears it; without it the
    // next press would not be an edge and would launch nothing.
    EXPECT_TRUE(d.tick({off(36)}).actions.empty());
    EXPECT_EQ(d.tick({on(36)}).actions, std::vector<app::AppAction>{LAUNCH});
    // Held: repeated presses without a release launch nothing more.
    EXPECT_TRUE(d.tick({on(36), on(36, 90)}).actions.empty());
    // Press, release, press within one tick: two launches.
    EXPECT_EQ(d.tick({off(36), on(36), off(36), on(36)}).actions,
              (std::vector<app::AppAction>{LAUNCH, LAUNCH}));
}

TEST(MidiLearn, WhatLearnCannotTakeLeavesItWaitingAndSaysWhy) {
    struct Case {
        const char* what;
        ControlTarget target;
        MidiMessage message;
        const char* heard;
    };
    const auto brightness = ControlTarget::layer_target(K::LayerBrightness, LayerIndex(0));
    // A note off suits a trigger but does not complete the learn, so its text is the plain
    // description with no reason added. The pitch bend is sent on channel 2 and reads as ch3
    // because the text counts channels from one.
    const Case cases[] = {
        {"a note for a continuous target", brightness, on(40),
         "Saw Note On ch1 note 40 vel 100 \u2022 MIDI learn currently maps CC controls only for "
         "this target"},
        {"a note off first, for a trigger", SLOT, off(40), "Note Off ch1 note 40 vel 0"},
        {"a pitch bend", SLOT, MidiMessage::pitch_bend(2, 8192),
         "Saw Pitch Bend ch3 value 8192 \u2022 Pitch bend is not supported by MIDI learn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh deck for each case, since the learn left waiting would otherwise carry over into
        // the next.
        Deck d;
        d.mappings.start_learn(c.target);
        const auto out = d.tick({c.message});
        EXPECT_TRUE(out.actions.empty());
        EXPECT_EQ(out.heard, c.heard);
        EXPECT_TRUE(d.mappings.is_learning(c.target));
        EXPECT_EQ(d.mappings.mapping_count(), 0u);
    }
}

TEST(MidiLearn, ReassigningMovesTheBindingAndFreesTheOldOne) {
    Deck d;
    const auto opacity = ControlTarget::layer_target(K::LayerOpacity, LayerIndex(0));
    const auto contrast = ControlTarget::layer_target(K::LayerContrast, LayerIndex(1));
    d.mappings.start_learn(opacity);
    d.tick({cc(20, 1)});
    d.mappings.start_learn(contrast);
    // Control 20 already belongs to opacity. Learning it again takes it away from there, so one
    // control does not drive two targets.
    d.tick({cc(20, 2)});
    EXPECT_FALSE(d.mappings.get_binding_for(opacity));
    EXPECT_EQ(d.mappings.get_binding_for(contrast), MidiBinding::cc(0, 20));
    // Learning a target that had a binding frees that binding.
    d.mappings.start_learn(contrast);
    d.tick({cc(21, 2)});
    EXPECT_FALSE(d.mappings.target_for(MidiBinding::cc(0, 20)));
    // Only contrast on control 21 is left: opacity lost its control to contrast, and control 20
    // was freed when contrast moved on.
    EXPECT_EQ(d.mappings.mapping_count(), 1u);
}

TEST(MidiMapped, ValuesAreScaledCoalescedAndLatched) {
    Deck d;
    const auto brightness = ControlTarget::layer_target(K::LayerBrightness, LayerIndex(0));
    d.mappings.bind(brightness, MidiBinding::cc(0, 1));
    d.mappings.bind(ControlTarget::crossfader(), MidiBinding::cc(0, 2));
    d.mappings.bind(ControlTarget::plain(K::OutputBlackout), MidiBinding::cc(0, 3));
    const auto param = app::LayerEffectParam::plain(app::LayerEffectParam::Kind::Brightness);
    struct Case {
        const char* what;
        std::vector<MidiMessage> messages;
        std::vector<app::AppAction> actions;
    };
    // Brightness runs from -1 to 1, so 64 lands just above the middle, at about 0.008. In the
    // second case control 2 comes first and last, so the crossfader keeps the first place with the
    // value of 127. The third case reads as press, held, release, press, hence two toggles.
    const Case cases[] = {
        {"CC 64 on brightness",
         {cc(1, 64)},
         {act::SetLayerEffectParam{LayerIndex(0), param, -1.0f + (64.0f / 127.0f) * 2.0f}}},
        {"one action per fader, its last value, at its first place",
         {cc(2, 10), cc(1, 127), cc(2, 127)},
         {act::SetCrossfader{1.0f}, act::SetLayerEffectParam{LayerIndex(0), param, 1.0f}}},
        {"a control change presses a trigger from 64 and releases below",
         {cc(3, 64), cc(3, 127), cc(3, 63), cc(3, 100)},
         {act::ToggleOutputBlackout{}, act::ToggleOutputBlackout{}}},
        {"an unbound control does nothing", {cc(9, 9), on(9)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the latch is reset; the bindings serve all cases. The trigger case ends pressed,
        // and that state would swallow the first press of a later one.
        d.triggers.clear();
        EXPECT_EQ(d.tick(c.messages).actions, c.actions);
    }
}

TEST(MidiMapped, TargetsTheDeckDoesNotHaveNeverAct) {
    Deck d;
    d.mappings.bind(ControlTarget::clip_slot_trigger(LayerIndex(3), 0), MidiBinding::note(0, 1));
    d.mappings.bind(ControlTarget::layer_target(K::LayerOpacity, LayerIndex(2)),
                    MidiBinding::cc(0, 1));
    // With two layers only the indices 0 and 1 exist, so the bindings to layers 3 and 2 resolve
    // but are stopped by the bounds check.
    EXPECT_TRUE(d.tick({on(1), cc(1, 100)}, 2).actions.empty());
    // A learn target beyond the deck is cancelled by the next message.
    d.mappings.start_learn(ControlTarget::layer_target(K::LayerEdge, LayerIndex(3)));
    EXPECT_TRUE(d.tick({cc(5, 5)}, 2).actions.empty());
    EXPECT_FALSE(d.mappings.learn_target());
    // The message that cancelled the learn was used up by it and must not have been bound.
    EXPECT_FALSE(d.mappings.target_for(MidiBinding::cc(0, 5)));
    // A slot 9 trigger is unreachable at any deck size.
    TriggerState t;
    // Layer 0 exists and 1.0 would be a press edge, so only the slot index, which must be below 8,
    // can reject this.
    EXPECT_FALSE(mapped_target_event_after_latch(ControlTarget::clip_slot_trigger(LayerIndex(0), 9),
                                                 1.0f, 4, t));
}

TEST(ControllerLayoutPairs, UnreachablePairsAreSkipped) {
    MidiMappings m;
    // Left waiting on purpose: replacing the bindings has to end a learn as well.
    m.start_learn(ControlTarget::crossfader());
    // Five pairs go in and one survives. Channels are numbered 0 to 15, so channel 16 cannot
    // occur, and layer index 4 lies one past a deck of four.
    m.replace_with_bindings({
        {MidiBinding::note(0, 1), ControlTarget::crossfader()},  // notes drive triggers only
        {MidiBinding::cc(16, 1), ControlTarget::plain(K::OutputBlur)},
        {MidiBinding::cc(0, 1), ControlTarget::clip_slot_trigger(LayerIndex(4), 0)},
        {MidiBinding::cc(0, 2), ControlTarget::clip_scene_trigger(3)},
        {MidiBinding::cc(0, 2), ControlTarget::clip_scene_trigger(2)},  // takes the binding over
    });
    EXPECT_FALSE(m.learn_target());
    EXPECT_EQ(m.mapping_count(), 1u);
    EXPECT_EQ(m.target_for(MidiBinding::cc(0, 2)), ControlTarget::clip_scene_trigger(2));
}

}  // namespace
}  // namespace vantrel::core::midi
