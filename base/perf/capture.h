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

#include "base/perf/capture_traces.h"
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
    std::optional<window_trace::Trace> window_trace;
    std::optional<delivery_trace::Trace> delivery_trace;
    std::optional<cadence_trace::Trace> cadence_trace;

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

// Whether an instant falls before or inside the present probe's measurement.
enum class ProbePhase : uint8_t { Before = 0, Measuring = 1 };

// One measured sample publication; dropping it unfinished inside the window
// spoils the delivery trace, so an abandoned publication cannot pass unseen.
class CaptureTelemetry;
struct DeliverySample {
    DeliverySample(CaptureTelemetry* capture, uint64_t id, uint64_t running_ns, Instant start);
    DeliverySample(const DeliverySample&) = delete;
    DeliverySample& operator=(const DeliverySample&) = delete;
    ~DeliverySample();
    void finish();

    uint64_t id = 0;
    uint64_t running_ns = 0;
    Instant start;
    Instant map_start;
    Instant map_end;
    Instant pack_start;
    Instant pack_end;
    std::optional<Instant> end;
    std::optional<std::pair<uint64_t, uint64_t>> producer_ordinal;
    bool finished = false;

  private:
    CaptureTelemetry* capture_;
};

class CaptureTelemetry final : public CaptureHooks {
  public:
    CaptureTelemetry(const CapturePlan& plan, std::optional<Workload> workload, const Clock& clock,
                     PerfRuntime* runtime, const TraceSwitches& switches = {});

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

    // The window trace: now, while it records inside the measurement window.
    std::optional<Instant> window_trace_clock() const;
    void record_window(uint64_t window, const window_trace::Event& event, Instant started,
                       Instant ended);
    void invalidate_window_trace(std::string_view reason);
    std::optional<ProbePhase> present_probe_phase(Instant at) const;
    // The probe was asked for and cannot run: the capture run fails on it.
    bool present_probe_failed();
    std::optional<window_trace::ControlPresentMode> control_present_mode() const {
        return control_present_;
    }

    // The delivery trace.
    bool delivery_trace_on() const { return delivery_on_; }
    std::optional<uint64_t> new_delivery_id();
    void record_delivery(const delivery_trace::Row& row);
    void invalidate_delivery_trace(std::string_view reason);
    void finish_sample(DeliverySample& sample);
    void drop_sample(const DeliverySample& sample);

    // The cadence trace; `ordinal` may exceed 64 bits, which spoils the trace.
    bool cadence_trace_on() const { return cadence_on_; }
    bool window_trace_on() const { return window_on_; }
    // Now, while the cadence trace records inside the measurement window.
    std::optional<Instant> cadence_clock() const;
    void record_cadence(std::string_view stage, uint64_t source, uint64_t producer,
                        unsigned __int128 ordinal, Instant started, Instant ended);
    void cadence_span(std::string_view key, Instant started, Instant ended);

    // Written only while the window has not begun and a workload exists.
    void set_resolved_output_monitor(const std::string& identifier);
    std::optional<std::pair<Instant, Instant>> window() const;
    PoisonMutex& mutex_for_test() { return mutex_; }
    StagingOperationTracker& tracker_for_test() { return tracker_; }

  private:
    // The tests' reader of the record (capture_samples_for_test.h): the program
    // never copies it, it writes it out under the lock at the exit flush.
    friend struct CaptureSamplesCopy;
    struct Locked {
        PoisonMutex::Guard guard;
        CaptureSamples* samples;
    };
    Locked lock();
    bool inside(Instant at) const;
    void invalidate_window_locked(CaptureSamples& s, std::string_view reason,
                                  std::string_view target);
    void invalidate_delivery_locked(CaptureSamples& s, std::string_view reason);

    const Clock& clock_;
    PerfRuntime* runtime_;
    Instant origin_;
    Duration duration_;
    std::optional<std::pair<Instant, Instant>> window_;
    std::atomic<bool> window_set_{false};
    StagingOperationTracker tracker_;
    PoisonMutex mutex_;
    CaptureSamples samples_;
    // Set at construction, read without the lock by the recorders' fast path.
    bool window_on_ = false;
    bool delivery_on_ = false;
    bool cadence_on_ = false;
    bool probe_requested_ = false;
    std::optional<window_trace::ControlPresentMode> control_present_;
};

// The process's traces, for the recorders spread over the program; each does
// nothing without a configured capture.
namespace window_trace {
std::optional<Instant> clock();
void record(uint64_t window, const Event& event, Instant started, Instant ended);
// An instant row stamped now.
void instant(uint64_t window, const Event& event);
void invalidate(std::string_view reason);
std::optional<ProbePhase> present_probe_phase(Instant at);
bool present_probe_failed();
}  // namespace window_trace
namespace delivery_trace {
std::optional<uint64_t> new_id();
void record(const Row& row);
void invalidate(std::string_view reason);
}  // namespace delivery_trace
namespace cadence_trace {
bool on();
std::optional<Instant> clock();
void record(std::string_view stage, uint64_t source, uint64_t producer, unsigned __int128 ordinal,
            Instant started, Instant ended);
void span(std::string_view key, Instant started, Instant ended);
}  // namespace cadence_trace

// The process's capture state. `configure` builds and installs it once, when
// performance logging is on or the present probe was asked for; otherwise it
// stays absent and every recorder of the run returns at once.
CaptureTelemetry* configure(const CapturePlan& plan, std::optional<Workload> workload);
CaptureTelemetry* process_capture();

}  // namespace vantrel::base::perf::capture
