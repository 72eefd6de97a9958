#include "core/preset/layer.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>

#include "base/debug_format.h"
#include "base/log.h"
#include "core/preset/convert.h"
#include "core/preset/mask_rules.h"

namespace vantrel::core::preset {

namespace {

constexpr std::array<std::string_view, LAYER_PRESET_FIELD_COUNT> LAYER_KEYS = {
    "video_path",
    "live_source",
    "blend_mode",
    "uniforms",
    "transform",
    "loop_enabled",
    "autopilot",
    "clip_launch_mode",
    "crossfader_bus",
    "beat_pulse_opacity",
    "beat_pulse_brightness",
    "audio_pulse_opacity",
    "audio_pulse_brightness",
    "look_pulses",
    "fit_mode",
    "corner_pin",
    "mesh_warp",
    "masks"};

template <class E, size_t N>
E word_or(const JsonValue* value, const std::array<std::string_view, N>& words, E fallback) {
    if (value == nullptr) return fallback;
    auto i = enum_word_index(*value, words);
    return i ? static_cast<E>(*i) : fallback;
}

std::optional<std::filesystem::path> deserialize_optional_path_field(const JsonValue& value) {
    if (!value.is_string()) return std::nullopt;
    return std::filesystem::path(value.get_ref<const std::string&>());
}

std::optional<app::LiveInputSource> deserialize_optional_live_source(const JsonValue& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    auto parsed = app::LiveInputSource::parse_uri(text);
    if (!parsed) {
        VLOG_WARN(LOG_TARGET, "ignoring unsupported live input source {}: {}",
                  base::debug_str(text), parsed.error().message());
        return std::nullopt;
    }
    return std::move(*parsed);
}

LayerTransformPreset deserialize_layer_transform(const JsonValue& value) {
    LayerTransformPreset t;
    if (!value.is_object()) return t;
    if (auto it = value.find("position"); it != value.end()) {
        t.position = f32_array_from_json_value<2>(*it, {0.0f, 0.0f});
    }
    if (auto it = value.find("scale"); it != value.end()) {
        t.scale = f32_array_from_json_value<2>(*it, {1.0f, 1.0f});
    }
    if (auto it = value.find("rotation_degrees"); it != value.end()) {
        t.rotation_degrees = deserialize_preset_f32(*it);
    }
    return t;
}

AutopilotPreset deserialize_autopilot_preset(const JsonValue& value) {
    static constexpr std::array<std::string_view, 2> KEYS = {"order", "after"};
    auto fields = record_fields(value, "AutopilotPreset", KEYS);
    if (!fields) return AutopilotPreset{};
    std::optional<size_t> order = size_t{0}, after = size_t{0};
    if ((*fields)[0]) order = enum_word_index(*(*fields)[0], AUTOPILOT_ORDER_WORDS);
    if ((*fields)[1]) after = enum_word_index(*(*fields)[1], AUTOPILOT_AFTER_WORDS);
    // One bad word spoils the pair.
    if (!order || !after) return AutopilotPreset{};
    return {static_cast<AutopilotOrderPreset>(*order), static_cast<AutopilotAfterPreset>(*after)};
}

std::optional<CornerPin> deserialize_corner_pin(const JsonValue& value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    CornerPin pin{};
    for (size_t i = 0; i < 4; ++i) {
        const auto& p = value[i];
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
            return std::nullopt;
        pin[i] = {narrow_f32(p[0].get<double>()), narrow_f32(p[1].get<double>())};
    }
    return sanitize_corner_pin(pin);
}

app::LayerMeshWarp deserialize_layer_mesh_warp(const JsonValue& value) {
    auto mesh = app::mesh_from_json(to_ordered(value, {"enabled", "columns", "rows", "offsets"}));
    if (!mesh) return sanitized_mesh(app::LayerMeshWarp{});
    return sanitized_mesh(*mesh);
}

float clamp_finite(float v, float lo, float hi, float fallback) {
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, lo, hi);
}

}  // namespace

ClipLaunchModePreset deserialize_clip_launch_mode_preset(const JsonValue& value) {
    return word_or(&value, CLIP_LAUNCH_MODE_WORDS, ClipLaunchModePreset::Immediate);
}

std::vector<std::optional<app::PolygonMask>> read_mask_values(const JsonValue& value) {
    std::vector<std::optional<app::PolygonMask>> out;
    if (!value.is_array()) return out;
    for (const auto& element : value) {
        out.push_back(
            app::mask_from_json(to_ordered(element, {"points", "enabled", "invert", "feather"})));
    }
    return out;
}

namespace {

Read<LookPulsePreset> read_look_pulse_entry(const JsonValue& value) {
    static constexpr std::array<std::string_view, 2> KEYS = {"beat", "audio"};
    auto fields = record_fields(value, "LookPulsePreset", KEYS);
    if (!fields) return std::unexpected(fields.error());
    LookPulsePreset p;
    if ((*fields)[0]) p.beat = deserialize_preset_f32(*(*fields)[0]);
    if ((*fields)[1]) p.audio = deserialize_preset_f32(*(*fields)[1]);
    return p;
}

}  // namespace

Read<LookPulsesPreset> read_look_pulses_strict(const JsonValue& value) {
    if (!value.is_object()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a map", json_type_name(value)));
    }
    LookPulsesPreset out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == DUPLICATE_KEY_MARKER) continue;
        auto entry = read_look_pulse_entry(it.value());
        if (!entry) return std::unexpected(entry.error());
        out[it.key()] = *entry;
    }
    return out;
}

LookPulsesPreset deserialize_look_pulses_preset(const JsonValue& value) {
    auto read = read_look_pulses_strict(value);
    return read ? std::move(*read) : LookPulsesPreset{};
}

UniformsPreset deserialize_layer_uniforms(const JsonValue& value) {
    UniformsPreset u;
    if (!value.is_object()) return u;
    if (auto it = value.find("corners_01"); it != value.end()) {
        u.corners_01 = f32_array_from_json_value<4>(*it, UniformsPreset{}.corners_01);
    }
    if (auto it = value.find("corners_23"); it != value.end()) {
        u.corners_23 = f32_array_from_json_value<4>(*it, UniformsPreset{}.corners_23);
    }
    for (size_t i = 0; i < UNIFORM_AMOUNT_KEYS.size(); ++i) {
        if (auto it = value.find(std::string(UNIFORM_AMOUNT_KEYS[i])); it != value.end()) {
            if (auto v = f32_from_json_value(*it)) u.amounts[i] = *v;
        }
    }
    return u;
}

UniformsPreset sanitize_layer_uniforms(const UniformsPreset& in) {
    static const UniformsPreset defaults;
    UniformsPreset u;
    for (size_t i = 0; i < 4; ++i) {
        u.corners_01[i] = clamp_finite(in.corners_01[i], -2.0f, 2.0f, defaults.corners_01[i]);
        u.corners_23[i] = clamp_finite(in.corners_23[i], -2.0f, 2.0f, defaults.corners_23[i]);
    }
    for (size_t i = 0; i < u.amounts.size(); ++i) {
        float lo = 0.0f, hi = 1.0f;
        if (i == 1) lo = -1.0f;           // brightness
        if (i == 2 || i == 3) hi = 3.0f;  // contrast, saturation
        u.amounts[i] = clamp_finite(in.amounts[i], lo, hi, defaults.amounts[i]);
    }
    return u;
}

std::optional<CornerPin> sanitize_corner_pin(const std::optional<CornerPin>& pin) {
    if (!pin) return std::nullopt;
    for (const auto& p : *pin) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
    }
    return pin;
}

bool is_default_layer_mesh_warp(const app::LayerMeshWarp& mesh) {
    if (mesh.enabled || mesh.columns != 2 || mesh.rows != 2 || mesh.offsets.size() != 4)
        return false;
    for (const auto& o : mesh.offsets) {
        if (o[0] != 0.0f || o[1] != 0.0f) return false;
    }
    return true;
}

Read<LayerPreset> read_layer_preset(const JsonValue& value) {
    auto fields = record_fields(value, "LayerPreset", LAYER_KEYS);
    if (!fields) return std::unexpected(fields.error());
    const auto& f = *fields;
    LayerPreset l;
    l.video_path = f[0] ? deserialize_optional_path_field(*f[0]) : std::nullopt;
    l.live_source = f[1] ? deserialize_optional_live_source(*f[1]) : std::nullopt;
    l.blend_mode = word_or(f[2], BLEND_MODE_WORDS, BlendModePreset::Normal);
    l.uniforms = f[3] ? deserialize_layer_uniforms(*f[3]) : UniformsPreset{};
    l.transform = f[4] ? deserialize_layer_transform(*f[4]) : LayerTransformPreset{};
    l.loop_enabled = f[5] ? bool_from_json_value(*f[5], true) : true;
    l.autopilot = f[6] ? deserialize_autopilot_preset(*f[6]) : AutopilotPreset{};
    l.clip_launch_mode = word_or(f[7], CLIP_LAUNCH_MODE_WORDS, ClipLaunchModePreset::Immediate);
    l.crossfader_bus = std::nullopt;
    if (f[8]) {
        if (auto i = enum_word_index(*f[8], CROSSFADER_BUS_WORDS)) {
            l.crossfader_bus = static_cast<CrossfaderBusPreset>(*i);
        }
    }
    l.beat_pulse_opacity = f[9] ? deserialize_preset_f32(*f[9]) : 0.0f;
    l.beat_pulse_brightness = f[10] ? deserialize_preset_f32(*f[10]) : 0.0f;
    l.audio_pulse_opacity = f[11] ? deserialize_preset_f32(*f[11]) : 0.0f;
    l.audio_pulse_brightness = f[12] ? deserialize_preset_f32(*f[12]) : 0.0f;
    l.look_pulses = f[13] ? deserialize_look_pulses_preset(*f[13]) : LookPulsesPreset{};
    if (f[14]) {
        auto i = enum_word_index(*f[14], FIT_MODE_WORDS);
        if (!i) return std::unexpected(enum_word_error(*f[14], FIT_MODE_WORDS));
        l.fit_mode = static_cast<LayerFitModePreset>(*i);
    }
    l.corner_pin = f[15] ? deserialize_corner_pin(*f[15]) : std::nullopt;
    l.mesh_warp = f[16] ? deserialize_layer_mesh_warp(*f[16]) : app::LayerMeshWarp{};
    l.masks = f[17] ? layer_mask_set(read_mask_values(*f[17])) : app::MaskSet{};
    return l;
}

LayerPreset layer_preset_or_logged_default(size_t index, const JsonValue& value) {
    auto read = read_layer_preset(value);
    if (!read) {
        VLOG_WARN(LOG_TARGET,
                  "preset layer {}: failed to deserialize ({}); substituting empty layer", index,
                  read.error());
        return LayerPreset{};
    }
    return std::move(*read);
}

std::vector<LayerPreset> deserialize_layer_presets(const JsonValue& value) {
    std::vector<LayerPreset> out;
    if (!value.is_array()) return out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        out.push_back(layer_preset_or_logged_default(i, value[i]));
    return out;
}

base::Result<void> write_path(base::JsonWriter& w, const std::filesystem::path& path) {
    const auto& text = path.native();
    if (!base::is_valid_utf8(text)) return base::fail(std::string(INVALID_UTF8_PATH));
    w.string_value(text);
    return {};
}

void write_points(base::JsonWriter& w, const std::vector<app::Point2>& points) {
    w.begin_array();
    for (const auto& p : points) {
        w.begin_array();
        w.f32_value(p[0]);
        w.f32_value(p[1]);
        w.end_array();
    }
    w.end_array();
}

void write_masks(base::JsonWriter& w, const app::MaskSet& masks) {
    w.begin_array();
    for (const auto& m : masks) {
        w.begin_object();
        w.key("points");
        write_points(w, m.points);
        w.key("enabled");
        w.bool_value(m.enabled);
        w.key("invert");
        w.bool_value(m.invert);
        w.key("feather");
        w.f32_value(m.feather);
        w.end_object();
    }
    w.end_array();
}

void write_look_pulses(base::JsonWriter& w, const LookPulsesPreset& pulses) {
    w.begin_object();
    for (const auto& [name, p] : pulses) {
        w.key(name);
        w.begin_object();
        w.key("beat");
        w.f32_value(p.beat);
        w.key("audio");
        w.f32_value(p.audio);
        w.end_object();
    }
    w.end_object();
}

base::Result<void> write_layer_preset(base::JsonWriter& w, const LayerPreset& l) {
    w.begin_object();
    w.key("video_path");
    if (l.video_path) {
        if (auto r = write_path(w, *l.video_path); !r) return r;
    } else {
        w.null_value();
    }
    if (l.live_source) {
        auto uri = l.live_source->to_uri();
        if (!base::is_valid_utf8(uri)) return base::fail(std::string(INVALID_UTF8_PATH));
        w.key("live_source");
        w.string_value(uri);
    }
    w.key("blend_mode");
    w.string_value(word_of(l.blend_mode, BLEND_MODE_WORDS));
    w.key("uniforms");
    w.begin_object();
    w.key("corners_01");
    w.begin_array();
    for (float v : l.uniforms.corners_01) w.f32_value(v);
    w.end_array();
    w.key("corners_23");
    w.begin_array();
    for (float v : l.uniforms.corners_23) w.f32_value(v);
    w.end_array();
    for (size_t i = 0; i < UNIFORM_AMOUNT_KEYS.size(); ++i) {
        w.key(UNIFORM_AMOUNT_KEYS[i]);
        w.f32_value(l.uniforms.amounts[i]);
    }
    w.end_object();
    w.key("transform");
    w.begin_object();
    w.key("position");
    w.begin_array();
    w.f32_value(l.transform.position[0]);
    w.f32_value(l.transform.position[1]);
    w.end_array();
    w.key("scale");
    w.begin_array();
    w.f32_value(l.transform.scale[0]);
    w.f32_value(l.transform.scale[1]);
    w.end_array();
    w.key("rotation_degrees");
    w.f32_value(l.transform.rotation_degrees);
    w.end_object();
    w.key("loop_enabled");
    w.bool_value(l.loop_enabled);
    w.key("autopilot");
    w.begin_object();
    w.key("order");
    w.string_value(word_of(l.autopilot.order, AUTOPILOT_ORDER_WORDS));
    w.key("after");
    w.string_value(word_of(l.autopilot.after, AUTOPILOT_AFTER_WORDS));
    w.end_object();
    w.key("clip_launch_mode");
    w.string_value(word_of(l.clip_launch_mode, CLIP_LAUNCH_MODE_WORDS));
    w.key("crossfader_bus");
    if (l.crossfader_bus) {
        w.string_value(word_of(*l.crossfader_bus, CROSSFADER_BUS_WORDS));
    } else {
        w.null_value();
    }
    w.key("beat_pulse_opacity");
    w.f32_value(l.beat_pulse_opacity);
    w.key("beat_pulse_brightness");
    w.f32_value(l.beat_pulse_brightness);
    w.key("audio_pulse_opacity");
    w.f32_value(l.audio_pulse_opacity);
    w.key("audio_pulse_brightness");
    w.f32_value(l.audio_pulse_brightness);
    if (!l.look_pulses.empty()) {
        w.key("look_pulses");
        write_look_pulses(w, l.look_pulses);
    }
    w.key("fit_mode");
    w.string_value(word_of(l.fit_mode, FIT_MODE_WORDS));
    if (l.corner_pin) {
        w.key("corner_pin");
        write_points(w, std::vector<app::Point2>(l.corner_pin->begin(), l.corner_pin->end()));
    }
    if (!is_default_layer_mesh_warp(l.mesh_warp)) {
        w.key("mesh_warp");
        w.begin_object();
        w.key("enabled");
        w.bool_value(l.mesh_warp.enabled);
        w.key("columns");
        w.u64_value(l.mesh_warp.columns);
        w.key("rows");
        w.u64_value(l.mesh_warp.rows);
        w.key("offsets");
        write_points(w, l.mesh_warp.offsets);
        w.end_object();
    }
    if (!l.masks.empty()) {
        w.key("masks");
        write_masks(w, l.masks);
    }
    w.end_object();
    return {};
}

}  // namespace vantrel::core::preset
