#pragma once
// Seams through which the later telemetry modules (the native-HAP benchmark, the
// capture record, the GPU allocation trace) join the accumulator without the
// accumulator depending on them. Each is installed once at start-up and never
// destroyed; an absent hook means the feature is not configured.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/perf/recording_window.h"
#include "base/perf/staging.h"
#include "base/time.h"

namespace vantrel::base::perf {

class PerfAccumulator;
struct PerfSummary;

// The native-HAP benchmark as the accumulator sees it.
class NativeHapBenchmarkHooks {
  public:
    virtual ~NativeHapBenchmarkHooks() = default;
    virtual bool quiet() const = 0;
    // Counts a recorder call made while perf logging is off (quiet epochs only).
    virtual void forbidden_count(std::string_view key, uint64_t count) = 0;
    virtual std::optional<std::pair<Instant, Instant>> staging_window() const = 0;
    virtual StagingOperationTracker& staging_tracker() = 0;
    // Called with the accumulator lock held: locks the metric log, writes the
    // hashed records and the plain lines of the summary.
    virtual void log_summary(const PerfSummary& summary, std::string_view cause) = 0;
    // Moves the benchmark's atomic counters into the accumulator at exit.
    virtual void merge_counters(PerfAccumulator& accumulator) = 0;
    virtual void seal_log() = 0;
};

// The capture record of an unattended capture run.
class CaptureHooks {
  public:
    virtual ~CaptureHooks() = default;
    virtual void event(std::string_view key, uint64_t count) = 0;
    virtual void frame_span(std::string_view key, Instant started, Instant ended) = 0;
    // The span verdict of the capture record for a worker step.
    virtual bool worker_span(std::string_view key, Instant started, Instant ended) = 0;
    virtual StagingOperation operation(std::string_view key) = 0;
    virtual void cpu_sample(Duration cpu, Instant before, Instant after) = 0;
    virtual void flush() = 0;
};

// The GPU allocation trace.
class AllocationTraceHooks {
  public:
    virtual ~AllocationTraceHooks() = default;
    virtual RecordingWindow recording_window() const = 0;
    // False when the window could not be replaced (its lock was poisoned).
    virtual bool set_recording_window(const RecordingWindow& window) = 0;
    virtual void flush() = 0;
};

}  // namespace vantrel::base::perf
