/*
 * Runs slow destruction on separate threads and tracks their end through a small block shared by
 * each thread and its owner. The wrapper in spawn_thread marks the block finished after the body
 * is gone; pruning reads that mark without waiting, and the final join waits on it up to a
 * deadline. The list of threads has no lock, so calls on one TeardownThreads must not overlap.
 */
#include "ui/runtime/teardown.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "base/c_heap.h"
#include "base/log.h"
#include "base/named_thread.h"
#include "base/perf/perf.h"
#include "base/process_end.h"

namespace vantrel::ui::runtime {

namespace detail {
// Owned jointly by the thread and its TrackedThread, so a detached thread can still lock and
// notify after the owner's entry is gone.
struct TeardownSlot {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};
}  // namespace detail

bool TrackedThread::finished() const {
    // No slot means that no thread was started through spawn_thread, so there is nothing to wait
    // for.
    if (!slot) return true;
    std::lock_guard lock(slot->mutex);
    return slot->finished;
}

std::optional<std::string> spawn_thread(const ThreadSpawnHook& hook, std::string name,
                                        std::function<void()> body, TrackedThread& out) {
    // Asked before anything is created, so a refusal leaves `out` untouched.
    if (hook) {
        if (auto refused = hook(name)) return refused;
    }
    auto slot = std::make_shared<detail::TeardownSlot>();
    try {
        out.thread = std::thread([slot, name, body = std::move(body)]() mutable {
            base::detail::name_this_thread(name);
            // An exception that left a std::thread's function would end the process, so it is
            // logged here and the thread still gets marked finished.
            try {
                body();
            } catch (const std::exception& e) {
                VLOG_ERROR("runtime", "Thread {} ended by an exception: {}", name, e.what());
            } catch (...) {
                VLOG_ERROR("runtime", "Thread {} ended by an exception", name);
            }
            body = nullptr;  // the payload goes before the thread counts as finished
            std::lock_guard lock(slot->mutex);
            slot->finished = true;
            slot->done.notify_all();
        });
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
    out.slot = std::move(slot);
    out.name = std::move(name);
    return std::nullopt;
}

void TeardownThreads::prune() {
    std::erase_if(threads_, [](TrackedThread& t) {
        if (!t.finished()) return false;
        if (t.thread.joinable()) t.thread.detach();  // already past its last step
        return true;
    });
}

void TeardownThreads::spawn_erased(std::string name, std::string_view metric_key,
                                   std::function<void()> drop, std::function<void()> leak) {
    prune();
    TrackedThread t;
    auto body = [drop = std::move(drop), metric_key]() mutable {
        const base::Instant started = base::Instant::now();
        drop();
        base::perf::record_duration(metric_key, started.elapsed());
        // A dropped decoder's threads freed their frames and packets into
        // arenas that keep the pages; this thread may wait, so it hands them back.
        base::c_heap::return_free_pages();
    };
    // A failed start destroys the body, but not the payload: `leak` holds a second reference to
    // it, and calling it adds one on the heap that is never released.
    if (auto error = spawn_thread(hook_, name, std::move(body), t)) {
        VLOG_ERROR("runtime",
                   "Failed to spawn tracked teardown thread {}: {}; leaking backend ownership to "
                   "protect the update step",
                   name, *error);
        base::perf::record_event("runtime.decoder_teardown.spawn_failed_leaked");
        leak();
        return;
    }
    threads_.push_back(std::move(t));
}

void TeardownThreads::adopt(TrackedThread thread) {
    prune();
    threads_.push_back(std::move(thread));
}

void TeardownThreads::join_all(base::Duration bound) {
    // Fixed once for the whole list: with a bound of 3 s, a first thread that takes 2 s leaves 1 s
    // for the rest.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(bound.as_nanos_u64());
    for (TrackedThread& t : threads_) {
        bool finished = true;
        if (t.slot) {
            std::unique_lock lock(t.slot->mutex);
            finished = t.slot->done.wait_until(lock, deadline, [&] { return t.slot->finished; });
        }
        if (!t.thread.joinable()) continue;
        // The mark is set at the very end of the thread's work, so this join has next to nothing
        // to wait for.
        if (finished) {
            t.thread.join();
        } else {
            VLOG_WARN("runtime", "Teardown thread {} still running after {}; exiting without it",
                      t.name, base::debug_duration(bound));
            t.thread.detach();
            base::note_left_running_at_exit("a decoder's teardown");
        }
    }
    threads_.clear();
}

}  // namespace vantrel::ui::runtime
