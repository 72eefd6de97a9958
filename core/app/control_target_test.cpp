/*
 * Checks labels, ranges, trigger flags and debug text, and that the layer number counts in
 * equality and hashing.
 */
#include "core/app/control_target.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vantrel::core::app {
namespace {

using base::LayerIndex;
using K = ControlTarget::Kind;

TEST(ControlTarget, LabelsRangesAndKinds) {
    // Numbers are zero-based in the target and one-based in its label, so layer 1 and slot 6 read
    // as 2 and 7.
    EXPECT_EQ(ControlTarget::clip_slot_trigger(LayerIndex(1), 6).label(), "Layer 2 Clip Slot 7");
    EXPECT_EQ(ControlTarget::clip_scene_trigger(0).label(), "Clip Scene 1");
    // A layer target's label names only the effect and leaves out the layer.
    EXPECT_EQ(ControlTarget::layer_target(K::LayerRgbSplit, LayerIndex(3)).label(), "RGB Split");
    EXPECT_EQ(ControlTarget::layer_target(K::LayerBrightness, LayerIndex(0)).range(),
              (std::pair{-1.0f, 1.0f}));
    EXPECT_EQ(ControlTarget::layer_target(K::LayerSaturation, LayerIndex(0)).range(),
              (std::pair{0.0f, 3.0f}));
    int triggers = 0;
    for (size_t i = 0; i < ControlTarget::KIND_COUNT; ++i) {
        // is_trigger looks at the kind alone, so plain() will do even for kinds that normally
        // carry numbers.
        triggers += ControlTarget::plain(static_cast<K>(i)).is_trigger() ? 1 : 0;
    }
    // These are the slot and scene triggers, blackout, freeze and sequence GO.
    EXPECT_EQ(triggers, 5);
    EXPECT_EQ(ControlTarget::plain(K::SequenceGo).template_key(), "sequence_go");
    EXPECT_EQ(label(ControllerModel::ApcMiniMk2), "APC mini mk2");
}

TEST(ControlTarget, EqualityHashAndDebug) {
    const auto a = ControlTarget::clip_slot_trigger(LayerIndex(0), 3);
    const auto b = ControlTarget::clip_slot_trigger(LayerIndex(1), 3);
    EXPECT_NE(a, b);
    EXPECT_NE(ControlTarget::layer_target(K::LayerOpacity, LayerIndex(0)),
              ControlTarget::layer_target(K::LayerOpacity, LayerIndex(1)));
    // a goes in twice but is kept once, while b differs only in its layer and gets its own entry.
    std::unordered_set<ControlTarget, ControlTargetHash> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(a.debug(), "ClipSlotTrigger { layer: LayerIndex(0), slot: 3 }");
    EXPECT_EQ(ControlTarget::layer_target(K::LayerOpacity, LayerIndex(2)).debug(),
              "LayerOpacity(LayerIndex(2))");
    EXPECT_EQ(ControlTarget::clip_scene_trigger(2).debug(), "ClipSceneTrigger(2)");
    EXPECT_EQ(ControlTarget::crossfader().debug(), "Crossfader");
}

}  // namespace
}  // namespace vantrel::core::app
