/*
 * Turns the JSON object of a saved deck layer into a LayerPreset and writes it back. The table
 * LAYER_FIELDS drives both directions: read_layer_preset and write_layer_preset hand it to shared
 * table code, and its rows call the small readers and writers defined here. Most readers are
 * lenient, so a bad value costs its own field and not the layer. An error that does get out makes
 * layer_preset_or_logged_default put a default record in that place, which keeps later layers at
 * their index. Uniform ranges are limited at capture and apply, not while reading.
 */
#include "core/preset/layer.h"
#include "base/text_checks.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>
#include <span>

#include "base/debug_format.h"
#include "base/log.h"
#include "core/preset/convert.h"
#include "core/preset/field_table.h"
#include "core/preset/mask_rules.h"

namespace vantrel::core::preset {

namespace {

// The cast takes the word's index as the enum value, so enumerators and words must stand in the
// same order: "screen" is index 2, and so is BlendModePreset::Screen. A null pointer and an
// unmatched value both give the fallback.
template <class E, size_t N>
E word_or(const JsonValue* value, const std::array<std::string_view, N>& words, E fallback) {
    if (value == nullptr) return fallback;
    auto i = enum_word_index(*value, words);
    return i ? static_cast<E>(*i) : fallback;
}

// The null that the writer emits for a layer without a video lands here as a non-string and gives
// no path again. Whether the file exists is not checked.
std::optional<std::filesystem::path> deserialize_optional_path_field(const JsonValue& value) {
    if (!value.is_string()) return std::nullopt;
    return std::filesystem::path(value.get_ref<const std::string&>());
}

// A source that cannot be parsed is logged and dropped, so the layer itself still loads;
// apply_to_layer then falls back to the video path if there is one.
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

// Members are looked up one by one, so an absent one keeps its identity value from
// LayerTransformPreset and unknown ones are ignored. Limits come later, in
// sanitize_layer_transform.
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

// An absent key counts as index 0: order "next" alone gives Next with ClipEnd. Order "next" beside
// an unknown `after` word gives Off with ClipEnd, since Next would otherwise run on a timing the
// file did not name.
AutopilotPreset deserialize_autopilot_preset(const JsonValue& value) {
    static constexpr std::array<std::string_view, 2> KEYS = {"order", "after"};
    auto fields = record_fields(value, "AutopilotPreset", KEYS);
    if (!fields) return AutopilotPreset{};
    // Both start at 0 so that an empty optional can mean one thing below: the key was present and
    // its word was not recognised.
    std::optional<size_t> order = size_t{0}, after = size_t{0};
    if ((*fields)[0]) order = enum_word_index(*(*fields)[0], AUTOPILOT_ORDER_WORDS);
    if ((*fields)[1]) after = enum_word_index(*(*fields)[1], AUTOPILOT_AFTER_WORDS);
    // One bad word spoils the pair.
    if (!order || !after) return AutopilotPreset{};
    return {static_cast<AutopilotOrderPreset>(*order), static_cast<AutopilotAfterPreset>(*after)};
}

// All or nothing: anything but four pairs of numbers gives no pin, because three good corners do
// not define the shape. Point order is kept as in the file.
std::optional<CornerPin> deserialize_corner_pin(const JsonValue& value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    CornerPin pin{};
    for (size_t i = 0; i < 4; ++i) {
        const auto& p = value[i];
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
            return std::nullopt;
        pin[i] = {narrow_f32(p[0].get<double>()), narrow_f32(p[1].get<double>())};
    }
    // The finite check has to follow the narrowing, since a double can be finite and still not fit
    // a float.
    return sanitize_corner_pin(pin);
}

// Both outcomes pass through sanitized_mesh, so the record gets a mesh under the same rules
// whether the file's mesh was readable or the default took its place.
app::LayerMeshWarp deserialize_layer_mesh_warp(const JsonValue& value) {
    auto mesh = app::mesh_from_json(to_ordered(value, {"enabled", "columns", "rows", "offsets"}));
    if (!mesh) return sanitized_mesh(app::LayerMeshWarp{});
    return sanitized_mesh(*mesh);
}

// The finite test must come first: std::clamp hands a NaN straight back. It also sends infinity to
// the fallback and not to the nearer bound, so an infinite brightness becomes 0, not 1.
float clamp_finite(float v, float lo, float hi, float fallback) {
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, lo, hi);
}

}  // namespace

ClipLaunchModePreset deserialize_clip_launch_mode_preset(const JsonValue& value) {
    return word_or(&value, CLIP_LAUNCH_MODE_WORDS, ClipLaunchModePreset::Immediate);
}

// Every array element adds one slot, in file order, and the optional lets a slot be empty. For
// layers, layer_mask_set then turns the list into the stored set.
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

// An error from record_fields is passed on here, where the autopilot reader swallows it; that is
// what makes the strict form strict. An absent amount stays 0.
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

// The first bad entry fails the whole map and nothing read before it is returned. Look names are
// not checked here; look_pulses_from_preset ignores the ones it does not know.
Read<LookPulsesPreset> read_look_pulses_strict(const JsonValue& value) {
    if (!value.is_object()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a map", describe_json_value(value)));
    }
    LookPulsesPreset out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        // The marker sits among the members of an object with repeated names. Without this skip it
        // would be read as a look of its own; with it, a repeated look keeps its later value.
        if (it.key() == DUPLICATE_KEY_MARKER) continue;
        auto entry = read_look_pulse_entry(it.value());
        if (!entry) return std::unexpected(entry.error());
        out[it.key()] = *entry;
    }
    return out;
}

// Lenient wrapper for layers: any error of the strict reader leaves no pulses at all, not the
// entries that were good.
LookPulsesPreset deserialize_look_pulses_preset(const JsonValue& value) {
    auto read = read_look_pulses_strict(value);
    return read ? std::move(*read) : LookPulsesPreset{};
}

// Starts from the defaults and overwrites what can be read, so an "opacity" holding text stays 1
// while its neighbours still load. Out-of-range numbers are stored as they are;
// sanitize_layer_uniforms limits them on apply.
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

// Used on both capture and apply, so neither a live layer nor a hand-edited file can carry a value
// outside these limits. Corners may reach 2, twice the default extent of 1.
UniformsPreset sanitize_layer_uniforms(const UniformsPreset& in) {
    static const UniformsPreset defaults;
    UniformsPreset u;
    for (size_t i = 0; i < 4; ++i) {
        u.corners_01[i] = clamp_finite(in.corners_01[i], -2.0f, 2.0f, defaults.corners_01[i]);
        u.corners_23[i] = clamp_finite(in.corners_23[i], -2.0f, 2.0f, defaults.corners_23[i]);
    }
    for (size_t i = 0; i < u.amounts.size(); ++i) {
        float lo = 0.0f, hi = 1.0f;
        // These indexes are positions in UNIFORM_AMOUNT_KEYS. A key inserted before them shifts
        // the special ranges onto the wrong amounts. A brightness of -3 becomes -1, a contrast of
        // 5 becomes 3, an opacity of 5 becomes 1.
        if (i == 1) lo = -1.0f;           // brightness
        if (i == 2 || i == 3) hi = 3.0f;  // contrast, saturation
        u.amounts[i] = clamp_finite(in.amounts[i], lo, hi, defaults.amounts[i]);
    }
    return u;
}

// One NaN or infinite coordinate drops the whole pin. Finite coordinates pass unchanged, with no
// range limit.
std::optional<CornerPin> sanitize_corner_pin(const std::optional<CornerPin>& pin) {
    if (!pin) return std::nullopt;
    for (const auto& p : *pin) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
    }
    return pin;
}

// Decides whether the mesh is left out of the file. A mesh that is enabled but flat, or disabled
// with moved points, is not the default and is written, so that state survives a save.
bool is_default_layer_mesh_warp(const app::LayerMeshWarp& mesh) {
    if (mesh.enabled || mesh.columns != 2 || mesh.rows != 2 || mesh.offsets.size() != 4)
        return false;
    for (const auto& o : mesh.offsets) {
        if (o[0] != 0.0f || o[1] != 0.0f) return false;
    }
    return true;
}

// The error stops here: the caller gets a usable record in every case, and the index in the
// warning is the way to find the bad element.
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

// The result has as many records as the array has elements. With three elements and a bad second
// one, the third stays at index 2, which matters because the index can decide a layer's crossfader
// bus.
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
    // Checked before anything is emitted, because JSON text has to be UTF-8 while a native path
    // may hold other bytes.
    if (!base::text::is_valid_utf8(text)) return base::fail(std::string(INVALID_UTF8_PATH));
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

// The member names must match the list in read_mask_values, or a saved mask loses that member when
// loaded.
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

// Both amounts are written even when one is 0. An empty map gives an empty object here; a layer
// avoids that through its `omitted` test.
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

namespace {

using Done = base::Result<void>;

void write_f32s(base::JsonWriter& w, std::span<const float> values) {
    w.begin_array();
    for (float v : values) w.f32_value(v);
    w.end_array();
}

// One row per layer key, in the order it is written: how it is read when
// present, what an absent key leaves (the record's default unless `absent`
// says otherwise), how it is written and when it is left out.
struct LayerField {
    std::string_view key;
    // An error returned here fails the whole record, so lenient rows must absorb their own bad
    // values.
    ReadResult (*read)(const JsonValue&, LayerPreset&);
    Done (*write)(base::JsonWriter&, const LayerPreset&);
    // Null means the key is written every time. The live_source and corner_pin writers dereference
    // their optional unchecked, so this test has to come before `write`.
    bool (*omitted)(const LayerPreset&) = nullptr;
    void (*absent)(LayerPreset&) = nullptr;
};

// The expression sees the JSON value as `v` and the record as `l`. The lambda must stay without
// captures to convert to a plain function pointer.
#define READ(expr)                                         \
    [](const JsonValue& v, LayerPreset& l) -> ReadResult { \
        expr;                                              \
        return {};                                         \
    }
// Braces do not shield commas from the preprocessor: a comma outside parentheses in the body would
// split the macro argument. Bodies that need one, or an early return, are written as full lambdas.
#define WRITE(expr)                                         \
    [](base::JsonWriter& w, const LayerPreset& l) -> Done { \
        expr;                                               \
        return {};                                          \
    }

// A new key needs a row here and a higher LAYER_PRESET_FIELD_COUNT. Too many rows do not compile,
// but too few leave a row with an empty key and null function pointers.
const std::array<LayerField, LAYER_PRESET_FIELD_COUNT> LAYER_FIELDS{{
    {"video_path", READ(l.video_path = deserialize_optional_path_field(v)),
     [](base::JsonWriter& w, const LayerPreset& l) -> Done {
         // No video is written as an explicit null, whereas an absent live source drops its key.
         // This is also a row whose write can fail, hence the returned result.
         if (l.video_path) return write_path(w, *l.video_path);
         w.null_value();
         return {};
     }},
    {"live_source", READ(l.live_source = deserialize_optional_live_source(v)),
     [](base::JsonWriter& w, const LayerPreset& l) -> Done { return l.live_source->serialize(w); },
     [](const LayerPreset& l) { return !l.live_source; }},
    {"blend_mode", READ(l.blend_mode = word_or(&v, BLEND_MODE_WORDS, BlendModePreset::Normal)),
     WRITE(w.string_value(word_of(l.blend_mode, BLEND_MODE_WORDS)))},
    {"uniforms", READ(l.uniforms = deserialize_layer_uniforms(v)), WRITE({
         w.begin_object();
         w.key("corners_01");
         write_f32s(w, l.uniforms.corners_01);
         w.key("corners_23");
         write_f32s(w, l.uniforms.corners_23);
         for (size_t i = 0; i < UNIFORM_AMOUNT_KEYS.size(); ++i) {
             // Names and values share one index, the same pairing that deserialize_layer_uniforms
             // uses to read them.
             w.key(UNIFORM_AMOUNT_KEYS[i]);
             w.f32_value(l.uniforms.amounts[i]);
         }
         w.end_object();
     })},
    {"transform", READ(l.transform = deserialize_layer_transform(v)), WRITE({
         w.begin_object();
         w.key("position");
         write_f32s(w, l.transform.position);
         w.key("scale");
         write_f32s(w, l.transform.scale);
         w.key("rotation_degrees");
         w.f32_value(l.transform.rotation_degrees);
         w.end_object();
     })},
    {"loop_enabled", READ(l.loop_enabled = bool_from_json_value(v, true)),
     WRITE(w.bool_value(l.loop_enabled))},
    {"autopilot", READ(l.autopilot = deserialize_autopilot_preset(v)), WRITE({
         w.begin_object();
         w.key("order");
         w.string_value(word_of(l.autopilot.order, AUTOPILOT_ORDER_WORDS));
         w.key("after");
         w.string_value(word_of(l.autopilot.after, AUTOPILOT_AFTER_WORDS));
         w.end_object();
     })},
    {"clip_launch_mode",
     READ(l.clip_launch_mode =
              word_or(&v, CLIP_LAUNCH_MODE_WORDS, ClipLaunchModePreset::Immediate)),
     WRITE(w.string_value(word_of(l.clip_launch_mode, CLIP_LAUNCH_MODE_WORDS)))},
    // A record without a bus leaves it to the layer's index, unlike a new layer.
    {"crossfader_bus",
     [](const JsonValue& v, LayerPreset& l) -> ReadResult {
         // The record starts with bus A, so it is cleared first; null or an unknown word then ends
         // as no bus. For such a record apply_to_layer picks A at index 2 and B at index 3.
         l.crossfader_bus = std::nullopt;
         if (auto i = enum_word_index(v, CROSSFADER_BUS_WORDS))
             l.crossfader_bus = static_cast<CrossfaderBusPreset>(*i);
         return {};
     },
     WRITE({
         if (l.crossfader_bus) {
             w.string_value(word_of(*l.crossfader_bus, CROSSFADER_BUS_WORDS));
         } else {
             // Null reads back as no bus, so the choice by index survives a load and save.
             w.null_value();
         }
     }),
     nullptr, [](LayerPreset& l) { l.crossfader_bus = std::nullopt; }},
    {"beat_pulse_opacity", READ(l.beat_pulse_opacity = deserialize_preset_f32(v)),
     WRITE(w.f32_value(l.beat_pulse_opacity))},
    {"beat_pulse_brightness", READ(l.beat_pulse_brightness = deserialize_preset_f32(v)),
     WRITE(w.f32_value(l.beat_pulse_brightness))},
    {"audio_pulse_opacity", READ(l.audio_pulse_opacity = deserialize_preset_f32(v)),
     WRITE(w.f32_value(l.audio_pulse_opacity))},
    {"audio_pulse_brightness", READ(l.audio_pulse_brightness = deserialize_preset_f32(v)),
     WRITE(w.f32_value(l.audio_pulse_brightness))},
    {"look_pulses", READ(l.look_pulses = deserialize_look_pulses_preset(v)),
     WRITE(write_look_pulses(w, l.look_pulses)),
     [](const LayerPreset& l) { return l.look_pulses.empty(); }},
    // The one strictly read key: an unknown fit mode fails the layer.
    {"fit_mode",
     [](const JsonValue& v, LayerPreset& l) -> ReadResult {
         // The error text ends up in the warning of layer_preset_or_logged_default. An absent key
         // is no error and leaves Contain.
         auto i = enum_word_index(v, FIT_MODE_WORDS);
         if (!i) return std::unexpected(enum_word_error(v, FIT_MODE_WORDS));
         l.fit_mode = static_cast<LayerFitModePreset>(*i);
         return {};
     },
     WRITE(w.string_value(word_of(l.fit_mode, FIT_MODE_WORDS)))},
    {"corner_pin", READ(l.corner_pin = deserialize_corner_pin(v)),
     WRITE(write_points(w, std::vector<app::Point2>(l.corner_pin->begin(), l.corner_pin->end()))),
     [](const LayerPreset& l) { return !l.corner_pin; }},
    {"mesh_warp", READ(l.mesh_warp = deserialize_layer_mesh_warp(v)), WRITE({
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
     }),
     [](const LayerPreset& l) { return is_default_layer_mesh_warp(l.mesh_warp); }},
    {"masks", READ(l.masks = layer_mask_set(read_mask_values(v))), WRITE(write_masks(w, l.masks)),
     [](const LayerPreset& l) { return l.masks.empty(); }},
}};

#undef READ
#undef WRITE

// Built from the table on first use and kept for the whole run, so the returned reference stays
// valid and the key list cannot drift from the rows.
const std::array<std::string_view, LAYER_PRESET_FIELD_COUNT>& layer_keys() {
    static const auto keys = field_keys(LAYER_FIELDS);
    return keys;
}

}  // namespace

Read<LayerPreset> read_layer_preset(const JsonValue& value) {
    return read_field_table<LayerPreset>(value, "LayerPreset", LAYER_FIELDS, layer_keys());
}

// Rows are written in table order. On an error the writer may already hold part of the record, so
// its output should not be used.
base::Result<void> write_layer_preset(base::JsonWriter& w, const LayerPreset& l) {
    return write_field_table(w, l, LAYER_FIELDS);
}

}  // namespace vantrel::core::preset
