#pragma once
// The memory sampler: a thread "memory-telemetry" that, while perf logging is
// on, writes one "perf mem:" line per interval with uptime, heap figures, the
// resident set size, process CPU time and the GPU device's resource counters.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/alloc_telemetry.h"
#include "base/time.h"

namespace vantrel::base::perf::memory_telemetry {

inline constexpr std::string_view LOG_TARGET = "vantrel_base::memory_telemetry";
inline constexpr Duration DEFAULT_SAMPLE_INTERVAL = Duration::from_secs(10);

// Start-up configuration, once: `--mem-interval` (10 s when absent).
void resolve_sample_interval(std::optional<Duration> mem_interval);
Duration sample_interval();

struct GpuResourceCounters {
    int64_t texture_bytes = 0;  // a negative counter counts as 0
    int64_t buffer_bytes = 0;
    uint64_t textures = 0;
    uint64_t buffers = 0;
    uint64_t memory_allocations = 0;
};

// The GPU device's internal resource counters. The sampler keeps the first
// registered source for the rest of the process, so it is shared, not borrowed.
class GpuCounterSource {
  public:
    virtual ~GpuCounterSource() = default;
    virtual GpuResourceCounters resource_counters() const = 0;
};
// The first registration wins; later ones are ignored.
void record_gpu_device(std::shared_ptr<const GpuCounterSource> device);

struct MemorySample {
    double uptime_s = 0.0;
    alloc_telemetry::HeapSnapshot heap;
    std::optional<uint64_t> rss_bytes;
    std::optional<Duration> process_cpu;
    std::optional<GpuResourceCounters> gpu;
};

std::string format_memory_sample(const MemorySample& sample);
// Bytes from the VmRSS line of a /proc/<pid>/status text.
std::optional<uint64_t> parse_vmrss_bytes(std::string_view status);
std::optional<uint64_t> process_rss_bytes();
// User plus system time of the whole process.
std::optional<Duration> process_cpu_time();

// Writes one sample line; the sampler thread is its only caller.
void log_memory_sample();
// Starts the sampler thread when perf logging is on; true when it was started.
bool spawn_memory_telemetry();
// The same with the switch and interval given (the entry passes the cells).
bool spawn_memory_telemetry(bool perf_enabled, Duration interval);

}  // namespace vantrel::base::perf::memory_telemetry
