#pragma once
// A mutex that remembers a holder that left by an exception. Telemetry locks give
// such a state their own outcome (drop the sample, mark a record invalid) instead
// of trusting half-updated data.

#include <atomic>
#include <exception>
#include <mutex>

namespace vantrel::base::perf {

class PoisonMutex {
  public:
    class Guard {
      public:
        explicit Guard(PoisonMutex& m)
            : m_(&m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&&) = default;
        ~Guard() {
            if (m_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
                m_->poisoned_.store(true, std::memory_order_relaxed);
            }
        }
        // True when an earlier holder left by an exception.
        bool poisoned() const { return m_->poisoned_.load(std::memory_order_relaxed); }
        void unlock() {
            if (lock_.owns_lock()) lock_.unlock();
        }
        bool owns_lock() const { return lock_.owns_lock(); }

      private:
        PoisonMutex* m_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guard lock() { return Guard(*this); }
    bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }
    // Tests mark a lock as a panicking holder would leave it.
    void poison_for_test() { poisoned_.store(true, std::memory_order_relaxed); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace vantrel::base::perf
