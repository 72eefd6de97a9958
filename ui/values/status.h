#pragma once
// Small status values the control window keeps in its presentation state and
// shows in the top bar, the sidebar and the output setup. Their order is fixed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/time.h"
#include "core/osc/osc_clock_status.h"
#include "media/audio/input_status.h"
#include "ui/values/record_equality.h"

namespace vantrel::ui::values {

enum class OutputBadge : uint8_t {
    Live,
    Blackout,
    Pattern,
    Frozen,
    Updating,
    Starting,
    Off,
    Unavailable
};
// The receivers' own statuses, shown as they are.
using AudioInputStatus = media::audio::AudioInputStatus;
using OscClockStatus = core::osc::OscClockStatus;
enum class OutputAction : uint8_t { Enable, Disable, Reopen };
enum class CompositionCanvasInputStatus : uint8_t { Invalid, Ready, ClampsToMax };
enum class OutputWindowMonitorMeasurePhase : uint8_t {
    Opened,
    PlacementSubmitted,
    FullscreenRequested
};

std::string_view debug_name(OutputBadge v);
std::string_view debug_name(AudioInputStatus v);
std::string_view debug_name(OscClockStatus v);
std::string_view debug_name(OutputAction v);
std::string_view debug_name(CompositionCanvasInputStatus v);
std::string_view debug_name(OutputWindowMonitorMeasurePhase v);

struct OutputMonitorDiscoveryFailure {
    enum class Kind : uint8_t { NoApplicationWindow, QueryTimedOut, QueryFailed };
    Kind kind = Kind::NoApplicationWindow;
    std::string error;  // QueryFailed
    bool operator==(const OutputMonitorDiscoveryFailure&) const = default;
};

// Why a connection to a live input failed.
struct LiveConnectError {
    enum class Kind : uint8_t { NotConfigured, NoSender, Failed };
    Kind kind = Kind::NotConfigured;
    std::string error;  // Failed
    bool operator==(const LiveConnectError&) const = default;
    // `Failed("text")`; the alternate form puts the quoted text on its own line.
    std::string debug(bool alternate = false) const;
};

// Frame-timing health shown in the top bar; milliseconds.
struct FrameHealth {
    std::optional<float> update_avg_ms;
    std::optional<float> update_max_ms;
    float frame_budget_ms = 0.0f;
    // Compared by bit pattern, so an unchanged NaN is no difference.
    bool operator==(const FrameHealth& o) const;
    static FrameHealth from_update_window(std::span<const base::Duration> window,
                                          float frame_budget_ms);
};

// The latest analysis of the audio input.
struct AudioAnalysisFrame {
    float rms = 0, envelope = 0, low = 0, mid = 0, high = 0, onset = 0;
    auto fields() const { return std::tie(rms, envelope, low, mid, high, onset); }
    VANTREL_RECORD_EQUALITY(AudioAnalysisFrame)
};

enum class OscClockEvent : uint8_t { Start, Stop, Continue, Tick, Beat };
// Stop stops; Start runs; anything else runs unless the clock was stopped.
OscClockStatus after_clock_event(OscClockStatus status, OscClockEvent event);

}  // namespace vantrel::ui::values
