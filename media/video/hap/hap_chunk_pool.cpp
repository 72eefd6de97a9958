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
    struct Run {
        std::mutex mutex;
        std::condition_variable done;
        size_t remaining;
        std::atomic<bool> started{false};
        base::Instant first_start;
    };
    const base::Instant begun = base::Instant::now();
    Run run;
    run.remaining = count;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < count; ++i) {
            queue_.push_back([&run, &task, i] {
                if (!run.started.exchange(true)) run.first_start = base::Instant::now();
                task(i);
                std::lock_guard l(run.mutex);
                if (--run.remaining == 0) run.done.notify_all();
            });
        }
    }
    wake_.notify_all();
    std::unique_lock lock(run.mutex);
    run.done.wait(lock, [&] { return run.remaining == 0; });
    const base::Instant ended = base::Instant::now();
    RunTiming timing;
    timing.wait = run.first_start.checked_duration_since(begun).value_or(base::Duration::zero());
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
