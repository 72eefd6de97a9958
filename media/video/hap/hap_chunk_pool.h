#pragma once
// The process-wide pool that decodes the chunks of one texture in parallel.
// Machines with fewer than 4 hardware threads get no pool and decode inline.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/named_thread.h"
#include "base/time.h"

namespace vantrel::media::video::hap {

// Pool threads for a machine with `hardware_threads` (0 when unknown).
size_t hap_chunk_pool_thread_count(size_t hardware_threads);

class HapChunkDecodePool;

// One parallel run, in storage its caller owns, so a caller can start the next
// frame's chunks before it finishes the current one's without allocating. Pool
// threads enter it only while it is listed; the caller must finish a started
// run before it starts it again or drops it.
class HapChunkRun {
  public:
    HapChunkRun() = default;
    HapChunkRun(const HapChunkRun&) = delete;
    HapChunkRun& operator=(const HapChunkRun&) = delete;
    // Started and not yet finished.
    bool active() const { return active_; }

  private:
    friend class HapChunkDecodePool;
    // Claims tasks until none is left; the number this thread ran.
    size_t drain();
    // Claims and runs one task; false when none was left.
    bool run_one();
    bool complete() const { return finished_.load() == count_ && helpers_.load() == 0; }

    const std::function<void(size_t)>* task_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> finished_{0};
    std::atomic<size_t> helpers_{0};
    std::atomic<bool> started_{false};
    base::Instant begun_;
    base::Instant first_start_;
    bool listed_ = false;
    bool active_ = false;
    // Whether finish polls for the pool threads' last tasks before sleeping.
    bool join_spins_ = true;
};

class HapChunkDecodePool {
  public:
    // Threads "hap-chunk-decode-{i}"; an error when one cannot be started.
    static base::Result<std::unique_ptr<HapChunkDecodePool>> create(size_t threads);
    // The process-wide pool (none on small machines), created on first use.
    static HapChunkDecodePool* global();
    ~HapChunkDecodePool();

    size_t thread_count() const { return threads_.size(); }
    // Pool threads that hold no task now: polling for one, or asleep.
    size_t idle_threads() const { return idle_.load(std::memory_order_relaxed); }

    struct RunTiming {
        base::Duration wait;  // until a pool thread began the work
        base::Duration wall;  // the whole parallel run
    };
    // Runs task(0..count-1) on the pool threads and the caller, and blocks
    // until all are done. Several callers may run at once.
    RunTiming run_all(size_t count, const std::function<void(size_t)>& task);

    // The two halves of run_all: `start` hands task(0..count-1) to the pool
    // threads and returns; `task` must outlive the run. `finish` claims what is
    // left, then waits until every task is done, meanwhile running tasks of
    // `help` (another run of the same caller) rather than only waiting.
    void start(HapChunkRun& run, size_t count, const std::function<void(size_t)>& task);
    RunTiming finish(HapChunkRun& run, HapChunkRun* help = nullptr);

  private:
    HapChunkDecodePool();
    void worker_loop();
    // The first listed run with unclaimed tasks, unlisting exhausted ones; the
    // caller holds mutex_.
    HapChunkRun* claimable_run();
    void unlist(HapChunkRun* run);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<HapChunkRun*> runs_;  // runs with tasks left to claim
    std::atomic<size_t> listed_{0};   // runs_.size(), read by spinning threads
    std::atomic<size_t> idle_{0};     // threads between runs
    size_t sleepers_ = 0;             // pool threads asleep on wake_
    bool stopping_ = false;
    std::mutex done_mutex_;
    std::condition_variable done_;         // a run's last task finished
    std::atomic<size_t> done_waiters_{0};  // callers asleep on done_
    std::vector<base::NamedThread<void>> threads_;
};

// Wait and wall time of the parallel chunk decodes on the calling thread.
struct HapChunkTimings {
    uint64_t count = 0;
    base::Duration wait_total;
    base::Duration wait_max;
    base::Duration wall_total;
    base::Duration wall_max;
};
HapChunkTimings take_thread_hap_chunk_timings();
void add_thread_hap_chunk_timing(base::Duration wait, base::Duration wall);

}  // namespace vantrel::media::video::hap
