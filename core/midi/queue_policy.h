#pragma once
// The bounded MIDI queue between the sequencer's input threads and the tick.
// Continuous controllers are coalesced on arrival; a full queue gives up the
// least valuable message first, so note offs outlive everything else.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/midi/midi_message.h"

namespace vantrel::core::midi {

inline constexpr size_t MIDI_QUEUE_CAPACITY = 4096;
inline constexpr size_t MIDI_DRAIN_PER_TICK = 256;

// Lower goes first when the queue is full.
int midi_message_drop_priority(const MidiMessage& m);
// A queued control change that `incoming` makes stale: same channel and
// controller, value on the same side of 64.
bool midi_message_supersedes(const MidiMessage& incoming, const MidiMessage& queued);

class BoundedMidiEventQueue {
  public:
    explicit BoundedMidiEventQueue(size_t max_len = MIDI_QUEUE_CAPACITY) : max_len_(max_len) {}
    void push_drop_oldest(const MidiMessage& m);
    std::optional<MidiMessage> pop();
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const std::deque<MidiMessage>& items() const { return items_; }

  private:
    size_t max_len_;
    std::deque<MidiMessage> items_;
};

// The queue shared by every input connection of one controller. The lock is
// held for one push or one pop; the wake runs after it is released.
class SharedMidiQueue {
  public:
    using Wake = std::function<void()>;
    explicit SharedMidiQueue(Wake wake = {}, size_t max_len = MIDI_QUEUE_CAPACITY)
        : queue_(max_len), wake_(std::move(wake)) {}

    void enqueue(const MidiMessage& m);
    // Decodes and queues raw bytes; false when they were ignored.
    bool accept(std::span<const uint8_t> bytes);
    std::optional<MidiMessage> pop();
    bool empty() const;
    size_t size() const;

  private:
    mutable std::mutex mutex_;
    BoundedMidiEventQueue queue_;
    Wake wake_;
};

}  // namespace vantrel::core::midi
