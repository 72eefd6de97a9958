/*
 * Collects perf samples in one accumulator behind a mutex and turns them into summaries. No timer
 * runs here: a recorded sample that finds the interval elapsed drains the accumulator itself, and
 * a flush drains it on demand. Benchmark, capture and allocation trace join in through hook
 * pointers that are installed once. The free functions forward to a single process-wide instance,
 * and several of them first test a shared flag word so that they cost one atomic load while it is
 * zero.
 */
#include "base/perf/perf.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <ctime>

#include "base/log.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf {

namespace {
// The switch word of the process instance, tested by the free recorders before
// they touch the instance at all.
constinit std::atomic<uint32_t> g_process_flags{0};

// Selects the spans that record_timed_span passes on to the capture hooks; the main key and the
// extra key are tested separately.
bool capture_span_key(std::string_view key) {
    static constexpr std::array<std::string_view, 7> KEYS = {
        "frame.render.shader",
        "frame.present.output",
        "frame.prepare.shader",
        "frame.present.control",
        "iced_shader.prepare_upload.output",
        "iced_shader.prepare_upload.control",
        "source_preview.iced_shader_prepare_upload"};
    for (auto k : KEYS)
        if (k == key) return true;
    return false;
}

void log_records(const std::vector<WindowRecord>& records) {
    for (const auto& r : records) r.log();
}

constexpr std::string_view COMPLETE_KEY = "video.native_hap.staging.v2.completion.v1.complete";
constexpr std::string_view INCOMPLETE_KEY = "video.native_hap.staging.v2.completion.v1.incomplete";
}  // namespace

// Returns 0 when the clock fails or stands before 1970. The seconds are widened before the
// multiplication, so the product is formed in 128 bits.
unsigned __int128 PerfRuntime::realtime_nanos() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<unsigned __int128>(ts.tv_sec) * 1'000'000'000u +
           static_cast<unsigned __int128>(ts.tv_nsec);
}

// With null flags the instance uses its own word, so switching it on does not open the free
// recorders. A pid of 0 means the current process.
PerfRuntime::PerfRuntime(const Clock& clock, WallNanos wall, uint32_t pid,
                         std::atomic<uint32_t>* flags)
    : flags_(flags ? flags : &own_flags_),
      clock_(clock),
      wall_(wall),
      pid_(pid ? pid : static_cast<uint32_t>(::getpid())) {}

void PerfRuntime::resolve_perf_logging(bool perf_log, std::optional<Duration> interval) {
    // Only a call that actually fills the cell may raise the flag; a later call with true leaves
    // the switch as it was.
    if (enabled_cell_.set(perf_log) && perf_log) {
        flags_->fetch_or(ENABLED, std::memory_order_relaxed);
    }
    interval_.set(interval.value_or(DEFAULT_PERF_INTERVAL));
}

Instant PerfRuntime::boot_timeline_start() {
    return boot_.get_or_init([&] { return clock_.now(); });
}

std::optional<Instant> PerfRuntime::boot_started() const {
    const Instant* b = boot_.get();
    return b ? std::optional<Instant>(*b) : std::nullopt;
}

// Gives 0 until the boot timeline has been started.
double PerfRuntime::boot_elapsed_secs() const {
    const Instant* b = boot_.get();
    if (!b) return 0.0;
    return clock_.now().saturating_duration_since(*b).as_secs_f64();
}

// The first non-null hooks stay for good and later calls change nothing. A quiet benchmark also
// raises a flag, which makes the word nonzero and lets the gated free recorders through to the
// instance even with logging off.
void PerfRuntime::install_benchmark(NativeHapBenchmarkHooks* hooks) {
    NativeHapBenchmarkHooks* expected = nullptr;
    if (hooks && benchmark_.compare_exchange_strong(expected, hooks, std::memory_order_acq_rel) &&
        hooks->quiet()) {
        flags_->fetch_or(QUIET_BENCHMARK, std::memory_order_relaxed);
    }
}

void PerfRuntime::install_capture(CaptureHooks* hooks) {
    CaptureHooks* expected = nullptr;
    capture_.compare_exchange_strong(expected, hooks, std::memory_order_acq_rel);
}

void PerfRuntime::install_allocation_trace(AllocationTraceHooks* hooks) {
    AllocationTraceHooks* expected = nullptr;
    allocation_trace_.compare_exchange_strong(expected, hooks, std::memory_order_acq_rel);
}

RecordingWindow PerfRuntime::recording_window() const {
    AllocationTraceHooks* t = allocation_trace_.load(std::memory_order_acquire);
    return t ? t->recording_window() : RecordingWindow{RecordingUnbounded{}};
}

// Without an allocation trace there is no window to set, and the call still reports success.
bool PerfRuntime::set_recording_window(const RecordingWindow& window) {
    AllocationTraceHooks* t = allocation_trace_.load(std::memory_order_acquire);
    return !t || t->set_recording_window(window);
}

void PerfRuntime::forbidden_count(std::string_view key, uint64_t count) {
    NativeHapBenchmarkHooks* b = benchmark();
    if (b && b->quiet()) b->forbidden_count(key, count);
}

// The caller must hold the mutex. The accumulator is built on first use and takes its boot time
// then, or the current time if boot has not started; a boot start set afterwards does not reach
// it.
PerfAccumulator& PerfRuntime::accumulator_locked() {
    if (!accumulator_) {
        Instant now = clock_.now();
        const Instant* b = boot_.get();
        accumulator_.emplace(now, b ? *b : now, wall_(), pid_);
    }
    return *accumulator_;
}

// Gives nothing once the mutex is poisoned, and callers then drop their sample. The guard travels
// with the pointer, which may be used only while the guard is held.
std::optional<PerfRuntime::Locked> PerfRuntime::lock_accumulator() {
    PoisonMutex::Guard g = mutex_.lock();
    if (g.poisoned()) return std::nullopt;
    PerfAccumulator& acc = accumulator_locked();
    return Locked(std::move(g), &acc);
}

// Takes over the caller's lock. `now` was read before waiting for that lock, so another thread may
// have drained later than `now`; the saturating difference is then zero and no second drain
// follows.
void PerfRuntime::drain_summary_if_due(Locked lock, Instant now) {
    if (now.saturating_duration_since(lock->last_drain()) < interval() || lock->empty()) return;
    PerfSummary summary = lock->drain_summary(now);
    if (benchmark()) {
        // The benchmark's metric log is written under the accumulator lock.
        if (enabled()) log_perf_summary(summary, "interval");
        lock.unlock();
        return;
    }
    // Formatting and writing happen after the unlock so that other recorders need not wait for the
    // log.
    lock.unlock();
    if (enabled()) log_perf_summary(summary, "interval");
}

void PerfRuntime::log_perf_summary(const PerfSummary& summary, std::string_view cause) {
    // An installed benchmark receives the summary in place of the normal log.
    if (NativeHapBenchmarkHooks* b = benchmark()) {
        b->log_summary(summary, cause);
        return;
    }
    if (!log::enabled(log::Level::Info, PERF_LOG_TARGET)) return;
    for (const auto& line : format_summary_lines(summary, cause)) {
        log::write(log::Level::Info, PERF_LOG_TARGET, line);
    }
}

// The sample is added before the drain check. With an interval of 10 s and the last drain at 0 s,
// a sample at 10 s is part of the summary it triggers.
void PerfRuntime::record_sample_count(std::string_view key, Duration duration, uint64_t count) {
    Instant now = clock_.now();
    auto lock = lock_accumulator();
    if (!lock) return;
    (*lock)->record_count(key, duration, count);
    drain_summary_if_due(std::move(*lock), now);
}

void PerfRuntime::record_timed_span(std::string_view key, Instant started, Instant ended,
                                    std::optional<std::string_view> extra_key,
                                    std::optional<std::pair<std::string_view, uint64_t>> subset) {
    // The capture sees the span before the window is checked, so it also gets spans that the
    // accumulator rejects below.
    if (CaptureHooks* c = capture()) {
        if (capture_span_key(key)) c->frame_span(key, started, ended);
        if (extra_key && capture_span_key(*extra_key)) c->frame_span(*extra_key, started, ended);
    }
    RecordingWindow window = recording_window();
    Instant now = clock_.now();
    auto lock = lock_accumulator();
    if (!lock) return;
    if (started > ended) return;
    WindowDomain domain;
    if (std::holds_alternative<RecordingUnbounded>(window)) {
        domain = WindowDomain{(*lock)->boot(), std::nullopt, false};
    } else if (const auto* b = std::get_if<RecordingBounded>(&window)) {
        // The span must lie inside the window, and the end is exclusive: for a window from 10 to
        // 20, a span from 10 to 19 counts and one from 10 to 20 does not.
        if (started < b->start || ended >= b->end) return;
        domain = WindowDomain{b->start, b->end, true};
    } else {
        return;
    }
    Duration d = ended.saturating_duration_since(started);
    (*lock)->record_count(key, d, 1);
    if (extra_key) (*lock)->record_count(*extra_key, d, 1);
    // The subset carries only a count, so its duration is zero.
    if (subset && subset->second != 0)
        (*lock)->record_count(subset->first, Duration::zero(), subset->second);
    // Filled under the lock but logged at the end, after the drain call has taken the lock over
    // and let it go.
    std::vector<WindowRecord> records;
    if (enabled()) (*lock)->windows().observe(key, domain, started, ended, records);
    drain_summary_if_due(std::move(*lock), now);
    log_records(records);
}

void PerfRuntime::boot_milestone(std::string_view label) {
    const Instant* b = boot_.get();
    if (!b || !log::enabled(log::Level::Info, PERF_LOG_TARGET)) return;
    double ms = duration_millis(clock_.now().saturating_duration_since(*b));
    // Whole milliseconds, padded to six places: 1234.4 becomes "boot +  1234ms: ".
    log::write(log::Level::Info, PERF_LOG_TARGET, fmt::format("boot +{:>6.0f}ms: {}", ms, label));
}

std::optional<PeekedWindow> PerfRuntime::peek_window(std::span<const std::string_view> keys) {
    auto lock = lock_accumulator();
    if (!lock) return std::nullopt;
    PeekedWindow out;
    for (auto key : keys) {
        // Keys without samples are left out, so the result can be shorter than `keys` and must be
        // matched by name, not by position.
        if (auto st = (*lock)->stats(key)) out.stats.emplace_back(key, *st);
    }
    out.window_due = (*lock)->last_drain() + interval();
    return out;
}

// The capture is flushed first, even when neither logging nor a benchmark is active. Everything
// that adds to the accumulator then has to come before the drain, or it would miss this summary.
void PerfRuntime::flush_summary() {
    if (CaptureHooks* c = capture()) c->flush();
    NativeHapBenchmarkHooks* bench = benchmark();
    if (!enabled() && !bench) return;
    std::optional<std::string_view> completion;
    if (bench && enabled() && !bench->quiet()) {
        auto window = bench->staging_window();
        std::optional<Instant> end = window ? std::optional<Instant>(window->second) : std::nullopt;
        // Results other than 1 and 0 record no completion event.
        switch (bench->staging_tracker().finalize_complete(end, clock_.now())) {
            case 1:
                completion = COMPLETE_KEY;
                break;
            case 0:
                completion = INCOMPLETE_KEY;
                break;
            default:
                break;
        }
    }
    if (enabled()) {
        if (AllocationTraceHooks* t = allocation_trace_.load(std::memory_order_acquire)) t->flush();
    }
    Instant now = clock_.now();
    auto lock = lock_accumulator();
    if (!lock) return;
    if (bench) {
        if (completion) (*lock)->record_count(*completion, Duration::zero(), 1);
        bench->merge_counters(**lock);
    }
    // The lock is held from here to the return, unlike in the interval path, so no other thread
    // can add a sample between the drain and the sealing of the benchmark log.
    std::vector<WindowRecord> records = (*lock)->windows().finish(now);
    PerfSummary summary = (*lock)->drain_summary(clock_.now());
    log_records(records);
    log_perf_summary(summary, "flush");
    if (bench) bench->seal_log();
}

PerfRuntime& process_perf() {
    // Never destroyed, nor is its clock: detached threads may record while the
    // process exits, after function-local statics are gone.
    static PerfRuntime* runtime =
        new PerfRuntime(*new SystemClock(), &PerfRuntime::realtime_nanos, 0, &g_process_flags);
    return *runtime;
}

void record_event(std::string_view key) {
    if (g_process_flags.load(std::memory_order_relaxed) == 0) return;
    process_perf().record_event(key);
}
void record_event_count(std::string_view key, uint64_t count) {
    if (g_process_flags.load(std::memory_order_relaxed) == 0) return;
    process_perf().record_event_count(key, count);
}
void record_duration(std::string_view key, Duration duration) {
    if (g_process_flags.load(std::memory_order_relaxed) == 0) return;
    process_perf().record_duration(key, duration);
}
// Skips the flag test, so the sample is stored with logging off too and peek_window can read it.
// The same holds for record_sample_count and record_timed_span below.
void record_live_duration(std::string_view key, Duration duration) {
    process_perf().record_sample_count(key, duration, 1);
}
void record_duration_count(std::string_view key, Duration total, uint64_t count) {
    if (g_process_flags.load(std::memory_order_relaxed) == 0) return;
    process_perf().record_duration_count(key, total, count);
}
void record_sample_count(std::string_view key, Duration duration, uint64_t count) {
    process_perf().record_sample_count(key, duration, count);
}
void record_timed_span(std::string_view key, Instant started, Instant ended,
                       std::optional<std::string_view> extra_key,
                       std::optional<std::pair<std::string_view, uint64_t>> subset) {
    process_perf().record_timed_span(key, started, ended, extra_key, subset);
}
void boot_milestone(std::string_view label) {
    process_perf().boot_milestone(label);
}
void resolve_perf_logging(bool perf_log, std::optional<Duration> perf_interval) {
    process_perf().resolve_perf_logging(perf_log, perf_interval);
}
// Tests one bit and not the whole word, because a quiet benchmark alone also makes the word
// nonzero.
bool enabled() {
    return (g_process_flags.load(std::memory_order_relaxed) & PerfRuntime::ENABLED) != 0;
}
Instant boot_timeline_start() {
    return process_perf().boot_timeline_start();
}
double boot_elapsed_secs() {
    return process_perf().boot_elapsed_secs();
}
std::optional<PeekedWindow> peek_window(std::span<const std::string_view> keys) {
    return process_perf().peek_window(keys);
}
void flush_summary() {
    process_perf().flush_summary();
}

namespace detail {
// Starts two independent measurements: an operation for the capture, inactive when there is none,
// and a start time that is set only while logging is on.
TimedStep begin_timed_step(PerfRuntime& rt, std::string_view key) {
    CaptureHooks* c = rt.capture();
    TimedStep step{c ? c->operation(key) : StagingOperation::inactive(), std::nullopt};
    if (rt.enabled()) step.started = rt.clock().now();
    return step;
}

void end_timed_step(PerfRuntime& rt, TimedStep step, std::string_view key,
                    std::optional<std::string_view> subset) {
    if (step.operation.active()) {
        StagingPublication publication = std::move(step.operation).stop();
        // Both times are read out before the publication is moved from below.
        const auto started = publication.started();
        const auto ended = publication.ended();
        std::move(publication).publish_with([&] {
            CaptureHooks* c = rt.capture();
            if (!c || !started || !ended) return true;
            bool ok = c->worker_span(key, *started, *ended);
            // The call stands to the left of `&& ok` so that the subset span is sent even when the
            // first one failed.
            if (subset) ok = c->worker_span(*subset, *started, *ended) && ok;
            return ok;
        });
    }
    // A step that began with logging off has no start time and records no duration, even if
    // logging was switched on meanwhile.
    if (step.started) {
        Duration elapsed = rt.clock().now().saturating_duration_since(*step.started);
        rt.record_duration(key, elapsed);
        if (subset) rt.record_duration(*subset, elapsed);
    }
}
}  // namespace detail

std::optional<Instant> metric_now(const Clock& clock) {
    if (!enabled()) return std::nullopt;
    return clock.now();
}

// Pairs with metric_now: an empty start, from a time when logging was off, records nothing. Pass
// the same clock to both, since the two instants are subtracted.
void record_metric_since(std::string_view key, std::optional<Instant> started, const Clock& clock) {
    if (started) record_duration(key, clock.now() - *started);
}

}  // namespace vantrel::base::perf
