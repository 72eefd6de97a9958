/*
 * Settles what happens when MIDI arrives faster than it is drained. A push first removes the
 * queued control change that the new one makes stale, then evicts one message by priority if the
 * queue is still full, and appends last, so the survivors stay in arrival order. The shared
 * wrapper adds one mutex around each push or pop.
 */
#include "core/midi/queue_policy.h"

#include <algorithm>

namespace vantrel::core::midi {

using Kind = MidiMessage::Kind;

int midi_message_drop_priority(const MidiMessage& m) {
    switch (m.kind) {
        case Kind::PitchBend:
            return 0;
        case Kind::ControlChange:
            return m.data2 >= 64 ? 0 : 1;
        case Kind::NoteOn:
            return 2;
        case Kind::NoteOff:
            return 3;
    }
    return 3;
}

bool midi_message_supersedes(const MidiMessage& incoming, const MidiMessage& queued) {
    return incoming.kind == Kind::ControlChange && queued.kind == Kind::ControlChange &&
           incoming.channel == queued.channel && incoming.data1 == queued.data1 &&
           (incoming.data2 >= 64) == (queued.data2 >= 64);
}

void BoundedMidiEventQueue::push_drop_oldest(const MidiMessage& m) {
    if (m.kind == Kind::ControlChange) {
        const auto stale = std::find_if(items_.begin(), items_.end(), [&](const MidiMessage& q) {
            return midi_message_supersedes(m, q);
        });
        // One erase is enough: earlier pushes removed their own matches, so at most one entry can
        // match. Doing it before the capacity check frees a place, and nothing else has to go.
        if (stale != items_.end()) items_.erase(stale);
    }
    // A limit of zero skips eviction and leaves the queue unbounded.
    if (max_len_ > 0 && items_.size() >= max_len_) {
        // The oldest of the lowest priority; 0 is the lowest there is.
        auto victim = items_.begin();
        int lowest = midi_message_drop_priority(*victim);
        for (auto it = items_.begin(); it != items_.end() && lowest > 0; ++it) {
            const int p = midi_message_drop_priority(*it);
            // The strict comparison keeps the earliest among equals.
            if (p < lowest) {
                lowest = p;
                victim = it;
            }
        }
        items_.erase(victim);
    }
    items_.push_back(m);
}

std::optional<MidiMessage> BoundedMidiEventQueue::pop() {
    if (items_.empty()) return std::nullopt;
    const MidiMessage m = items_.front();
    items_.pop_front();
    return m;
}

void SharedMidiQueue::enqueue(const MidiMessage& m) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_drop_oldest(m);
    }
    // Run under the lock, a wake that pops at once would deadlock on the mutex.
    if (wake_) wake_();
}

bool SharedMidiQueue::accept(std::span<const uint8_t> bytes) {
    const auto m = accept_midi_bytes(bytes);
    if (!m) return false;
    enqueue(*m);
    return true;
}

std::optional<MidiMessage> SharedMidiQueue::pop() {
    std::lock_guard lock(mutex_);
    return queue_.pop();
}

bool SharedMidiQueue::empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

size_t SharedMidiQueue::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace vantrel::core::midi
