/*
 * Holds the bindings in two hash maps that mirror each other, one keyed by binding and one by
 * target, and runs incoming messages through them. A message is first reduced to a binding; that
 * binding either completes a pending learn or is looked up to find its target. The message then
 * gives the value for that target. Changes to the maps go through `bind`, `unmap` and `clear`,
 * which keep both sides in step.
 */
#include "core/midi/midi_mappings.h"

#include <fmt/format.h>

#include "base/log.h"

namespace vantrel::core::midi {

using app::ControlTarget;

namespace {
constexpr std::string_view LOG_TARGET = "vantrel_core::midi::mapping";

// Allows layers 0 to 3, slots 0 to 7 and scenes 0 to 3, the same limits preset import applies.
// `bind` itself does not check them.
bool layout_reachable(const ControlTarget& t) {
    if (t.is_layer_target()) return t.layer().get() <= 3;
    if (t.kind() == ControlTarget::Kind::ClipSlotTrigger)
        return t.layer().get() <= 3 && t.slot() <= 7;
    if (t.kind() == ControlTarget::Kind::ClipSceneTrigger) return t.scene() <= 3;
    return true;
}
}  // namespace

std::string MidiBinding::label() const {
    return fmt::format("{}{}", kind == Kind::Note ? "N" : "CC", number);
}

std::string MidiBinding::debug() const {
    if (kind == Kind::Note)
        return fmt::format("Note(MidiNote {{ channel: {}, note: {} }})", channel, number);
    return fmt::format("ControlChange(MidiCC {{ channel: {}, control: {} }})", channel, number);
}

// Both old partners must go before the inserts, because `emplace` leaves an existing key unchanged
// and the maps would then disagree. With A on CC 1 and B on CC 2, binding A to CC 2 drops B and
// frees CC 1, leaving one pair.
void MidiMappings::bind(ControlTarget target, MidiBinding binding) {
    if (const auto it = forward_.find(binding); it != forward_.end()) {
        // The other map is erased first, since `it->second` is gone once the iterator's own entry
        // is erased.
        reverse_.erase(it->second);
        forward_.erase(it);
    }
    if (const auto it = reverse_.find(target); it != reverse_.end()) {
        forward_.erase(it->second);
        reverse_.erase(it);
    }
    forward_.emplace(binding, target);
    reverse_.emplace(target, binding);
}

// Does nothing for a target that has no binding.
void MidiMappings::unmap(const ControlTarget& target) {
    const auto it = reverse_.find(target);
    if (it == reverse_.end()) return;
    forward_.erase(it->second);
    reverse_.erase(it);
}

void MidiMappings::clear() {
    forward_.clear();
    reverse_.clear();
    learn_target_.reset();
}

void MidiMappings::replace_with_bindings(const MidiBindingPairs& pairs) {
    clear();
    for (const auto& [binding, target] : pairs) {
        const bool kind_ok =
            binding.kind == MidiBinding::Kind::ControlChange || target.supports_note_binding();
        // Channel and number are full bytes, so values up to 255 can arrive here and need the MIDI
        // limits of 15 and 127.
        if (!kind_ok || !layout_reachable(target) || binding.channel > 15 || binding.number > 127) {
            VLOG_WARN(LOG_TARGET, "Skipping unreachable controller binding {} -> {}",
                      binding.debug(), target.debug());
            continue;
        }
        bind(target, binding);
    }
}

std::optional<MidiBinding> MidiMappings::get_binding_for(const ControlTarget& target) const {
    const auto it = reverse_.find(target);
    return it == reverse_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<ControlTarget> MidiMappings::target_for(const MidiBinding& binding) const {
    const auto it = forward_.find(binding);
    return it == forward_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<MidiBinding> binding_from_message(const MidiMessage& m,
                                                const std::optional<ControlTarget>& learning) {
    using K = MidiMessage::Kind;
    switch (m.kind) {
        case K::ControlChange:
            return MidiBinding::cc(m.channel, m.data1);
        case K::NoteOn:
            // While a target that cannot take notes is being learned, a note on gives no binding
            // at all, so it does not fire whatever it is already bound to.
            if (learning && !learning->supports_note_binding()) return std::nullopt;
            return MidiBinding::note(m.channel, m.data1);
        case K::NoteOff:
            // A release maps to the same binding as its press, so both reach the same target. The
            // learn state does not filter it.
            return MidiBinding::note(m.channel, m.data1);
        case K::PitchBend:
            return std::nullopt;
    }
    return std::nullopt;
}

// Linear from 0 at the range's minimum to 127 at its maximum. For a range of -1 to 1, a value of
// 64 gives about 0.008, so no step lands exactly on the middle.
float scale_cc(uint8_t value, const ControlTarget& target) {
    const auto [min, max] = target.range();
    return min + (static_cast<float>(value) / 127.0f) * (max - min);
}

float value_from_message(const MidiMessage& m, const ControlTarget& target) {
    switch (m.kind) {
        case MidiMessage::Kind::ControlChange:
            return scale_cc(m.data2, target);
        case MidiMessage::Kind::NoteOn:
            // Velocity only tells pressed from released; how hard the note was struck is dropped.
            return m.data2 > 0 ? 1.0f : 0.0f;
        default:
            return 0.0f;
    }
}

std::optional<std::pair<ControlTarget, float>> MidiMappings::process_message(const MidiMessage& m) {
    const auto binding = binding_from_message(m, learn_target_);
    if (!binding) return std::nullopt;
    // Releases only look up: a pad's note off never completes a learn.
    const bool learnable = m.kind == MidiMessage::Kind::ControlChange ||
                           (m.kind == MidiMessage::Kind::NoteOn && m.data2 > 0);
    if (learn_target_ && learnable) {
        // Copied because `learn_target_` is reset before the target is logged and returned.
        const ControlTarget target = *learn_target_;
        bind(target, *binding);
        learn_target_.reset();
        VLOG_INFO(LOG_TARGET, "MIDI mapped: {} \u2192 {}", binding->label(), target.label());
        // The message that completes the learn also sets the target at once, without waiting for a
        // second one.
        return std::pair(target, value_from_message(m, target));
    }
    // A message that cannot complete a learn also ends up here, and the learn stays pending.
    const auto target = target_for(*binding);
    if (!target) return std::nullopt;
    return std::pair(*target, value_from_message(m, *target));
}

}  // namespace vantrel::core::midi
