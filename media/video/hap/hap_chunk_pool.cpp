#include "media/video/hap/hap_chunk_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
            VLOG_WARN(LOG_TARGET,
                      "native HAP chunk decode pool unavailable, decoding sequentially: {}",
                      created.error().to_string());
            return nullptr;
        }
        VLOG_INFO(LOG_TARGET, "native HAP chunk decode pool: {} threads", n);
        // Lives until the process ends, as its threads do.
        return created->release();
    }();
    return pool;
}

// A run lives in its caller's storage. Pool threads enter it only while it is
// listed, counted in `helpers_`; the caller unlists it and returns from finish
// only when every task has finished and no helper is left inside.
size_t HapChunkRun::drain() {
    size_t ran = 0;
    while (run_one()) ++ran;
    return ran;
}

bool HapChunkRun::run_one() {
    const size_t i = next_.fetch_add(1);
    if (i >= count_) return false;
    if (!started_.exchange(true)) first_start_ = base::Instant::now();
    (*task_)(i);
    return true;
}

namespace {

// Frames arrive back to back while a clip plays faster than real time; a
// thread that keeps polling this long after its work is found by the next
// frame without the latency of being woken. Longer idle periods sleep.
constexpr auto SPIN_BEFORE_SLEEP = std::chrono::microseconds(150);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls `ready` for SPIN_BEFORE_SLEEP; whether it turned true. It yields
// between short polls: on a busy machine the threads it waits for (or other
// programs) get the core instead of losing it to polling.
template <typename Ready>
bool spin_until(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (ready()) return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= deadline) return ready();
        std::this_thread::yield();
    }
}

}  // namespace

HapChunkDecodePool::HapChunkDecodePool() {
    // Room for every decoder's run at once without allocating per frame.
    runs_.reserve(16);
}

HapChunkDecodePool::~HapChunkDecodePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) (void)t.join();
}

HapChunkRun* HapChunkDecodePool::claimable_run() {
    while (!runs_.empty()) {
        HapChunkRun* run = runs_.front();
        if (run->next_.load() < run->count_) return run;
        unlist(run);
    }
    return nullptr;
}

void HapChunkDecodePool::unlist(HapChunkRun* run) {
    auto it = std::find(runs_.begin(), runs_.end(), run);
    if (it == runs_.end()) return;
    runs_.erase(it);
    listed_.store(runs_.size());
}

void HapChunkDecodePool::worker_loop() {
    // Polls after a run only while the runs come closer together than the
    // polling lasts: a clip played at its own rate leaves tens of milliseconds
    // between frames, and polling every one of them away only takes cores from
    // the other layers' decoders.
    bool may_spin = false;
    auto idle_since = std::chrono::steady_clock::now();
    idle_.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        HapChunkRun* run = nullptr;
        bool wake_another = false;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (stopping_) return;
                run = claimable_run();
                if (run) break;
                if (may_spin) {
                    may_spin = false;
                    lock.unlock();
                    spin_until([&] { return listed_.load() > 0; });
                    lock.lock();
                    continue;
                }
                ++sleepers_;
                wake_.wait(lock);
                --sleepers_;
            }
            run->helpers_.fetch_add(1);
            idle_.fetch_sub(1, std::memory_order_relaxed);
            // More tasks left than the one this thread takes next: one more
            // helper, who does the same. Wake-ups stop once every task is
            // claimed, so short chunks do not rouse threads that would only
            // find the run done.
            wake_another = sleepers_ > 0 && run->next_.load() + 1 < run->count_;
        }
        if (wake_another) wake_.notify_one();
        may_spin = std::chrono::steady_clock::now() - idle_since <= SPIN_BEFORE_SLEEP;
        const size_t ran = run->drain();
        run->finished_.fetch_add(ran);
        // The last touch of the run: its caller may return right after.
        run->helpers_.fetch_sub(1);
        idle_.fetch_add(1, std::memory_order_relaxed);
        if (done_waiters_.load() > 0) {
            { std::lock_guard lock(done_mutex_); }
            done_.notify_all();
        }
        idle_since = std::chrono::steady_clock::now();
    }
}

HapChunkDecodePool::RunTiming HapChunkDecodePool::run_all(size_t count,
                                                          const std::function<void(size_t)>& task) {
    HapChunkRun run;
    start(run, count, task);
    return finish(run);
}

void HapChunkDecodePool::start(HapChunkRun& run, size_t count,
                               const std::function<void(size_t)>& task) {
    run.begun_ = base::Instant::now();
    run.task_ = &task;
    run.count_ = count;
    run.next_.store(0);
    run.finished_.store(0);
    run.started_.store(false);
    run.first_start_ = {};
    run.active_ = true;
    // The caller claims tasks alongside the pool threads, so it decodes instead
    // of only waiting, and a run never waits for a thread that is slow to wake.
    // A run of one task is one the caller means to overlap with its own next
    // one (a frame of a single large chunk): a pool thread takes it meanwhile.
    const size_t helpers = std::min(count > 1 ? count - 1 : count, threads_.size());
    run.listed_ = helpers > 0;
    if (!run.listed_) return;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        runs_.push_back(&run);
        listed_.store(runs_.size());
        wake = sleepers_ > 0;
    }
    // One helper; each helper wakes the next while tasks are left unclaimed
    // (worker_loop). Waking every helper here put one wake-up per thread on
    // the caller's path, and on a busy machine the late ones found the run
    // finished.
    if (wake) wake_.notify_one();
}

HapChunkDecodePool::RunTiming HapChunkDecodePool::finish(HapChunkRun& run, HapChunkRun* help) {
    run.finished_.fetch_add(run.drain());
    if (run.listed_) {
        {
            std::lock_guard lock(mutex_);
            unlist(&run);
        }
        run.listed_ = false;
        // The caller's own next run is better use of the wait than polling.
        while (!run.complete() && help && help != &run && help->active_ && help->run_one()) {
            help->finished_.fetch_add(1);
        }
        // Polled for only while the last joins were short: chunks that take
        // longer than the polling (large or detailed textures, a loaded machine)
        // would only add its cost to every frame.
        const auto wait_from = std::chrono::steady_clock::now();
        if (!run.complete() && !(run.join_spins_ && spin_until([&] { return run.complete(); }))) {
            done_waiters_.fetch_add(1);
            {
                std::unique_lock lock(done_mutex_);
                done_.wait(lock, [&] { return run.complete(); });
            }
            done_waiters_.fetch_sub(1);
        }
        run.join_spins_ = std::chrono::steady_clock::now() - wait_from <= SPIN_BEFORE_SLEEP;
    }
    run.active_ = false;
    const base::Instant ended = base::Instant::now();
    RunTiming timing;
    timing.wait =
        run.first_start_.checked_duration_since(run.begun_).value_or(base::Duration::zero());
    timing.wall = ended.checked_duration_since(run.begun_).value_or(base::Duration::zero());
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
