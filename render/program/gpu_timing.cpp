/*
 * Turns raw timestamp ticks into durations, tracks which read-back slots may be reused, and passes
 * the last present's GPU time between threads. A slot moves through claim, submit, observe,
 * take_stale and observe again before it can be claimed once more. The book makes no GPU calls:
 * its owner polls the queries, records the resets and reports what it found. It has no locking of
 * its own, while the present time is a single atomic.
 */
#include "render/program/gpu_timing.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vantrel::render::program {

base::Duration timed_pairs_duration(std::span<const uint64_t> ticks, float period_ns,
                                    uint32_t valid_bits) {
    const uint32_t bits = std::clamp<uint32_t>(valid_bits, 1, 64);
    // A full 64 bits is handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    double nanos = 0;
    for (size_t i = 0; i + 1 < ticks.size(); i += 2) {
        // Unsigned subtraction followed by the mask undoes a counter wrap: with 8 valid bits,
        // start 250 and end 4 give 10 ticks.
        const uint64_t elapsed = (ticks[i + 1] - ticks[i]) & mask;
        nanos += double(elapsed) * double(period_ns);
    }
    // Written as a negation so that NaN also yields a zero duration.
    if (!(nanos > 0)) return {};
    if (nanos >= 1.8e19) return base::Duration::from_nanos(UINT64_MAX);
    return base::Duration::from_nanos(uint64_t(std::llround(nanos)));
}

TimerSlotBook::TimerSlotBook(size_t slots) : slots_(slots) {}

std::optional<size_t> TimerSlotBook::claim() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].state == TimerSlotState::Free) {
            slots_[i].state = TimerSlotState::Armed;
            // Clears the previous batch's count, so an armed slot reports no pairs until it is
            // submitted.
            slots_[i].pairs = 0;
            return i;
        }
    }
    return std::nullopt;
}

void TimerSlotBook::submit(size_t slot, uint32_t pairs) {
    Slot& s = slots_[slot];
    if (s.state != TimerSlotState::Armed) return;
    if (pairs == 0) {
        s.state = TimerSlotState::Stale;
        return;
    }
    s.state = TimerSlotState::Submitted;
    s.pairs = pairs;
    // claim takes the lowest free index, so an index says nothing about age. This number is what
    // to_poll sorts by.
    s.sequence = next_sequence_++;
}

std::vector<size_t> TimerSlotBook::to_poll() const {
    std::vector<size_t> submitted;
    std::vector<size_t> resetting;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].state == TimerSlotState::Submitted) submitted.push_back(i);
        if (slots_[i].state == TimerSlotState::Resetting) resetting.push_back(i);
    }
    std::sort(submitted.begin(), submitted.end(),
              [&](size_t a, size_t b) { return slots_[a].sequence < slots_[b].sequence; });
    submitted.insert(submitted.end(), resetting.begin(), resetting.end());
    return submitted;
}

bool TimerSlotBook::observe(size_t slot, bool written) {
    Slot& s = slots_[slot];
    if (s.state == TimerSlotState::Submitted && written) {
        s.state = TimerSlotState::Stale;
        return true;
    }
    if (s.state == TimerSlotState::Resetting && !written) s.state = TimerSlotState::Free;
    return false;
}

std::vector<size_t> TimerSlotBook::take_stale() {
    std::vector<size_t> stale;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].state == TimerSlotState::Stale) {
            // Changing state here means a second call won't return the slot again. The caller must
            // record a reset for each index returned, or its queries keep reading as written and
            // the slot never becomes Free.
            slots_[i].state = TimerSlotState::Resetting;
            stale.push_back(i);
        }
    }
    return stale;
}

namespace {
std::atomic<uint64_t> g_last_present_gpu_nanos{0};
}

void publish_present_gpu_time(uint64_t nanos) {
    g_last_present_gpu_nanos.store(nanos, std::memory_order_relaxed);
}

uint64_t take_present_gpu_time() {
    // Reading and clearing in one step keeps a time published in between from being wiped unseen.
    return g_last_present_gpu_nanos.exchange(0, std::memory_order_relaxed);
}

}  // namespace vantrel::render::program
