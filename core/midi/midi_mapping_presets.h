#pragma once
// The MIDI learn table to and from a template's `midi_mappings` records.

#include <vector>

#include "core/midi/midi_mappings.h"
#include "core/preset/midi_mapping.h"

namespace vantrel::core::midi {

inline constexpr std::string_view MIDI_MAPPING_LOG_TARGET = "vantrel_core::midi::mapping";

// Clears the table and the learn state, then imports every record it can
// reach; each skipped record logs a warning. A later record that reuses a
// binding or a target takes it over.
void import_preset(MidiMappings& mappings, const std::vector<preset::MidiMappingPreset>& records);
// One record per binding, ordered by target for a stable file.
std::vector<preset::MidiMappingPreset> export_preset(const MidiMappings& mappings);

}  // namespace vantrel::core::midi
