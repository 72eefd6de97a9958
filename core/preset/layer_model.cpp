// Capture of a live layer into its record, and the record's apply.
#include <algorithm>
#include <cmath>

#include "core/app/deck_model.h"
#include "core/app/masks.h"
#include "core/app/mesh_warp.h"
#include "core/preset/layer.h"
#include "core/preset/mask_rules.h"

namespace vantrel::core::preset {

namespace {

// Non-finite input, infinity included, takes the fallback and not a bound; the test also keeps NaN
// away from std::clamp, which would return it.
float sanitize_finite_range(float v, float lo, float hi, float fallback) {
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, lo, hi);
}

// Scale has a floor of 0.05, so a layer cannot collapse to nothing or flip: 0 becomes 0.05 and -1
// does too, while NaN becomes 1. Rotation is clamped, not wrapped, so 270 becomes 180 and not -90.
LayerTransformPreset sanitize_layer_transform(const LayerTransformPreset& t) {
    LayerTransformPreset out;
    for (size_t i = 0; i < 2; ++i) {
        out.position[i] = sanitize_finite_range(t.position[i], -2.0f, 2.0f, 0.0f);
        out.scale[i] = sanitize_finite_range(t.scale[i], 0.05f, 2.0f, 1.0f);
    }
    out.rotation_degrees = sanitize_finite_range(t.rotation_degrees, -180.0f, 180.0f, 0.0f);
    return out;
}

// Beat amounts stop at 1 and audio amounts at 4: 2.5 is cut to 1 here but kept by audio_amount.
float beat_amount(float v) {
    return sanitize_finite_range(v, 0.0f, 1.0f, 0.0f);
}
float audio_amount(float v) {
    return sanitize_finite_range(v, 0.0f, 4.0f, 0.0f);
}

// The model's field of each written amount, in UNIFORM_AMOUNT_KEYS order.
using U = app::LayerUniforms;
// Position is the sole link between a written name and its field. Swapping two entries still
// compiles and silently exchanges their values in saved files.
constexpr std::array<float U::*, UNIFORM_AMOUNT_KEYS.size()> UNIFORM_AMOUNT_FIELDS = {
    &U::opacity,         &U::brightness,       &U::contrast,           &U::saturation,
    &U::hue_shift,       &U::invert,           &U::mirror_h,           &U::mirror_v,
    &U::effect_phase,    &U::edge_amount,      &U::strobe_amount,      &U::glitch_amount,
    &U::pixelate_amount, &U::rgb_split_amount, &U::kaleidoscope_amount};

}  // namespace

// Copies without limiting; capture passes the result through sanitize_layer_uniforms.
UniformsPreset uniforms_preset_of(const app::LayerUniforms& u) {
    UniformsPreset p{u.corners_01, u.corners_23, {}};
    for (size_t i = 0; i < UNIFORM_AMOUNT_FIELDS.size(); ++i)
        p.amounts[i] = u.*UNIFORM_AMOUNT_FIELDS[i];
    return p;
}

// The reverse copy, also unlimited, so apply_to_layer sanitizes before calling it.
app::LayerUniforms layer_uniforms_of(const UniformsPreset& p) {
    app::LayerUniforms u;
    u.corners_01 = p.corners_01;
    u.corners_23 = p.corners_23;
    for (size_t i = 0; i < UNIFORM_AMOUNT_FIELDS.size(); ++i)
        u.*UNIFORM_AMOUNT_FIELDS[i] = p.amounts[i];
    return u;
}

// A look with neither amount above 0 gets no entry, which keeps the map empty, and its key out of
// the file, for a layer without pulses. The test is false for NaN too.
LookPulsesPreset look_pulses_to_preset(const app::LookPulses& pulses) {
    LookPulsesPreset out;
    for (size_t i = 0; i < app::PULSED_LOOK_COUNT; ++i) {
        float beat = pulses.beat[i];
        float audio = pulses.audio[i];
        if (beat > 0.0f || audio > 0.0f)
            out[std::string(app::template_word(static_cast<app::PulsedLook>(i)))] = {beat, audio};
    }
    return out;
}

// Walks the known looks and not the map, so unknown names in a file have no effect. A look missing
// from the map keeps the value of a fresh LookPulses.
app::LookPulses look_pulses_from_preset(const LookPulsesPreset& pulses) {
    app::LookPulses out;
    for (size_t i = 0; i < app::PULSED_LOOK_COUNT; ++i) {
        auto it = pulses.find(std::string(app::template_word(static_cast<app::PulsedLook>(i))));
        if (it == pulses.end()) continue;
        out.beat[i] = beat_amount(it->second.beat);
        out.audio[i] = audio_amount(it->second.audio);
    }
    return out;
}

// Reads the layer's transform and uniform corners, so both must be set before the call. Under a
// non-identity transform the corners may come from that transform, so no pin is derived.
std::optional<CornerPin> legacy_corner_pin(const app::LayerModel& layer) {
    const auto& t = layer.transform;
    bool identity = t.position[0] == 0.0f && t.position[1] == 0.0f && t.scale[0] == 1.0f &&
                    t.scale[1] == 1.0f && t.rotation_degrees == 0.0f;
    if (!identity) return std::nullopt;
    const auto& a = layer.uniforms.corners_01;
    const auto& b = layer.uniforms.corners_23;
    float x0 = a[0], y0 = a[1], x1 = a[2], y1 = a[3], x2 = b[0], y2 = b[1], x3 = b[2], y3 = b[3];
    // The points run row by row, not around the outline: (-x, y), (x, y), (-x, -y), (x, -y). The
    // comparisons are exact, so a slight skew already counts as a pin.
    bool centred_rect = x0 == -x1 && y0 == y1 && x2 == -x1 && y2 == -y1 && x3 == x1 && y3 == -y1 &&
                        x1 > 0.0f && y1 > 0.0f;
    // A centred rectangle that reaches 1 on an axis is taken as an ordinary fit, not a pin.
    // Half-width 0.75 with half-height 1 gives none; 0.75 by 0.75 is kept as a pin.
    if (centred_rect && (x1 == 1.0f || y1 == 1.0f)) return std::nullopt;
    return CornerPin{app::Point2{x0, y0}, app::Point2{x1, y1}, app::Point2{x2, y2},
                     app::Point2{x3, y3}};
}

// The enum casts here and in apply_to_layer go by number, so the app enums and the preset enums
// must keep the same order.
LayerPreset LayerPreset::capture(const app::LayerModel& layer) {
    LayerPreset p;
    p.video_path = layer.video_path;
    p.live_source = layer.live_source;
    p.blend_mode = static_cast<BlendModePreset>(layer.blend_mode);
    p.uniforms = sanitize_layer_uniforms(uniforms_preset_of(layer.uniforms));
    p.transform = sanitize_layer_transform(LayerTransformPreset{
        layer.transform.position, layer.transform.scale, layer.transform.rotation_degrees});
    p.loop_enabled = layer.loop_enabled;
    p.autopilot = {static_cast<AutopilotOrderPreset>(layer.autopilot.order),
                   static_cast<AutopilotAfterPreset>(layer.autopilot.after)};
    p.clip_launch_mode = static_cast<ClipLaunchModePreset>(layer.clip_launch_mode);
    // A captured record has a bus set, so restoring it at another index does not change the bus.
    p.crossfader_bus = static_cast<CrossfaderBusPreset>(layer.crossfader_bus);
    p.beat_pulse_opacity = beat_amount(layer.beat_pulse_opacity);
    p.beat_pulse_brightness = beat_amount(layer.beat_pulse_brightness);
    p.audio_pulse_opacity = audio_amount(layer.audio_pulse_opacity);
    p.audio_pulse_brightness = audio_amount(layer.audio_pulse_brightness);
    p.look_pulses = look_pulses_to_preset(layer.look_pulses);
    p.fit_mode = static_cast<LayerFitModePreset>(layer.fit_mode);
    p.corner_pin = sanitize_corner_pin(layer.corner_pin);
    p.mesh_warp = sanitized_mesh(layer.mesh_warp);
    p.masks = sanitized_layer_masks(layer.masks);
    return p;
}

// The order matters: uniforms and transform go in first because legacy_corner_pin reads them from
// the layer, and the corners are recomputed last. Values are sanitized again since a record read
// from a file has not been through capture.
void LayerPreset::apply_to_layer(app::LayerModel& layer, size_t index, uint32_t canvas_width,
                                 uint32_t canvas_height) const {
    layer.uniforms = layer_uniforms_of(sanitize_layer_uniforms(uniforms));
    auto t = sanitize_layer_transform(transform);
    layer.transform.position = t.position;
    layer.transform.scale = t.scale;
    layer.transform.rotation_degrees = t.rotation_degrees;
    layer.blend_mode = static_cast<app::BlendMode>(blend_mode);
    layer.loop_enabled = loop_enabled;
    layer.autopilot.order = static_cast<app::AutopilotOrder>(autopilot.order);
    layer.autopilot.after = static_cast<app::AutopilotAfter>(autopilot.after);
    layer.clip_launch_mode = static_cast<app::ClipLaunchMode>(clip_launch_mode);
    if (crossfader_bus) {
        layer.crossfader_bus = static_cast<app::CrossfaderBusAssignment>(*crossfader_bus);
    } else {
        layer.crossfader_bus =
            index % 2 == 0 ? app::CrossfaderBusAssignment::A : app::CrossfaderBusAssignment::B;
    }
    layer.beat_pulse_opacity = beat_amount(beat_pulse_opacity);
    layer.beat_pulse_brightness = beat_amount(beat_pulse_brightness);
    layer.audio_pulse_opacity = audio_amount(audio_pulse_opacity);
    layer.audio_pulse_brightness = audio_amount(audio_pulse_brightness);
    layer.look_pulses = look_pulses_from_preset(look_pulses);
    layer.fit_mode = static_cast<app::LayerFitMode>(fit_mode);
    layer.mesh_warp = sanitized_mesh(mesh_warp);
    layer.masks = sanitized_layer_masks(masks);
    // The live source wins when a record holds both; the video path is then not applied.
    if (live_source) {
        layer.set_live_source(*live_source);
    } else if (video_path) {
        layer.set_media_source(*video_path);
    } else {
        layer.clear_source();
    }
    // Set after the source calls, so the layer ends paused whatever they do to this flag.
    layer.playing = false;
    if (auto pin = sanitize_corner_pin(corner_pin)) {
        layer.corner_pin = *pin;
    } else {
        // Looks at the corners and transform just stored above, not at what the layer held before
        // the apply.
        layer.corner_pin = legacy_corner_pin(layer);
    }
    // Has to follow every change to transform, fit mode, source and pin, so that the corners are
    // worked out from the restored state.
    recompute_layer_corners(layer, canvas_width, canvas_height);
}

}  // namespace vantrel::core::preset
