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

constexpr std::array<std::string_view, 4> OPERATION_KEYS = {
    "video.gstreamer.nv12.sample_map", "video.gstreamer.nv12.sample_pack",
    "video.gstreamer.rgba.sample_map", "video.gstreamer.rgba.sample_pack"};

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

// The compact writer of the record: members appended in the caller's order.
struct Compact {
    std::string out;
    bool first = true;
    void open(char c) {
        out.push_back(c);
        first = true;
    }
    void close(char c) {
        out.push_back(c);
        first = false;
    }
    void comma() {
        if (!first) out.push_back(',');
        first = false;
    }
    void key(std::string_view k) {
        comma();
        append_json_string(out, k);
        out.push_back(':');
        first = true;
    }
    void raw(std::string_view v) {
        comma();
        out.append(v);
    }
    void u64(uint64_t v) { raw(fmt::format("{}", v)); }
    void boolean(bool v) { raw(v ? "true" : "false"); }
    void null() { raw("null"); }
    void string(std::string_view v) {
        comma();
        append_json_string(out, v);
    }
    void optional_string(const std::optional<std::string>& v) {
        if (v) {
            string(*v);
        } else {
            null();
        }
    }
};

void write_sample(Compact& w, const CpuSample& s) {
    w.open('{');
    w.key("started_ns");
    w.u64(s.started_ns);
    w.key("ended_ns");
    w.u64(s.ended_ns);
    w.key("cpu_ns");
    w.u64(s.cpu_ns);
    w.close('}');
}

}  // namespace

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
    Metric current = it == metrics.end() ? Metric{} : it->second;
    const auto ns = nanos_u64(duration);
    const auto count = checked_add(current.count, n);
    const auto total = ns ? checked_add(current.total_ns, *ns) : std::nullopt;
    if (!ns || !count || !total) {
        invalid = true;
        return false;
    }
    current.count = *count;
    current.total_ns = *total;
    current.max_ns = std::max(current.max_ns, *ns);
    if (it == metrics.end()) {
        metrics.emplace(std::string(key), current);
    } else {
        it->second = current;
    }
    return true;
}

std::expected<std::string, std::string> capture_perf_json(const CaptureSamples& s) {
    Compact w;
    w.open('{');
    w.key("schema");
    w.u64(s.schema);
    w.key("layers");
    w.u64(s.layers);
    w.key("seconds");
    w.u64(s.seconds);
    w.key("output");
    w.boolean(s.output);
    if (s.control_monitor_live) {
        w.key("control_monitor_live");
        w.boolean(*s.control_monitor_live);
    }
    w.key("complete");
    w.boolean(s.complete);
    w.key("metrics");
    w.open('{');
    for (const auto& [key, m] : s.metrics) {
        if (!text::is_valid_utf8(key)) return std::unexpected("metric key is not valid UTF-8");
        w.key(key);
        w.open('{');
        w.key("count");
        w.u64(m.count);
        w.key("total_ns");
        w.u64(m.total_ns);
        w.key("max_ns");
        w.u64(m.max_ns);
        w.close('}');
    }
    w.close('}');
    w.key("cpu");
    if (s.cpu) {
        w.open('{');
        w.key("first");
        write_sample(w, s.cpu->first);
        w.key("last");
        write_sample(w, s.cpu->last);
        w.key("samples");
        w.u64(s.cpu->samples);
        w.close('}');
    } else {
        w.null();
    }
    if (s.workload) {
        const Workload& wl = *s.workload;
        w.key("workload");
        w.open('{');
        if (wl.profile) {
            w.key("profile");
            w.string(*wl.profile);
        }
        w.key("preset");
        if (wl.preset_json) {
            w.raw(*wl.preset_json);
        } else {
            w.null();
        }
        w.key("sources");
        w.open('[');
        for (const auto& src : wl.sources) {
            const std::string path = src.path.native();
            if (!text::is_valid_utf8(path))
                return std::unexpected(
                    fmt::format("source path of layer {} is not valid UTF-8", src.layer));
            w.comma();
            w.open('{');
            w.key("layer");
            w.u64(src.layer);
            w.key("path");
            w.string(path);
            w.close('}');
        }
        w.close(']');
        w.key("requested_output_monitor");
        w.optional_string(wl.requested_output_monitor);
        w.key("resolved_output_monitor");
        w.optional_string(wl.resolved_output_monitor);
        w.key("preview_layer");
        if (wl.preview_layer) {
            w.u64(*wl.preview_layer);
        } else {
            w.null();
        }
        w.key("warmup_seconds");
        w.u64(wl.warmup_seconds);
        w.key("readiness_seconds");
        w.u64(wl.readiness_seconds);
        w.key("control_window_size");
        w.open('[');
        w.u64(wl.control_window_size.first);
        w.u64(wl.control_window_size.second);
        w.close(']');
        w.key("layout");
        w.string(wl.layout);
        w.close('}');
    }
    w.close('}');
    return std::move(w.out);
}

CaptureTelemetry::CaptureTelemetry(const CapturePlan& plan, std::optional<Workload> workload,
                                   const Clock& clock, PerfRuntime* runtime)
    : clock_(clock), runtime_(runtime), origin_(clock.now()), duration_(plan.seconds) {
    samples_.workload = std::move(workload);
    samples_.layers = plan.layers;
    samples_.seconds = static_cast<uint64_t>(plan.seconds.as_secs());
    samples_.output = plan.output;
    samples_.control_monitor_live = true;
    samples_.schema = samples_.workload ? 2 : 1;
}

CaptureTelemetry::Locked CaptureTelemetry::lock() {
    PoisonMutex::Guard g = mutex_.lock();
    if (g.poisoned()) samples_.invalid = true;
    return Locked{std::move(g), &samples_};
}

std::optional<std::pair<Instant, Instant>> CaptureTelemetry::window() const {
    if (!window_set_.load(std::memory_order_acquire)) return std::nullopt;
    return window_;
}

bool CaptureTelemetry::inside(Instant at) const {
    auto w = window();
    return w && w->first <= at && at < w->second;
}

Instant CaptureTelemetry::begin() {
    auto tracker = tracker_.lock();
    auto s = lock();
    const Instant now = clock_.now();
    auto end = now.checked_add(duration_);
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
    window_set_.store(true, std::memory_order_release);
    return now;
}

void CaptureTelemetry::complete() {
    auto s = lock();
    s.samples->complete = true;
}

void CaptureTelemetry::event(std::string_view key, uint64_t count) {
    if (!admitted_event_key(key) || !inside(clock_.now())) return;
    auto s = lock();
    s.samples->record(key, Duration::zero(), count);
}

bool CaptureTelemetry::span(std::string_view key, Instant started, Instant ended) {
    auto w = window();
    if (ended < started || !w || started < w->first || !(ended < w->second)) return true;
    auto s = lock();
    return s.samples->record(key, ended - started, 1);
}

StagingOperation CaptureTelemetry::operation(std::string_view key) {
    if (!admitted_operation_key(key) || !runtime_) return StagingOperation::inactive();
    {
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
    tracker_.release(false);
    return StagingOperation::inactive();
}

void CaptureTelemetry::cpu_sample(Duration cpu, Instant before, Instant after) {
    auto w = window();
    if (!w || after < before || before < w->first || !(after < w->second)) return;
    auto s = lock();
    if (!s.samples->admit()) return;
    const auto started = nanos_u64(before - w->first);
    const auto ended = nanos_u64(after - w->first);
    const auto cpu_ns = nanos_u64(cpu);
    if (!started || !ended || !cpu_ns) {
        s.samples->invalid = true;
        return;
    }
    const CpuSample sample{*started, *ended, *cpu_ns};
    auto& interval = s.samples->cpu;
    if (!interval) {
        interval = CpuInterval{sample, sample, 1};
        return;
    }
    const auto samples = checked_add(interval->samples, 1);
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
    if (window() || !s.samples->workload) return;
    s.samples->workload->resolved_output_monitor = identifier;
}

void CaptureTelemetry::flush() {
    const Instant now = clock_.now();
    auto w = window();
    const uint8_t verdict =
        tracker_.finalize_complete(w ? std::optional(w->second) : std::nullopt, now);
    auto s = lock();
    if (s.samples->closed) return;
    s.samples->closed = true;
    s.samples->complete = verdict == 1 && !s.samples->invalid && s.samples->complete;
    auto json = capture_perf_json(*s.samples);
    if (json) {
        VLOG_INFO(LOG_TARGET, "capture_perf {}", *json);
    } else {
        VLOG_ERROR(LOG_TARGET, "capture_perf_invalid: {}", json.error());
    }
}

CaptureSamples CaptureTelemetry::samples_for_test() {
    auto s = lock();
    return *s.samples;
}

namespace {
std::atomic<CaptureTelemetry*> g_capture{nullptr};
}

CaptureTelemetry* configure(const CapturePlan& plan, std::optional<Workload> workload) {
    if (!enabled() && !std::getenv("VANTREL_CONTROL_PRESENT_PROBE")) return nullptr;
    if (CaptureTelemetry* existing = g_capture.load(std::memory_order_acquire)) return existing;
    // Lives for the whole process: late publications from worker threads still find it.
    auto* created =
        new CaptureTelemetry(plan, std::move(workload), SystemClock::instance(), &process_perf());
    CaptureTelemetry* expected = nullptr;
    if (!g_capture.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        delete created;
        return expected;
    }
    process_perf().install_capture(created);
    return created;
}

CaptureTelemetry* process_capture() {
    return g_capture.load(std::memory_order_acquire);
}

}  // namespace vantrel::base::perf::capture
