#pragma once
// Blocking work off the executor: one plain thread per request, whose one
// value comes back on the executor's thread after the thread has been joined.
// A worker that cannot start, or ends without a value (its work threw), settles
// as lost, after its one error line. A reader that is still running when the
// program exits is given up after a bound instead of holding the exit.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "base/time.h"

namespace vantrel::ui::effects {

inline constexpr std::string_view LOOP_LOG_TARGET = "vantrel_ui::ui::iced_standalone_entry";

struct OffExecutorWorkerLost {
    bool operator==(const OffExecutorWorkerLost&) const = default;
};

// Starts the thread body, or says why the system would not.
using SpawnWorker = std::function<std::expected<std::thread, std::string>(std::function<void()>)>;
// An unnamed thread with the platform's default stack.
SpawnWorker production_spawn();
// Runs a closure on the executor's thread later; callable from any thread.
using PostToExecutor = std::function<void(std::function<void()>)>;

void log_spawn_failure(const std::string& reason);
void log_worker_lost();
void log_worker_left_running(std::string_view kind, base::Duration bound);

// What the exit does with a worker still running. A write is waited for to its
// end, never cut short; a read is waited for at most the exit's bound, since
// its open may never return (a pipe in a file's place, a dead network mount).
enum class ExitWait { Finish, Bounded };
inline constexpr base::Duration EXIT_READER_BOUND = base::Duration::from_secs(3);

// The workers of one executor. Destroying the set joins every worker still
// running (readers within the exit's bound).
class OffExecutorWorkers {
  public:
    OffExecutorWorkers(SpawnWorker spawn, PostToExecutor post)
        : spawn_(std::move(spawn)), shared_(std::make_shared<Shared>(std::move(post))) {}
    OffExecutorWorkers(const OffExecutorWorkers&) = delete;
    OffExecutorWorkers& operator=(const OffExecutorWorkers&) = delete;
    ~OffExecutorWorkers() { join_all(); }

    template <class T>
    using Outcome = std::variant<T, OffExecutorWorkerLost>;

    // `done` runs on the executor's thread with the work's value or the marker.
    template <class T>
    void run(std::function<T()> work, std::function<void(Outcome<T>)> done,
             ExitWait wait = ExitWait::Finish, std::string_view kind = "worker") {
        const uint64_t id = next_id_++;
        auto slot = std::make_shared<std::optional<T>>();
        // The body holds the shared state, never the set: a reader given up at
        // the exit may end after the set is gone.
        auto body = [this, shared = shared_, id, slot, work = std::move(work), done]() mutable {
            try {
                slot->emplace(work());
            } catch (...) {
                // The value is missing; the executor settles the request as lost.
            }
            work = nullptr;  // the work's inputs are released on the worker
            std::lock_guard lock(shared->mutex);
            shared->finished.insert(id);
            shared->changed.notify_all();
            if (shared->given_up.contains(id)) return;
            shared->post([this, id, slot, done]() mutable {
                join(id);
                if (slot->has_value()) {
                    done(Outcome<T>(std::in_place_index<0>, std::move(**slot)));
                } else {
                    log_worker_lost();
                    done(Outcome<T>(std::in_place_index<1>));
                }
            });
        };
        auto started = spawn_(std::move(body));
        if (!started) {
            log_spawn_failure(started.error());
            done(Outcome<T>(std::in_place_index<1>));
            return;
        }
        threads_.emplace(id, Worker{std::move(*started), wait, std::string(kind)});
    }

    size_t running() const { return threads_.size(); }
    // Writers are joined; readers still running when `reader_bound` has passed
    // (counted from the call) are left running, logged, and never answer.
    void join_all(base::Duration reader_bound = EXIT_READER_BOUND) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::nanoseconds(reader_bound.as_nanos_u64());
        for (auto& [id, worker] : threads_) {
            if (!worker.thread.joinable()) continue;
            if (worker.wait == ExitWait::Bounded) {
                std::unique_lock lock(shared_->mutex);
                const uint64_t key = id;
                if (!shared_->changed.wait_until(lock, deadline,
                                                 [&] { return shared_->finished.contains(key); })) {
                    shared_->given_up.insert(key);
                    lock.unlock();
                    log_worker_left_running(worker.kind, reader_bound);
                    worker.thread.detach();
                    continue;
                }
            }
            worker.thread.join();
        }
        threads_.clear();
    }

  private:
    struct Worker {
        std::thread thread;
        ExitWait wait = ExitWait::Finish;
        std::string kind;
    };
    struct Shared {
        explicit Shared(PostToExecutor p) : post(std::move(p)) {}
        PostToExecutor post;
        std::mutex mutex;
        std::condition_variable changed;
        std::set<uint64_t> finished;
        std::set<uint64_t> given_up;
    };

    void join(uint64_t id) {
        auto it = threads_.find(id);
        if (it == threads_.end()) return;
        if (it->second.thread.joinable()) it->second.thread.join();
        threads_.erase(it);
        std::lock_guard lock(shared_->mutex);
        shared_->finished.erase(id);
    }

    SpawnWorker spawn_;
    std::shared_ptr<Shared> shared_;
    std::map<uint64_t, Worker> threads_;
    uint64_t next_id_ = 1;
};

}  // namespace vantrel::ui::effects
