#pragma once
// Blocking work off the executor: one plain thread per request, whose one
// value comes back on the executor's thread after the thread has been joined.
// A worker that cannot start, or ends without a value (its work threw), settles
// as lost, after its one error line.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

namespace vantrel::ui::loop {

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

// The workers of one executor. Destroying the set joins every worker still
// running: the drop waits for the work to finish.
class OffExecutorWorkers {
public:
    OffExecutorWorkers(SpawnWorker spawn, PostToExecutor post) : spawn_(std::move(spawn)), post_(std::move(post)) {}
    OffExecutorWorkers(const OffExecutorWorkers&) = delete;
    OffExecutorWorkers& operator=(const OffExecutorWorkers&) = delete;
    ~OffExecutorWorkers() { join_all(); }

    template <class T>
    using Outcome = std::variant<T, OffExecutorWorkerLost>;

    // `done` runs on the executor's thread with the work's value or the marker.
    template <class T>
    void run(std::function<T()> work, std::function<void(Outcome<T>)> done) {
        const uint64_t id = next_id_++;
        auto slot = std::make_shared<std::optional<T>>();
        auto body = [this, id, slot, work = std::move(work), done]() mutable {
            try {
                slot->emplace(work());
            } catch (...) {
                // The value is missing; the executor settles the request as lost.
            }
            work = nullptr;  // the work's inputs are released on the worker
            post_([this, id, slot, done]() mutable {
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
        threads_.emplace(id, std::move(*started));
    }

    size_t running() const { return threads_.size(); }
    void join_all() {
        for (auto& [id, thread] : threads_)
            if (thread.joinable()) thread.join();
        threads_.clear();
    }

private:
    void join(uint64_t id) {
        auto it = threads_.find(id);
        if (it == threads_.end()) return;
        if (it->second.joinable()) it->second.join();
        threads_.erase(it);
    }

    SpawnWorker spawn_;
    PostToExecutor post_;
    std::map<uint64_t, std::thread> threads_;
    uint64_t next_id_ = 1;
};

}  // namespace vantrel::ui::loop
