#pragma once
// A counter that a thread can sleep on until it moves. Producers (a decoder's
// streaming thread storing frames, its worker posting completions) bump it, so
// a thread waiting for their effect sleeps instead of polling.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantrel::base {

class ProgressSignal {
  public:
    uint64_t sequence() const {
        std::lock_guard lock(mutex_);
        return sequence_;
    }
    void notify() {
        {
            std::lock_guard lock(mutex_);
            ++sequence_;
        }
        moved_.notify_all();
    }
    // Sleeps until the sequence is no longer `seen` or `timeout` has passed;
    // true when it moved.
    bool wait_past(uint64_t seen, std::chrono::nanoseconds timeout) const {
        std::unique_lock lock(mutex_);
        return moved_.wait_for(lock, timeout, [&] { return sequence_ != seen; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable moved_;
    uint64_t sequence_ = 0;
};

}  // namespace vantrel::base
