/*
 * Turns a frame phase into its metric key and decides whether a measured span reaches the perf
 * accumulator. frame_span_key yields the keys that FrameTelemetry::span takes, and span passes
 * them on according to the monitor flag and the perf logging switch. Presents of the control
 * window are counted apart from the spans, under the same live() test. The boot milestones ignore
 * live() and depend on two one-shot flags. The object's changing state is held in atomics, and one
 * process-wide instance starts with a flag that stays false until the monitor's real flag is
 * installed.
 */
#include "base/perf/frame_telemetry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/perf/capture.h"
#include "base/perf/operator_rows.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf {

namespace {

// The enum value is the index, so a key array must follow the order of the enumerators. A value
// past the end takes the last key: with three role keys, a role of 7 becomes index 2.
template <class E, size_t N>
std::string_view pick(E which, const std::array<std::string_view, N>& keys) {
    // The array is a temporary of the caller, but the returned view points at a string literal and
    // so outlives it.
    return keys[std::min<size_t>(static_cast<size_t>(which), N - 1)];
}

}  // namespace

std::string_view frame_span_key(FrameSpanKind kind, FrameWindowRole role,
                                FramePrimitive primitive) {
    using K = std::array<std::string_view, 3>;
    using P = std::array<std::string_view, 5>;
    switch (kind) {
        case FrameSpanKind::Update:
            return "frame.update";
        case FrameSpanKind::View:
            return pick(role, K{"frame.view.control", "frame.view.output", "frame.view.other"});
        case FrameSpanKind::Layout:
            return pick(role,
                        K{"frame.layout.control", "frame.layout.output", "frame.layout.other"});
        case FrameSpanKind::Interact:
            return pick(
                role, K{"frame.interact.control", "frame.interact.output", "frame.interact.other"});
        case FrameSpanKind::Draw:
            return pick(role, K{"frame.draw.control", "frame.draw.output", "frame.draw.other"});
        case FrameSpanKind::Prepare:
            return pick(primitive,
                        P{"frame.prepare.quad", "frame.prepare.triangle", "frame.prepare.shader",
                          "frame.prepare.image", "frame.prepare.text"});
        case FrameSpanKind::Render:
            return pick(primitive,
                        P{"frame.render.quad", "frame.render.triangle", "frame.render.shader",
                          "frame.render.image", "frame.render.text"});
        case FrameSpanKind::Present:
            return pick(role,
                        K{"frame.present.control", "frame.present.output", "frame.present.other"});
        case FrameSpanKind::SurfaceAcquire:
            return "frame.present.surface_acquire";
        case FrameSpanKind::SurfacePresent:
            return "frame.present.surface_present";
    }
    // Reached only by a value that is no enumerator, since each enumerator returns above.
    return "frame.update";
}

// The prefix test spares other keys the linear search and keeps out listed operator keys that are
// not frame phases.
bool is_operator_frame_key(std::string_view key) {
    const auto& keys = OPERATOR_TELEMETRY_PERF_KEYS;
    return key.starts_with("frame.") && std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool FrameTelemetry::live() const {
    return monitor_live() || perf_.enabled();
}

// The cadence trace gets the span before the switches are tested, so it does not depend on live().
void FrameTelemetry::span(std::string_view key, Instant started, Instant ended) {
    capture::cadence_trace::span(key, started, ended);
    if (perf_.enabled() || (monitor_live() && is_operator_frame_key(key)))
        perf_.record_timed_span(key, started, ended);
}

void FrameTelemetry::boot_span(FrameSpanKind kind, Duration elapsed) {
    if (kind == FrameSpanKind::Present) {
        // The exchange lets one caller see true even if two threads present at once. It also
        // disarms the layout milestone below.
        if (boot_armed_.exchange(false, std::memory_order_acq_rel))
            perf_.boot_milestone("first frame presented");
        return;
    }
    if (kind != FrameSpanKind::Layout || !boot_armed_.load(std::memory_order_acquire)) return;
    if (!first_layout_logged_.exchange(true, std::memory_order_acq_rel))
        perf_.boot_milestone(
            fmt::format("first layout span done (span {:.0f}ms)", elapsed.as_secs_f64() * 1000.0));
}

void FrameTelemetry::set_control_window(std::optional<uint64_t> window) {
    // Zero stands for no window, so ids are stored one higher: window 0 is kept as 1.
    control_window_.store(window ? *window + 1 : 0, std::memory_order_relaxed);
}

// The count is a running total that a change of control window does not reset, so a rate has to
// come from the difference of two samples.
void FrameTelemetry::control_presented(uint64_t window) {
    if (live() && control_window_.load(std::memory_order_relaxed) == window + 1)
        control_presents_.fetch_add(1, std::memory_order_relaxed);
}

std::optional<ControlPresentSample> FrameTelemetry::control_present_sample() const {
    // The window and the count are loaded separately and are not one consistent snapshot if the
    // window changes in between.
    const uint64_t window = control_window_.load(std::memory_order_relaxed);
    if (window == 0) return std::nullopt;
    return ControlPresentSample{window - 1, control_presents_.load(std::memory_order_relaxed)};
}

FrameTelemetry& process_frame_telemetry() {
    // Never destroyed, like the process perf state it records into.
    static const std::atomic<bool> never_live{false};
    // monitor_live() follows its pointer without a null test, so a flag must exist from
    // construction on. It is static because the telemetry keeps its address.
    static FrameTelemetry* telemetry = new FrameTelemetry(process_perf(), never_live);
    return *telemetry;
}

// Only the flag's address is kept, so the flag must live as long as spans can be recorded.
void install_frame_span_telemetry(const std::atomic<bool>& monitor_live) {
    static std::once_flag installed;
    std::call_once(installed, [&] { process_frame_telemetry().watch_monitor(monitor_live); });
}

}  // namespace vantrel::base::perf
