#pragma once
// The small records the action routes change besides the model and the
// layers: the press latches of held MIDI pads, and (in its own module) the
// media-preparation runtime.
// Each keeps only what the routes need; the subsystems behind them drain or
// read them.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/media_prep_format.h"
#include "base/path_compare.h"
#include "core/app/control_target.h"
#include "core/midi/controller_layouts.h"
#include "core/midi/midi_mappings.h"
#include "ui/runtime/media_prep_runtime.h"

namespace vantrel::ui::shell {

using core::midi::MidiBinding;
using core::midi::MidiMappings;

// The preset bindings of a controller layout.
using core::midi::controller_layout_bindings;

// Pads held down right now (channel, note): a pad fires on press only once
// until released.
class MidiPressLatches {
  public:
    bool press(uint8_t channel, uint8_t note) { return held_.insert(key(channel, note)).second; }
    void release(uint8_t channel, uint8_t note) { held_.erase(key(channel, note)); }
    bool empty() const { return held_.empty(); }
    void clear() { held_.clear(); }

  private:
    static uint16_t key(uint8_t channel, uint8_t note) {
        return static_cast<uint16_t>(channel << 8 | note);
    }
    std::unordered_set<uint16_t> held_;
};

}  // namespace vantrel::ui::shell
