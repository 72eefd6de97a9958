#pragma once
// How many GPU resources are created and destroyed while frames are prepared,
// how much device memory that allocates and frees, and how long each takes.
// The GPU side counts complete resource operations (with the backing-memory
// call timed inside them); the telemetry side samples the counters on every
// prepare and turns their differences into metric keys.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/perf/hooks.h"
#include "base/perf/recording_window.h"
#include "base/poison_mutex.h"
#include "base/time.h"

namespace vantrel::base::perf {
class PerfRuntime;
}

namespace vantrel::alloc_trace {

using base::Duration;
using base::Instant;
using base::perf::RecordingWindow;

inline constexpr std::string_view GPU_LOG_TARGET = "vantrel_render::gpu::alloc_trace";
inline constexpr std::string_view PERF_LOG_TARGET = "vantrel_base::perf::allocation_trace";

enum class ResourceClass : uint8_t { Staging, Other };
enum class ResourceEvent : uint8_t { Create, Destroy };
std::string_view resource_class_text(ResourceClass c);
std::string_view resource_event_text(ResourceEvent e);

struct AllocationEventSnapshot {
    uint64_t staging_create_count = 0;
    uint64_t staging_create_bytes = 0;
    uint64_t staging_create_ns = 0;
    uint64_t staging_destroy_count = 0;
    uint64_t staging_destroy_ns = 0;
    uint64_t other_create_count = 0;
    uint64_t other_create_bytes = 0;
    uint64_t other_create_ns = 0;
    uint64_t other_destroy_count = 0;
    uint64_t other_destroy_ns = 0;
    uint64_t block_alloc_count = 0;
    uint64_t block_alloc_bytes = 0;
    uint64_t block_alloc_ns = 0;
    uint64_t block_free_count = 0;
    uint64_t block_free_bytes = 0;
    uint64_t block_free_ns = 0;
    bool invalid = false;
    bool operator==(const AllocationEventSnapshot&) const = default;
};

// Field by field; nothing when either side is invalid or a field went back.
std::optional<AllocationEventSnapshot> delta_since(const AllocationEventSnapshot& current,
                                                   const AllocationEventSnapshot& previous);

// The memory allocator's total block bytes around its allocate or free call.
struct BlockObservation {
    uint64_t before = 0;
    uint64_t after = 0;
    Duration inner;
};

// The switch, the recording window and the counters of the GPU side. The
// process has one (`process_trace`); tests build their own on a manual clock.
class AllocationTrace {
  public:
    explicit AllocationTrace(const base::Clock& clock = base::SystemClock::instance())
        : clock_(clock) {}

    void set_enabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // A poisoned lock reads as closed and refuses a new window.
    RecordingWindow recording_window() const;
    bool set_recording_window(const RecordingWindow& window);
    bool admits_operation(Instant started, Instant ended) const;
    // A poisoned lock marks the copy invalid.
    AllocationEventSnapshot snapshot() const;

    const base::Clock& clock() const { return clock_; }
    base::PoisonMutex& counters_mutex_for_test() { return counters_mutex_; }

    // One timed resource operation; empty (free) while the trace is off.
    class ResourceTimer {
      public:
        std::optional<Instant> started;
        // Counts the operation and logs a block event. An operation known
        // only after it ended (no free followed a destroy) gives its `ended`.
        void finish(AllocationTrace& trace, ResourceClass cls, ResourceEvent event,
                    uint64_t resource_bytes, std::optional<BlockObservation> block,
                    std::optional<Instant> ended = std::nullopt) const;
    };
    ResourceTimer start_resource() const {
        return ResourceTimer{enabled() ? std::optional(clock_.now()) : std::nullopt};
    }

  private:
    const base::Clock& clock_;
    std::atomic<bool> enabled_{false};
    mutable base::PoisonMutex window_mutex_;
    RecordingWindow window_ = base::perf::RecordingUnbounded{};
    mutable base::PoisonMutex counters_mutex_;
    AllocationEventSnapshot counters_;
};

AllocationTrace& process_trace();

// "main" for the unnamed main thread, "unnamed" for any other unnamed thread.
std::string trace_thread_name();

// The telemetry side, installed into the metric recorders.
class AllocationTraceRecorder final : public base::perf::AllocationTraceHooks {
  public:
    AllocationTraceRecorder(AllocationTrace& trace, base::perf::PerfRuntime& runtime)
        : trace_(trace), runtime_(runtime) {}

    // At start-up: the window (closed while a benchmark will open it), the
    // switch, and the armed line.
    void resolve(bool trace_on, bool benchmark_configured);
    // On every prepare of the compositor's GPU program.
    void sample_prepare(bool vulkan);
    void sample_counters();
    // After a staged HAP texture write; `delta` is the counters' change over it.
    void record_hap_write(Instant started, Instant ended, uint64_t bytes,
                          std::optional<AllocationEventSnapshot> delta);

    RecordingWindow recording_window() const override { return trace_.recording_window(); }
    bool set_recording_window(const RecordingWindow& w) override {
        return trace_.set_recording_window(w);
    }
    void flush() override;

    base::PoisonMutex& previous_mutex_for_test() { return previous_mutex_; }
    // Run by the exit flush before its last sample (once, with the trace on).
    void set_before_flush(void (*settle)()) { before_flush_ = settle; }

  private:
    AllocationTrace& trace_;
    base::perf::PerfRuntime& runtime_;
    base::PoisonMutex previous_mutex_;
    std::optional<AllocationEventSnapshot> previous_;
    std::atomic<bool> flushed_{false};
    void (*before_flush_)() = nullptr;
};

// The process's recorder, resolved from `--gpu-alloc-trace` once at start-up.
void resolve_process_trace(bool trace_on, bool benchmark_configured);
AllocationTraceRecorder* process_recorder();

}  // namespace vantrel::alloc_trace
