#pragma once
// Tracked teardown threads: dropping a decoder joins its pipelines and joining
// an open worker waits for a slow open, so both happen on short-lived named
// threads. Finished threads are pruned at every spawn; the owner's final join
// is bounded so that exit never hangs on a stuck pipeline.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/time.h"

namespace vantrel::ui::runtime {

// Called before every thread the runtime starts; an error text makes that
// start fail as if the system had refused it (tests only: CI runs as root).
using ThreadSpawnHook = std::function<std::optional<std::string>(std::string_view name)>;

inline constexpr base::Duration TEARDOWN_JOIN_BOUND = base::Duration::from_secs(3);

namespace detail {
struct TeardownSlot;
}

// A thread that may be left behind: a worker whose open may never return.
// finished() turns true as the body's last step.
struct TrackedThread {
    std::thread thread;
    std::shared_ptr<detail::TeardownSlot> slot;
    std::string name;
    bool finished() const;
};

// Starts `body` on a thread named `name`; the error is the system's (or the
// hook's) text.
std::optional<std::string> spawn_thread(const ThreadSpawnHook& hook, std::string name,
                                        std::function<void()> body, TrackedThread& out);

class TeardownThreads {
  public:
    explicit TeardownThreads(ThreadSpawnHook hook = {}) : hook_(std::move(hook)) {}
    TeardownThreads(const TeardownThreads&) = delete;
    TeardownThreads& operator=(const TeardownThreads&) = delete;
    ~TeardownThreads() { join_all(TEARDOWN_JOIN_BOUND); }

    // The payload's destruction is the teardown; its duration is recorded under
    // `metric_key`. When no thread can be started the payload is leaked, never
    // destroyed here.
    template <class T>
    void spawn(std::string name, std::string_view metric_key, T payload) {
        auto boxed = std::make_shared<std::optional<T>>(std::move(payload));
        spawn_erased(
            std::move(name), metric_key, [boxed]() mutable { boxed->reset(); },
            [boxed]() mutable { new std::shared_ptr<std::optional<T>>(boxed); });
    }
    // Lists a thread that ends by itself, to be joined with the others.
    void adopt(TrackedThread thread);
    // Joins every listed thread, all within one `bound`; a thread still running
    // at the deadline is left running and named in a warning.
    void join_all(base::Duration bound);
    size_t tracked() const { return threads_.size(); }
    const ThreadSpawnHook& hook() const { return hook_; }

  private:
    void spawn_erased(std::string name, std::string_view metric_key, std::function<void()> drop,
                      std::function<void()> leak);
    void prune();
    ThreadSpawnHook hook_;
    std::vector<TrackedThread> threads_;
};

// A payload whose destruction first joins the worker producing results for it.
template <class T>
struct WorkerJoinedTeardown {
    T payload;
    std::optional<TrackedThread> worker;
    WorkerJoinedTeardown(T p, std::optional<TrackedThread> w)
        : payload(std::move(p)), worker(std::move(w)) {}
    WorkerJoinedTeardown(WorkerJoinedTeardown&&) noexcept = default;
    WorkerJoinedTeardown& operator=(WorkerJoinedTeardown&&) noexcept = default;
    ~WorkerJoinedTeardown() {
        if (worker && worker->thread.joinable()) worker->thread.join();
    }
};

}  // namespace vantrel::ui::runtime
