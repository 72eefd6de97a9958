#pragma once
// The MIDI learn table: the target being learned, if any, and the two-way
// binding table (one binding drives one target, one target has one binding).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/app/control_target.h"
#include "core/midi/midi_message.h"

namespace vantrel::core::midi {

struct MidiBinding {
    // Declaration order.
    enum class Kind : uint8_t { ControlChange, Note };
    Kind kind = Kind::ControlChange;
    uint8_t channel = 0;
    uint8_t number = 0;  // note or controller
    bool operator==(const MidiBinding&) const = default;

    static constexpr MidiBinding cc(uint8_t channel, uint8_t control) {
        return {Kind::ControlChange, channel, control};
    }
    static constexpr MidiBinding note(uint8_t channel, uint8_t note) {
        return {Kind::Note, channel, note};
    }
    // "CC7", "N36": the channel is not shown.
    std::string label() const;
    // ControlChange(MidiCC { channel: 0, control: 7 }) and the like, for logs.
    std::string debug() const;
};

struct MidiBindingHash {
    size_t operator()(const MidiBinding& b) const {
        return static_cast<size_t>(b.kind) << 16 | static_cast<size_t>(b.channel) << 8 | b.number;
    }
};

using MidiBindingPairs = std::vector<std::pair<MidiBinding, app::ControlTarget>>;

class MidiMappings {
  public:
    void start_learn(app::ControlTarget target) { learn_target_ = target; }
    void cancel_learn() { learn_target_.reset(); }
    const std::optional<app::ControlTarget>& learn_target() const { return learn_target_; }
    bool is_learning(const app::ControlTarget& target) const { return learn_target_ == target; }

    // Binds `target` to `binding`; whatever either held before is released.
    void bind(app::ControlTarget target, MidiBinding binding);
    void unmap(const app::ControlTarget& target);
    // Clears the table and the learn state, then takes each reachable pair in
    // order (a later pair takes over a binding or target of an earlier one);
    // unreachable pairs are logged and skipped.
    void replace_with_bindings(const MidiBindingPairs& pairs);
    // Empties the table and the learn state.
    void clear();

    std::optional<MidiBinding> get_binding_for(const app::ControlTarget& target) const;
    std::optional<app::ControlTarget> target_for(const MidiBinding& binding) const;
    size_t mapped_count() const { return forward_.size(); }
    size_t mapping_count() const { return forward_.size(); }
    const std::unordered_map<MidiBinding, app::ControlTarget, MidiBindingHash>& forward() const {
        return forward_;
    }

    // Learns or resolves one message: the target it drives and its value, or
    // none (no binding, nothing bound, or a message learn cannot take).
    std::optional<std::pair<app::ControlTarget, float>> process_message(const MidiMessage& message);

  private:
    std::optional<app::ControlTarget> learn_target_;
    std::unordered_map<MidiBinding, app::ControlTarget, MidiBindingHash> forward_;
    std::unordered_map<app::ControlTarget, MidiBinding, app::ControlTargetHash> reverse_;
};

// The binding a message would look up or learn given the learn state.
std::optional<MidiBinding> binding_from_message(const MidiMessage& message,
                                                const std::optional<app::ControlTarget>& learning);
// The value a message gives a target: control changes scaled into its range,
// notes 1 (pressed) or 0.
float value_from_message(const MidiMessage& message, const app::ControlTarget& target);
float scale_cc(uint8_t value, const app::ControlTarget& target);

}  // namespace vantrel::core::midi
