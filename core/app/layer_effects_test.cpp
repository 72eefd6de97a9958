#include "core/app/layer_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::core::app {
namespace {

using base::LayerIndex;
using K = ControlTarget::Kind;

// What saved shows, learned controls and OSC peers hold of each effect: its
// word, its range and where it rests. Every reader of the table answers them.
TEST(LayerEffects, EachEffectKeepsItsStoredWordRangeAndRestEverywhereItIsRead) {
    struct Case {
        K target;
        std::string_view word;
        float min, max, rest;
        std::string_view debug;
    };
    const Case cases[] = {
        {K::LayerOpacity, "opacity", 0, 1, 1, "LayerOpacity(LayerIndex(1))"},
        {K::LayerBrightness, "brightness", -1, 1, 0, "LayerBrightness(LayerIndex(1))"},
        {K::LayerContrast, "contrast", 0, 3, 1, "LayerContrast(LayerIndex(1))"},
        {K::LayerSaturation, "saturation", 0, 3, 1, "LayerSaturation(LayerIndex(1))"},
        {K::LayerHueShift, "hue_shift", 0, 1, 0, "LayerHueShift(LayerIndex(1))"},
        {K::LayerInvert, "invert", 0, 1, 0, "LayerInvert(LayerIndex(1))"},
        {K::LayerEdge, "edge", 0, 1, 0, "LayerEdge(LayerIndex(1))"},
        {K::LayerStrobe, "strobe", 0, 1, 0, "LayerStrobe(LayerIndex(1))"},
        {K::LayerGlitch, "glitch", 0, 1, 0, "LayerGlitch(LayerIndex(1))"},
        {K::LayerPixelate, "pixelate", 0, 1, 0, "LayerPixelate(LayerIndex(1))"},
        {K::LayerRgbSplit, "rgb_split", 0, 1, 0, "LayerRgbSplit(LayerIndex(1))"},
        {K::LayerKaleidoscope, "kaleidoscope", 0, 1, 0, "LayerKaleidoscope(LayerIndex(1))"},
    };
    ASSERT_EQ(std::size(cases), LAYER_EFFECTS.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const LayerEffect& e = layer_effect(c.target);
        const auto target = ControlTarget::layer_target(c.target, LayerIndex(1));
        EXPECT_TRUE(target.is_layer_target());
        EXPECT_EQ(target.template_key(), c.word);
        EXPECT_EQ(target.range(), (std::pair{c.min, c.max}));
        EXPECT_EQ(target.debug(), c.debug);
        const auto param = LayerEffectParam::plain(e.param);
        EXPECT_EQ(param.value_range(), (std::pair{c.min, c.max}));
        EXPECT_EQ(param.default_value(), c.rest);
        if (e.pulsed) {
            EXPECT_EQ(template_word(*e.pulsed), c.word);
        }

        // The model stores through the effect's own field, clamped, with the
        // rest value for what is not a number.
        AppModel model;
        model.set_layer_effect_param(LayerIndex(1), param, c.max + 5);
        EXPECT_EQ(model.layers[1].uniforms.*e.field, c.max);
        EXPECT_EQ(model.layers[0].uniforms.*e.field, LayerUniforms{}.*e.field);
        model.set_layer_effect_param(LayerIndex(1), param, c.min - 5);
        EXPECT_EQ(model.layers[1].effect_param(param), c.min);
        model.set_layer_effect_param(LayerIndex(1), param, std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(model.layers[1].effect_param(param), c.rest);
        EXPECT_EQ(LayerUniforms{}.*e.field, c.rest);

        // Reset Effects brings every effect but the opacity back to rest.
        model.set_layer_effect_param(LayerIndex(1), param, c.max);
        model.layers[1].reset_effects();
        EXPECT_EQ(model.layers[1].uniforms.*e.field, c.target == K::LayerOpacity ? c.max : c.rest);
    }
}

}  // namespace
}  // namespace vantrel::core::app
