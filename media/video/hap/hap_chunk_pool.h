#pragma once
// The process-wide pool that decodes the chunks of one texture in parallel.
// Machines with fewer than 4 hardware threads get no pool and decode inline.

#include <condition_variable>
#include <cstddef>
#include <deque>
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

class HapChunkDecodePool {
public:
    // Threads "hap-chunk-decode-{i}"; an error when one cannot be started.
    static base::Result<std::unique_ptr<HapChunkDecodePool>> create(size_t threads);
    // The process-wide pool (none on small machines), created on first use.
    static HapChunkDecodePool* global();
    ~HapChunkDecodePool();

    size_t thread_count() const { return threads_.size(); }

    struct RunTiming {
        base::Duration wait;  // until a pool thread began the work
        base::Duration wall;  // the whole parallel run
    };
    // Runs task(0..count-1) on the pool threads and blocks until all are done.
    RunTiming run_all(size_t count, const std::function<void(size_t)>& task);

private:
    HapChunkDecodePool() = default;
    void worker_loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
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
