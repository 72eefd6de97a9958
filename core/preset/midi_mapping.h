#pragma once
// The saved form of one learned MIDI mapping inside a template (`midi_mappings`).
// The template only carries the record; turning it into bindings is the MIDI
// mapping table's business.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "core/preset/values.h"

namespace vantrel::core::preset {

// What an unreadable integer field reads as; every range check refuses it.
inline constexpr int64_t INVALID_MIDI_MAPPING_I64 = std::numeric_limits<int64_t>::min();

struct MidiMappingPreset {
    int64_t channel = 0;
    int64_t control = 0;
    std::string binding_kind = "cc";
    std::string target;
    int64_t layer = 0;
    std::optional<int64_t> slot;

    bool operator==(const MidiMappingPreset&) const = default;
};

Read<MidiMappingPreset> read_midi_mapping_preset(const JsonValue& value);
// Unreadable elements are dropped with a warning naming their index.
std::vector<MidiMappingPreset> deserialize_midi_mapping_presets(const JsonValue& value);
void write_midi_mapping_preset(base::JsonWriter& w, const MidiMappingPreset& mapping);

}  // namespace vantrel::core::preset
