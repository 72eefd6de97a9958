/*
 * Pins the numeric rules of LayerModulation with small tables: the mix weight taken from the
 * model, the limits and fallbacks of a render, the follow flags and the peak opacity. Each case
 * starts from a fresh AppModel, takes a snapshot with `of` and checks that snapshot or a render of
 * it. The peak test instead changes one model step by step, so its order matters.
 */
#include "render/program/modulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::render::program {
namespace {

using core::app::AppModel;
using core::app::BeatPulse;
using core::app::CrossfaderBusAssignment;
using core::app::PulsedLook;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(LayerModulation, MixWeightRules) {
    struct Case {
        const char* name;
        std::optional<size_t> solo;
        bool bypass_layer1;
        std::array<float, 4> gains;
    };
    // At crossfader 0.25 bus A weighs 1 - 0.25 = 0.75, bus B weighs 0.25 and Through stays at 1.
    // In the last row solo on layer 1 silences the others and the bypass silences layer 1 itself,
    // so all four gains are 0.
    const Case cases[] = {
        {"buses", {}, false, {0.75f, 0.25f, 1.0f, 0.75f}},
        {"solo", 2, false, {0, 0, 1, 0}},
        {"bypass beats solo", 1, true, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel m;
        m.crossfader = 0.25f;
        m.layers[0].crossfader_bus = CrossfaderBusAssignment::A;
        m.layers[1].crossfader_bus = CrossfaderBusAssignment::B;
        m.layers[2].crossfader_bus = CrossfaderBusAssignment::Through;
        m.layers[3].crossfader_bus = CrossfaderBusAssignment::A;
        // An empty solo leaves the model's own default in place.
        if (c.solo) m.solo_layer = base::LayerIndex(*c.solo);
        m.layers[1].bypassed = c.bypass_layer1;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(
                LayerModulation::of(m, base::LayerIndex(i), false, 0, false).opacity_gain,
                c.gains[i]);
        }
    }
}

TEST(LayerModulation, RenderEdges) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*setup)(core::app::LayerModel&);
        float flash, envelope;
        // Names the one uniform the case checks, which lets a single loop cover different fields.
        float core::app::LayerUniforms::*field;
        float expected;
    };
    const Case cases[] = {
        {"beat opacity clamps",
         [](auto& l) {
             l.uniforms.opacity = 0.8f;
             l.beat_pulse_opacity = 0.5f;
         },
         1, 0, &core::app::LayerUniforms::opacity, 1.0f},
        {"no flash no pulse",
         [](auto& l) {
             l.uniforms.opacity = 0.8f;
             l.beat_pulse_opacity = 0.5f;
         },
         0, 0, &core::app::LayerUniforms::opacity, 0.8f},
        {"negative audio brightness",
         [](auto& l) {
             // Brightness takes negative pulses, unlike the looks: -0.9 - 0.5 = -1.4, limited to
             // -1.
             l.uniforms.brightness = -0.9f;
             l.audio_pulse_brightness = -0.5f;
         },
         0, 1, &core::app::LayerUniforms::brightness, -1.0f},
        {"negative look pulse leaves the look",
         [](auto& l) {
             // The amount is -0.5, which is not above zero, so the pulse is skipped and contrast
             // is not lowered to 1.5.
             l.uniforms.contrast = 2.0f;
             l.look_pulses.audio[0] = -0.5f;
         },
         0, 1, &core::app::LayerUniforms::contrast, 2.0f},
        {"hue wraps",
         [](auto& l) {
             // 0.9 + 0.3 = 1.2, which wraps round to 0.2 where a clamp would stop at 1.
             l.uniforms.hue_shift = 0.9f;
             l.look_pulses.beat[2] = 0.3f;
         },
         1, 0, &core::app::LayerUniforms::hue_shift, 0.2f},
        {"contrast limit",
         [](auto& l) {
             l.uniforms.contrast = 2.5f;
             l.look_pulses.beat[0] = 1.0f;
         },
         1, 0, &core::app::LayerUniforms::contrast, 3.0f},
        {"unpulsed contrast unclamped", [](auto& l) { l.uniforms.contrast = 4.0f; }, 1, 1,
         &core::app::LayerUniforms::contrast, 4.0f},
        {"non-finite sum falls back",
         [](auto& l) {
             // Infinity plus 0.5 is still infinite, so saturation takes its fallback of 1, not its
             // upper limit of 3.
             l.uniforms.saturation = std::numeric_limits<float>::infinity();
             l.look_pulses.beat[1] = 0.5f;
         },
         1, 0, &core::app::LayerUniforms::saturation, 1.0f},
        {"envelope above 1 counts as 1",
         [](auto& l) {
             // An envelope of 3 limited to 1 gives 0.2 + 0.3 = 0.5. Used as given it would reach
             // 1.1 and clamp to 1, so the two outcomes stay distinguishable.
             l.uniforms.brightness = 0.2f;
             l.audio_pulse_brightness = 0.3f;
         },
         0, 3.0f, &core::app::LayerUniforms::brightness, 0.5f},
        {"NaN envelope counts as 0",
         [](auto& l) {
             l.uniforms.brightness = 0.2f;
             l.audio_pulse_brightness = 0.3f;
         },
         0, std::numeric_limits<float>::quiet_NaN(), &core::app::LayerUniforms::brightness, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel m;
        // Through gives a gain of 1, so the expected opacities are not scaled by the crossfader.
        m.layers[0].crossfader_bus = CrossfaderBusAssignment::Through;
        c.setup(m.layers[0]);
        // The level of 0 makes the snapshot's own envelope 0, so any audio contribution below must
        // come from the envelope passed to render.
        auto mod = LayerModulation::of(m, base::LayerIndex(0), true, 0, true);
        auto look = mod.render(BeatPulse{0.3f, c.flash}, c.envelope);
        // The tolerance absorbs float rounding, as in 1.2 wrapped to 0.2. The phase is copied
        // without arithmetic and can be compared exactly.
        EXPECT_NEAR(look.uniforms.*c.field, c.expected, 1e-6f);
        EXPECT_EQ(look.uniforms.effect_phase, 0.3f);
    }
}

TEST(LayerModulation, FollowsAndEnvelope) {
    struct Case {
        const char* name;
        float glitch;
        float audio_pulse;
        bool audio_active;
        float level;
        bool beat, audio;
        float envelope;
    };
    // The two glitch rows bracket the amount at which a layer starts to follow the beat, with no
    // beat pulse set at all. The levels 2.0 and NaN also show the stored envelope being limited to
    // 1 and 0. The last row keeps its envelope of 0.2 although audio is not followed.
    const Case cases[] = {
        {"glitch 0.002 follows the beat", 0.002f, 0, true, 0.5f, true, false, 0.5f},
        {"glitch 0.0005 does not", 0.0005f, 0, true, 2.0f, false, false, 1.0f},
        {"audio pulse follows audio", 0, 0.3f, true, NaN, false, true, 0.0f},
        {"audio pulse without audio modulation", 0, 0.3f, false, 0.2f, false, false, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel m;
        m.layers[0].uniforms.glitch_amount = c.glitch;
        m.layers[0].audio_pulse_opacity = c.audio_pulse;
        auto mod = LayerModulation::of(m, base::LayerIndex(0), true, c.level, c.audio_active);
        EXPECT_EQ(mod.follows_beat, c.beat);
        EXPECT_EQ(mod.follows_audio, c.audio);
        EXPECT_EQ(mod.rebuild_audio_envelope, c.envelope);
    }
    EXPECT_EQ(envelope_for_modulation(NaN), 0.0f);
    EXPECT_EQ(envelope_for_modulation(1.5f), 1.0f);
}

TEST(LayerModulation, PeakOpacity) {
    AppModel m;
    m.layers[0].crossfader_bus = CrossfaderBusAssignment::Through;
    m.layers[0].uniforms.opacity = 0.0f;
    EXPECT_EQ(LayerModulation::of(m, base::LayerIndex(0), false, 0, false).peak_opacity(), 0.0f);
    m.layers[0].beat_pulse_opacity = 0.3f;
    // Bus B at crossfader 0.5 has a gain of 0.5, so a full flash peaks at 0.5 * 0.3 = 0.15. This
    // gain also applies to the checks that follow.
    m.crossfader = 0.5f;
    m.layers[0].crossfader_bus = CrossfaderBusAssignment::B;
    EXPECT_FLOAT_EQ(LayerModulation::of(m, base::LayerIndex(0), false, 0, false).peak_opacity(),
                    0.15f);
    // Audio can lift the layer to full only when audio modulation is on.
    m.layers[0].beat_pulse_opacity = 0.0f;
    m.layers[0].audio_pulse_opacity = 1.0f;
    // The current level is only 0.2, but a followed envelope may rise to 1, so the peak is 0.5 * 1
    // = 0.5.
    EXPECT_FLOAT_EQ(LayerModulation::of(m, base::LayerIndex(0), true, 0.2f, true).peak_opacity(),
                    0.5f);
    // Without audio modulation the envelope stays at 0.2, which gives 0.5 * 0.2 = 0.1.
    EXPECT_FLOAT_EQ(LayerModulation::of(m, base::LayerIndex(0), true, 0.2f, false).peak_opacity(),
                    0.1f);
}

}  // namespace
}  // namespace vantrel::render::program
