/*
 * Holds the deck as plain values that can be copied and compared whole. AppModel owns the vector
 * of LayerModel and the deck-wide fields; its setters take a LayerIndex, and layer() turns an
 * index into a pointer, or null past the end of the vector. A LayerEffectParam acts as an address
 * for one number of a layer: it carries the range and the substitute, and LayerModel::effect_param
 * and set_effect_param use it to read and write. Bypass, solo and crossfader stay separate from
 * the stored layer opacity, and effective_opacity works out the result without writing anything
 * back.
 */
#pragma once
// The performance deck's live state: four layers, the solo layer, the A/B
// crossfader, the tempo value, output effects, mirrors and masks, the clip fade
// time, the composition canvas and the scene launch mode. Every store clamps.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/layer_index.h"
#include "core/app/deck_types.h"
#include "core/app/live_input.h"
#include "core/app/mapping_records.h"
#include "core/app/tempo_engine.h"

namespace vantrel::core::app {

inline constexpr size_t DECK_LAYER_COUNT = 4;
// This is the gap between 1.0f and the next float. A value such as 1e-6 lies above it, while zero
// does not.
inline constexpr float MODULATION_EPSILON = 1.1920929e-7f;  // 2^-23

struct LayerUniforms {
    // Read as x, y pairs, the two arrays give (-1, 1), (1, 1), (-1, -1) and (1, -1), a square from
    // -1 to 1 on both axes.
    std::array<float, 4> corners_01{-1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> corners_23{-1.0f, -1.0f, 1.0f, -1.0f};
    float opacity = 1.0f;
    float brightness = 0.0f;
    float contrast = 1.0f;
    float saturation = 1.0f;
    float hue_shift = 0.0f;
    float invert = 0.0f;
    float mirror_h = 0.0f;
    float mirror_v = 0.0f;
    float effect_phase = 0.0f;
    float edge_amount = 0.0f;
    float strobe_amount = 0.0f;
    float glitch_amount = 0.0f;
    float pixelate_amount = 0.0f;
    float rgb_split_amount = 0.0f;
    float kaleidoscope_amount = 0.0f;

    // The comparison is strict, so an amount of exactly 0.001 counts as off. Either amount alone
    // is enough to make the result true.
    bool animates_with_effect_phase() const {
        return strobe_amount > 0.001f || glitch_amount > 0.001f;
    }
    bool operator==(const LayerUniforms&) const = default;
};

struct LayerTransform {
    Point2 position{0.0f, 0.0f};
    Point2 scale{1.0f, 1.0f};
    float rotation_degrees = 0.0f;
    bool operator==(const LayerTransform&) const = default;
};

struct LookPulses {
    // One slot for each PulsedLook in each array, so PULSED_LOOK_COUNT has to grow with that
    // enumeration.
    std::array<float, PULSED_LOOK_COUNT> beat{};
    std::array<float, PULSED_LOOK_COUNT> audio{};

    float get(LookPulseSource source, PulsedLook look) const;
    // Non-finite -> 0; clamped to 0..1 (beat) or 0..4 (audio).
    void set(LookPulseSource source, PulsedLook look, float value);
    bool has(LookPulseSource source) const;
    bool operator==(const LookPulses&) const = default;
};

struct CompositionCanvas {
    uint32_t width = 1920;
    uint32_t height = 1080;

    // Returns a corrected copy and leaves this canvas alone. For example, 0 by 0 becomes 1920 by
    // 1080, and 10000 by 500 becomes 8192 by 500.
    CompositionCanvas sanitized() const;
    std::string debug() const;
    bool operator==(const CompositionCanvas&) const = default;
};

// Printed as 1920×1080.
struct CompositionCanvasFit {
    // Starts empty at 0 by 0, unlike CompositionCanvas, which starts at a usable size.
    uint32_t width = 0;
    uint32_t height = 0;
    std::string to_string() const;
    bool operator==(const CompositionCanvasFit&) const = default;
};

struct LayerEffectParam {
    enum class Kind : uint8_t {
        Opacity,
        Brightness,
        Contrast,
        Saturation,
        HueShift,
        Invert,
        BeatPulseOpacity,
        BeatPulseBrightness,
        AudioPulseOpacity,
        AudioPulseBrightness,
        Edge,
        Strobe,
        Glitch,
        Pixelate,
        RgbSplit,
        Kaleidoscope,
        // Stays behind the plain kinds, whose codes run from 0 to 15 and so agree with
        // PLAIN_EFFECT_PARAM_COUNT.
        LookPulse
    };
    Kind kind = Kind::Opacity;
    // Only for LookPulse.
    LookPulseSource source = LookPulseSource::Beat;
    PulsedLook look = PulsedLook::Contrast;

    static constexpr LayerEffectParam plain(Kind k) {
        return LayerEffectParam{k, LookPulseSource::Beat, PulsedLook::Contrast};
    }
    static constexpr LayerEffectParam look_pulse(LookPulseSource s, PulsedLook l) {
        return LayerEffectParam{Kind::LookPulse, s, l};
    }
    // The non-finite substitute.
    float default_value() const;
    std::pair<float, float> value_range() const;
    // A value outside the range goes to the nearer bound, so brightness -5 becomes -1. Infinity
    // does not go to a bound but to default_value(), so an infinite saturation becomes 1.
    float clamp(float value) const;
    std::string debug() const;
    // Source and look count only for LookPulse. Two plain parameters of one kind are equal
    // whatever those fields hold, and a hash for this type would have to ignore them in the same
    // way.
    bool operator==(const LayerEffectParam& o) const {
        return kind == o.kind &&
               (kind != Kind::LookPulse || (source == o.source && look == o.look));
    }
};

// The 16 plain parameters, in declaration order.
inline constexpr size_t PLAIN_EFFECT_PARAM_COUNT = 16;
LayerEffectParam plain_effect_param(size_t i);

struct LayerModel {
    std::optional<std::filesystem::path> video_path;
    std::optional<LiveInputSource> live_source;
    BlendMode blend_mode = BlendMode::Normal;
    LayerUniforms uniforms;
    LayerTransform transform;
    bool loop_enabled = true;
    bool playing = true;
    LayerAutopilot autopilot;
    ClipLaunchMode clip_launch_mode = ClipLaunchMode::Immediate;
    CrossfaderBusAssignment crossfader_bus = CrossfaderBusAssignment::A;
    bool bypassed = false;
    float beat_pulse_opacity = 0.0f;
    float beat_pulse_brightness = 0.0f;
    float audio_pulse_opacity = 0.0f;
    float audio_pulse_brightness = 0.0f;
    LookPulses look_pulses;
    LayerFitMode fit_mode = LayerFitMode::Contain;
    std::optional<std::array<Point2, 4>> corner_pin;
    std::optional<std::pair<uint32_t, uint32_t>> source_dimensions;
    LayerMeshWarp mesh_warp;
    MaskSet masks;

    // Stores an already clamped value.
    void set_effect_param(LayerEffectParam param, float value);
    // Reading clamps again, because uniforms can be written directly. A stored contrast of 9 reads
    // as 3, and a NaN opacity reads as 1.
    float effect_param(LayerEffectParam param) const;
    void set_mirror(bool horizontal, bool enabled);
    // Keeps opacity and effect_phase as they are, while the colour values, both mirrors and the
    // pulses go back to their defaults.
    void reset_effects();
    void set_media_source(std::filesystem::path path) { video_path = std::move(path); }
    // Also drops video_path, so the layer no longer names a file once a live input is set.
    void set_live_source(LiveInputSource source);
    void clear_source();
    bool is_live() const { return live_source.has_value(); }
    // False when loop_enabled is off, and also when a running autopilot waits for ClipEnd, since a
    // looping clip would not come to an end. With Bars8 the same layer loops again.
    bool decoder_loops() const;
    bool has_beat_modulation() const;
    bool has_audio_modulation() const;

    bool operator==(const LayerModel&) const = default;
};

struct AppModel {
    // One optional index, so at most one layer is soloed, and soloing another layer replaces the
    // first.
    std::optional<base::LayerIndex> solo_layer;
    std::vector<LayerModel> layers = std::vector<LayerModel>(DECK_LAYER_COUNT);
    MaskSet output_masks;
    CompositionCanvas composition_canvas;
    float crossfader = 0.0f;
    float bpm = DEFAULT_BPM;
    BeatPulse beat_pulse;
    float output_blur = 0.0f;
    float output_bloom = 0.0f;
    float clip_fade_seconds = 0.0f;
    bool overall_mirror_h = false;
    bool overall_mirror_v = false;
    ClipLaunchMode scene_launch_mode = ClipLaunchMode::Immediate;

    // The pointer leads into the vector, so it must not be kept across a change to the size of
    // layers.
    LayerModel* layer(base::LayerIndex i) {
        return i.get() < layers.size() ? &layers[i.get()] : nullptr;
    }
    const LayerModel* layer(base::LayerIndex i) const {
        return i.get() < layers.size() ? &layers[i.get()] : nullptr;
    }

    // An index past the last layer changes nothing: with four layers, a store to index 4 leaves
    // the model equal to what it was.
    void set_layer_effect_param(base::LayerIndex layer, LayerEffectParam param, float value);
    void set_layer_bypassed(base::LayerIndex layer, bool bypassed);
    bool layer_bypassed(base::LayerIndex layer) const;
    // Switching solo off works only for the layer that holds it; for another layer the current
    // solo stays.
    void set_layer_soloed(base::LayerIndex layer, bool soloed);
    bool layer_soloed(base::LayerIndex layer) const { return solo_layer == layer; }
    void set_layer_blend_mode(base::LayerIndex layer, BlendMode mode);
    void set_layer_mirror(base::LayerIndex layer, bool horizontal, bool enabled);
    void set_overall_mirror(bool horizontal, bool enabled);
    void set_layer_crossfader_bus(base::LayerIndex layer, CrossfaderBusAssignment bus);
    void reset_layer_effects(base::LayerIndex layer);
    void reset_all_effects();
    void set_output_effect(OutputEffectParam param, float value);
    void set_crossfader(float value);
    // The sum is clamped like a direct store: 0.9 plus 0.3 gives 1, and a NaN step gives 0.
    void nudge_crossfader(float delta);
    void set_clip_fade_seconds(float seconds);
    const MaskSet* masks(const MaskOwner& owner) const;
    MaskSet* masks_mut(const MaskOwner& owner);
    // Bypass gives 0 even for a soloed layer, and a solo silences the other layers. Without a solo
    // the crossfader scales by bus: at 0.25 a full layer on A gives 0.75, on B 0.25 and on Through
    // 1. A missing layer gives 0.
    float effective_opacity(base::LayerIndex layer) const;
    float effective_opacity_for_layer_opacity(base::LayerIndex layer, float opacity) const;

    // Floats take part, so a model holding a NaN is not equal even to its own copy.
    bool operator==(const AppModel&) const = default;
};

// Template reader for CrossfaderBusAssignment and LayerFitMode names: a bare
// string, or an object whose one key is the name with a null value.
base::Result<CrossfaderBusAssignment> crossfader_bus_from_variant_json(
    const nlohmann::ordered_json& value);
base::Result<LayerFitMode> fit_mode_from_variant_json(const nlohmann::ordered_json& value);

}  // namespace vantrel::core::app
