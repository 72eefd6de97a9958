#pragma once
// The end of a thread's work, told to whoever must not wait for it for ever:
// the thread sets it on its way out (from a guard's destructor, so an escape
// sets it too), and an owner with a bound waits on it before joining, letting
// a thread that is still busy run on instead.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/time.h"

namespace vantrel::base {

class EndSignal {
  public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        cv_.notify_all();
    }
    // True when the end came within `bound`.
    bool wait_for(Duration bound) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::nanoseconds(bound.as_nanos_u64()),
                            [&] { return ended_; });
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
};

}  // namespace vantrel::base
