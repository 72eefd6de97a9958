#include "media/video/hap/hap_chunk_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/log.h"

namespace vantrel::media::video::hap {

namespace {
thread_local HapChunkTimings t_timings;
constexpr const char* LOG_TARGET = "vantrel_media::video::hap_native";
}  // namespace

size_t hap_chunk_pool_thread_count(size_t hardware_threads) {
    size_t half = hardware_threads / 2;
    if (half < 2) return 0;
    return std::min<size_t>(half, 8);
}

base::Result<std::unique_ptr<HapChunkDecodePool>> HapChunkDecodePool::create(size_t threads) {
    std::unique_ptr<HapChunkDecodePool> pool(new HapChunkDecodePool());
    for (size_t i = 0; i < threads; ++i) {
        auto t = base::spawn_named(fmt::format("hap-chunk-decode-{}", i),
                                   [p = pool.get()] { p->worker_loop(); });
        if (!t) return std::unexpected(t.error());
        pool->threads_.push_back(std::move(*t));
    }
    return pool;
}

HapChunkDecodePool* HapChunkDecodePool::global() {
    static HapChunkDecodePool* pool = []() -> HapChunkDecodePool* {
        size_t n = hap_chunk_pool_thread_count(std::thread::hardware_concurrency());
        if (n == 0) return nullptr;
        auto created = create(n);
        if (!created) {
            VLOG_WARN(LOG_TARGET, "native HAP chunk decode pool unavailable, decoding sequentially: {}",
                      created.error().to_string());
            return nullptr;
        }
        VLOG_INFO(LOG_TARGET, "native HAP chunk decode pool: {} threads", n);
        // Lives until the process ends, as its threads do.
        return created->release();
    }();
    return pool;
}

HapChunkDecodePool::~HapChunkDecodePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) (void)t.join();
}

void HapChunkDecodePool::worker_loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

HapChunkDecodePool::RunTiming HapChunkDecodePool::run_all(
    size_t count, const std::function<void(size_t)>& task) {
    // Tasks are claimed from one counter by the pool threads and by the caller
    // itself, so the caller decodes instead of only waiting, and a run never
    // waits for a thread that is slow to wake. A helper that wakes after the run
    // has ended claims nothing; it keeps the shared state alive, never the task.
    struct Run {
        std::mutex mutex;
        std::condition_variable done;
        std::atomic<size_t> next{0};
        size_t remaining = 0;
        std::atomic<bool> started{false};
        base::Instant first_start;
    };
    const base::Instant begun = base::Instant::now();
    auto run = std::make_shared<Run>();
    run->remaining = count;
    const std::function<void(size_t)>* work = &task;
    auto drain = [run, work, count] {
        size_t finished = 0;
        for (size_t i = run->next.fetch_add(1); i < count; i = run->next.fetch_add(1)) {
            if (!run->started.exchange(true)) run->first_start = base::Instant::now();
            (*work)(i);
            ++finished;
        }
        if (finished == 0) return;
        std::lock_guard l(run->mutex);
        run->remaining -= finished;
        if (run->remaining == 0) run->done.notify_all();
    };
    const size_t helpers = count > 1 ? std::min(count - 1, threads_.size()) : 0;
    if (helpers > 0) {
        {
            std::lock_guard lock(mutex_);
            for (size_t i = 0; i < helpers; ++i) queue_.push_back(drain);
        }
        if (helpers == 1) {
            wake_.notify_one();
        } else {
            wake_.notify_all();
        }
    }
    drain();
    {
        std::unique_lock lock(run->mutex);
        run->done.wait(lock, [&] { return run->remaining == 0; });
    }
    const base::Instant ended = base::Instant::now();
    RunTiming timing;
    timing.wait = run->first_start.checked_duration_since(begun).value_or(base::Duration::zero());
    timing.wall = ended.checked_duration_since(begun).value_or(base::Duration::zero());
    return timing;
}

HapChunkTimings take_thread_hap_chunk_timings() {
    HapChunkTimings t = t_timings;
    t_timings = {};
    return t;
}

void add_thread_hap_chunk_timing(base::Duration wait, base::Duration wall) {
    t_timings.count += 1;
    t_timings.wait_total = t_timings.wait_total + wait;
    t_timings.wall_total = t_timings.wall_total + wall;
    t_timings.wait_max = std::max(t_timings.wait_max, wait);
    t_timings.wall_max = std::max(t_timings.wall_max, wall);
}

}  // namespace vantrel::media::video::hap
