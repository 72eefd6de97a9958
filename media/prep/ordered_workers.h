#pragma once
// Worker threads that take frames one at a time by hand-over and give the
// results back in the order the frames were handed over, whichever worker
// finished first. One worker is the HAP R frame worker; several let FFmpeg's
// HAP encoder work on as many frames at once, each on an encoder of its own.

#include <fmt/format.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/named_thread.h"

namespace vantrel::media::prep {

template <class In, class Out>
class OrderedWorkers {
  public:
    // `worker` is the index of the thread the item is on, below `threads`.
    using Work = std::function<base::Result<Out>(size_t worker, In& item)>;

    // `what` names the workers in messages ("the Hap R encoder"); one thread is
    // named `name`, several `name-{i}`.
    static base::Result<std::unique_ptr<OrderedWorkers>> spawn(std::string what,
                                                               const std::string& name,
                                                               size_t threads, Work work) {
        auto w = std::unique_ptr<OrderedWorkers>(new OrderedWorkers(std::move(what)));
        if (threads == 0) threads = 1;
        auto st = w->state_;
        for (size_t i = 0; i < threads; ++i) {
            {
                std::lock_guard g(st->mu);
                ++st->running;
            }
            auto t = base::spawn_named(threads == 1 ? name : fmt::format("{}-{}", name, i),
                                       [st, i, work] { worker_loop(*st, i, work); });
            if (!t) {
                {
                    std::lock_guard g(st->mu);
                    --st->running;
                }
                return std::unexpected(
                    t.error().context(fmt::format("could not start {} thread", w->what_)));
            }
            w->threads_.push_back(std::move(*t));
        }
        return w;
    }

    ~OrderedWorkers() {
        close_sender();
        {
            std::lock_guard g(state_->mu);
            state_->receiver_gone = true;
        }
        state_->cv.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) (void)t.join();
    }

    size_t threads() const { return threads_.size(); }

    // Returns once a worker has taken the item.
    base::Result<void> submit(In item) {
        std::unique_lock lk(state_->mu);
        if (state_->sender_closed) return base::fail(fmt::format("{} has already finished", what_));
        if (!state_->healthy()) {
            lk.unlock();
            return std::unexpected(stopped());
        }
        state_->slot.emplace(state_->next_in++, std::move(item));
        state_->cv.notify_all();
        state_->cv.wait(lk, [&] { return !state_->slot || !state_->healthy(); });
        if (state_->slot) {
            state_->slot.reset();
            lk.unlock();
            return std::unexpected(stopped());
        }
        return {};
    }

// GCC 12 at -O3 takes the moved-out result for uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    // The oldest result not yet received, waiting for it.
    base::Result<Out> receive() {
        std::unique_lock lk(state_->mu);
        state_->cv.wait(lk, [&] { return state_->next_ready() || !state_->healthy(); });
        if (!state_->next_ready()) {
            lk.unlock();
            return std::unexpected(stopped());
        }
        return state_->take_next();
    }

    // The oldest result not yet received when it is ready; nothing otherwise.
    std::optional<base::Result<Out>> try_receive() {
        std::unique_lock lk(state_->mu);
        if (state_->next_ready()) return state_->take_next();
        if (state_->healthy()) return std::nullopt;
        lk.unlock();
        return base::Result<Out>(std::unexpected(stopped()));
    }
#pragma GCC diagnostic pop

    // Workers leave once they are idle and nothing is left to take.
    void close_sender() {
        {
            std::lock_guard g(state_->mu);
            state_->sender_closed = true;
        }
        state_->cv.notify_all();
    }

    // After the sender closed: waits for every worker to end.
    base::Result<void> join() {
        for (auto& t : threads_)
            if (t.joinable() && !t.join()) panicked_ = true;
        if (panicked_) return base::fail(fmt::format("{} thread panicked", what_));
        return {};
    }

    // Why a worker is gone: the others are let go and joined first.
    base::Error stopped() {
        close_sender();
        if (auto j = join(); !j) return j.error();
        return base::Error(fmt::format("{} thread stopped", what_));
    }

  private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<std::pair<uint64_t, In>> slot;
        std::map<uint64_t, base::Result<Out>> results;
        uint64_t next_in = 0;
        uint64_t next_out = 0;
        size_t running = 0;
        bool sender_closed = false;
        bool receiver_gone = false;
        // A worker ended with an item unfinished: its result never comes.
        bool broken = false;

        bool healthy() const { return running > 0 && !broken; }
        bool next_ready() const { return results.count(next_out) > 0; }
        base::Result<Out> take_next() {
            auto it = results.find(next_out++);
            auto r = std::move(it->second);
            results.erase(it);
            return r;
        }
    };

    explicit OrderedWorkers(std::string what)
        : what_(std::move(what)), state_(std::make_shared<State>()) {}

    static void worker_loop(State& st, size_t index, const Work& work) {
        struct Leaving {
            State& st;
            bool orderly = false;
            ~Leaving() {
                {
                    std::lock_guard g(st.mu);
                    --st.running;
                    if (!orderly) st.broken = true;
                }
                st.cv.notify_all();
            }
        } leaving{st};
        for (;;) {
            std::optional<std::pair<uint64_t, In>> taken;
            {
                std::unique_lock lk(st.mu);
                st.cv.wait(lk, [&] { return st.slot || st.sender_closed || st.receiver_gone; });
                if (st.receiver_gone || !st.slot) {
                    leaving.orderly = true;
                    return;
                }
                taken = std::move(st.slot);
                st.slot.reset();
            }
            st.cv.notify_all();
            base::Result<Out> result = work(index, taken->second);
            const uint64_t seq = taken->first;
            taken.reset();  // the item's buffers go back before the result is handed on
            std::lock_guard g(st.mu);
            if (st.receiver_gone) {
                leaving.orderly = true;
                return;
            }
            st.results.emplace(seq, std::move(result));
            st.cv.notify_all();
        }
    }

    std::string what_;
    bool panicked_ = false;  // a worker joined earlier ended by an exception
    std::shared_ptr<State> state_;
    std::vector<base::NamedThread<void>> threads_;
};

}  // namespace vantrel::media::prep
