#pragma once
// The state behind the metric recorders: the once-set switch, interval and boot
// cells, the hooks of the later telemetry modules, and the lock-guarded
// accumulator. The process has one (`process_perf`), never destroyed because
// detached threads may record while the process exits; tests build their own
// with a manual clock.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/once_cell.h"
#include "base/perf/accumulator.h"
#include "base/perf/hooks.h"
#include "base/poison_mutex.h"
#include "base/time.h"

namespace vantrel::base::perf {

inline constexpr Duration DEFAULT_PERF_INTERVAL = Duration::from_secs(5);

class PerfRuntime {
  public:
    using WallNanos = unsigned __int128 (*)();
    static constexpr uint32_t ENABLED = 1;
    static constexpr uint32_t QUIET_BENCHMARK = 2;
    static unsigned __int128 realtime_nanos();

    // `flags` lets the process instance keep its switch in a word the free
    // recorders test without touching the instance; pid 0 takes the process id.
    explicit PerfRuntime(const Clock& clock, WallNanos wall = &realtime_nanos, uint32_t pid = 0,
                         std::atomic<uint32_t>* flags = nullptr);
    PerfRuntime(const PerfRuntime&) = delete;

    // Each cell is set once; later calls change nothing.
    void resolve_perf_logging(bool perf_log, std::optional<Duration> interval);
    bool enabled() const { return (flags_->load(std::memory_order_relaxed) & ENABLED) != 0; }
    Duration interval() const { return interval_.get_or(DEFAULT_PERF_INTERVAL); }

    Instant boot_timeline_start();
    std::optional<Instant> boot_started() const;
    // Seconds since the boot timeline start; 0 before it was started.
    double boot_elapsed_secs() const;

    void install_benchmark(NativeHapBenchmarkHooks* hooks);
    void install_capture(CaptureHooks* hooks);
    void install_allocation_trace(AllocationTraceHooks* hooks);
    NativeHapBenchmarkHooks* benchmark() const {
        return benchmark_.load(std::memory_order_acquire);
    }
    CaptureHooks* capture() const { return capture_.load(std::memory_order_acquire); }
    RecordingWindow recording_window() const;
    // Through the GPU allocation trace when one is installed; true without one.
    bool set_recording_window(const RecordingWindow& window);

    // The recorders; keys are static texts.
    void record_event(std::string_view key) { record_event_count_inline(key, 1); }
    void record_event_count(std::string_view key, uint64_t count) {
        record_event_count_inline(key, count);
    }
    void record_duration(std::string_view key, Duration d) {
        uint32_t f = flags_->load(std::memory_order_relaxed);
        if (f == 0) return;
        if (f & ENABLED) {
            record_sample_count(key, d, 1);
        } else {
            forbidden_count(key, 1);
        }
    }
    void record_duration_count(std::string_view key, Duration total, uint64_t count) {
        uint32_t f = flags_->load(std::memory_order_relaxed);
        if (f == 0) return;
        if (f & ENABLED) {
            if (count != 0) record_sample_count(key, total, count);
        } else {
            forbidden_count(key, count);
        }
    }
    void record_sample_count(std::string_view key, Duration duration, uint64_t count);
    void record_timed_span(
        std::string_view key, Instant started, Instant ended,
        std::optional<std::string_view> extra_key = std::nullopt,
        std::optional<std::pair<std::string_view, uint64_t>> subset = std::nullopt);

    void boot_milestone(std::string_view label);
    std::optional<PeekedWindow> peek_window(std::span<const std::string_view> keys);
    void flush_summary();

    // The accumulator under its lock, for the staging publications and the
    // decode-worker batches.
    class Locked {
      public:
        PerfAccumulator& operator*() { return *acc_; }
        PerfAccumulator* operator->() { return acc_; }
        void unlock() { guard_.unlock(); }

      private:
        friend class PerfRuntime;
        Locked(PoisonMutex::Guard g, PerfAccumulator* a) : guard_(std::move(g)), acc_(a) {}
        PoisonMutex::Guard guard_;
        PerfAccumulator* acc_;
    };
    // Nothing when the lock was left poisoned.
    std::optional<Locked> lock_accumulator();
    // Drains and logs when the interval has passed; releases the lock.
    void drain_summary_if_due(Locked lock, Instant now);
    void log_perf_summary(const PerfSummary& summary, std::string_view cause);

    const Clock& clock() const { return clock_; }
    PoisonMutex& accumulator_mutex() { return mutex_; }

  private:
    void record_event_count_inline(std::string_view key, uint64_t count) {
        uint32_t f = flags_->load(std::memory_order_relaxed);
        if (f == 0) return;
        if (f & ENABLED) {
            if (count == 0) return;
            if (CaptureHooks* c = capture()) c->event(key, count);
            record_sample_count(key, Duration::zero(), count);
        } else {
            forbidden_count(key, count);
        }
    }
    void forbidden_count(std::string_view key, uint64_t count);
    PerfAccumulator& accumulator_locked();

    std::atomic<uint32_t> own_flags_{0};
    std::atomic<uint32_t>* flags_;
    OnceCell<bool> enabled_cell_;
    OnceCell<Duration> interval_;
    OnceCell<Instant> boot_;
    const Clock& clock_;
    WallNanos wall_;
    uint32_t pid_;
    std::atomic<NativeHapBenchmarkHooks*> benchmark_{nullptr};
    std::atomic<CaptureHooks*> capture_{nullptr};
    std::atomic<AllocationTraceHooks*> allocation_trace_{nullptr};
    PoisonMutex mutex_;
    std::optional<PerfAccumulator> accumulator_;
};

PerfRuntime& process_perf();

}  // namespace vantrel::base::perf
