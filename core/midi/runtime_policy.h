#pragma once
// What a mapped control does at run time: the press latch of trigger targets,
// the bounds of the current deck, and the one table from a target and its value
// to an AppAction (MIDI and OSC share it).

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "core/app/app_action.h"
#include "core/midi/midi_target.h"

namespace vantrel::core::midi {

inline constexpr size_t RUNTIME_SLOT_COUNT = 8;
inline constexpr size_t RUNTIME_SCENE_COUNT = 4;

struct MidiMappedEvent {
    MidiTarget target;
    float value = 0.0f;
    bool operator==(const MidiMappedEvent&) const = default;
};

// Pressed flag per trigger target; absent means released.
using TriggerState = std::unordered_map<MidiTarget, bool, MidiTargetHash>;

bool midi_target_within_runtime_bounds(const MidiTarget& target, size_t layer_count);
inline bool midi_trigger_is_active(float value) {
    return value >= 0.5f;
}

// Continuous targets pass; triggers pass only on their press edge; targets the
// deck does not have give nothing.
std::optional<MidiMappedEvent> mapped_target_event_after_latch(const MidiTarget& target,
                                                               float value, size_t layer_count,
                                                               TriggerState& triggers);

app::AppAction midi_target_action(const MidiTarget& target, float value);

}  // namespace vantrel::core::midi
