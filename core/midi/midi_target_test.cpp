/*
 * Pins the fixed properties of a target: its label, value range, trigger flag, template key, debug
 * text and identity. Identity covers the layer as well as the kind, so the same control on two
 * layers counts as two targets.
 */
#include "core/midi/midi_target.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vantrel::core::midi {
namespace {

using base::LayerIndex;
using K = MidiTarget::Kind;

TEST(MidiTarget, LabelsRangesAndKinds) {
    // Labels count from one: layer index 1 and slot index 6 read as Layer 2 and Slot 7.
    EXPECT_EQ(MidiTarget::clip_slot_trigger(LayerIndex(1), 6).label(), "Layer 2 Clip Slot 7");
    EXPECT_EQ(MidiTarget::clip_scene_trigger(0).label(), "Clip Scene 1");
    EXPECT_EQ(MidiTarget::layer_target(K::LayerRgbSplit, LayerIndex(3)).label(), "RGB Split");
    EXPECT_EQ(MidiTarget::layer_target(K::LayerBrightness, LayerIndex(0)).range(),
              (std::pair{-1.0f, 1.0f}));
    EXPECT_EQ(MidiTarget::layer_target(K::LayerSaturation, LayerIndex(0)).range(),
              (std::pair{0.0f, 3.0f}));
    int triggers = 0;
    // Goes through every kind by number, so adding a trigger kind changes the total and this test
    // has to be updated with it.
    for (size_t i = 0; i < MidiTarget::KIND_COUNT; ++i) {
        triggers += MidiTarget::plain(static_cast<K>(i)).is_trigger() ? 1 : 0;
    }
    EXPECT_EQ(triggers, 5);
    EXPECT_EQ(MidiTarget::plain(K::SequenceGo).template_key(), "sequence_go");
    EXPECT_EQ(label(ControllerModel::ApcMiniMk2), "APC mini mk2");
}

TEST(MidiTarget, EqualityHashAndDebug) {
    const auto a = MidiTarget::clip_slot_trigger(LayerIndex(0), 3);
    const auto b = MidiTarget::clip_slot_trigger(LayerIndex(1), 3);
    EXPECT_NE(a, b);
    EXPECT_NE(MidiTarget::layer_target(K::LayerOpacity, LayerIndex(0)),
              MidiTarget::layer_target(K::LayerOpacity, LayerIndex(1)));
    // The repeated entry collapses only if equal targets also hash alike.
    std::unordered_set<MidiTarget, MidiTargetHash> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    // Debug text keeps the zero-based indices, unlike the labels.
    EXPECT_EQ(a.debug(), "ClipSlotTrigger { layer: LayerIndex(0), slot: 3 }");
    EXPECT_EQ(MidiTarget::layer_target(K::LayerOpacity, LayerIndex(2)).debug(),
              "LayerOpacity(LayerIndex(2))");
    EXPECT_EQ(MidiTarget::clip_scene_trigger(2).debug(), "ClipSceneTrigger(2)");
    EXPECT_EQ(MidiTarget::crossfader().debug(), "Crossfader");
}

}  // namespace
}  // namespace vantrel::core::midi
