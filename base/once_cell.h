#pragma once
// A process-wide cell that is set at most once; the first set wins and later
// sets are refused. Readers never lock once the value is published.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace vantrel::base {

template <class T>
class OnceCell {
  public:
    // Constant-initialised: a cell at namespace scope is ready before any
    // initialiser runs, so a value set from another file's initialiser stays.
    constexpr OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;
    ~OnceCell() {
        if (ready_.load(std::memory_order_acquire)) ptr()->~T();
    }

    // True when this call stored the value; false when the cell was already set.
    bool set(T value) {
        std::lock_guard lock(write_);
        if (ready_.load(std::memory_order_relaxed)) return false;
        new (storage_) T(std::move(value));
        ready_.store(true, std::memory_order_release);
        return true;
    }

    const T* get() const { return ready_.load(std::memory_order_acquire) ? ptr() : nullptr; }

    template <class F>
    const T& get_or_init(F&& make) {
        if (const T* v = get()) return *v;
        std::lock_guard lock(write_);
        if (!ready_.load(std::memory_order_relaxed)) {
            new (storage_) T(make());
            ready_.store(true, std::memory_order_release);
        }
        return *ptr();
    }

    T get_or(T fallback) const {
        const T* v = get();
        return v ? *v : std::move(fallback);
    }

    bool is_set() const { return ready_.load(std::memory_order_acquire); }

  private:
    const T* ptr() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
    T* ptr() { return std::launder(reinterpret_cast<T*>(storage_)); }

    alignas(T) unsigned char storage_[sizeof(T)]{};
    std::atomic<bool> ready_{false};
    std::mutex write_;
};

}  // namespace vantrel::base
