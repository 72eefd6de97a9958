/*
 * Reads, writes, clamps and resets the effect values of layers, and works out the opacity a layer
 * is shown with. Parameters listed in LAYER_EFFECTS live in the layer's uniforms, the four opacity
 * and brightness pulses have fields of their own, and look pulses are kept in LookPulses. Numeric
 * settings made through AppModel are clamped before they're stored, and setters that take a layer
 * index do nothing when layer() finds none. The last functions turn variant names from JSON into
 * enum values or an error text.
 */
#include "core/app/deck_model.h"
#include "core/app/layer_effects.h"
#include "core/json_describe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

namespace vantrel::core::app {

using base::LayerIndex;
using Kind = LayerEffectParam::Kind;

namespace {

// The finite test comes first because std::clamp would let NaN through. Infinity also gives the
// substitute, not the nearer bound: with limits 0 and 1 and substitute 0, 1.5 becomes 1 but
// infinity becomes 0.
float clamp_or(float value, float lo, float hi, float substitute) {
    if (!std::isfinite(value)) return substitute;
    return std::clamp(value, lo, hi);
}

// Shared by LookPulses::set and value_range, so the limit applied on storing and the one reported
// can't drift apart.
float pulse_max(LookPulseSource source) {
    return source == LookPulseSource::Beat ? 1.0f : 4.0f;
}

}  // namespace

float LookPulses::get(LookPulseSource source, PulsedLook look) const {
    // The enum value is the array index, so both arrays need an entry for each PulsedLook.
    const auto i = static_cast<size_t>(look);
    return source == LookPulseSource::Beat ? beat[i] : audio[i];
}

void LookPulses::set(LookPulseSource source, PulsedLook look, float value) {
    const auto i = static_cast<size_t>(look);
    const float v = clamp_or(value, 0.0f, pulse_max(source), 0.0f);
    (source == LookPulseSource::Beat ? beat : audio)[i] = v;
}

bool LookPulses::has(LookPulseSource source) const {
    const auto& a = source == LookPulseSource::Beat ? beat : audio;
    // An amount equal to the epsilon still counts as off.
    return std::any_of(a.begin(), a.end(), [](float v) { return v > MODULATION_EPSILON; });
}

CompositionCanvas CompositionCanvas::sanitized() const {
    constexpr uint32_t MAX_SIDE = 8192;
    CompositionCanvas c;
    // A zero side gets its own default and the other side is treated separately, so 0 by 9000
    // becomes 1920 by 8192.
    c.width = width == 0 ? 1920 : std::min(width, MAX_SIDE);
    c.height = height == 0 ? 1080 : std::min(height, MAX_SIDE);
    return c;
}

std::string CompositionCanvas::debug() const {
    return fmt::format("CompositionCanvas {{ width: {}, height: {} }}", width, height);
}

std::string CompositionCanvasFit::to_string() const {
    return fmt::format("{}\u00D7{}", width, height);
}

float LayerEffectParam::default_value() const {
    const auto* effect = find_layer_effect(kind);
    // Kinds missing from the effect table are the pulses, which rest at 0.
    return effect ? effect->rest : 0.0f;
}

std::pair<float, float> LayerEffectParam::value_range() const {
    if (const auto* effect = find_layer_effect(kind)) return {effect->min, effect->max};
    switch (kind) {
        case Kind::AudioPulseOpacity:
        case Kind::AudioPulseBrightness:
            return {0.0f, 4.0f};
        case Kind::LookPulse:
            return {0.0f, pulse_max(source)};
        default:
            // Beat pulses for opacity and brightness end up here, with a lower ceiling than their
            // audio counterparts.
            return {0.0f, 1.0f};
    }
}

float LayerEffectParam::clamp(float value) const {
    const auto [lo, hi] = value_range();
    // A value that isn't finite falls back to the parameter's rest value, which keeps a bad input
    // from pushing an effect to its limit.
    return clamp_or(value, lo, hi, default_value());
}

std::string LayerEffectParam::debug() const {
    if (const auto* effect = find_layer_effect(kind)) return std::string(effect->name);
    switch (kind) {
        case Kind::BeatPulseOpacity:
            return "BeatPulseOpacity";
        case Kind::BeatPulseBrightness:
            return "BeatPulseBrightness";
        case Kind::AudioPulseOpacity:
            return "AudioPulseOpacity";
        case Kind::AudioPulseBrightness:
            return "AudioPulseBrightness";
        default:
            return fmt::format("LookPulse {{ source: {}, look: {} }}", debug_name(source),
                               debug_name(look));
    }
}

LayerEffectParam plain_effect_param(size_t i) {
    return LayerEffectParam::plain(static_cast<Kind>(i));
}

namespace {

// Finds where a kind is stored. L is deduced as const or non-const and the return type follows it,
// so one lookup serves both the reader and the writer.
template <class L>
auto effect_field(L& l, Kind kind) -> decltype(&l.uniforms.opacity) {
    if (const auto* effect = find_layer_effect(kind)) return &(l.uniforms.*(effect->field));
    switch (kind) {
        case Kind::BeatPulseOpacity:
            return &l.beat_pulse_opacity;
        case Kind::BeatPulseBrightness:
            return &l.beat_pulse_brightness;
        case Kind::AudioPulseOpacity:
            return &l.audio_pulse_opacity;
        case Kind::AudioPulseBrightness:
            return &l.audio_pulse_brightness;
        default:
            // Look pulses need a source and a look as well as a kind, so they have no field here.
            // Both callers handle LookPulse first, because they dereference the result.
            return nullptr;
    }
}

}  // namespace

// Only look pulses are clamped on this path. Other kinds are stored as given, so callers clamp
// first, as AppModel::set_layer_effect_param does.
void LayerModel::set_effect_param(LayerEffectParam param, float value) {
    if (param.kind == Kind::LookPulse) {
        look_pulses.set(param.source, param.look, value);
        return;
    }
    *effect_field(*this, param.kind) = value;
}

float LayerModel::effect_param(LayerEffectParam param) const {
    const float stored = param.kind == Kind::LookPulse ? look_pulses.get(param.source, param.look)
                                                       : *effect_field(*this, param.kind);
    // Clamping on reading covers values that were written straight into a field: a stored NaN
    // comes back as the rest value.
    return param.clamp(stored);
}

void LayerModel::set_mirror(bool horizontal, bool enabled) {
    (horizontal ? uniforms.mirror_h : uniforms.mirror_v) = enabled ? 1.0f : 0.0f;
}

void LayerModel::reset_effects() {
    // Effects marked kept_on_reset hold their current value. The loop reaches only table entries,
    // so a new field outside the table needs its own line below.
    for (const auto& effect : LAYER_EFFECTS)
        if (!effect.kept_on_reset) uniforms.*(effect.field) = effect.rest;
    uniforms.mirror_h = 0.0f;
    uniforms.mirror_v = 0.0f;
    beat_pulse_opacity = beat_pulse_brightness = 0.0f;
    audio_pulse_opacity = audio_pulse_brightness = 0.0f;
    look_pulses = LookPulses{};
}

void LayerModel::set_live_source(LiveInputSource source) {
    live_source = std::move(source);
    // Dropping the path leaves the live input as the layer's only source.
    video_path.reset();
}

void LayerModel::clear_source() {
    video_path.reset();
    live_source.reset();
}

bool LayerModel::decoder_loops() const {
    // A decoder that loops never comes to an end the autopilot could advance on, so an autopilot
    // that is on and plays to the end overrides loop_enabled.
    const bool advances_at_end = autopilot.is_on() && autopilot.plays_to_end();
    return loop_enabled && !advances_at_end;
}

// Uniforms that animate with the effect phase count as beat modulation, even when all beat pulses
// are 0. The audio check below has no such term.
bool LayerModel::has_beat_modulation() const {
    return beat_pulse_opacity > MODULATION_EPSILON || beat_pulse_brightness > MODULATION_EPSILON ||
           look_pulses.has(LookPulseSource::Beat) || uniforms.animates_with_effect_phase();
}

bool LayerModel::has_audio_modulation() const {
    return audio_pulse_opacity > MODULATION_EPSILON ||
           audio_pulse_brightness > MODULATION_EPSILON || look_pulses.has(LookPulseSource::Audio);
}

void AppModel::set_layer_effect_param(LayerIndex i, LayerEffectParam param, float value) {
    if (auto* l = layer(i)) l->set_effect_param(param, param.clamp(value));
}

void AppModel::set_layer_bypassed(LayerIndex i, bool bypassed) {
    if (auto* l = layer(i)) l->bypassed = bypassed;
}

bool AppModel::layer_bypassed(LayerIndex i) const {
    const auto* l = layer(i);
    return l && l->bypassed;
}

void AppModel::set_layer_soloed(LayerIndex i, bool soloed) {
    // Soloing a layer that doesn't exist would silence all the others, because effective opacity
    // is 0 for any layer that isn't the soloed one.
    if (!layer(i)) return;
    if (soloed) {
        // There is room for one solo, so this replaces an earlier one.
        solo_layer = i;
    } else if (solo_layer == i) {
        // Only the layer that holds the solo can release it. Turning solo off for layer 1 while
        // layer 2 has it changes nothing.
        solo_layer.reset();
    }
}

void AppModel::set_layer_blend_mode(LayerIndex i, BlendMode mode) {
    if (auto* l = layer(i)) l->blend_mode = mode;
}

void AppModel::set_layer_mirror(LayerIndex i, bool horizontal, bool enabled) {
    if (auto* l = layer(i)) l->set_mirror(horizontal, enabled);
}

void AppModel::set_overall_mirror(bool horizontal, bool enabled) {
    (horizontal ? overall_mirror_h : overall_mirror_v) = enabled;
}

void AppModel::set_layer_crossfader_bus(LayerIndex i, CrossfaderBusAssignment bus) {
    if (auto* l = layer(i)) l->crossfader_bus = bus;
}

void AppModel::reset_layer_effects(LayerIndex i) {
    if (auto* l = layer(i)) l->reset_effects();
}

void AppModel::reset_all_effects() {
    for (auto& l : layers) l.reset_effects();
    // The output effects are reset too, but the crossfader, bypass and solo settings stay as they
    // are.
    output_blur = output_bloom = 0.0f;
}

void AppModel::set_output_effect(OutputEffectParam param, float value) {
    (param == OutputEffectParam::Blur ? output_blur : output_bloom) =
        clamp_or(value, 0.0f, 1.0f, 0.0f);
}

void AppModel::set_crossfader(float value) {
    crossfader = clamp_or(value, 0.0f, 1.0f, 0.0f);
}

void AppModel::nudge_crossfader(float delta) {
    // The sum is clamped, not the step: 0.9 nudged by 0.3 stops at 1.
    crossfader = clamp_or(crossfader + delta, 0.0f, 1.0f, 0.0f);
}

void AppModel::set_clip_fade_seconds(float seconds) {
    clip_fade_seconds = clamp_or(seconds, 0.0f, 2.0f, 0.0f);
}

// Null means the owner names a layer that doesn't exist. An owner that isn't a layer gets the
// output masks, so that result is never null.
const MaskSet* AppModel::masks(const MaskOwner& owner) const {
    if (const auto* l = std::get_if<MaskOwnerLayer>(&owner)) {
        const auto* m = layer(l->layer);
        return m ? &m->masks : nullptr;
    }
    return &output_masks;
}

MaskSet* AppModel::masks_mut(const MaskOwner& owner) {
    // Reuses the const lookup. Const may be cast away because this method is itself non-const, so
    // the model it was called on can be changed.
    return const_cast<MaskSet*>(static_cast<const AppModel&>(*this).masks(owner));
}

float AppModel::effective_opacity(LayerIndex i) const {
    const auto* l = layer(i);
    return l ? effective_opacity_for_layer_opacity(i, l->uniforms.opacity) : 0.0f;
}

float AppModel::effective_opacity_for_layer_opacity(LayerIndex i, float opacity) const {
    const auto* l = layer(i);
    if (!l || l->bypassed) return 0.0f;
    // The soloed layer keeps its full opacity whatever bus it's on, so the crossfader can't dim
    // it.
    if (solo_layer) return *solo_layer == i ? opacity : 0.0f;
    switch (l->crossfader_bus) {
        case CrossfaderBusAssignment::A:
            return opacity * (1.0f - crossfader);
        case CrossfaderBusAssignment::B:
            return opacity * crossfader;
        case CrossfaderBusAssignment::Through:
            return opacity;
    }
    return opacity;
}

namespace {

// Index of the accepted variant name, with the JSON reader's error texts.
base::Result<size_t> variant_index(const nlohmann::ordered_json& value,
                                   std::span<const std::string_view> names) {
    // A name may come as a plain string, "Cover", or as an object with that single key and a null
    // value, {"Cover": null}.
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object()) {
        // Checking the size first also keeps begin() from being read on an empty object.
        if (value.size() != 1)
            return base::fail("invalid value: map, expected map with a single key");
        name = value.begin().key();
        if (!value.begin().value().is_null()) {
            return base::fail(fmt::format("invalid type: {}, expected unit",
                                          describe_json_value(value.begin().value())));
        }
    } else {
        return base::fail(
            fmt::format("invalid type: {}, expected string or map", describe_json_value(value)));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // The match is exact and case-sensitive, so "cover" is reported as an unknown variant.
        if (names[i] == name) return i;
    }
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i) {
        expected += (i == 0 ? "`" : ", `") + std::string(names[i]) + "`";
    }
    return base::fail(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

}  // namespace

base::Result<CrossfaderBusAssignment> crossfader_bus_from_variant_json(
    const nlohmann::ordered_json& value) {
    // The position found is cast straight to the enum, so the names must stay in the order of the
    // enumerators. "Through" is found at 2 and becomes the value 2.
    static constexpr std::array<std::string_view, 3> names{"A", "B", "Through"};
    auto i = variant_index(value, names);
    if (!i) return std::unexpected(i.error());
    return static_cast<CrossfaderBusAssignment>(*i);
}

base::Result<LayerFitMode> fit_mode_from_variant_json(const nlohmann::ordered_json& value) {
    // Here too position decides the value: swapping two names would read one fit mode as another
    // without an error.
    static constexpr std::array<std::string_view, 3> names{"Stretch", "Contain", "Cover"};
    auto i = variant_index(value, names);
    if (!i) return std::unexpected(i.error());
    return static_cast<LayerFitMode>(*i);
}

}  // namespace vantrel::core::app
