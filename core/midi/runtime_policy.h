#pragma once
// What a mapped control does at run time: the press latch of trigger targets,
// the bounds of the current deck, and the one table from a target and its value
// to an AppAction (MIDI and OSC share it).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app/app_action.h"
#include "core/app/control_target.h"
#include "core/midi/midi_mappings.h"
#include "core/midi/midi_message.h"

namespace vantrel::core::midi {

inline constexpr size_t RUNTIME_SLOT_COUNT = 8;
inline constexpr size_t RUNTIME_SCENE_COUNT = 4;

struct MidiMappedEvent {
    app::ControlTarget target;
    float value = 0.0f;
    bool operator==(const MidiMappedEvent&) const = default;
};

// Pressed flag per trigger target; absent means released.
using TriggerState = std::unordered_map<app::ControlTarget, bool, app::ControlTargetHash>;

bool midi_target_within_runtime_bounds(const app::ControlTarget& target, size_t layer_count);
inline bool midi_trigger_is_active(float value) {
    return value >= 0.5f;
}

// Continuous targets pass; triggers pass only on their press edge; targets the
// deck does not have give nothing.
std::optional<MidiMappedEvent> mapped_target_event_after_latch(const app::ControlTarget& target,
                                                               float value, size_t layer_count,
                                                               TriggerState& triggers);

app::AppAction midi_target_action(const app::ControlTarget& target, float value);

// Trigger edges all survive in order; a continuous target keeps one entry, at
// its first position, with its last value.
std::vector<MidiMappedEvent> coalesce_midi_mapped_events(
    const std::vector<MidiMappedEvent>& events);

// Why learn could not take `message`, for the status line; none when it could
// (or learn was not waiting).
std::optional<std::string> describe_midi_learn_incompatible_message(
    const MidiMessage& message, const std::optional<app::ControlTarget>& learning);

// One tick's MIDI: what the drained messages do, and the status line's text
// for the last of them (none when nothing was drained).
struct MidiTickOutcome {
    std::vector<app::AppAction> actions;
    std::optional<std::string> heard;
};
MidiTickOutcome process_midi_messages_from_iter(std::span<const MidiMessage> messages,
                                                MidiMappings& mappings, size_t layer_count,
                                                TriggerState& triggers);

}  // namespace vantrel::core::midi
