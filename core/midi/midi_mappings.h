#pragma once
// The MIDI learn table: the target being learned, if any, and one binding per
// learned target.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/midi/midi_target.h"

namespace vantrel::core::midi {

struct MidiBinding {
    enum class Kind : uint8_t { Note, ControlChange };
    Kind kind = Kind::ControlChange;
    uint8_t channel = 0;
    uint8_t number = 0;  // note or controller
    bool operator==(const MidiBinding&) const = default;
};

class MidiMappings {
  public:
    void start_learn(MidiTarget target) { learn_target_ = target; }
    void cancel_learn() { learn_target_.reset(); }
    const std::optional<MidiTarget>& learn_target() const { return learn_target_; }
    bool is_learning(const MidiTarget& target) const { return learn_target_ == target; }

    void bind(MidiTarget target, MidiBinding binding) {
        bindings_.insert_or_assign(target, binding);
    }
    void unmap(const MidiTarget& target) { bindings_.erase(target); }
    void replace_with_bindings(
        std::unordered_map<MidiTarget, MidiBinding, MidiTargetHash> bindings) {
        bindings_ = std::move(bindings);
    }
    std::optional<MidiBinding> get_binding_for(const MidiTarget& target) const {
        const auto it = bindings_.find(target);
        return it == bindings_.end() ? std::nullopt : std::optional(it->second);
    }
    size_t mapped_count() const { return bindings_.size(); }

  private:
    std::optional<MidiTarget> learn_target_;
    std::unordered_map<MidiTarget, MidiBinding, MidiTargetHash> bindings_;
};

}  // namespace vantrel::core::midi
