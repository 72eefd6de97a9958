/*
 * Turns one tick's drained MIDI messages into app actions. Each message goes through the mappings,
 * where it either completes a waiting learn or resolves to a target and a value. Resolved events
 * are coalesced, then pass the bounds check and the press latch, and what is left is translated
 * into actions. The trigger state belongs to the caller and outlives the tick, so a press held
 * across ticks fires once; learning writes to the same state.
 */
#include "core/midi/runtime_policy.h"
#include "core/app/layer_effects.h"

#include <array>

#include <fmt/format.h>

namespace vantrel::core::midi {

using app::ControlTarget;
using app::ControlTargetHash;

namespace {

using K = ControlTarget::Kind;

// Only the two clip triggers have bounds here. Indices start at zero, so with 4 layers a clip slot
// on layer 3 passes and one on layer 4 fails.
bool is_invalid_trigger(const ControlTarget& t, size_t layer_count) {
    if (t.kind() == K::ClipSlotTrigger)
        return t.layer().get() >= layer_count || t.slot() >= RUNTIME_SLOT_COUNT;
    if (t.kind() == K::ClipSceneTrigger) return t.scene() >= RUNTIME_SCENE_COUNT;
    return false;
}

}  // namespace

bool midi_target_within_runtime_bounds(const ControlTarget& target, size_t layer_count) {
    if (target.is_layer_target()) return target.layer().get() < layer_count;
    return !is_invalid_trigger(target, layer_count);
}

std::optional<MidiMappedEvent> mapped_target_event_after_latch(const ControlTarget& target,
                                                               float value, size_t layer_count,
                                                               TriggerState& triggers) {
    if (target.is_layer_target() && target.layer().get() >= layer_count) return std::nullopt;
    if (is_invalid_trigger(target, layer_count)) {
        // A release is still recorded for a target beyond the deck; otherwise it would count as
        // held once the deck has that layer again. A press stores nothing.
        if (!midi_trigger_is_active(value)) triggers.erase(target);
        return std::nullopt;
    }
    if (!target.is_trigger()) return MidiMappedEvent{target, value};
    const bool now = midi_trigger_is_active(value);
    // A target seen for the first time starts as released, so its first active value is a press
    // edge. The new state is stored even when nothing is returned, which is how a release re-arms:
    // 1, 1, 0, 1 passes the first and the last value.
    auto [it, inserted] = triggers.try_emplace(target, false);
    const bool before = inserted ? false : it->second;
    it->second = now;
    if (!before && now) return MidiMappedEvent{target, value};
    return std::nullopt;
}

app::AppAction midi_target_action(const ControlTarget& target, float value) {
    namespace a = app::action;
    // Layer effects must be taken out before the switch, which has no case for them and would turn
    // them into SequenceGo.
    if (target.is_layer_target()) {
        return a::SetLayerEffectParam{
            target.layer(), app::LayerEffectParam::plain(app::layer_effect(target.kind()).param),
            value};
    }
    // Triggers drop the value here, so a caller has to filter out releases first, as the latch
    // does for MIDI.
    switch (target.kind()) {
        case K::Crossfader:
            return a::SetCrossfader{value};
        case K::ClipSlotTrigger:
            return a::TriggerClipSlot{target.layer(), app::SlotIndex(target.slot())};
        case K::ClipSceneTrigger:
            return a::TriggerClipScene{app::SceneIndex(target.scene())};
        case K::OutputBlackout:
            return a::ToggleOutputBlackout{};
        case K::OutputFreeze:
            return a::ToggleOutputFreeze{};
        case K::OutputBlur:
            return a::SetOutputEffect{app::OutputEffectParam::Blur, value};
        case K::OutputBloom:
            return a::SetOutputEffect{app::OutputEffectParam::Bloom, value};
        default:
            return a::SequenceGo{};
    }
}

}  // namespace vantrel::core::midi

namespace vantrel::core::midi {

std::vector<MidiMappedEvent> coalesce_midi_mapped_events(
    const std::vector<MidiMappedEvent>& events) {
    std::vector<MidiMappedEvent> out;
    out.reserve(events.size());
    std::unordered_map<ControlTarget, size_t, ControlTargetHash> continuous_at;
    for (const auto& e : events) {
        if (!e.target.is_trigger()) {
            // out.size() is the index this event gets if it is pushed below. A=1, B=2, A=3
            // therefore becomes A=3, B=2.
            const auto [it, fresh] = continuous_at.try_emplace(e.target, out.size());
            if (!fresh) {
                out[it->second].value = e.value;
                continue;
            }
        }
        out.push_back(e);
    }
    return out;
}

std::optional<std::string> describe_midi_learn_incompatible_message(
    const MidiMessage& m, const std::optional<ControlTarget>& learning) {
    // Without a reason to give, the caller shows the plain description of the message instead.
    if (!learning) return std::nullopt;
    switch (m.kind) {
        case MidiMessage::Kind::NoteOn:
        case MidiMessage::Kind::NoteOff:
            if (learning->is_trigger()) return std::nullopt;
            return fmt::format(
                "Saw {} \u2022 MIDI learn currently maps CC controls only for this "
                "target",
                m.describe());
        case MidiMessage::Kind::PitchBend:
            return fmt::format("Saw {} \u2022 Pitch bend is not supported by MIDI learn",
                               m.describe());
        default:
            return std::nullopt;
    }
}

MidiTickOutcome process_midi_messages_from_iter(std::span<const MidiMessage> messages,
                                                MidiMappings& mappings, size_t layer_count,
                                                TriggerState& triggers) {
    MidiTickOutcome out;
    std::vector<MidiMappedEvent> events;
    std::optional<ControlTarget> learning_for_last;
    for (const MidiMessage& m : messages) {
        // Read before process_message, which can end the learn; read afterwards, the message that
        // was just learned would look like an ordinary one and fire.
        const std::optional<ControlTarget> learning = mappings.learn_target();
        learning_for_last = learning;
        if (learning && !midi_target_within_runtime_bounds(*learning, layer_count)) {
            // The waiting target can fall out of bounds when the layer count shrinks. The cancel
            // uses up this message, so it does nothing else even if it is bound.
            mappings.cancel_learn();
            continue;
        }
        const auto resolved = mappings.process_message(m);
        if (!resolved) continue;
        const auto& [target, value] = *resolved;
        if (learning) {
            // The press that completes a learn fires nothing; its release re-arms.
            if (!midi_target_within_runtime_bounds(target, layer_count))
                mappings.unmap(target);
            else if (target.is_trigger())
                triggers.insert_or_assign(target, midi_trigger_is_active(value));
            // The value that completes a learn is not applied to a continuous target either; the
            // next one is.
            continue;
        }
        events.push_back({target, value});
    }
    if (!messages.empty()) {
        // The text is judged by the learn target that was waiting when this message arrived, not
        // by the state after it.
        const MidiMessage& last = messages.back();
        out.heard = describe_midi_learn_incompatible_message(last, learning_for_last)
                        .value_or(last.describe());
    }
    for (const auto& e : coalesce_midi_mapped_events(events))
        if (auto kept = mapped_target_event_after_latch(e.target, e.value, layer_count, triggers))
            out.actions.push_back(midi_target_action(kept->target, kept->value));
    return out;
}

}  // namespace vantrel::core::midi
