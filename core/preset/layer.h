#pragma once
// The saved form of one deck layer (an element of the template's `layers`),
// with its look fields, lenient readers, writer, capture and apply.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_write.h"
#include "base/text_checks.h"
#include "core/app/live_input.h"
#include "core/app/mapping_records.h"
#include "core/preset/values.h"

namespace vantrel::core::app {
struct LayerModel;
struct LayerUniforms;
struct LookPulses;
}  // namespace vantrel::core::app

namespace vantrel::core::preset {

enum class BlendModePreset {
    Normal,
    Additive,
    Screen,
    Multiply,
    Overlay,
    Difference,
    Mask,
    LumaKey
};
enum class ClipLaunchModePreset { Immediate, NextBeat, NextBar };
enum class CrossfaderBusPreset { A, B, Through };
enum class AutopilotOrderPreset { Off, Next, Random };
enum class AutopilotAfterPreset { ClipEnd, Bars4, Bars8, Bars16, Bars32 };
enum class LayerFitModePreset { Stretch, Contain, Cover };

inline constexpr std::array<std::string_view, 8> BLEND_MODE_WORDS = {
    "normal", "additive", "screen", "multiply", "overlay", "difference", "mask", "luma_key"};
inline constexpr std::array<std::string_view, 3> CLIP_LAUNCH_MODE_WORDS = {"immediate", "next_beat",
                                                                           "next_bar"};
inline constexpr std::array<std::string_view, 3> CROSSFADER_BUS_WORDS = {"a", "b", "through"};
inline constexpr std::array<std::string_view, 3> AUTOPILOT_ORDER_WORDS = {"off", "next", "random"};
inline constexpr std::array<std::string_view, 5> AUTOPILOT_AFTER_WORDS = {
    "clip_end", "bars4", "bars8", "bars16", "bars32"};
inline constexpr std::array<std::string_view, 3> FIT_MODE_WORDS = {"Stretch", "Contain", "Cover"};
template <class E, size_t N>
std::string_view word_of(E value, const std::array<std::string_view, N>& words) {
    return words[static_cast<size_t>(value)];
}

ClipLaunchModePreset deserialize_clip_launch_mode_preset(const JsonValue& value);

struct LookPulsePreset {
    float beat = 0.0f;
    float audio = 0.0f;
    bool operator==(const LookPulsePreset&) const = default;
};
// Ordered by name in byte order, as written.
using LookPulsesPreset = std::map<std::string, LookPulsePreset>;

LookPulsesPreset deserialize_look_pulses_preset(const JsonValue& value);
// The strict form used inside scene looks.
Read<LookPulsesPreset> read_look_pulses_strict(const JsonValue& value);
void write_look_pulses(base::JsonWriter& w, const LookPulsesPreset& pulses);

// The seventeen uniform fields, in written order.
struct UniformsPreset {
    std::array<float, 4> corners_01 = {-1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> corners_23 = {-1.0f, -1.0f, 1.0f, -1.0f};
    std::array<float, 15> amounts = {1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    bool operator==(const UniformsPreset&) const = default;
};
inline constexpr std::array<std::string_view, 15> UNIFORM_AMOUNT_KEYS = {
    "opacity",       "brightness",    "contrast",        "saturation",       "hue_shift",
    "invert",        "mirror_h",      "mirror_v",        "effect_phase",     "edge_amount",
    "strobe_amount", "glitch_amount", "pixelate_amount", "rgb_split_amount", "kaleidoscope_amount"};

UniformsPreset deserialize_layer_uniforms(const JsonValue& value);
UniformsPreset sanitize_layer_uniforms(const UniformsPreset& uniforms);

struct LayerTransformPreset {
    std::array<float, 2> position = {0.0f, 0.0f};
    std::array<float, 2> scale = {1.0f, 1.0f};
    float rotation_degrees = 0.0f;
    bool operator==(const LayerTransformPreset&) const = default;
};

struct AutopilotPreset {
    AutopilotOrderPreset order = AutopilotOrderPreset::Off;
    AutopilotAfterPreset after = AutopilotAfterPreset::ClipEnd;
    bool operator==(const AutopilotPreset&) const = default;
};

using CornerPin = std::array<app::Point2, 4>;

struct LayerPreset {
    std::optional<std::filesystem::path> video_path;
    std::optional<app::LiveInputSource> live_source;
    BlendModePreset blend_mode = BlendModePreset::Normal;
    UniformsPreset uniforms;
    LayerTransformPreset transform;
    bool loop_enabled = true;
    AutopilotPreset autopilot;
    ClipLaunchModePreset clip_launch_mode = ClipLaunchModePreset::Immediate;
    std::optional<CrossfaderBusPreset> crossfader_bus = CrossfaderBusPreset::A;
    float beat_pulse_opacity = 0.0f;
    float beat_pulse_brightness = 0.0f;
    float audio_pulse_opacity = 0.0f;
    float audio_pulse_brightness = 0.0f;
    LookPulsesPreset look_pulses;
    LayerFitModePreset fit_mode = LayerFitModePreset::Contain;
    std::optional<CornerPin> corner_pin;
    app::LayerMeshWarp mesh_warp;
    app::MaskSet masks;

    // The record of a live layer, clamped as the template keeps it.
    static LayerPreset capture(const app::LayerModel& layer);
    // Writes the record into a live layer (`index` decides the bus of a record
    // without one); the restored layer is paused.
    void apply_to_layer(app::LayerModel& layer, size_t index, uint32_t canvas_width,
                        uint32_t canvas_height) const;

    bool operator==(const LayerPreset&) const = default;
};

LookPulsesPreset look_pulses_to_preset(const app::LookPulses& pulses);
app::LookPulses look_pulses_from_preset(const LookPulsesPreset& pulses);
// The uniforms of a live layer and back (same seventeen fields).
UniformsPreset uniforms_preset_of(const app::LayerUniforms& uniforms);
app::LayerUniforms layer_uniforms_of(const UniformsPreset& uniforms);
// A corner pin recovered from the uniform corners of a layer saved without one.
std::optional<CornerPin> legacy_corner_pin(const app::LayerModel& layer);

inline constexpr size_t LAYER_PRESET_FIELD_COUNT = 18;

// Reads one element; an unreadable element is replaced by the default record
// with a warning naming its index.
LayerPreset layer_preset_or_logged_default(size_t index, const JsonValue& value);
Read<LayerPreset> read_layer_preset(const JsonValue& value);
std::vector<LayerPreset> deserialize_layer_presets(const JsonValue& value);
std::optional<CornerPin> sanitize_corner_pin(const std::optional<CornerPin>& pin);
bool is_default_layer_mesh_warp(const app::LayerMeshWarp& mesh);

// Fails only for a path that is not valid UTF-8.
base::Result<void> write_layer_preset(base::JsonWriter& w, const LayerPreset& layer);
base::Result<void> write_path(base::JsonWriter& w, const std::filesystem::path& path);
// Mask records, shared with the output masks.
void write_masks(base::JsonWriter& w, const app::MaskSet& masks);
void write_points(base::JsonWriter& w, const std::vector<app::Point2>& points);
// Raw masks as read from a JSON array (unreadable elements dropped).
std::vector<std::optional<app::PolygonMask>> read_mask_values(const JsonValue& value);

using base::text::INVALID_UTF8_PATH;

}  // namespace vantrel::core::preset
