/*
 * Reads and writes the template record through one table of keys, WIRE_FIELDS, whose rows pair a
 * key with its reader, its writer and sometimes a test for leaving it out. Lenient readers put a
 * default or an empty cell in place of a bad value, so grids keep their positions. Strict readers
 * return an error, and their caller decides: it empties the entry, drops it with a warning, or
 * fails the template. Writers share one JsonWriter and stop at the first error from a path, a
 * media reference or a live source.
 */
#include "core/preset/show.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/text_checks.h"
#include "core/preset/convert.h"
#include "core/preset/field_table.h"
#include "core/preset/mask_rules.h"

namespace vantrel::core::preset {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The result points into the given value and is valid only while that value lives. Null tells the
// caller to use an empty row, and the position serves only the warning.
const JsonValue::array_t* scene_slots_or_logged_empty(const JsonValue& value, size_t position) {
    if (value.is_array()) return &value.get_ref<const JsonValue::array_t&>();
    VLOG_WARN(LOG_TARGET,
              "preset scene {}: expected an array of slots but got non-array shape; substituting "
              "empty scene",
              position);
    return nullptr;
}

// Keeps every row and cell where it was, since other grids are matched to this one by index. With
// optional_path, [["a", 5], 7] becomes a first row of "a" and an empty cell, then an empty row.
template <class T, class F>
Matrix<T> read_matrix(const JsonValue& value, F element) {
    Matrix<T> out;
    if (!value.is_array()) return out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        std::vector<T> row;
        if (const auto* slots = scene_slots_or_logged_empty(value[i], i)) {
            row.reserve(slots->size());
            for (const auto& e : *slots) row.push_back(element(e));
        }
        // Runs for an unreadable row too; skipping it would move the later scenes up by one.
        out.push_back(std::move(row));
    }
    return out;
}

// Same rule as read_matrix, one level deeper: scene, layer, slot. A scene that is not an array
// becomes a scene without layers and is not logged, while a bad layer row inside a scene is.
template <class T, class F>
Cube<T> read_cube(const JsonValue& value, F element) {
    Cube<T> out;
    if (!value.is_array()) return out;
    out.reserve(value.size());
    for (const auto& scene : value) {
        std::vector<std::vector<T>> layers;
        if (scene.is_array()) {
            layers.reserve(scene.size());
            for (size_t j = 0; j < scene.size(); ++j) {
                std::vector<T> row;
                if (const auto* slots = scene_slots_or_logged_empty(scene[j], j)) {
                    row.reserve(slots->size());
                    for (const auto& e : *slots) row.push_back(element(e));
                }
                layers.push_back(std::move(row));
            }
        }
        out.push_back(std::move(layers));
    }
    return out;
}

// Null is how an empty cell is written, and other non-strings are treated the same way.
std::optional<fs::path> optional_path(const JsonValue& v) {
    if (!v.is_string()) return std::nullopt;
    return fs::path(v.get_ref<const std::string&>());
}

std::string string_from_json_value(const JsonValue& v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A non-string is an ordinary empty cell and stays silent. Text that does not parse is logged,
// because the user loses a source that was named.
std::optional<app::LiveInputSource> live_source_from_json_value(const JsonValue& v) {
    if (!v.is_string()) return std::nullopt;
    const auto& text = v.get_ref<const std::string&>();
    auto parsed = app::LiveInputSource::parse_uri(text);
    if (!parsed) {
        VLOG_WARN(LOG_TARGET, "ignoring unsupported live input source {}: {}",
                  base::debug_str(text), parsed.error().message());
        return std::nullopt;
    }
    return std::move(*parsed);
}

// Takes a pointer so that an absent field and a field of the wrong type give different messages;
// both name the field.
Read<uint64_t> strict_u64(const JsonValue* v, std::string_view name) {
    if (v == nullptr) return std::unexpected(missing_field(name));
    if (auto u = json_u64(*v)) return *u;
    return std::unexpected(
        fmt::format("invalid type: {}, expected u64 for `{}`", describe_json_value(*v), name));
}

Read<ClipCellRefPreset> read_cell_ref(const JsonValue& value) {
    static constexpr std::array<std::string_view, 2> KEYS = {"scene", "slot"};
    // The array form must hold both numbers. The length is checked first, so [3] reports its
    // length instead of a missing slot.
    if (value.is_array() && value.size() != 2) {
        return std::unexpected(fmt::format(
            "invalid length {}, expected struct ClipCellRefPreset with 2 elements", value.size()));
    }
    auto fields = record_fields(value, "ClipCellRefPreset", KEYS);
    if (!fields) return std::unexpected(fields.error());
    auto scene = strict_u64((*fields)[0], "scene");
    if (!scene) return std::unexpected(scene.error());
    auto slot = strict_u64((*fields)[1], "slot");
    if (!slot) return std::unexpected(slot.error());
    return ClipCellRefPreset{*scene, *slot};
}

// Accepts only JSON true and false; a 1 or a "true" is an error, and there is no default.
Read<bool> strict_bool(const JsonValue* v, std::string_view name) {
    if (v == nullptr) return std::unexpected(missing_field(name));
    if (!v->is_boolean()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a boolean", describe_json_value(*v)));
    }
    return v->get<bool>();
}

// Numbers in strings are refused. Whether the narrowed value is finite is not tested here; for
// scene snapshots is_valid does that afterwards.
Read<float> strict_f32(const JsonValue* v, std::string_view name) {
    if (v == nullptr) return std::unexpected(missing_field(name));
    if (!v->is_number())
        return std::unexpected(
            fmt::format("invalid type: {}, expected f32", describe_json_value(*v)));
    return narrow_f32(v->get<double>());
}

template <class E, size_t N>
Read<E> strict_word(const JsonValue* v, std::string_view name,
                    const std::array<std::string_view, N>& words) {
    if (v == nullptr) return std::unexpected(missing_field(name));
    auto i = enum_word_index(*v, words);
    if (!i) return std::unexpected(enum_word_error(*v, words));
    // The word's index is cast straight to the enum, so the word list must stand in the order of
    // the enumerator values.
    return static_cast<E>(*i);
}

// Stops at the first bad field, so one bad layer rejects its whole snapshot. Only look_pulses may
// be absent.
Read<LayerMixSnapshotPreset> read_layer_mix_snapshot(const JsonValue& value) {
    static constexpr std::array<std::string_view, 7> KEYS = {
        "effects",    "look_pulses", "mirror_h",      "mirror_v",
        "blend_mode", "bypassed",    "crossfader_bus"};
    auto fields = record_fields(value, "LayerMixSnapshotPreset", KEYS);
    if (!fields) return std::unexpected(fields.error());
    const auto& f = *fields;
    LayerMixSnapshotPreset out;
    if (!f[0]) return std::unexpected(missing_field("effects"));
    // The count must match exactly, because each number is known only by its position; a shorter
    // or longer list could assign values to the wrong parameter.
    if (!f[0]->is_array() || f[0]->size() != EFFECT_PARAM_COUNT) {
        return std::unexpected(std::string("invalid length, expected an array of 16 numbers"));
    }
    for (size_t i = 0; i < EFFECT_PARAM_COUNT; ++i) {
        const auto& e = (*f[0])[i];
        if (!e.is_number())
            return std::unexpected(
                fmt::format("invalid type: {}, expected f32", describe_json_value(e)));
        out.effects[i] = narrow_f32(e.get<double>());
    }
    // The writer leaves this key out when there are no pulses, so absence has to mean an empty
    // map.
    if (f[1]) {
        auto pulses = read_look_pulses_strict(*f[1]);
        if (!pulses) return std::unexpected(pulses.error());
        out.look_pulses = std::move(*pulses);
    }
    auto mh = strict_bool(f[2], "mirror_h");
    if (!mh) return std::unexpected(mh.error());
    auto mv = strict_bool(f[3], "mirror_v");
    if (!mv) return std::unexpected(mv.error());
    auto blend = strict_word<BlendModePreset>(f[4], "blend_mode", BLEND_MODE_WORDS);
    if (!blend) return std::unexpected(blend.error());
    auto bypassed = strict_bool(f[5], "bypassed");
    if (!bypassed) return std::unexpected(bypassed.error());
    // Uses the scene word list; write_layer_mix_snapshot must use the same one for the value to
    // read back.
    auto bus = strict_word<CrossfaderBusPreset>(f[6], "crossfader_bus", SCENE_BUS_WORDS);
    if (!bus) return std::unexpected(bus.error());
    out.mirror_h = *mh;
    out.mirror_v = *mv;
    out.blend_mode = *blend;
    out.bypassed = *bypassed;
    out.crossfader_bus = *bus;
    return out;
}

// One bad element fails the whole list. Skipping it would shift the rest.
Read<std::vector<uint64_t>> strict_u64_list(const JsonValue& v, std::string_view name) {
    if (!v.is_array()) {
        return std::unexpected(fmt::format("invalid type: {}, expected a sequence for `{}`",
                                           describe_json_value(v), name));
    }
    std::vector<uint64_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto u = strict_u64(&e, name);
        if (!u) return std::unexpected(u.error());
        out.push_back(*u);
    }
    return out;
}

// Media, path and length_ms are required. The other three may be absent and then read as 0 or an
// empty list, which are the values write_sequence leaves out.
Read<SequenceClipPreset> read_sequence_clip(const JsonValue& value) {
    static constexpr std::array<std::string_view, 6> KEYS = {"media",     "path",    "source_in_ms",
                                                             "length_ms", "fade_ms", "holds_ms"};
    auto fields = record_fields(value, "SequenceClipPreset", KEYS);
    if (!fields) return std::unexpected(fields.error());
    const auto& f = *fields;
    if (!f[0]) return std::unexpected(missing_field("media"));
    // The app's reader works on ordered JSON, hence the conversion. Its error text is passed on as
    // this clip's error.
    auto media = app::media_reference_from_json(to_ordered(*f[0], {"kind", "value"}));
    if (!media) return std::unexpected(media.error().message());
    if (!f[1]) return std::unexpected(missing_field("path"));
    if (!f[1]->is_string()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a path string", describe_json_value(*f[1])));
    }
    // The length of 0 is only a placeholder; a missing length_ms returns an error before the clip
    // can leave this function.
    SequenceClipPreset clip{*media, fs::path(f[1]->get<std::string>()), 0, 0, 0, {}};
    // A field that is present must still be valid: absence gives the default, a wrong type gives
    // an error.
    if (f[2]) {
        auto v = strict_u64(f[2], "source_in_ms");
        if (!v) return std::unexpected(v.error());
        clip.source_in_ms = *v;
    }
    auto length = strict_u64(f[3], "length_ms");
    if (!length) return std::unexpected(length.error());
    clip.length_ms = *length;
    if (f[4]) {
        auto v = strict_u64(f[4], "fade_ms");
        if (!v) return std::unexpected(v.error());
        clip.fade_ms = *v;
    }
    if (f[5]) {
        auto holds = strict_u64_list(*f[5], "holds_ms");
        if (!holds) return std::unexpected(holds.error());
        clip.holds_ms = std::move(*holds);
    }
    return clip;
}

// Replays a finished JSON value into the template's writer, calling itself for nested values. The
// ordered type keeps keys in the order they were inserted, so the output is stable.
void write_ordered(base::JsonWriter& w, const ordered_json& v) {
    switch (v.type()) {
        case ordered_json::value_t::object:
            w.begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                w.key(it.key());
                write_ordered(w, it.value());
            }
            w.end_object();
            break;
        case ordered_json::value_t::array:
            w.begin_array();
            for (const auto& e : v) write_ordered(w, e);
            w.end_array();
            break;
        case ordered_json::value_t::string:
            w.string_value(v.get_ref<const std::string&>());
            break;
        case ordered_json::value_t::boolean:
            w.bool_value(v.get<bool>());
            break;
        // Signed and unsigned integers are written separately, since an unsigned value above the
        // int64 maximum would not fit the signed call.
        case ordered_json::value_t::number_integer:
            w.i64_value(v.get<int64_t>());
            break;
        case ordered_json::value_t::number_unsigned:
            w.u64_value(v.get<uint64_t>());
            break;
        case ordered_json::value_t::number_float:
            w.f64_value(v.get<double>());
            break;
        // Null arrives here, and so would the library's binary and discarded kinds, which have no
        // JSON text form.
        default:
            w.null_value();
    }
}

// Converts first and writes second, so a reference that fails to convert leaves nothing of itself
// in w.
base::Result<void> write_media_reference(base::JsonWriter& w, const app::MediaReference& ref) {
    auto json = app::media_reference_to_json(ref);
    if (!json) return std::unexpected(json.error());
    write_ordered(w, *json);
    return {};
}

// Valid text is written as it is, without a repaired copy. Invalid bytes are replaced rather than
// reported, so a label cannot make a save fail, while a path can.
void write_label(base::JsonWriter& w, const std::string& text) {
    if (base::text::is_valid_utf8(text)) {
        w.string_value(text);
    } else {
        w.string_value(base::text::utf8_lossy(text));
    }
}

// The element writer returns a result so that a bad path can stop the save. On an error the arrays
// stay open, so the text in w is incomplete and must be discarded.
template <class T, class F>
base::Result<void> write_rows(base::JsonWriter& w, const std::vector<std::vector<T>>& rows,
                              F element) {
    w.begin_array();
    for (const auto& row : rows) {
        w.begin_array();
        for (const auto& e : row) {
            if (auto r = element(e); !r) return r;
        }
        w.end_array();
    }
    w.end_array();
    return {};
}

// Writes each scene as a block of rows, nesting scene, layer and slot in the order read_cube
// expects.
template <class T, class F>
base::Result<void> write_cube(base::JsonWriter& w, const Cube<T>& cube, F element) {
    w.begin_array();
    for (const auto& scene : cube) {
        if (auto r = write_rows(w, scene, element); !r) return r;
    }
    w.end_array();
    return {};
}

// Must write every key that read_layer_mix_snapshot requires, since that reader has no defaults
// for them. Only an empty look_pulses is left out.
void write_layer_mix_snapshot(base::JsonWriter& w, const LayerMixSnapshotPreset& l) {
    w.begin_object();
    w.key("effects");
    w.begin_array();
    for (float v : l.effects) w.f32_value(v);
    w.end_array();
    if (!l.look_pulses.empty()) {
        w.key("look_pulses");
        write_look_pulses(w, l.look_pulses);
    }
    w.key("mirror_h");
    w.bool_value(l.mirror_h);
    w.key("mirror_v");
    w.bool_value(l.mirror_v);
    w.key("blend_mode");
    w.string_value(word_of(l.blend_mode, BLEND_MODE_WORDS));
    w.key("bypassed");
    w.bool_value(l.bypassed);
    w.key("crossfader_bus");
    w.string_value(word_of(l.crossfader_bus, SCENE_BUS_WORDS));
    w.end_object();
}

// The scene, layer and slot are stored with the sequence, so the list needs no grid shape. An
// error from a reference or a path returns at once with objects still open in w.
base::Result<void> write_sequence(base::JsonWriter& w, const SequencePreset& s) {
    w.begin_object();
    w.key("scene");
    w.u64_value(s.scene);
    w.key("layer");
    w.u64_value(s.layer);
    w.key("slot");
    w.u64_value(s.slot);
    w.key("clips");
    w.begin_array();
    for (const auto& c : s.clips) {
        w.begin_object();
        w.key("media");
        if (auto r = write_media_reference(w, c.media); !r) return r;
        w.key("path");
        if (auto r = write_path(w, c.path); !r) return r;
        // Zero is left out here because the reader supplies it; the same holds for fade_ms and for
        // an empty holds_ms.
        if (c.source_in_ms != 0) {
            w.key("source_in_ms");
            w.u64_value(c.source_in_ms);
        }
        w.key("length_ms");
        // Written even when it is 0, because the reader treats a missing length as an error.
        w.u64_value(c.length_ms);
        if (c.fade_ms != 0) {
            w.key("fade_ms");
            w.u64_value(c.fade_ms);
        }
        if (!c.holds_ms.empty()) {
            w.key("holds_ms");
            w.begin_array();
            for (auto h : c.holds_ms) w.u64_value(h);
            w.end_array();
        }
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return {};
}

}  // namespace

// Judges values where the reader judged only shape and type. Both must pass before
// deserialize_scene_mix_snapshots keeps an entry.
bool SceneMixSnapshotPreset::is_valid() const {
    if (!std::isfinite(crossfader)) return false;
    if (layers.size() > 4) return false;
    // Solo is an index into the layers: with two layers, 1 is accepted and 2 is refused. Without
    // layers, any solo is refused.
    if (solo_layer && *solo_layer >= layers.size()) return false;
    for (const auto& l : layers) {
        for (float v : l.effects) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

// Scalars and null leave at once, so an empty cell costs no conversion.
std::optional<app::MediaReference> media_reference_from_json_value(const JsonValue& value) {
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    return app::media_reference_from_value(
        to_ordered(value, {"kind", "value", "Absolute", "LibraryRelative"}));
}

// Takes an object, or an array of up to two numbers. An absent side gets its own default, but an
// unusable side resets both: width 800 alone gives 800 by 1080, while width 800 with height
// 5000000000 gives the default canvas.
CompositionCanvasPreset deserialize_composition_canvas_preset(const JsonValue& value) {
    CompositionCanvasPreset out;
    const JsonValue* width = nullptr;
    const JsonValue* height = nullptr;
    if (value.is_object()) {
        if (auto it = value.find("width"); it != value.end()) width = &*it;
        if (auto it = value.find("height"); it != value.end()) height = &*it;
    } else if (value.is_array() && value.size() <= 2) {
        if (value.size() > 0) width = &value[0];
        if (value.size() > 1) height = &value[1];
    } else {
        return out;
    }
    // The outcomes are kept apart: an absent side returns the fallback, and an unusable one
    // returns nothing.
    auto dim = [](const JsonValue* v, uint32_t missing) -> std::optional<uint32_t> {
        if (v == nullptr) return missing;
        auto u = json_u64(*v);
        // Tested before the cast, because 4294967296 would otherwise wrap to 0. A plain 0 passes.
        if (!u || *u > 0xffffffffULL) return std::nullopt;
        return static_cast<uint32_t>(*u);
    };
    auto w = dim(width, 1920);
    auto h = dim(height, 1080);
    if (!w || !h) return CompositionCanvasPreset{};
    return {*w, *h};
}

// Whatever is not an unsigned integer means no solo layer, including the null written for that
// case. The index is not compared with the number of layers here.
std::optional<uint64_t> deserialize_solo_layer_default_none(const JsonValue& value) {
    return json_u64(value);
}

// A bad entry becomes false but keeps its place, because the position says which layer is
// bypassed.
std::vector<bool> deserialize_bool_vec_default_empty(const JsonValue& value) {
    std::vector<bool> out;
    if (!value.is_array()) return out;
    for (const auto& e : value) out.push_back(bool_from_json_value(e, false));
    return out;
}

// A bad entry gets a name from its own position, counted from 1: ["Intro", null] gives "Intro" and
// "Scene 2".
std::vector<std::string> deserialize_string_vec(const JsonValue& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (size_t i = 0; i < value.size(); ++i) {
        out.push_back(value[i].is_string() ? value[i].get<std::string>()
                                           : fmt::format("Scene {}", i + 1));
    }
    return out;
}

// Only an unreadable value becomes 0. A negative or too large scene number is passed on unchanged.
int64_t deserialize_active_clip_scene(const JsonValue& value) {
    return i64_from_json_value(value).value_or(0);
}

// Applies the output rule, where points may run from -1 to 1, and not the narrower one for layers.
app::MaskSet deserialize_mask_set(const JsonValue& value) {
    return output_mask_set(read_mask_values(value));
}

// Non-strings are dropped, so later paths move up. This list has no empty entries to hold a place
// with.
std::vector<fs::path> deserialize_path_vec(const JsonValue& value) {
    std::vector<fs::path> out;
    if (!value.is_array()) return out;
    for (const auto& e : value) {
        if (e.is_string()) out.emplace_back(e.get<std::string>());
    }
    return out;
}

// Rows keep their place but cells do not: [["a", null, "b"]] gives one row of two paths.
// read_matrix would have kept an empty cell between them.
Matrix<fs::path> deserialize_path_matrix(const JsonValue& value) {
    Matrix<fs::path> out;
    if (!value.is_array()) return out;
    for (size_t i = 0; i < value.size(); ++i) {
        std::vector<fs::path> row;
        if (const auto* slots = scene_slots_or_logged_empty(value[i], i)) {
            for (const auto& e : *slots) {
                if (e.is_string()) row.emplace_back(e.get<std::string>());
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Cells are optional here, so a bad one stays as a gap and the columns still line up.
Matrix<std::optional<fs::path>> deserialize_optional_path_matrix(const JsonValue& value) {
    return read_matrix<std::optional<fs::path>>(value, optional_path);
}

// A null or any other value that is not an unsigned integer becomes an empty cell in its place.
Matrix<std::optional<uint64_t>> deserialize_optional_usize_matrix(const JsonValue& value) {
    return read_matrix<std::optional<uint64_t>>(value, json_u64);
}

Cube<std::optional<fs::path>> deserialize_optional_path_cube(const JsonValue& value) {
    return read_cube<std::optional<fs::path>>(value, optional_path);
}

Cube<std::optional<app::MediaReference>> deserialize_optional_media_reference_cube(
    const JsonValue& value) {
    return read_cube<std::optional<app::MediaReference>>(value, media_reference_from_json_value);
}

// An unsupported source costs only its own cell, with a warning.
Cube<std::optional<app::LiveInputSource>> deserialize_optional_live_source_cube(
    const JsonValue& value) {
    return read_cube<std::optional<app::LiveInputSource>>(value, live_source_from_json_value);
}

// A cell that is not a string becomes an empty one in its place, so labels stay beside their
// clips.
Matrix<std::string> deserialize_string_matrix(const JsonValue& value) {
    return read_matrix<std::string>(value, string_from_json_value);
}

Cube<std::string> deserialize_string_cube(const JsonValue& value) {
    return read_cube<std::string>(value, string_from_json_value);
}

// Null is the one accepted way to say that there is no origin. Any other unreadable entry returns
// an error, and the origins collected so far are discarded.
Read<std::vector<std::optional<ClipCellRefPreset>>> deserialize_live_loaded_origins(
    const JsonValue& value) {
    if (!value.is_array()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a sequence", describe_json_value(value)));
    }
    std::vector<std::optional<ClipCellRefPreset>> out;
    for (const auto& e : value) {
        if (e.is_null()) {
            out.push_back(std::nullopt);
            continue;
        }
        auto ref = read_cell_ref(e);
        if (!ref) return std::unexpected(ref.error());
        out.push_back(*ref);
    }
    return out;
}

// Requires layers and crossfader. Checks types only; ranges, the layer count and the solo index
// are left to is_valid.
Read<SceneMixSnapshotPreset> read_scene_mix_snapshot_preset(const JsonValue& value) {
    static constexpr std::array<std::string_view, 3> KEYS = {"layers", "solo_layer", "crossfader"};
    auto fields = record_fields(value, "SceneMixSnapshotPreset", KEYS);
    if (!fields) return std::unexpected(fields.error());
    const auto& f = *fields;
    SceneMixSnapshotPreset out;
    if (!f[0]) return std::unexpected(missing_field("layers"));
    if (!f[0]->is_array()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a sequence", describe_json_value(*f[0])));
    }
    for (const auto& l : *f[0]) {
        auto layer = read_layer_mix_snapshot(l);
        if (!layer) return std::unexpected(layer.error());
        out.layers.push_back(std::move(*layer));
    }
    // The writer puts null when no layer is soloed, so null has to read the same as an absent key.
    if (f[1] && !f[1]->is_null()) {
        auto solo = json_u64(*f[1]);
        if (!solo)
            return std::unexpected(
                fmt::format("invalid type: {}, expected u64", describe_json_value(*f[1])));
        out.solo_layer = *solo;
    }
    auto crossfader = strict_f32(f[2], "crossfader");
    if (!crossfader) return std::unexpected(crossfader.error());
    out.crossfader = *crossfader;
    return out;
}

// A snapshot that cannot be read or is not valid becomes an empty entry instead of being dropped,
// so the others keep their index. A null entry takes the same path.
std::vector<std::optional<SceneMixSnapshotPreset>> deserialize_scene_mix_snapshots(
    const JsonValue& value) {
    std::vector<std::optional<SceneMixSnapshotPreset>> out;
    if (!value.is_array()) return out;
    // Entries after the fourth are not looked at.
    for (size_t i = 0; i < value.size() && i < 4; ++i) {
        auto look = read_scene_mix_snapshot_preset(value[i]);
        if (look && look->is_valid()) {
            out.push_back(std::move(*look));
        } else {
            out.push_back(std::nullopt);
        }
    }
    return out;
}

// One bad clip fails the whole sequence, so a timeline is never loaded with a clip quietly taken
// out.
Read<SequencePreset> read_sequence_preset(const JsonValue& value) {
    static constexpr std::array<std::string_view, 4> KEYS = {"scene", "layer", "slot", "clips"};
    auto fields = record_fields(value, "SequencePreset", KEYS);
    if (!fields) return std::unexpected(fields.error());
    const auto& f = *fields;
    SequencePreset out;
    auto scene = strict_u64(f[0], "scene");
    if (!scene) return std::unexpected(scene.error());
    auto layer = strict_u64(f[1], "layer");
    if (!layer) return std::unexpected(layer.error());
    auto slot = strict_u64(f[2], "slot");
    if (!slot) return std::unexpected(slot.error());
    if (!f[3]) return std::unexpected(missing_field("clips"));
    if (!f[3]->is_array()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a sequence", describe_json_value(*f[3])));
    }
    out.scene = *scene;
    out.layer = *layer;
    out.slot = *slot;
    for (const auto& c : *f[3]) {
        auto clip = read_sequence_clip(c);
        if (!clip) return std::unexpected(clip.error());
        out.clips.push_back(std::move(*clip));
    }
    return out;
}

// Dropping an entry does not disturb the others, because each sequence names its own scene, layer
// and slot.
std::vector<SequencePreset> deserialize_lenient_sequences(const JsonValue& value) {
    std::vector<SequencePreset> out;
    if (!value.is_array()) return out;
    for (const auto& e : value) {
        auto seq = read_sequence_preset(e);
        if (!seq) {
            VLOG_WARN(LOG_TARGET, "Skipping an unreadable sequence in this template: {}",
                      seq.error());
            continue;
        }
        out.push_back(std::move(*seq));
    }
    return out;
}

// Looks at cells, not at size: a grid full of empty cells also counts as empty. Its key is then
// left out, and the grid's dimensions are not saved.
bool live_source_cube_is_empty(const Cube<std::optional<app::LiveInputSource>>& cube) {
    for (const auto& scene : cube) {
        for (const auto& row : scene) {
            for (const auto& cell : row) {
                if (cell) return false;
            }
        }
    }
    return true;
}

namespace {

using Done = base::Result<void>;

// Null holds the place of an empty cell; leaving it out would shift the later slots when the grid
// is read back.
Done write_optional_path(base::JsonWriter& w, const std::optional<fs::path>& path) {
    if (!path) {
        w.null_value();
        return {};
    }
    return write_path(w, *path);
}

Done write_optional_reference(base::JsonWriter& w, const std::optional<app::MediaReference>& ref) {
    if (!ref) {
        w.null_value();
        return {};
    }
    return write_media_reference(w, *ref);
}

// The source writes itself, and its error is passed up like that of a path.
Done write_optional_live_source(base::JsonWriter& w, const std::optional<app::LiveInputSource>& s) {
    if (!s) {
        w.null_value();
        return {};
    }
    return s->serialize(w);
}

void write_optional_u64(base::JsonWriter& w, const std::optional<uint64_t>& v) {
    if (v) {
        w.u64_value(*v);
    } else {
        w.null_value();
    }
}

// An empty entry is written as null. On reading, null fails as a record and becomes an empty entry
// again, so the index is kept.
void write_scene_mix_snapshot(base::JsonWriter& w, const std::optional<SceneMixSnapshotPreset>& s) {
    if (!s) {
        w.null_value();
        return;
    }
    w.begin_object();
    w.key("layers");
    w.begin_array();
    // The layers are written in order, because solo_layer points into this list by index.
    for (const auto& l : s->layers) write_layer_mix_snapshot(w, l);
    w.end_array();
    w.key("solo_layer");
    write_optional_u64(w, s->solo_layer);
    w.key("crossfader");
    w.f32_value(s->crossfader);
    w.end_object();
}

// True for an empty list as well as for one that holds only empty entries; in both cases there is
// nothing worth a key.
template <class T>
bool none_set(const std::vector<std::optional<T>>& values) {
    for (const auto& v : values) {
        if (v) return false;
    }
    return true;
}

// One row per template key, in the order it is written: how it is read (only
// when present; an absent key keeps the record's default), how it is written,
// and when it is left out.
struct WireField {
    std::string_view key;
    // These are plain function pointers, so a row's lambdas cannot capture anything and must work
    // from their arguments alone.
    ReadResult (*read)(const JsonValue&, PresetWireV2&);
    Done (*write)(base::JsonWriter&, const PresetWireV2&);
    // Null means the key is always written, which is the case for rows that end after their
    // writer.
    bool (*omitted)(const PresetWireV2&) = nullptr;
};

// For readers that cannot fail: expr sees v and p, and the row reports success. A comma outside
// parentheses would split the macro argument, even inside braces.
#define READ(expr)                                          \
    [](const JsonValue& v, PresetWireV2& p) -> ReadResult { \
        expr;                                               \
        return {};                                          \
    }
// For writers without a result to check; expr may be a braced block. A returned error would be
// lost here, so fallible writers use WRITE_CHECKED or a full lambda.
#define WRITE(expr)                                          \
    [](base::JsonWriter& w, const PresetWireV2& p) -> Done { \
        expr;                                                \
        return {};                                           \
    }
// Here expr is the result itself, so it must be a single expression and its error reaches the
// caller.
#define WRITE_CHECKED(expr) [](base::JsonWriter& w, const PresetWireV2& p) -> Done { return expr; }

// The key list is derived from these rows, so a key is added in one place. The row count must
// equal PRESET_WIRE_FIELD_COUNT: too many rows do not compile, and too few would leave rows with
// null function pointers at the end.
const std::array<WireField, PRESET_WIRE_FIELD_COUNT> WIRE_FIELDS{{
    {"crossfader", READ(p.crossfader = deserialize_preset_f32(v)),
     WRITE(w.f32_value(p.crossfader))},
    {"bpm", READ(p.bpm = deserialize_preset_f32_with_fallback(v, 120.0f)),
     WRITE(w.f32_value(p.bpm))},
    {"overall_mirror_h", READ(p.overall_mirror_h = bool_from_json_value(v, false)),
     WRITE(w.bool_value(p.overall_mirror_h))},
    {"overall_mirror_v", READ(p.overall_mirror_v = bool_from_json_value(v, false)),
     WRITE(w.bool_value(p.overall_mirror_v))},
    {"output_blur", READ(p.output_blur = deserialize_preset_f32(v)),
     WRITE(w.f32_value(p.output_blur))},
    {"output_bloom", READ(p.output_bloom = deserialize_preset_f32(v)),
     WRITE(w.f32_value(p.output_bloom))},
    {"output_masks", READ(p.output_masks = deserialize_mask_set(v)),
     WRITE(write_masks(w, p.output_masks)),
     [](const PresetWireV2& p) { return p.output_masks.empty(); }},
    {"clip_fade_seconds", READ(p.clip_fade_seconds = deserialize_preset_f32(v)),
     WRITE(w.f32_value(p.clip_fade_seconds))},
    {"composition_canvas", READ(p.composition_canvas = deserialize_composition_canvas_preset(v)),
     WRITE({
         w.begin_object();
         w.key("width");
         w.u64_value(p.composition_canvas.width);
         w.key("height");
         w.u64_value(p.composition_canvas.height);
         w.end_object();
     })},
    {"solo_layer", READ(p.solo_layer = deserialize_solo_layer_default_none(v)),
     WRITE(write_optional_u64(w, p.solo_layer))},
    {"bypassed_layers", READ(p.bypassed_layers = deserialize_bool_vec_default_empty(v)), WRITE({
         w.begin_array();
         for (bool b : p.bypassed_layers) w.bool_value(b);
         w.end_array();
     })},
    {"scene_launch_mode", READ(p.scene_launch_mode = deserialize_clip_launch_mode_preset(v)),
     WRITE(w.string_value(word_of(p.scene_launch_mode, CLIP_LAUNCH_MODE_WORDS)))},
    {"clip_bank", READ(p.clip_bank = deserialize_path_vec(v)),
     [](base::JsonWriter& w, const PresetWireV2& p) -> Done {
         // Spelled out instead of using WRITE, because a path can fail in the middle of the loop
         // and the error has to leave the lambda.
         w.begin_array();
         for (const auto& path : p.clip_bank) {
             if (auto r = write_path(w, path); !r) return r;
         }
         w.end_array();
         return {};
     }},
    {"clip_scenes", READ(p.clip_scenes = deserialize_path_matrix(v)),
     WRITE_CHECKED(
         write_rows(w, p.clip_scenes, [&](const fs::path& path) { return write_path(w, path); }))},
    {"clip_scenes_v2", READ(p.clip_scenes_v2 = deserialize_optional_path_matrix(v)),
     WRITE_CHECKED(write_rows(w, p.clip_scenes_v2,
                              [&](const auto& path) { return write_optional_path(w, path); }))},
    {"clip_scene_layers_v2", READ(p.clip_scene_layers_v2 = deserialize_optional_usize_matrix(v)),
     WRITE_CHECKED(write_rows(w, p.clip_scene_layers_v2,
                              [&](const std::optional<uint64_t>& layer) -> Done {
                                  // write_rows expects a result from its element writer, so the
                                  // plain writer is wrapped to report success.
                                  write_optional_u64(w, layer);
                                  return {};
                              }))},
    {"clip_layer_scenes_v3", READ(p.clip_layer_scenes_v3 = deserialize_optional_path_cube(v)),
     WRITE_CHECKED(write_cube(w, p.clip_layer_scenes_v3,
                              [&](const auto& path) { return write_optional_path(w, path); }))},
    {"clip_cell_references_v4",
     READ(p.clip_cell_references_v4 = deserialize_optional_media_reference_cube(v)),
     WRITE_CHECKED(write_cube(w, p.clip_cell_references_v4,
                              [&](const auto& ref) { return write_optional_reference(w, ref); }))},
    {"clip_cell_references_v6",
     READ(p.clip_cell_references_v6 = deserialize_optional_media_reference_cube(v)),
     WRITE_CHECKED(write_cube(w, p.clip_cell_references_v6,
                              [&](const auto& ref) { return write_optional_reference(w, ref); }))},
    {"clip_cell_live_sources_v7",
     READ(p.clip_cell_live_sources_v7 = deserialize_optional_live_source_cube(v)),
     WRITE_CHECKED(
         write_cube(w, p.clip_cell_live_sources_v7,
                    [&](const auto& source) { return write_optional_live_source(w, source); })),
     [](const PresetWireV2& p) { return live_source_cube_is_empty(p.clip_cell_live_sources_v7); }},
    // The one strictly read key: a bad origin fails the whole template.
    {"clip_cell_live_loaded_origins_v8",
     [](const JsonValue& v, PresetWireV2& p) -> ReadResult {
         auto origins = deserialize_live_loaded_origins(v);
         // The record is changed only after the whole list has been read; on an error its default
         // stays in place.
         if (!origins) return std::unexpected(origins.error());
         p.clip_cell_live_loaded_origins_v8 = std::move(*origins);
         return {};
     },
     WRITE({
         w.begin_array();
         for (const auto& o : p.clip_cell_live_loaded_origins_v8) {
             // An empty origin is written as null to hold its position, and the strict reader
             // accepts exactly that.
             if (!o) {
                 w.null_value();
                 continue;
             }
             w.begin_object();
             w.key("scene");
             w.u64_value(o->scene);
             w.key("slot");
             w.u64_value(o->slot);
             w.end_object();
         }
         w.end_array();
     }),
     [](const PresetWireV2& p) { return none_set(p.clip_cell_live_loaded_origins_v8); }},
    {"clip_cell_sequences_v9", READ(p.clip_cell_sequences_v9 = deserialize_lenient_sequences(v)),
     [](base::JsonWriter& w, const PresetWireV2& p) -> Done {
         // A full lambda for the same reason as the clip bank: media references and paths inside a
         // sequence can fail.
         w.begin_array();
         for (const auto& s : p.clip_cell_sequences_v9) {
             if (auto r = write_sequence(w, s); !r) return r;
         }
         w.end_array();
         return {};
     },
     [](const PresetWireV2& p) { return p.clip_cell_sequences_v9.empty(); }},
    {"clip_cell_detail_labels", READ(p.clip_cell_detail_labels = deserialize_string_matrix(v)),
     WRITE_CHECKED(write_rows(w, p.clip_cell_detail_labels,
                              [&](const std::string& s) -> Done {
                                  // write_label repairs bad text itself, so there is no error to
                                  // pass on.
                                  write_label(w, s);
                                  return {};
                              }))},
    {"clip_cell_layer_detail_labels_v3",
     READ(p.clip_cell_layer_detail_labels_v3 = deserialize_string_cube(v)),
     WRITE_CHECKED(write_cube(w, p.clip_cell_layer_detail_labels_v3,
                              [&](const std::string& s) -> Done {
                                  write_label(w, s);
                                  return {};
                              }))},
    {"clip_scene_names", READ(p.clip_scene_names = deserialize_string_vec(v)), WRITE({
         w.begin_array();
         for (const auto& name : p.clip_scene_names) write_label(w, name);
         w.end_array();
     })},
    {"scene_mix_snapshots_v1", READ(p.scene_mix_snapshots_v1 = deserialize_scene_mix_snapshots(v)),
     WRITE({
         w.begin_array();
         for (const auto& s : p.scene_mix_snapshots_v1) write_scene_mix_snapshot(w, s);
         w.end_array();
     }),
     [](const PresetWireV2& p) { return none_set(p.scene_mix_snapshots_v1); }},
    {"active_clip_scene", READ(p.active_clip_scene = deserialize_active_clip_scene(v)),
     WRITE(w.i64_value(p.active_clip_scene))},
    {"midi_mappings", READ(p.midi_mappings = deserialize_midi_mapping_presets(v)), WRITE({
         w.begin_array();
         for (const auto& m : p.midi_mappings) write_midi_mapping_preset(w, m);
         w.end_array();
     })},
    {"layers", READ(p.layers = deserialize_layer_presets(v)),
     [](base::JsonWriter& w, const PresetWireV2& p) -> Done {
         // Layer records are written in list order, which is also their layer index when they are
         // read back.
         w.begin_array();
         for (const auto& l : p.layers) {
             if (auto r = write_layer_preset(w, l); !r) return r;
         }
         w.end_array();
         return {};
     }},
}};

#undef READ
#undef WRITE
#undef WRITE_CHECKED

// Built on the first call and reused afterwards. The views point at the table's string literals,
// so they stay valid for the whole run.
const std::array<std::string_view, PRESET_WIRE_FIELD_COUNT>& wire_keys() {
    static const auto keys = field_keys(WIRE_FIELDS);
    return keys;
}

}  // namespace

// An absent key leaves the field at the record's default, since a row's reader runs only for a key
// that is present. An error from a row's reader fails the read.
Read<PresetWireV2> read_preset_wire(const JsonValue& value) {
    return read_field_table<PresetWireV2>(value, "PresetWireV2", WIRE_FIELDS, wire_keys());
}

// Writes rows in table order and leaves out those whose omitted test is true. After an error the
// text in w is only partly written, so discard it rather than save it.
base::Result<void> write_preset_wire(base::JsonWriter& w, const PresetWireV2& p) {
    return write_field_table(w, p, WIRE_FIELDS);
}

}  // namespace vantrel::core::preset
