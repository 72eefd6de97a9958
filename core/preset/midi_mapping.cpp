/*
 * Reads and writes the saved MIDI mappings of a template. A record of the wrong shape is an error
 * and the list reader drops it, while a bad value inside a good record is kept as a marker or an
 * empty string.
 */
#include "core/preset/midi_mapping.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/text_checks.h"
#include "core/app/media_reference.h"

namespace vantrel::core::preset {

namespace {

// The position of a key here is its index in the fields read below, so reorder both together.
constexpr std::array<std::string_view, 6> KEYS = {"channel", "control", "binding_kind",
                                                  "target",  "layer",   "slot"};

// Absent and unreadable differ: absent takes the default, unreadable takes the marker that range
// checks refuse.
int64_t read_i64(const JsonValue* v, int64_t missing) {
    if (v == nullptr) return missing;
    return i64_from_json_value(*v).value_or(INVALID_MIDI_MAPPING_I64);
}

// A binding_kind of 5 gives an empty string, not "cc"; only an absent key takes the default.
std::string read_string(const JsonValue* v, std::string missing) {
    if (v == nullptr) return missing;
    return v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

Read<MidiMappingPreset> read_midi_mapping_preset(const JsonValue& value) {
    auto fields = record_fields(value, "MidiMappingPreset", KEYS);
    if (!fields) return std::unexpected(fields.error());
    if (fields->duplicate_keys)
        return std::unexpected(std::string("duplicate field in MidiMappingPreset"));
    const auto& f = *fields;
    MidiMappingPreset m;
    m.channel = read_i64(f[0], 0);
    m.control = read_i64(f[1], 0);
    m.binding_kind = read_string(f[2], "cc");
    m.target = read_string(f[3], "");
    m.layer = read_i64(f[4], 0);
    // An unreadable slot becomes the marker, not an empty slot, so it is not mistaken for a
    // mapping without one.
    if (f[5]) m.slot = read_i64(f[5], 0);
    return m;
}

std::vector<MidiMappingPreset> deserialize_midi_mapping_presets(const JsonValue& value) {
    std::vector<MidiMappingPreset> out;
    if (!value.is_array()) return out;
    for (size_t i = 0; i < value.size(); ++i) {
        auto m = read_midi_mapping_preset(value[i]);
        if (!m) {
            VLOG_WARN(LOG_TARGET,
                      "preset MIDI mapping {}: failed to deserialize ({}); dropping entry", i,
                      m.error());
            continue;
        }
        out.push_back(std::move(*m));
    }
    return out;
}

void write_midi_mapping_preset(base::JsonWriter& w, const MidiMappingPreset& m) {
    w.begin_object();
    w.key("channel");
    w.i64_value(m.channel);
    w.key("control");
    w.i64_value(m.control);
    w.key("binding_kind");
    // Invalid UTF-8 is replaced, so a bad name cannot break the JSON text.
    w.string_value(base::text::utf8_lossy(m.binding_kind));
    w.key("target");
    w.string_value(base::text::utf8_lossy(m.target));
    w.key("layer");
    w.i64_value(m.layer);
    if (m.slot) {
        w.key("slot");
        w.i64_value(*m.slot);
    }
    w.end_object();
}

}  // namespace vantrel::core::preset
