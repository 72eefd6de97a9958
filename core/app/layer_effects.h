#pragma once
// The twelve effects of a layer that a slider, a learned control and an OSC
// address drive, in one table that every list of them reads: the model's
// field, its range and rest value, the parameter and control target that name
// it, its word (OSC address, learned-control key and, for the ten that pulse,
// the look's template word) and its labels. Saved shows, presets and keymaps
// store these words and ranges, so a row changes only with a reader for the
// old form.

#include <array>
#include <optional>
#include <string_view>

#include "core/app/control_target.h"
#include "core/app/deck_model.h"
#include "core/app/deck_types.h"

namespace vantrel::core::app {

struct LayerEffect {
    LayerEffectParam::Kind param;
    ControlTarget::Kind target;
    // The look of the same name that the beat and audio can pulse.
    std::optional<PulsedLook> pulsed;
    float LayerUniforms::*field;
    float min;
    float max;
    float rest;
    // Debug form: the parameter's name, the target's after "Layer".
    std::string_view name;
    std::string_view word;
    // The learn and mapping lists' label.
    std::string_view label;
    // The Layer FX tab's label.
    std::string_view dock_label;
    // Reset Effects leaves it where it is.
    bool kept_on_reset = false;
};

inline constexpr size_t LAYER_EFFECT_COUNT = 12;

namespace layer_effect_rows {
using P = LayerEffectParam::Kind;
using T = ControlTarget::Kind;
using L = PulsedLook;
using U = LayerUniforms;
inline constexpr std::array<LayerEffect, LAYER_EFFECT_COUNT> ROWS{{
    {P::Opacity, T::LayerOpacity, std::nullopt, &U::opacity, 0, 1, 1, "Opacity", "opacity",
     "Opacity", "Opacity", true},
    {P::Brightness, T::LayerBrightness, std::nullopt, &U::brightness, -1, 1, 0, "Brightness",
     "brightness", "Brightness", "Brightness"},
    {P::Contrast, T::LayerContrast, L::Contrast, &U::contrast, 0, 3, 1, "Contrast", "contrast",
     "Contrast", "Contrast"},
    {P::Saturation, T::LayerSaturation, L::Saturation, &U::saturation, 0, 3, 1, "Saturation",
     "saturation", "Saturation", "Saturation"},
    {P::HueShift, T::LayerHueShift, L::HueShift, &U::hue_shift, 0, 1, 0, "HueShift", "hue_shift",
     "Hue Shift", "Hue"},
    {P::Invert, T::LayerInvert, L::Invert, &U::invert, 0, 1, 0, "Invert", "invert", "Invert",
     "Invert"},
    {P::Edge, T::LayerEdge, L::Edge, &U::edge_amount, 0, 1, 0, "Edge", "edge", "Edge", "Edge"},
    {P::Strobe, T::LayerStrobe, L::Strobe, &U::strobe_amount, 0, 1, 0, "Strobe", "strobe", "Strobe",
     "Strobe"},
    {P::Glitch, T::LayerGlitch, L::Glitch, &U::glitch_amount, 0, 1, 0, "Glitch", "glitch", "Glitch",
     "Glitch"},
    {P::Pixelate, T::LayerPixelate, L::Pixelate, &U::pixelate_amount, 0, 1, 0, "Pixelate",
     "pixelate", "Pixelate", "Pixelate"},
    {P::RgbSplit, T::LayerRgbSplit, L::RgbSplit, &U::rgb_split_amount, 0, 1, 0, "RgbSplit",
     "rgb_split", "RGB Split", "RGB split"},
    {P::Kaleidoscope, T::LayerKaleidoscope, L::Kaleidoscope, &U::kaleidoscope_amount, 0, 1, 0,
     "Kaleidoscope", "kaleidoscope", "Kaleidoscope", "Kaleidoscope"},
}};

// The enumerations index this table: the layer targets and the pulsed looks
// follow its order.
constexpr bool follows_the_enumerations() {
    size_t look = 0;
    for (size_t i = 0; i < ROWS.size(); ++i) {
        if (ROWS[i].target != static_cast<T>(static_cast<size_t>(T::LayerOpacity) + i))
            return false;
        if (ROWS[i].pulsed && ROWS[i].pulsed != static_cast<L>(look++)) return false;
    }
    return look == PULSED_LOOK_COUNT && ROWS.back().target == T::LayerKaleidoscope;
}
static_assert(follows_the_enumerations());
}  // namespace layer_effect_rows

inline constexpr const std::array<LayerEffect, LAYER_EFFECT_COUNT>& LAYER_EFFECTS =
    layer_effect_rows::ROWS;

constexpr bool is_layer_effect_kind(ControlTarget::Kind kind) {
    return ControlTarget::plain(kind).is_layer_target();
}

// For a layer target's kind: its row in the table.
constexpr size_t layer_effect_index(ControlTarget::Kind target) {
    return static_cast<size_t>(target) - static_cast<size_t>(ControlTarget::Kind::LayerOpacity);
}
constexpr const LayerEffect& layer_effect(ControlTarget::Kind target) {
    return LAYER_EFFECTS[layer_effect_index(target)];
}

constexpr const LayerEffect& layer_effect(PulsedLook look) {
    return LAYER_EFFECTS[static_cast<size_t>(look) + LAYER_EFFECT_COUNT - PULSED_LOOK_COUNT];
}
static_assert(layer_effect(PulsedLook::Contrast).param == LayerEffectParam::Kind::Contrast);

// Null for the pulse amounts, which are no effect of their own.
constexpr const LayerEffect* find_layer_effect(LayerEffectParam::Kind param) {
    for (const auto& e : LAYER_EFFECTS)
        if (e.param == param) return &e;
    return nullptr;
}

}  // namespace vantrel::core::app
