/*
 * Collects the measurements of one timed capture and logs them as JSON when it ends. configure()
 * publishes a single process-wide CaptureTelemetry, begin() opens a fixed time window, the
 * recording calls filter by that window and update the shared samples under one mutex, and flush()
 * closes the samples and prints them. complete() must come before flush() for the result to count
 * as complete. Late or overflowing data marks the capture or its trace invalid instead of being
 * stored. The free functions in the trace namespaces forward to the process capture and do nothing
 * while there is none.
 */
#include "base/perf/capture.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "base/json_write.h"
#include "base/log.h"
#include "base/perf/perf.h"
#include "base/perf/runtime.h"
#include "base/text_checks.h"

namespace vantrel::base::perf::capture {

namespace {

// The names event() lets through; a counter missing from this list is dropped without a message.
constexpr std::array<std::string_view, 39> EVENT_KEYS = {
    "video.gstreamer.poll",
    "video.gstreamer.nv12.sample",
    "video.gstreamer.p010.sample",
    "video.gstreamer.rgba.sample",
    "video.gstreamer.nv12_dmabuf.sample",
    "video.gstreamer.frame.drained",
    "video.gstreamer.frame.held_future",
    "video.gstreamer.frame.promoted_due",
    "video.gstreamer.frame.pending_rechecked",
    "video.gstreamer.handoff.cleared",
    "video.gstreamer.handoff.published",
    "video.gstreamer.handoff.overwritten",
    "video.gstreamer.handoff.try_take.busy",
    "video.gstreamer.handoff.try_take.taken",
    "video.gstreamer.handoff.try_take.empty",
    "presented_frame.layer.1.fresh",
    "presented_frame.layer.1.skipped",
    "presented_frame.layer.1.rewound",
    "presented_frame.layer.1.repeated",
    "presented_frame.layer.1.skip_known",
    "presented_frame.layer.2.fresh",
    "presented_frame.layer.2.skipped",
    "presented_frame.layer.2.rewound",
    "presented_frame.layer.2.repeated",
    "presented_frame.layer.2.skip_known",
    "presented_frame.layer.3.fresh",
    "presented_frame.layer.3.skipped",
    "presented_frame.layer.3.rewound",
    "presented_frame.layer.3.repeated",
    "presented_frame.layer.3.skip_known",
    "presented_frame.layer.4.fresh",
    "presented_frame.layer.4.skipped",
    "presented_frame.layer.4.rewound",
    "presented_frame.layer.4.repeated",
    "presented_frame.layer.4.skip_known",
    "runtime_sync.layer.1.unique_frame",
    "runtime_sync.layer.2.unique_frame",
    "runtime_sync.layer.3.unique_frame",
    "runtime_sync.layer.4.unique_frame",
};

// The names operation() accepts; for others it hands back an inactive operation.
constexpr std::array<std::string_view, 4> OPERATION_KEYS = {
    "video.gstreamer.nv12.sample_map", "video.gstreamer.nv12.sample_pack",
    "video.gstreamer.rgba.sample_map", "video.gstreamer.rgba.sample_pack"};

// Gives nothing rather than a truncated number when the value needs more than 64 bits, which is
// roughly 584 years of nanoseconds.
std::optional<uint64_t> nanos_u64(Duration d) {
    const unsigned __int128 n = d.as_nanos();
    if (n > std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return static_cast<uint64_t>(n);
}

std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

void optional_string(JsonWriter& w, const std::optional<std::string>& v) {
    if (v) {
        w.string_value(*v);
    } else {
        w.null_value();
    }
}

void write_sample(JsonWriter& w, const CpuSample& s) {
    w.begin_object();
    w.key("started_ns");
    w.u64_value(s.started_ns);
    w.key("ended_ns");
    w.u64_value(s.ended_ns);
    w.key("cpu_ns");
    w.u64_value(s.cpu_ns);
    w.end_object();
}

}  // namespace

// Sizes are compared first, so most mismatches end without looking at the text.
bool admitted_event_key(std::string_view key) {
    for (auto k : EVENT_KEYS)
        if (k.size() == key.size() && k == key) return true;
    return false;
}

bool admitted_operation_key(std::string_view key) {
    for (auto k : OPERATION_KEYS)
        if (k == key) return true;
    return false;
}

// The gate for metric and CPU updates. The first late call logs and sets invalid, so later ones
// stop at the first test and the message appears once.
bool CaptureSamples::admit() {
    if (invalid) return false;
    if (closed) {
        VLOG_ERROR(LOG_TARGET, "capture_perf_invalid: late_publication");
        invalid = true;
        return false;
    }
    return true;
}

bool CaptureSamples::record(std::string_view key, Duration duration, uint64_t n) {
    if (!admit()) return false;
    auto it = metrics.find(key);
    // The update is worked out on a copy and written back only when every sum fits, so an overflow
    // leaves the stored metric as it was. For example, count 2, total 30 and max 20 plus one span
    // of 40 ns gives 3, 70 and 40.
    Metric current = it == metrics.end() ? Metric{} : it->second;
    const auto ns = nanos_u64(duration);
    const auto count = checked_add(current.count, n);
    // The total depends on ns having a value; the guard keeps an empty optional from being read.
    const auto total = ns ? checked_add(current.total_ns, *ns) : std::nullopt;
    if (!ns || !count || !total) {
        invalid = true;
        return false;
    }
    current.count = *count;
    current.total_ns = *total;
    current.max_ns = std::max(current.max_ns, *ns);
    // The key text is copied into a std::string only for a new metric.
    if (it == metrics.end()) {
        metrics.emplace(std::string(key), current);
    } else {
        it->second = current;
    }
    return true;
}

// Builds the report in one pass. An error return abandons the half-written text, so a caller gets
// a whole document or a message. Unset control_monitor_live and workload are left out altogether,
// while an unset cpu is written as null.
std::expected<std::string, std::string> capture_perf_json(const CaptureSamples& s) {
    auto w = JsonWriter::compact();
    w.begin_object();
    w.key("schema");
    w.u64_value(s.schema);
    w.key("layers");
    w.u64_value(s.layers);
    w.key("seconds");
    w.u64_value(s.seconds);
    w.key("output");
    w.bool_value(s.output);
    if (s.control_monitor_live) {
        w.key("control_monitor_live");
        w.bool_value(*s.control_monitor_live);
    }
    w.key("complete");
    w.bool_value(s.complete);
    w.key("metrics");
    w.begin_object();
    for (const auto& [key, m] : s.metrics) {
        if (!text::is_valid_utf8(key)) return std::unexpected("metric key is not valid UTF-8");
        w.key(key);
        w.begin_object();
        w.key("count");
        w.u64_value(m.count);
        w.key("total_ns");
        w.u64_value(m.total_ns);
        w.key("max_ns");
        w.u64_value(m.max_ns);
        w.end_object();
    }
    w.end_object();
    w.key("cpu");
    if (s.cpu) {
        w.begin_object();
        w.key("first");
        write_sample(w, s.cpu->first);
        w.key("last");
        write_sample(w, s.cpu->last);
        w.key("samples");
        w.u64_value(s.cpu->samples);
        w.end_object();
    } else {
        w.null_value();
    }
    if (s.workload) {
        const Workload& wl = *s.workload;
        w.key("workload");
        w.begin_object();
        if (wl.profile) {
            w.key("profile");
            w.string_value(*wl.profile);
        }
        w.key("preset");
        if (wl.preset_json) {
            // Goes in as raw text rather than as a quoted string, so preset_json must already be
            // well-formed JSON or the whole report is broken.
            w.raw_value(*wl.preset_json);
        } else {
            w.null_value();
        }
        w.key("sources");
        w.begin_array();
        for (const auto& src : wl.sources) {
            // A POSIX file name may hold arbitrary bytes, so the path is checked before it becomes
            // a JSON string; the error names the layer, not the unprintable path.
            const std::string path = src.path.native();
            if (!text::is_valid_utf8(path))
                return std::unexpected(
                    fmt::format("source path of layer {} is not valid UTF-8", src.layer));
            w.begin_object();
            w.key("layer");
            w.u64_value(src.layer);
            w.key("path");
            w.string_value(path);
            w.end_object();
        }
        w.end_array();
        w.key("requested_output_monitor");
        optional_string(w, wl.requested_output_monitor);
        w.key("resolved_output_monitor");
        optional_string(w, wl.resolved_output_monitor);
        w.key("preview_layer");
        if (wl.preview_layer) {
            w.u64_value(*wl.preview_layer);
        } else {
            w.null_value();
        }
        w.key("warmup_seconds");
        w.u64_value(wl.warmup_seconds);
        w.key("readiness_seconds");
        w.u64_value(wl.readiness_seconds);
        w.key("control_window_size");
        w.begin_array();
        w.u64_value(wl.control_window_size.first);
        w.u64_value(wl.control_window_size.second);
        w.end_array();
        w.key("layout");
        w.string_value(wl.layout);
        w.end_object();
    }
    w.end_object();
    return w.take();
}

// Decides once which traces exist. The window block has to run before the present-probe block,
// which needs the window trace it creates. A refused trace is logged and left unset, and the
// capture goes on without it.
CaptureTelemetry::CaptureTelemetry(const CapturePlan& plan, std::optional<Workload> workload,
                                   const Clock& clock, PerfRuntime* runtime,
                                   const TraceSwitches& switches)
    : clock_(clock), runtime_(runtime), origin_(clock.now()), duration_(plan.seconds) {
    samples_.workload = std::move(workload);
    samples_.layers = plan.layers;
    // Whole seconds only, so a plan of 2.5 s is reported as 2 while duration_ keeps the full
    // length.
    samples_.seconds = static_cast<uint64_t>(plan.seconds.as_secs());
    samples_.output = plan.output;
    samples_.control_monitor_live = true;
    // The schema number tells a reader whether a workload section follows: 2 with one, 1 without.
    samples_.schema = samples_.workload ? 2 : 1;

    if (switches.window) {
        // A window trace needs an output and must be the only trace asked for; with delivery or
        // cadence also on, it is refused.
        if (plan.output && !switches.delivery && !switches.cadence) {
            const auto ns = nanos_u64(plan.seconds);
            samples_.window_trace = window_trace::Trace::create(ns.value_or(0));
        } else {
            VLOG_ERROR(WINDOW_TRACE_TARGET,
                       "window_trace_invalid: requires_output_and_no_other_trace");
        }
    }
    if (switches.present_probe_requested) {
        probe_requested_ = true;
        // A probe requested without a mode text ends up like one with an unknown mode: no value,
        // and so not admitted.
        const auto mode = switches.present_probe
                              ? window_trace::parse_present_mode(*switches.present_probe)
                              : std::nullopt;
        auto& trace = samples_.window_trace;
        const bool admitted = mode && plan.output && plan.output_monitor && !plan.preset &&
                              !plan.hidden_cpu_baseline && trace && !trace->invalid;
        if (admitted) {
            trace->schema = 2;
            trace->control_present = mode;
            control_present_ = mode;
        } else {
            VLOG_ERROR(WINDOW_TRACE_TARGET,
                       "window_trace_invalid: "
                       "present_probe_requires_fifo_or_immediate_and_bounded_generated_named_"
                       "output_trace");
            // A window trace that was created along with a refused probe is spoiled too, so it
            // cannot pass as a valid probe result.
            if (trace) {
                trace->invalid = true;
                trace->complete = false;
            }
        }
    }
    if (switches.delivery) {
        if (!plan.output) {
            samples_.delivery_trace = delivery_trace::Trace::create();
        } else {
            VLOG_ERROR(DELIVERY_TRACE_TARGET, "delivery_trace_invalid: output_not_supported");
        }
    }
    if (switches.cadence) {
        if (!plan.output) {
            samples_.cadence_trace = cadence_trace::Trace::create();
        } else {
            VLOG_ERROR(CADENCE_TRACE_TARGET, "cadence_trace_invalid: output_not_supported");
        }
    }
    // These flags are fixed before the object is published. Recording calls read them without the
    // lock to leave early, and a set flag is what allows them to dereference the matching trace
    // unchecked.
    window_on_ = samples_.window_trace.has_value();
    delivery_on_ = samples_.delivery_trace.has_value();
    cadence_on_ = samples_.cadence_trace.has_value();
}

// The guard moves into the returned Locked, so the mutex stays held for as long as the caller
// keeps that object. A poisoned mutex marks the samples invalid but still grants access, so
// flush() can report the state.
CaptureTelemetry::Locked CaptureTelemetry::lock() {
    PoisonMutex::Guard g = mutex_.lock();
    if (g.poisoned()) {
        samples_.invalid = true;
        invalidate_window_locked(samples_, "capture_lock_poison", LOG_TARGET);
        invalidate_delivery_locked(samples_, "capture_lock_poison");
    }
    return Locked{std::move(g), &samples_};
}

void CaptureTelemetry::invalidate_window_locked(CaptureSamples& s, std::string_view reason,
                                                std::string_view target) {
    // The first reason wins: once the trace is invalid, later reasons are neither logged nor
    // stored. Callers hold the samples lock.
    if (!s.window_trace || s.window_trace->invalid) return;
    s.window_trace->invalid = true;
    s.window_trace->complete = false;
    VLOG_ERROR(target, "window_trace_invalid: {}", reason);
}

void CaptureTelemetry::invalidate_delivery_locked(CaptureSamples& s, std::string_view reason) {
    if (!s.delivery_trace || s.delivery_trace->invalid) return;
    s.delivery_trace->invalid = true;
    VLOG_ERROR(DELIVERY_TRACE_TARGET, "delivery_trace_invalid: {}", reason);
}

std::optional<std::pair<Instant, Instant>> CaptureTelemetry::window() const {
    // Pairs with the release store in begin(): seeing true guarantees that window_ is fully
    // written, so it can be read without the mutex. This holds because window_ is not written
    // again afterwards.
    if (!window_set_.load(std::memory_order_acquire)) return std::nullopt;
    return window_;
}

// The window is half open: for 10 s to 20 s, an instant at 10 s is inside and one at 20 s is not.
bool CaptureTelemetry::inside(Instant at) const {
    auto w = window();
    return w && w->first <= at && at < w->second;
}

Instant CaptureTelemetry::begin() {
    // The tracker lock is taken before the samples lock; code that needs both must keep this order
    // to avoid a deadlock. Holding the tracker also keeps the window from opening halfway through
    // operation(), which checks it under that lock.
    auto tracker = tracker_.lock();
    auto s = lock();
    // Read after both locks are held, so time spent waiting for them does not eat into the window.
    const Instant now = clock_.now();
    auto end = now.checked_add(duration_);
    // If the end cannot be represented no window is set, and later measurements are treated as
    // outside it.
    if (!end) {
        s.samples->invalid = true;
        return now;
    }
    if (window_set_.load(std::memory_order_acquire)) {
        // A second start spoils the capture; the first window stands.
        s.samples->invalid = true;
        return now;
    }
    window_ = std::pair{now, *end};
    // Must follow the write to window_, since readers take the flag as permission to read the pair
    // without a lock.
    window_set_.store(true, std::memory_order_release);
    if (auto& trace = s.samples->window_trace) {
        // Before the origin counts as zero; past 64 bits the trace cannot start.
        const auto since = now.checked_duration_since(origin_);
        trace->start(since ? nanos_u64(*since) : std::optional<uint64_t>(0));
    }
    return now;
}

std::optional<Instant> CaptureTelemetry::window_trace_clock() const {
    if (!window_on_) return std::nullopt;
    const Instant now = clock_.now();
    return inside(now) ? std::optional(now) : std::nullopt;
}

void CaptureTelemetry::record_window(uint64_t window_id, const window_trace::Event& event,
                                     Instant started, Instant ended) {
    if (!window_on_) return;
    // The index is the position of the event's alternative, so reordering the alternatives would
    // change which events pass the test on 10 below.
    const size_t kind = event.index();
    // Once a window is set, an event must lie wholly within it; others are dropped without
    // spoiling the trace. Before that, only lifecycle events and index 10 are kept.
    if (auto w = window()) {
        if (started < w->first || !(ended < w->second)) return;
    } else if (!(window_trace::is_lifecycle(kind) || kind == 10)) {
        return;
    }
    auto s = lock();
    auto& trace = *s.samples->window_trace;
    // Times count from origin_, not from the window start, because accepted events may come before
    // the window opens. An event from before the origin has no valid offset and is refused.
    const auto since_started = started.checked_duration_since(origin_);
    const auto since_ended = ended.checked_duration_since(origin_);
    const auto started_ns = since_started ? nanos_u64(*since_started) : std::nullopt;
    const auto ended_ns = since_ended ? nanos_u64(*since_ended) : std::nullopt;
    const auto verdict =
        started_ns && ended_ns
            ? trace.keep(window_trace::Row{*started_ns, *ended_ns, window_id, event})
            : window_trace::Verdict::Refused;
    if (verdict == window_trace::Verdict::Refused)
        invalidate_window_locked(*s.samples, "invalid_or_late_observation", WINDOW_TRACE_TARGET);
}

void CaptureTelemetry::invalidate_window_trace(std::string_view reason) {
    if (!window_on_) return;
    auto s = lock();
    invalidate_window_locked(*s.samples, reason, WINDOW_TRACE_TARGET);
}

// Before the window opens the phase is Before, inside it Measuring. After its end the result is
// empty, the same as when no probe was admitted.
std::optional<ProbePhase> CaptureTelemetry::present_probe_phase(Instant at) const {
    if (!control_present_) return std::nullopt;
    const auto w = window();
    if (!w) return ProbePhase::Before;
    if (w->first <= at && at < w->second) return ProbePhase::Measuring;
    return std::nullopt;
}

bool CaptureTelemetry::present_probe_failed() {
    if (!probe_requested_) return false;
    // A probe that was asked for but refused in the constructor counts as failed, even though no
    // present mode was ever set.
    if (!control_present_) return true;
    auto s = lock();
    return !s.samples->window_trace || s.samples->window_trace->invalid;
}

std::optional<uint64_t> CaptureTelemetry::new_delivery_id() {
    if (!delivery_on_) return std::nullopt;
    auto s = lock();
    auto& trace = *s.samples->delivery_trace;
    if (s.samples->closed) return std::nullopt;
    // The largest id is never handed out: reaching it invalidates the trace, because the increment
    // below would wrap and repeat ids.
    if (trace.next_id == std::numeric_limits<uint64_t>::max()) {
        trace.invalid = true;
        return std::nullopt;
    }
    return trace.next_id++;
}

void CaptureTelemetry::record_delivery(const delivery_trace::Row& row) {
    if (!delivery_on_) return;
    auto s = lock();
    auto& trace = *s.samples->delivery_trace;
    if (s.samples->closed) {
        // Logs only while the trace is still valid, so a stream of late events gives one message
        // at most.
        if (!trace.invalid) VLOG_ERROR(DELIVERY_TRACE_TARGET, "delivery_trace_invalid: late_event");
        trace.invalid = true;
        return;
    }
    // A Gap is a signal and is not stored: it invalidates the trace, as does a row beyond the cap.
    // Rows kept earlier remain.
    if (std::holds_alternative<delivery_trace::Gap>(row) ||
        trace.rows.size() >= delivery_trace::ROW_CAP) {
        trace.invalid = true;
        return;
    }
    trace.rows.push_back(row);
}

void CaptureTelemetry::invalidate_delivery_trace(std::string_view reason) {
    if (!delivery_on_) return;
    auto s = lock();
    invalidate_delivery_locked(*s.samples, reason);
}

void CaptureTelemetry::finish_sample(DeliverySample& sample) {
    // Without an end time the sample stays unfinished, so its destructor can still report it as
    // abandoned.
    if (!sample.end) return;
    // Set before the window check, so a finished sample that falls outside the window is dropped
    // quietly and not reported as abandoned.
    sample.finished = true;
    const auto w = window();
    if (!w || *sample.end < sample.start || sample.start < w->first || !(*sample.end < w->second))
        return;
    auto since = [&](Instant at) -> std::optional<uint64_t> {
        // Offsets count from the window start here, unlike the window trace, which counts from
        // origin_.
        const auto d = at.checked_duration_since(w->first);
        return d ? nanos_u64(*d) : std::nullopt;
    };
    // Stages that were never timed still hold the start time given by the constructor, so a sample
    // starting 5 ms into the window shows 5000000 for them.
    const std::array<std::optional<uint64_t>, 6> t = {
        since(sample.start),      since(sample.map_start), since(sample.map_end),
        since(sample.pack_start), since(sample.pack_end),  since(*sample.end)};
    for (const auto& v : t) {
        // Start and end are already known to be in the window, so a stage time set before it is
        // the usual way to get here. The Gap then invalidates the trace, as a partial row would
        // mislead.
        if (!v) {
            record_delivery(delivery_trace::Gap{});
            return;
        }
    }
    const auto [producer, ordinal] = sample.producer_ordinal.value_or(std::pair{0, 0});
    record_delivery(delivery_trace::SampleRow{sample.id, sample.running_ns, *t[0], *t[1], *t[2],
                                              *t[3], *t[4], *t[5], producer, ordinal});
}

void CaptureTelemetry::drop_sample(const DeliverySample& sample) {
    // Only an unfinished sample that began inside the window spoils the delivery trace; warm-up
    // samples may be abandoned freely.
    if (sample.finished || !inside(sample.start)) return;
    invalidate_delivery_trace("abandoned_sample");
}

void CaptureTelemetry::record_cadence(std::string_view stage, uint64_t source, uint64_t producer,
                                      unsigned __int128 ordinal, Instant started, Instant ended) {
    // Rejecting reversed times here keeps the later offsets in order; such spans are ignored and
    // do not invalidate the trace.
    if (!cadence_on_ || ended < started) return;
    const auto w = window();
    if (!w || started < w->first || !(ended < w->second)) return;
    const auto started_ns = nanos_u64(started - w->first);
    const auto ended_ns = nanos_u64(ended - w->first);
    auto s = lock();
    auto& trace = *s.samples->cadence_trace;
    if (s.samples->closed) {
        if (!trace.invalid) VLOG_ERROR(CADENCE_TRACE_TARGET, "cadence_trace_invalid: late_event");
        trace.invalid = true;
        return;
    }
    // The ordinal is 128 bits wide, so its range is tested before the narrowing cast below. A
    // value that does not fit, or a full trace, invalidates the trace without adding the row.
    if (!started_ns || !ended_ns || ordinal > std::numeric_limits<uint64_t>::max() ||
        trace.rows.size() >= cadence_trace::ROW_CAP) {
        trace.invalid = true;
        return;
    }
    trace.rows.push_back(cadence_trace::Row{stage, *started_ns, *ended_ns, source, producer,
                                            static_cast<uint64_t>(ordinal)});
}

std::optional<Instant> CaptureTelemetry::cadence_clock() const {
    if (!cadence_on_) return std::nullopt;
    const Instant now = clock_.now();
    // An empty result tells the caller that a measurement started now would fall outside the
    // window.
    return inside(now) ? std::optional(now) : std::nullopt;
}

void CaptureTelemetry::cadence_span(std::string_view key, Instant started, Instant ended) {
    if (!cadence_on_ || !cadence_trace::is_span_key(key)) return;
    record_cadence(key, 0, 0, 0, started, ended);
}

DeliverySample::DeliverySample(CaptureTelemetry* capture, uint64_t id_, uint64_t running,
                               Instant at)
    : id(id_),
      running_ns(running),
      start(at),
      map_start(at),
      map_end(at),
      pack_start(at),
      pack_end(at),
      capture_(capture) {}

DeliverySample::~DeliverySample() {
    // A null capture makes both the destructor and finish() do nothing. Otherwise the capture must
    // outlive the sample, since it is called from here.
    if (capture_) capture_->drop_sample(*this);
}

void DeliverySample::finish() {
    if (capture_) capture_->finish_sample(*this);
}

void CaptureTelemetry::complete() {
    auto s = lock();
    // This only states that the run reached its end; flush() still withdraws the mark if the
    // samples are invalid or the tracker disagrees.
    s.samples->complete = true;
}

void CaptureTelemetry::event(std::string_view key, uint64_t count) {
    // Key and time are checked before locking, so rejected events never contend for the mutex.
    if (!admitted_event_key(key) || !inside(clock_.now())) return;
    auto s = lock();
    // The zero duration makes this a pure counter: total and maximum are left as they are.
    s.samples->record(key, Duration::zero(), count);
}

bool CaptureTelemetry::span(std::string_view key, Instant started, Instant ended) {
    auto w = window();
    // Spans outside the window return true, so false means that the samples refused the record.
    // The end is exclusive: with a window of 10 s to 20 s, a span ending at exactly 20 s is
    // ignored.
    if (ended < started || !w || started < w->first || !(ended < w->second)) return true;
    auto s = lock();
    return s.samples->record(key, ended - started, 1);
}

StagingOperation CaptureTelemetry::operation(std::string_view key) {
    if (!admitted_operation_key(key) || !runtime_) return StagingOperation::inactive();
    {
        // The operation is registered before the time check and under the tracker lock, so a
        // verdict cannot be reached between the two. The inner scope ends that lock before
        // release() is called.
        auto t = tracker_.lock();
        if (t->open == std::numeric_limits<uint64_t>::max()) {
            t->invalid = true;
        } else {
            t->open += 1;
        }
        // An operation that begins after the verdict spoils it.
        if (t->finalized) t->invalid = true;
        const Instant now = clock_.now();
        if (auto w = window(); w && w->first <= now && now < w->second)
            return StagingOperation::bounded(*runtime_, RecordingBounded{w->first, w->second},
                                             &tracker_, now);
    }
    // No bounded operation was returned to answer for the registration above, so it is released
    // here.
    tracker_.release(false);
    return StagingOperation::inactive();
}

void CaptureTelemetry::cpu_sample(Duration cpu, Instant before, Instant after) {
    auto w = window();
    if (!w || after < before || before < w->first || !(after < w->second)) return;
    auto s = lock();
    if (!s.samples->admit()) return;
    // Both times are offsets from the window start, and the checks above ensure that neither is
    // negative.
    const auto started = nanos_u64(before - w->first);
    const auto ended = nanos_u64(after - w->first);
    const auto cpu_ns = nanos_u64(cpu);
    if (!started || !ended || !cpu_ns) {
        s.samples->invalid = true;
        return;
    }
    const CpuSample sample{*started, *ended, *cpu_ns};
    auto& interval = s.samples->cpu;
    // The first sample serves as both ends of the interval, with a count of 1; later ones replace
    // only the last.
    if (!interval) {
        interval = CpuInterval{sample, sample, 1};
        return;
    }
    const auto samples = checked_add(interval->samples, 1);
    // Samples must not overlap and the CPU time must not fall, as it is a running total. After a
    // sample ending at 110 with 50 of CPU time, one starting at 110 with 50 is accepted, while one
    // starting at 105 or reporting 49 invalidates the capture.
    if (interval->last.ended_ns > sample.started_ns || interval->last.cpu_ns > sample.cpu_ns ||
        !samples) {
        s.samples->invalid = true;
        return;
    }
    interval->last = sample;
    interval->samples = *samples;
}

void CaptureTelemetry::set_resolved_output_monitor(const std::string& identifier) {
    auto s = lock();
    // The monitor can be filled in only until begin() sets the window; later calls leave the
    // report's workload unchanged.
    if (window() || !s.samples->workload) return;
    s.samples->workload->resolved_output_monitor = identifier;
}

void CaptureTelemetry::flush() {
    const Instant now = clock_.now();
    auto w = window();
    // The tracker gives its verdict before the samples lock is taken, so the two locks are not
    // held in the reverse of begin()'s order.
    const uint8_t verdict =
        tracker_.finalize_complete(w ? std::optional(w->second) : std::nullopt, now);
    auto s = lock();
    // A second flush prints nothing. Closing the samples also turns any later publication into a
    // late one.
    if (s.samples->closed) return;
    s.samples->closed = true;
    // Needs a tracker verdict of 1, valid samples and an earlier call to complete(); missing any
    // of these, the report says false.
    s.samples->complete = verdict == 1 && !s.samples->invalid && s.samples->complete;
    if (auto& trace = s.samples->window_trace) {
        // Sealing comes before printing, so the logged trace carries the final outcome.
        trace->seal(s.samples->complete);
        VLOG_INFO(LOG_TARGET, "window_trace {}", window_trace_json(*trace));
    }
    auto json = capture_perf_json(*s.samples);
    // A report that cannot be written costs only its own line; the delivery and cadence traces
    // below are still logged.
    if (json) {
        VLOG_INFO(LOG_TARGET, "capture_perf {}", *json);
    } else {
        VLOG_ERROR(LOG_TARGET, "capture_perf_invalid: {}", json.error());
    }
    if (const auto& trace = s.samples->delivery_trace)
        VLOG_INFO(LOG_TARGET, "delivery_trace {}", delivery_trace_json(*trace));
    if (const auto& trace = s.samples->cadence_trace)
        VLOG_INFO(LOG_TARGET, "cadence_trace {}", cadence_trace_json(*trace));
}

namespace {
std::atomic<CaptureTelemetry*> g_capture{nullptr};
}

CaptureTelemetry* configure(const CapturePlan& plan, std::optional<Workload> workload) {
    // The probe variable alone is enough to create the capture, so a probe requested while
    // recording is off can still be reported as failed.
    if (!enabled() && !std::getenv("VANTREL_CONTROL_PRESENT_PROBE")) return nullptr;
    // The first configuration stands: a later call gets the existing capture, and its own plan and
    // workload are ignored.
    if (CaptureTelemetry* existing = g_capture.load(std::memory_order_acquire)) return existing;
    // Lives for the whole process: late publications from worker threads still find it.
    auto* created =
        new CaptureTelemetry(plan, std::move(workload), SystemClock::instance(), &process_perf(),
                             TraceSwitches::from_environment(enabled()));
    CaptureTelemetry* expected = nullptr;
    // When two threads race, one pointer is published. The loser deletes its own object, which
    // nobody else has seen, and returns the winner that the failed exchange left in expected.
    if (!g_capture.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        delete created;
        return expected;
    }
    // Only the thread that published the capture gets here, so it is installed once.
    process_perf().install_capture(created);
    return created;
}

CaptureTelemetry* process_capture() {
    return g_capture.load(std::memory_order_acquire);
}

namespace window_trace {
std::optional<Instant> clock() {
    auto* c = process_capture();
    return c ? c->window_trace_clock() : std::nullopt;
}
void record(uint64_t window, const Event& event, Instant started, Instant ended) {
    if (auto* c = process_capture()) c->record_window(window, event, started, ended);
}
void instant(uint64_t window, const Event& event) {
    auto* c = process_capture();
    // Tested before the clock is read, so an inactive trace costs no time call. The event is then
    // recorded with equal start and end.
    if (!c || !c->window_trace_on()) return;
    const Instant now = Instant::now();
    c->record_window(window, event, now, now);
}
void invalidate(std::string_view reason) {
    if (auto* c = process_capture()) c->invalidate_window_trace(reason);
}
std::optional<ProbePhase> present_probe_phase(Instant at) {
    auto* c = process_capture();
    return c ? c->present_probe_phase(at) : std::nullopt;
}
bool present_probe_failed() {
    auto* c = process_capture();
    // With no capture configured there is no probe to fail, so the answer is false.
    return c && c->present_probe_failed();
}
}  // namespace window_trace

namespace delivery_trace {
std::optional<uint64_t> new_id() {
    auto* c = process_capture();
    return c ? c->new_delivery_id() : std::nullopt;
}
void record(const Row& row) {
    if (auto* c = process_capture()) c->record_delivery(row);
}
void invalidate(std::string_view reason) {
    if (auto* c = process_capture()) c->invalidate_delivery_trace(reason);
}
}  // namespace delivery_trace

namespace cadence_trace {
bool on() {
    auto* c = process_capture();
    return c && c->cadence_trace_on();
}
std::optional<Instant> clock() {
    auto* c = process_capture();
    return c ? c->cadence_clock() : std::nullopt;
}
void record(std::string_view stage, uint64_t source, uint64_t producer, unsigned __int128 ordinal,
            Instant started, Instant ended) {
    if (auto* c = process_capture())
        c->record_cadence(stage, source, producer, ordinal, started, ended);
}
void span(std::string_view key, Instant started, Instant ended) {
    if (auto* c = process_capture()) c->cadence_span(key, started, ended);
}
}  // namespace cadence_trace

}  // namespace vantrel::base::perf::capture
