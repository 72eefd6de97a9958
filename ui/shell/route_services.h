#pragma once
// The small records the action routes change besides the model and the
// layers: the press latches of held MIDI pads and the queue of
// media-preparation requests.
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
#include "core/midi/controller_layouts.h"
#include "core/midi/midi_mappings.h"
#include "core/midi/midi_target.h"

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

// The operator's preparation requests: queued sources, the ones running, and
// what became of cancelled ones. The preparation workers take jobs from here.
class MediaPrepRuntime {
  public:
    enum class JobState : uint8_t { Cancelled };

    void set_format(base::MediaPrepFormat format) { format_ = format; }
    base::MediaPrepFormat format() const { return format_; }
    void request(const std::filesystem::path& source);
    void request_batch(const std::vector<std::filesystem::path>& sources);
    void cancel(const std::filesystem::path& source);
    void cancel_all();
    // A worker took the queued job of `source`.
    bool start(const std::filesystem::path& source);

    const std::vector<std::filesystem::path>& queued() const { return queued_; }
    const std::vector<std::filesystem::path>& running() const { return running_; }
    std::optional<JobState> job(const std::filesystem::path& source) const;

  private:
    base::MediaPrepFormat format_ = base::MediaPrepFormat::HapR;
    std::vector<std::filesystem::path> queued_;
    std::vector<std::filesystem::path> running_;
    std::unordered_map<std::filesystem::path, JobState, base::PathHash, base::PathEqual> jobs_;
};

}  // namespace vantrel::ui::shell
