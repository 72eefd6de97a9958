#pragma once
// An unattended capture run: it waits until every expected source is
// installed, playing and visibly rendered, optionally warms up, measures for
// the plan's seconds and then leaves through the clean exit. The decisions are
// a function of the readiness and the clock, so tests drive them without a
// window.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/layer_index.h"
#include "base/runtime_options.h"
#include "base/time.h"

namespace vantrel::render::program {
class CaptureRenderFeedback;
}
namespace vantrel::base::perf::capture {
struct Workload;
}

namespace vantrel::ui::effects {

inline constexpr std::string_view CAPTURE_LOG_TARGET =
    "vantrel_ui::ui::iced_standalone_entry::capture";
inline constexpr std::string_view CAPTURE_FAILURE_LOG_TARGET =
    "vantrel_ui::ui::iced_standalone_entry";

inline constexpr std::string_view CAPTURE_STARTUP_TIMEOUT = "startup_timeout";
inline constexpr std::string_view CAPTURE_WORKLOAD_LOST_LABEL = "workload_lost";
inline constexpr std::string_view CAPTURE_OUTPUT_UNAVAILABLE = "output_unavailable";
inline constexpr std::string_view CAPTURE_SOURCE_FAILED = "source_failed";
inline constexpr std::string_view CAPTURE_PREVIEW_CHANGED = "preview_changed";
inline constexpr std::string_view CAPTURE_PRESENTATION_PROBE = "presentation_probe_refused";

inline constexpr std::string_view CAPTURE_DID_NOT_COMPLETE =
    "capture did not complete; see the capture failure/readiness log";

struct CaptureReadiness {
    bool control_window_open = false;
    bool monitors_known = false;
    bool sources_ready = false;
    bool workload_ready = false;
    bool rendering_ready = false;
    bool operator==(const CaptureReadiness&) const = default;
};
// "CaptureReadiness { control_window_open: true, ... }", as the failure line prints it.
std::string debug_readiness(const CaptureReadiness& r);

enum class CapturePhase : uint8_t { Waiting, WarmingUp, Measuring, Finished };

// The measurement the run opens and closes (the process's capture record).
struct CaptureMeasurement {
    std::function<base::Instant(base::Instant)> begin;
    std::function<void()> complete;
    static CaptureMeasurement process();
};

// A capture run measures the program's renders, which leave the Source
// Preview out: a capture window draws none, and its evidence expects none.
// Its picture would only add draws (and, on a software GPU, a compile) inside
// the measured span.
inline constexpr bool CAPTURE_DRAWS_SOURCE_PREVIEW = false;

struct CaptureRun {
    base::CapturePlan plan;
    CapturePhase phase = CapturePhase::Waiting;
    std::optional<base::Instant> phase_start;
    bool finished = false;
    // The label of the first failure; its debug form goes with it.
    std::optional<std::string> failure;
    std::string failure_detail;
    std::vector<std::pair<base::LayerIndex, std::filesystem::path>> expected_sources;
    std::optional<std::string> resolved_monitor;
    std::shared_ptr<std::atomic<bool>> completed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<render::program::CaptureRenderFeedback> feedback;
    CaptureMeasurement measurement;
    bool preset_reload_pending = false;
    bool output_placement_accepted = true;
    bool output_requested = false;
    bool armed = false;

    bool active() const { return !finished && !failure; }
    // The first reason stands; a finished run takes none.
    void reject(std::string label, std::string detail = {}) {
        if (finished || failure) return;
        if (detail.empty()) detail = debug_name_of(label);
        failure = std::move(label);
        failure_detail = std::move(detail);
    }
    static std::string debug_name_of(std::string_view label);

    static CaptureRun for_sources(
        const base::CapturePlan& plan,
        std::vector<std::pair<base::LayerIndex, std::filesystem::path>> sources,
        std::optional<std::string> preset_json);
};

// The workload the record describes, or none for the repeated video with
// every default.
std::optional<base::perf::capture::Workload> capture_workload(
    const base::CapturePlan& plan,
    const std::vector<std::pair<base::LayerIndex, std::filesystem::path>>& sources,
    std::optional<std::string> preset_json);

// Matches the requested monitor by its full identifier, else by its name
// (the identifier up to the first "|"); never another display.
std::expected<std::string, std::string> resolve_capture_monitor(
    std::string_view requested, const std::vector<std::string>& monitors);

enum class CaptureAction : uint8_t { None, RequestOutput, Rebuild, Exit };

// One tick's decision from the readiness. Logs the run's progress lines.
// `rendering_ready` is read lazily: it arms the render evidence.
CaptureAction next_capture_step(CaptureRun& run, const CaptureReadiness& readiness,
                                base::Instant now);

}  // namespace vantrel::ui::effects
