/*
 * Splits beat and audio modulation into a snapshot step and a render step. `of` copies what it
 * needs from the model once, and `render` then works from that copy and its two arguments alone,
 * so it can run for each drawn frame without reading the model. `peak_opacity` and
 * `layer_render_state_with_audio` both go through `render`, which keeps the limits in one place.
 */
#include "render/program/modulation.h"

#include <algorithm>
#include <cmath>

namespace vantrel::render::program {

namespace {

// The ten pulsed looks in pulse-list order, with their limits and the value a
// non-finite sum falls back to.
struct PulsedField {
    float core::app::LayerUniforms::*field;
    float low, high, fallback;
    bool wraps;
};
// Row k is matched by position with look_pulses.beat[k] and look_pulses.audio[k], so moving a row
// sends pulses to the wrong look.
constexpr std::array<PulsedField, core::app::PULSED_LOOK_COUNT> PULSED_FIELDS{{
    {&core::app::LayerUniforms::contrast, 0, 3, 1, false},
    {&core::app::LayerUniforms::saturation, 0, 3, 1, false},
    {&core::app::LayerUniforms::hue_shift, 0, 1, 0, true},
    {&core::app::LayerUniforms::invert, 0, 1, 0, false},
    {&core::app::LayerUniforms::edge_amount, 0, 1, 0, false},
    {&core::app::LayerUniforms::strobe_amount, 0, 1, 0, false},
    {&core::app::LayerUniforms::glitch_amount, 0, 1, 0, false},
    {&core::app::LayerUniforms::pixelate_amount, 0, 1, 0, false},
    {&core::app::LayerUniforms::rgb_split_amount, 0, 1, 0, false},
    {&core::app::LayerUniforms::kaleidoscope_amount, 0, 1, 0, false},
}};

// NaN limits to the low end, as a saturating float-to-range clamp would.
float clamp_or_low(float v, float low, float high) {
    // Comparisons with NaN are false, so std::clamp alone would not bring one into range.
    if (std::isnan(v)) return low;
    return std::clamp(v, low, high);
}

}  // namespace

LayerModulation LayerModulation::of(const core::app::AppModel& model, base::LayerIndex layer,
                                    bool audio_present, float audio_level, bool audio_active) {
    const auto& l = model.layers[layer.get()];
    LayerModulation m;
    m.uniforms = l.uniforms;
    m.blend_mode = l.blend_mode;
    // The mix weight alone: the rendered opacity is multiplied by it.
    m.opacity_gain = model.effective_opacity_for_layer_opacity(layer, 1.0f);
    m.beat_pulse_opacity = l.beat_pulse_opacity;
    m.beat_pulse_brightness = l.beat_pulse_brightness;
    m.audio_pulse_opacity = l.audio_pulse_opacity;
    m.audio_pulse_brightness = l.audio_pulse_brightness;
    m.look_pulses = l.look_pulses;
    m.rebuild_beat = model.beat_pulse;
    // With no audio present the level is ignored and the audio pulses add nothing.
    m.rebuild_audio_envelope = audio_present ? envelope_for_modulation(audio_level) : 0.0f;
    m.follows_beat = l.has_beat_modulation();
    m.follows_audio = audio_active && l.has_audio_modulation();
    return m;
}

RenderedLook LayerModulation::render(std::optional<core::app::BeatPulse> beat,
                                     std::optional<float> envelope) const {
    const core::app::BeatPulse pulse = beat.value_or(rebuild_beat);
    const float b = pulse.flash;
    const float a = envelope ? envelope_for_modulation(*envelope) : rebuild_audio_envelope;
    RenderedLook look{uniforms, blend_mode};
    auto& u = look.uniforms;
    // The gain is applied after the clamp. Opacity 0.8 with a full flash of 0.5 sums to 1.3 and is
    // limited to 1, so a gain of 0.5 gives 0.5, not 0.65.
    u.opacity = opacity_gain *
                clamp_or_low(uniforms.opacity + b * beat_pulse_opacity + a * audio_pulse_opacity,
                             0.0f, 1.0f);
    u.brightness = clamp_or_low(
        uniforms.brightness + b * beat_pulse_brightness + a * audio_pulse_brightness, -1.0f, 1.0f);
    for (size_t k = 0; k < PULSED_FIELDS.size(); ++k) {
        const auto& f = PULSED_FIELDS[k];
        const float amount = b * look_pulses.beat[k] + a * look_pulses.audio[k];
        // The negated test also skips a NaN amount. A skipped look keeps its stored value, even
        // one outside the table's limits.
        if (!(amount > 0.0f)) continue;
        float v = uniforms.*f.field + amount;
        if (f.wraps) {
            // fmod keeps the sign of its input: 1.2 becomes 0.2, but -0.25 stays negative until 1
            // is added to give 0.75.
            v = std::fmod(v, 1.0f);
            if (v < 0.0f) v += 1.0f;
        } else {
            v = std::isfinite(v) ? std::clamp(v, f.low, f.high) : f.fallback;
        }
        u.*f.field = v;
    }
    u.effect_phase = pulse.phase;
    return look;
}

float LayerModulation::peak_opacity() const {
    const float low = rebuild_audio_envelope;
    const float high = follows_audio ? 1.0f : low;
    float peak = 0.0f;
    // Before clamping, opacity is linear in flash and in envelope, so over 0..1 its maximum lies
    // at a corner and four renders find it. When audio is not followed, both envelope values are
    // the snapshot's own.
    for (float flash : {0.0f, 1.0f}) {
        for (float envelope : {low, high}) {
            peak = std::max(peak,
                            render(core::app::BeatPulse{0.0f, flash}, envelope).uniforms.opacity);
        }
    }
    return peak;
}

RenderedLook layer_render_state_with_audio(const core::app::AppModel& model, base::LayerIndex layer,
                                           bool audio_present, float audio_level,
                                           bool audio_active) {
    return LayerModulation::of(model, layer, audio_present, audio_level, audio_active)
        .render(std::nullopt, std::nullopt);
}

}  // namespace vantrel::render::program
