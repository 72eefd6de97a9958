/*
 * Pins down the deck model by storing values through its setters and reading the fields back.
 * Tables drive the clamping and name reading cases, so a new case is one more row. Tests that must
 * show that nothing else changed compare whole models or layers with freshly built ones. Others
 * reuse one model across several steps, so the order of their lines matters.
 */
#include "core/app/deck_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace vantrel::core::app {
namespace {

using base::LayerIndex;
using Kind = LayerEffectParam::Kind;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

TEST(DeckModel, Defaults) {
    AppModel m;
    EXPECT_EQ(m.layers.size(), 4u);
    EXPECT_EQ(m.bpm, 120.0f);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(m.composition_canvas, (CompositionCanvas{1920, 1080}));
    const LayerModel& l = m.layers[0];
    EXPECT_TRUE(l.loop_enabled);
    EXPECT_TRUE(l.playing);
    EXPECT_EQ(l.fit_mode, LayerFitMode::Contain);
    EXPECT_EQ(l.uniforms.corners_01, (std::array<float, 4>{-1, 1, 1, 1}));
    EXPECT_EQ(l.mesh_warp, LayerMeshWarp{});
    // Fixes the code of the last blend mode, so inserting or removing a mode ahead of it makes
    // this fail.
    EXPECT_EQ(static_cast<int>(BlendMode::LumaKey), 7);
}

TEST(DeckModel, EffectParamsClampAndSubstitute) {
    struct Case {
        LayerEffectParam param;
        float value;
        float stored;
    };
    // Non-finite rows expect the default instead of a bound, as with Saturation and infinity. The
    // two Glitch rows store the same 3.5 to show that the source sets the range: Audio allows up
    // to 4 and keeps it, while Beat stops at 1.
    const Case cases[] = {
        {LayerEffectParam::plain(Kind::Opacity), NaN, 1.0f},
        {LayerEffectParam::plain(Kind::Contrast), NaN, 1.0f},
        {LayerEffectParam::plain(Kind::Brightness), NaN, 0.0f},
        {LayerEffectParam::plain(Kind::Brightness), -5.0f, -1.0f},
        {LayerEffectParam::plain(Kind::AudioPulseOpacity), 7.0f, 4.0f},
        {LayerEffectParam::plain(Kind::Saturation), Inf, 1.0f},
        {LayerEffectParam::plain(Kind::Kaleidoscope), 0.25f, 0.25f},
        {LayerEffectParam::look_pulse(LookPulseSource::Audio, PulsedLook::Glitch), 3.5f, 3.5f},
        {LayerEffectParam::look_pulse(LookPulseSource::Beat, PulsedLook::Glitch), 3.5f, 1.0f},
        {LayerEffectParam::look_pulse(LookPulseSource::Beat, PulsedLook::Edge), NaN, 0.0f},
    };
    for (const auto& c : cases) {
        // A new model for each row, so the comparison of layer 1 below reflects this store alone.
        AppModel m;
        m.set_layer_effect_param(LayerIndex(2), c.param, c.value);
        EXPECT_EQ(m.layers[2].effect_param(c.param), c.stored) << c.param.debug();
        EXPECT_EQ(m.layers[1], LayerModel{}) << "other layers untouched";
    }
    AppModel m;
    // Index 4 is the first one past the four layers, and the store must leave the model equal to a
    // new one.
    m.set_layer_effect_param(LayerIndex(4), LayerEffectParam::plain(Kind::Opacity), 0.0f);
    EXPECT_EQ(m, AppModel{});
    // Direct stores of out-of-range values still read inside the range.
    m.layers[0].uniforms.contrast = 9.0f;
    // From here on the model holds a NaN and no longer equals itself, so the checks go through
    // effect_param instead of comparing models.
    m.layers[0].uniforms.opacity = NaN;
    EXPECT_EQ(m.layers[0].effect_param(LayerEffectParam::plain(Kind::Contrast)), 3.0f);
    EXPECT_EQ(m.layers[0].effect_param(LayerEffectParam::plain(Kind::Opacity)), 1.0f);
}

TEST(DeckModel, ResetEffectsKeepsOpacityAndPhase) {
    LayerModel l;
    l.uniforms.opacity = 0.4f;
    l.uniforms.effect_phase = 0.7f;
    l.uniforms.contrast = 2.0f;
    l.set_mirror(true, true);
    // Both axes are switched on, since one call changes one axis and the reset has to clear both.
    l.set_mirror(false, true);
    l.look_pulses.set(LookPulseSource::Audio, PulsedLook::Invert, 2.0f);
    l.beat_pulse_opacity = 0.5f;
    l.reset_effects();
    EXPECT_EQ(l.uniforms.opacity, 0.4f);
    EXPECT_EQ(l.uniforms.effect_phase, 0.7f);
    EXPECT_EQ(l.uniforms.contrast, 1.0f);
    EXPECT_EQ(l.uniforms.mirror_h, 0.0f);
    EXPECT_EQ(l.uniforms.mirror_v, 0.0f);
    EXPECT_EQ(l.look_pulses, LookPulses{});
    EXPECT_EQ(l.beat_pulse_opacity, 0.0f);
}

TEST(DeckModel, SoloBypassAndEffectiveOpacity) {
    AppModel m;
    m.set_layer_soloed(LayerIndex(0), true);
    m.set_layer_soloed(LayerIndex(1), true);
    EXPECT_EQ(m.solo_layer, LayerIndex(1));
    // Layer 0 lost the solo to layer 1 two lines earlier, so switching it off here must not clear
    // the solo of layer 1.
    m.set_layer_soloed(LayerIndex(0), false);
    EXPECT_EQ(m.solo_layer, LayerIndex(1));

    m.set_layer_crossfader_bus(LayerIndex(1), CrossfaderBusAssignment::B);
    // At 0 the crossfader would silence bus B. Layer 1 sits on B and still gives 0.8 below, which
    // shows that a solo passes over the crossfader.
    m.set_crossfader(0.0f);
    m.layers[1].uniforms.opacity = 0.8f;
    EXPECT_EQ(m.effective_opacity(LayerIndex(1)), 0.8f);
    EXPECT_EQ(m.effective_opacity(LayerIndex(0)), 0.0f);
    // Layer 1 is still soloed here, so the 0 that follows shows bypass winning over solo.
    m.set_layer_bypassed(LayerIndex(1), true);
    EXPECT_EQ(m.effective_opacity(LayerIndex(1)), 0.0f);

    // A second model without a solo, so that the crossfader alone decides. Layer 0 keeps its
    // default bus A and gets 1 - 0.25 = 0.75.
    AppModel x;
    x.set_crossfader(0.25f);
    x.set_layer_crossfader_bus(LayerIndex(1), CrossfaderBusAssignment::B);
    x.set_layer_crossfader_bus(LayerIndex(2), CrossfaderBusAssignment::Through);
    EXPECT_FLOAT_EQ(x.effective_opacity(LayerIndex(0)), 0.75f);
    EXPECT_FLOAT_EQ(x.effective_opacity(LayerIndex(1)), 0.25f);
    EXPECT_FLOAT_EQ(x.effective_opacity(LayerIndex(2)), 1.0f);
    EXPECT_EQ(x.effective_opacity(LayerIndex(9)), 0.0f);
}

TEST(DeckModel, DeckClamps) {
    AppModel m;
    m.set_crossfader(0.9f);
    m.nudge_crossfader(0.3f);
    EXPECT_EQ(m.crossfader, 1.0f);
    // The crossfader stands at 1 before this, so the 0 that follows comes from the substitute and
    // not from keeping the old value.
    m.nudge_crossfader(NaN);
    EXPECT_EQ(m.crossfader, 0.0f);
    m.set_clip_fade_seconds(5.0f);
    EXPECT_EQ(m.clip_fade_seconds, 2.0f);
    m.set_output_effect(OutputEffectParam::Bloom, -1.0f);
    // Infinity ends at 0 and not at the upper bound, the same treatment that effect parameters
    // get.
    m.set_output_effect(OutputEffectParam::Blur, Inf);
    EXPECT_EQ(m.output_bloom, 0.0f);
    EXPECT_EQ(m.output_blur, 0.0f);
    EXPECT_EQ((CompositionCanvas{0, 0}).sanitized(), (CompositionCanvas{1920, 1080}));
    EXPECT_EQ((CompositionCanvas{10000, 500}).sanitized(), (CompositionCanvas{8192, 500}));
    // The expected text uses the multiplication sign, not the letter x.
    EXPECT_EQ((CompositionCanvasFit{1920, 1080}).to_string(), "1920\u00D71080");
}

TEST(DeckModel, ModulationAndDecoderLoops) {
    LayerModel l;
    l.uniforms.strobe_amount = 0.002f;
    EXPECT_TRUE(l.has_beat_modulation());
    // Exactly on the threshold, which must count as off because the comparison is strict.
    l.uniforms.strobe_amount = 0.001f;
    EXPECT_FALSE(l.has_beat_modulation());
    // Far below the 0.001 used for the strobe but above MODULATION_EPSILON, so pulses count as
    // modulation at much smaller amounts. It must not show up as beat modulation.
    l.look_pulses.set(LookPulseSource::Audio, PulsedLook::Edge, 1e-6f);
    EXPECT_TRUE(l.has_audio_modulation());
    EXPECT_FALSE(l.has_beat_modulation());

    LayerModel a;
    // loop_enabled is still true by default, so the false result comes from waiting for the clip's
    // end.
    a.autopilot = LayerAutopilot{AutopilotOrder::Next, AutopilotAfter::ClipEnd};
    EXPECT_FALSE(a.decoder_loops());
    a.autopilot.after = AutopilotAfter::Bars8;
    EXPECT_TRUE(a.decoder_loops());
    a.loop_enabled = false;
    EXPECT_FALSE(a.decoder_loops());
}

TEST(DeckModel, SourcesAndMasks) {
    AppModel m;
    LayerModel& l = m.layers[0];
    l.set_media_source("/clips/a.mov");
    l.set_live_source(LiveInputSource::ndi("cam"));
    EXPECT_FALSE(l.video_path);
    EXPECT_TRUE(l.is_live());
    l.clear_source();
    EXPECT_FALSE(l.is_live());
    // Comparing addresses proves that the model's own set is handed out and not a copy, which
    // edits through masks_mut depend on.
    EXPECT_EQ(m.masks(MaskOwnerOutput{}), &m.output_masks);
    EXPECT_EQ(m.masks_mut(MaskOwnerLayer{LayerIndex(3)}), &m.layers[3].masks);
    EXPECT_EQ(m.masks(MaskOwnerLayer{LayerIndex(4)}), nullptr);
}

TEST(DeckModel, VariantNameReader) {
    using nlohmann::ordered_json;
    struct Case {
        const char* json;
        // An empty bus marks a row that must fail, and then the error text is compared in full.
        std::optional<CrossfaderBusAssignment> bus;
        const char* error;
    };
    const Case cases[] = {
        {R"("Through")", CrossfaderBusAssignment::Through, ""},
        {R"({"B":null})", CrossfaderBusAssignment::B, ""},
        {R"("C")", std::nullopt, "unknown variant `C`, expected one of `A`, `B`, `Through`"},
        {R"({"A":null,"B":null})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {R"(5)", std::nullopt, "invalid type: integer `5`, expected string or map"},
    };
    for (const auto& c : cases) {
        auto got = crossfader_bus_from_variant_json(ordered_json::parse(c.json));
        if (c.bus) {
            // ASSERT leaves the test at once on failure, so the result is not dereferenced without
            // a value.
            ASSERT_TRUE(got) << c.json;
            EXPECT_EQ(*got, *c.bus);
        } else {
            ASSERT_FALSE(got) << c.json;
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
    EXPECT_EQ(fit_mode_from_variant_json(ordered_json("Cover")), LayerFitMode::Cover);
}

}  // namespace
}  // namespace vantrel::core::app
