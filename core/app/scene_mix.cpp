/*
 * Copies a model's mix settings into plain values and writes them back. The scene level deals with
 * crossfader and solo itself and hands the layers, matched by position, to LayerMixSnapshot, which
 * writes mostly through the model's setters. What doesn't fit the target model is clamped, cleared
 * or skipped.
 */
#include "core/app/scene_mix.h"

#include <algorithm>
#include <cmath>

namespace vantrel::core::app {

using base::LayerIndex;

namespace {
// std::clamp lets NaN through, so non-finite values are caught first: 1.7 gives 1, but infinity
// gives 0.
float unit_or_zero(float v) {
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}
}  // namespace

LayerMixSnapshot LayerMixSnapshot::capture(const LayerModel& layer) {
    LayerMixSnapshot s;
    for (size_t i = 0; i < PLAIN_EFFECT_PARAM_COUNT; ++i)
        s.effects[i] = layer.effect_param(plain_effect_param(i));
    s.look_pulses = layer.look_pulses;
    s.blend_mode = layer.blend_mode;
    s.crossfader_bus = layer.crossfader_bus;
    s.mirror_h = layer.uniforms.mirror_h >= 0.5f;
    s.mirror_v = layer.uniforms.mirror_v >= 0.5f;
    s.bypassed = layer.bypassed;
    return s;
}

void LayerMixSnapshot::apply(const LayerMixSnapshot& s, AppModel& model, LayerIndex layer) {
    LayerModel* l = model.layer(layer);
    if (!l) return;
    // Slot i goes through the same mapping as in capture, so it returns to the parameter it came
    // from.
    for (size_t i = 0; i < PLAIN_EFFECT_PARAM_COUNT; ++i) {
        model.set_layer_effect_param(layer, plain_effect_param(i), s.effects[i]);
    }
    l->look_pulses = s.look_pulses;
    model.set_layer_mirror(layer, true, s.mirror_h);
    model.set_layer_mirror(layer, false, s.mirror_v);
    model.set_layer_blend_mode(layer, s.blend_mode);
    model.set_layer_bypassed(layer, s.bypassed);
    model.set_layer_crossfader_bus(layer, s.crossfader_bus);
}

SceneMixSnapshot SceneMixSnapshot::capture(const AppModel& model) {
    SceneMixSnapshot s;
    if (model.solo_layer && model.solo_layer->is_within(model.layers.size()))
        s.solo_layer = model.solo_layer;
    s.crossfader = unit_or_zero(model.crossfader);
    s.layers.reserve(model.layers.size());
    for (const auto& l : model.layers) s.layers.push_back(LayerMixSnapshot::capture(l));
    return s;
}

void SceneMixSnapshot::apply(const SceneMixSnapshot& s, AppModel& model) {
    model.crossfader = unit_or_zero(s.crossfader);
    // An absent or out-of-range solo also clears the one the model has now.
    model.solo_layer =
        s.solo_layer && s.solo_layer->is_within(model.layers.size()) ? s.solo_layer : std::nullopt;
    // With two saved layers and four in the model, layers 2 and 3 keep their settings.
    const size_t n = std::min(model.layers.size(), s.layers.size());
    for (size_t i = 0; i < n; ++i) LayerMixSnapshot::apply(s.layers[i], model, LayerIndex(i));
}

}  // namespace vantrel::core::app
