#pragma once
// Locks that remember a holder which left by an exception. Each owner gives that
// state the outcome it chose (drop a telemetry sample, fail a write, report the
// hand-off as broken) instead of trusting half-updated data.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace vantrel::base {

// The remembered state on its own, for owners that keep their own mutex (one
// shared with a condition variable, say).
class PoisonFlag {
  public:
    // Marks the flag when the scope it guards is left by an exception.
    class Scope {
      public:
        explicit Scope(PoisonFlag& flag) : flag_(&flag), exceptions_(std::uncaught_exceptions()) {}
        Scope(Scope&& o) noexcept
            : flag_(std::exchange(o.flag_, nullptr)), exceptions_(o.exceptions_) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope() {
            if (flag_ && std::uncaught_exceptions() > exceptions_) flag_->set();
        }
        // The guarded work is over; a later exception no longer marks the flag.
        void release() { flag_ = nullptr; }

      private:
        PoisonFlag* flag_;
        int exceptions_;
    };

    bool is_set() const { return set_.load(std::memory_order_relaxed); }
    void set() { set_.store(true, std::memory_order_relaxed); }

  private:
    std::atomic<bool> set_{false};
};

class PoisonMutex {
  public:
    class Guard {
      public:
        explicit Guard(PoisonMutex& m) : m_(&m), lock_(m.mutex_), scope_(m.flag_) {}
        Guard(Guard&&) = default;
        // True when an earlier holder left by an exception.
        bool poisoned() const { return m_->flag_.is_set(); }
        void unlock() {
            scope_.release();
            if (lock_.owns_lock()) lock_.unlock();
        }
        bool owns_lock() const { return lock_.owns_lock(); }

      private:
        PoisonMutex* m_;
        std::unique_lock<std::mutex> lock_;
        PoisonFlag::Scope scope_;  // destroyed first: marks while the lock is still held
    };

    Guard lock() { return Guard(*this); }
    bool poisoned() const { return flag_.is_set(); }
    // Tests mark a lock as a holder that left by an exception would leave it.
    void poison_for_test() { flag_.set(); }

  private:
    std::mutex mutex_;
    PoisonFlag flag_;
};

}  // namespace vantrel::base
