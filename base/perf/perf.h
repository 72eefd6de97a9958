#pragma once
// Metric recorders every subsystem reports through, with dotted keys
// ("frame.render.shader", "video.gstreamer.seek.total"). Each is a single flag
// test when performance logging is off.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/perf/staging.h"
#include "base/perf/stats.h"
#include "base/time.h"

namespace vantrel::base::perf {

void record_event(std::string_view key);
void record_event_count(std::string_view key, uint64_t count);
void record_duration(std::string_view key, Duration duration);
// Recorded whether or not performance logging is on (the frame health reads it).
void record_live_duration(std::string_view key, Duration duration);
// The start of a timing, read from the clock only while perf logging is on, so
// a timed operation costs one flag test when it is off; and its recording.
std::optional<Instant> metric_now(const Clock& clock = SystemClock::instance());
void record_metric_since(std::string_view key, std::optional<Instant> started,
                         const Clock& clock = SystemClock::instance());
void record_duration_count(std::string_view key, Duration total, uint64_t count);
void record_sample_count(std::string_view key, Duration duration, uint64_t count);
void record_timed_span(std::string_view key, Instant started, Instant ended,
                       std::optional<std::string_view> extra_key = std::nullopt,
                       std::optional<std::pair<std::string_view, uint64_t>> subset = std::nullopt);
void boot_milestone(std::string_view label);

// Start-up configuration, once, before worker threads start: the perf switch
// (`--perf-log`) and the summary interval (`--perf-interval`, 5 s when absent).
void resolve_perf_logging(bool perf_log, std::optional<Duration> perf_interval);
bool enabled();
// Takes the boot timeline's start now unless it was taken before.
Instant boot_timeline_start();
double boot_elapsed_secs();

// The current window's statistics of the requested keys that are present, and
// the instant at which the window becomes due; nothing when the accumulator is
// unusable.
std::optional<PeekedWindow> peek_window(std::span<const std::string_view> keys);
// The exit flush: capture record, benchmark verdict, last window records and the
// final summary with cause "flush".
void flush_summary();

class PerfRuntime;
PerfRuntime& process_perf();

namespace detail {
struct TimedStep {
    StagingOperation operation;  // the capture operation; dropped (abandoned) if the step throws
    std::optional<Instant> started;
};
TimedStep begin_timed_step(PerfRuntime& runtime, std::string_view key);
void end_timed_step(PerfRuntime& runtime, TimedStep step, std::string_view key,
                    std::optional<std::string_view> subset);
}  // namespace detail

// Runs one CPU step as a timed capture operation and records its duration under
// the key (and the subset key).
template <class F>
auto timed_with_subset(PerfRuntime& runtime, std::string_view key,
                       std::optional<std::string_view> subset_key, F&& step)
    -> std::invoke_result_t<F> {
    detail::TimedStep t = detail::begin_timed_step(runtime, key);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::forward<F>(step)();
        detail::end_timed_step(runtime, std::move(t), key, subset_key);
    } else {
        auto result = std::forward<F>(step)();
        detail::end_timed_step(runtime, std::move(t), key, subset_key);
        return result;
    }
}

template <class F>
auto timed_with_subset(std::string_view key, std::optional<std::string_view> subset_key, F&& step)
    -> std::invoke_result_t<F> {
    return timed_with_subset(process_perf(), key, subset_key, std::forward<F>(step));
}

}  // namespace vantrel::base::perf
