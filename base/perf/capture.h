#pragma once
// The measurement of an unattended capture run: what may enter it while its
// window is open (counted events, timed spans, timed operations, CPU samples)
// and the one `capture_perf` record written at exit, which tools outside the
// program read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/perf/hooks.h"
#include "base/perf/staging.h"
#include "base/poison_mutex.h"
#include "base/runtime_options.h"
#include "base/time.h"

namespace vantrel::base::perf {
class PerfRuntime;
}

namespace vantrel::base::perf::capture {

inline constexpr std::string_view LOG_TARGET = "vantrel_base::perf::capture";

struct WorkloadSource {
    std::filesystem::path path;
    uint64_t layer = 0;  // one-based
    bool operator==(const WorkloadSource&) const = default;
};

struct Workload {
    std::optional<std::string> profile;
    // The preset file's JSON, compact; none writes null.
    std::optional<std::string> preset_json;
    std::vector<WorkloadSource> sources;
    std::optional<std::string> requested_output_monitor;
    std::optional<std::string> resolved_output_monitor;
    std::optional<uint64_t> preview_layer;  // one-based
    uint64_t warmup_seconds = 0;
    uint64_t readiness_seconds = 0;
    std::pair<uint32_t, uint32_t> control_window_size{1280, 720};
    std::string layout;
    bool operator==(const Workload&) const = default;
};

struct Metric {
    uint64_t count = 0;
    uint64_t total_ns = 0;
    uint64_t max_ns = 0;
    bool operator==(const Metric&) const = default;
};

struct CpuSample {
    uint64_t started_ns = 0;
    uint64_t ended_ns = 0;
    uint64_t cpu_ns = 0;
    bool operator==(const CpuSample&) const = default;
};

struct CpuInterval {
    CpuSample first;
    CpuSample last;
    uint64_t samples = 0;
    bool operator==(const CpuInterval&) const = default;
};

struct CaptureSamples {
    std::map<std::string, Metric, std::less<>> metrics;  // ascending byte order
    std::optional<CpuInterval> cpu;
    std::optional<Workload> workload;
    uint64_t layers = 0;
    uint64_t seconds = 0;
    bool output = false;
    bool complete = false;
    std::optional<bool> control_monitor_live;
    uint8_t schema = 1;
    bool invalid = false;
    bool closed = false;

    // Adds one publication of `count` under the key; false (and the record
    // invalid) on overflow, false without a change when refused.
    bool record(std::string_view key, Duration duration, uint64_t count);
    // The publication gate: a late publication invalidates the record once.
    bool admit();
};

// The record's compact JSON, or why it cannot be written.
std::expected<std::string, std::string> capture_perf_json(const CaptureSamples& samples);

// Whether an event key enters the capture record (the others only reach the
// accumulator).
bool admitted_event_key(std::string_view key);
bool admitted_operation_key(std::string_view key);

class CaptureTelemetry final : public CaptureHooks {
  public:
    CaptureTelemetry(const CapturePlan& plan, std::optional<Workload> workload, const Clock& clock,
                     PerfRuntime* runtime);

    // Opens the measurement window now; returns its start. A second call spoils the record.
    Instant begin();
    void complete();

    void event(std::string_view key, uint64_t count) override;
    bool span(std::string_view key, Instant started, Instant ended);
    void frame_span(std::string_view key, Instant started, Instant ended) override {
        span(key, started, ended);
    }
    bool worker_span(std::string_view key, Instant started, Instant ended) override {
        return span(key, started, ended);
    }
    StagingOperation operation(std::string_view key) override;
    void cpu_sample(Duration cpu, Instant before, Instant after) override;
    void flush() override;

    // Written only while the window has not begun and a workload exists.
    void set_resolved_output_monitor(const std::string& identifier);
    std::optional<std::pair<Instant, Instant>> window() const;
    CaptureSamples samples_for_test();
    PoisonMutex& mutex_for_test() { return mutex_; }
    StagingOperationTracker& tracker_for_test() { return tracker_; }

  private:
    struct Locked {
        PoisonMutex::Guard guard;
        CaptureSamples* samples;
    };
    Locked lock();
    bool inside(Instant at) const;

    const Clock& clock_;
    PerfRuntime* runtime_;
    Instant origin_;
    Duration duration_;
    std::optional<std::pair<Instant, Instant>> window_;
    std::atomic<bool> window_set_{false};
    StagingOperationTracker tracker_;
    PoisonMutex mutex_;
    CaptureSamples samples_;
};

// The process's capture state. `configure` builds and installs it once, when
// performance logging is on or the present probe was asked for; otherwise it
// stays absent and every recorder of the run returns at once.
CaptureTelemetry* configure(const CapturePlan& plan, std::optional<Workload> workload);
CaptureTelemetry* process_capture();

}  // namespace vantrel::base::perf::capture
