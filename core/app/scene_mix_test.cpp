/*
 * Exercises saving and restoring a scene's mix on models built in memory. A shared busy model
 * supplies settings spread over four layers; the tests capture it, apply the result to the same or
 * a fresh model and compare. The later tests alter snapshots or model fields directly, to reach
 * values and list sizes that a plain round trip wouldn't produce.
 */
#include "core/app/scene_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::core::app {
namespace {

using base::LayerIndex;
using Kind = LayerEffectParam::Kind;

// Spreads the changes over different layers, so that a restore which mixes up layer positions
// shows in the comparisons below.
AppModel busy_model() {
    AppModel m;
    m.set_crossfader(0.3f);
    m.set_layer_soloed(LayerIndex(2), true);
    m.set_layer_effect_param(LayerIndex(0), LayerEffectParam::plain(Kind::Contrast), 2.5f);
    m.set_layer_effect_param(LayerIndex(1),
                             LayerEffectParam::look_pulse(LookPulseSource::Audio, PulsedLook::Edge),
                             3.0f);
    m.set_layer_mirror(LayerIndex(3), true, true);
    m.set_layer_blend_mode(LayerIndex(3), BlendMode::Screen);
    m.set_layer_bypassed(LayerIndex(1), true);
    m.set_layer_crossfader_bus(LayerIndex(0), CrossfaderBusAssignment::Through);
    return m;
}

TEST(SceneMix, CaptureThenApplyLeavesTheModelUnchanged) {
    const AppModel original = busy_model();
    AppModel m = original;
    SceneMixSnapshot::apply(SceneMixSnapshot::capture(m), m);
    EXPECT_EQ(m, original);
}

TEST(SceneMix, ApplyRestoresTheLookOnly) {
    const AppModel saved = busy_model();
    const SceneMixSnapshot look = SceneMixSnapshot::capture(saved);
    AppModel m;
    // Rotation and looping aren't part of a snapshot; these two changes must survive the restore.
    m.layers[0].transform.rotation_degrees = 45.0f;
    m.layers[2].loop_enabled = false;
    SceneMixSnapshot::apply(look, m);
    EXPECT_EQ(m.solo_layer, LayerIndex(2));
    EXPECT_FLOAT_EQ(m.crossfader, 0.3f);
    EXPECT_EQ(m.layers[0].uniforms.contrast, 2.5f);
    EXPECT_EQ(m.layers[1].look_pulses.get(LookPulseSource::Audio, PulsedLook::Edge), 3.0f);
    EXPECT_EQ(m.layers[3].uniforms.mirror_h, 1.0f);
    EXPECT_EQ(m.layers[3].blend_mode, BlendMode::Screen);
    EXPECT_TRUE(m.layers[1].bypassed);
    EXPECT_EQ(m.layers[0].crossfader_bus, CrossfaderBusAssignment::Through);
    EXPECT_EQ(m.layers[0].transform.rotation_degrees, 45.0f);
    EXPECT_FALSE(m.layers[2].loop_enabled);
}

TEST(SceneMix, ApplyClampsAndSubstitutes) {
    // The two inputs are written straight into the snapshot and bypass the setters, so the limits
    // must be enforced by apply. The fallbacks differ: a NaN crossfader ends at 0, a NaN opacity
    // at 1.
    struct Case {
        float crossfader;
        float opacity;
        float want_crossfader;
        float want_opacity;
    };
    const Case cases[] = {
        {1.7f, 5.0f, 1.0f, 1.0f},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.0f,
         1.0f},
        {std::numeric_limits<float>::quiet_NaN(), -1.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SceneMixSnapshot s = SceneMixSnapshot::capture(AppModel{});
        s.crossfader = c.crossfader;
        // Slot 0 of the effect array is the opacity, as the check on uniforms.opacity below relies
        // on.
        s.layers[0].effects[0] = c.opacity;
        AppModel m;
        // Starts from a value no case expects, so a crossfader left untouched would fail.
        m.set_crossfader(0.5f);
        SceneMixSnapshot::apply(s, m);
        EXPECT_EQ(m.crossfader, c.want_crossfader);
        EXPECT_EQ(m.layers[0].uniforms.opacity, c.want_opacity);
    }
}

TEST(SceneMix, SoloAndShortLayerLists) {
    SceneMixSnapshot s = SceneMixSnapshot::capture(busy_model());
    s.solo_layer = LayerIndex(3);
    AppModel m;
    SceneMixSnapshot::apply(s, m);
    EXPECT_EQ(m.solo_layer, LayerIndex(3));
    // An empty solo in the snapshot is a setting of its own: it must remove the solo applied just
    // before.
    s.solo_layer.reset();
    SceneMixSnapshot::apply(s, m);
    EXPECT_FALSE(m.solo_layer);
    // Index 4 lies one past the default model's last layer, so apply must treat it as no solo.
    s.solo_layer = LayerIndex(4);
    SceneMixSnapshot::apply(s, m);
    EXPECT_FALSE(m.solo_layer);

    SceneMixSnapshot two = SceneMixSnapshot::capture(busy_model());
    two.layers.resize(2);
    AppModel fresh;
    // The busy model has Screen on layer 3. Multiply must remain, since the shortened snapshot
    // ends at layer 1.
    fresh.set_layer_blend_mode(LayerIndex(3), BlendMode::Multiply);
    SceneMixSnapshot::apply(two, fresh);
    EXPECT_EQ(fresh.layers[0].uniforms.contrast, 2.5f);
    EXPECT_EQ(fresh.layers[3].blend_mode, BlendMode::Multiply);
}

TEST(SceneMix, CaptureReadsMirrorsAtHalf) {
    AppModel m;
    // The fields are set directly to give capture values on both sides of the 0.5 threshold, a
    // solo beyond the layers and a crossfader that isn't a number.
    m.layers[0].uniforms.mirror_h = 0.5f;
    m.layers[0].uniforms.mirror_v = 0.49f;
    m.solo_layer = LayerIndex(7);
    m.crossfader = std::numeric_limits<float>::quiet_NaN();
    const SceneMixSnapshot s = SceneMixSnapshot::capture(m);
    EXPECT_TRUE(s.layers[0].mirror_h);
    EXPECT_FALSE(s.layers[0].mirror_v);
    EXPECT_FALSE(s.solo_layer);
    EXPECT_EQ(s.crossfader, 0.0f);

    SceneMixSnapshots looks;
    looks.set(SceneIndex(2), s);
    EXPECT_NE(looks.get(SceneIndex(2)), nullptr);
    looks.set(SceneIndex(2), std::nullopt);
    EXPECT_EQ(looks.get(SceneIndex(2)), nullptr);
    // Scene 5 is outside the grid: the store is ignored and the lookup gives null.
    looks.set(SceneIndex(5), s);
    EXPECT_EQ(looks.get(SceneIndex(5)), nullptr);
}

}  // namespace
}  // namespace vantrel::core::app
