#pragma once
// The phases of every frame, from the control window (view, layout, draw) and
// the render thread (prepare, render, present): the metric key each lands
// under and whether it is recorded. While the Performance Monitor is open the
// operator's keys are recorded even with perf logging off, so the monitor
// shows live phases; the control window's presents are counted for its frame
// rate. Callable from any thread: a span costs two flag loads while nothing is
// live; while live the render thread shares only the metric accumulator's
// lock (held for one record or one peek), never the control window's work.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/time.h"

namespace vantrel::base::perf {

class PerfRuntime;

enum class FrameSpanKind : uint8_t {
    Update,
    View,
    Layout,
    Interact,
    Draw,
    Prepare,
    Render,
    Present,
    // The swapchain's image acquire and its queue present inside one present.
    SurfaceAcquire,
    SurfacePresent
};
enum class FrameWindowRole : uint8_t { Control, Output, Other };
enum class FramePrimitive : uint8_t { Quad, Triangle, Shader, Image, Text };

// The key of a span: the role picks among view, layout, interact, draw and
// present keys, the primitive among prepare and render keys.
std::string_view frame_span_key(FrameSpanKind kind, FrameWindowRole role,
                                FramePrimitive primitive = FramePrimitive::Shader);
bool is_operator_frame_key(std::string_view key);

struct ControlPresentSample {
    uint64_t window = 0;
    uint64_t presents = 0;
};

class FrameTelemetry {
  public:
    // `monitor_live` is set while the Performance Monitor is open.
    FrameTelemetry(PerfRuntime& perf, const std::atomic<bool>& monitor_live)
        : perf_(perf), monitor_live_(&monitor_live) {}
    FrameTelemetry(const FrameTelemetry&) = delete;
    void watch_monitor(const std::atomic<bool>& monitor_live) {
        monitor_live_.store(&monitor_live, std::memory_order_release);
    }

    // The monitor is open or perf logging is on.
    bool live() const;
    // Operator keys while live, every key with perf logging on.
    void span(std::string_view key, Instant started, Instant ended);
    void set_control_window(std::optional<uint64_t> window);
    // Counted only while live and only for the registered control window.
    void control_presented(uint64_t window);
    // Nothing while no control window is registered.
    std::optional<ControlPresentSample> control_present_sample() const;
    // The boot milestones of the first frames, whether or not anything is
    // live: the first layout span until the first present, then that present.
    void boot_span(FrameSpanKind kind, Duration elapsed);

  private:
    bool monitor_live() const {
        return monitor_live_.load(std::memory_order_acquire)->load(std::memory_order_relaxed);
    }
    PerfRuntime& perf_;
    std::atomic<const std::atomic<bool>*> monitor_live_;
    // The window id plus one; 0 while none is registered.
    std::atomic<uint64_t> control_window_{0};
    std::atomic<uint64_t> control_presents_{0};
    std::atomic<bool> boot_armed_{true};
    std::atomic<bool> first_layout_logged_{false};
};

// The process's frame telemetry; until the GUI start installs the shell's
// monitor flag only perf logging makes it live.
FrameTelemetry& process_frame_telemetry();
// Once, at the GUI start; later calls change nothing.
void install_frame_span_telemetry(const std::atomic<bool>& monitor_live);

}  // namespace vantrel::base::perf
