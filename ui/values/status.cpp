/*
 * Turns status values into debug names, sums up frame timing from a window of update durations,
 * and steps the OSC clock's status on an event. Each name table is indexed by the enumerator's
 * numeric value, so it must keep the declaration order of its enum.
 */
#include "ui/values/status.h"

#include <algorithm>

#include "base/debug_format.h"
#include "ui/values/float_bits.h"

namespace vantrel::ui::values {

namespace {
// N comes from the table's length. A value past the end yields "?" instead of an out-of-range
// read, but an enumerator inserted in the middle would shift the names after it.
template <class E, size_t N>
std::string_view name_of(E v, const std::string_view (&names)[N]) {
    const auto i = static_cast<size_t>(v);
    return i < N ? names[i] : std::string_view("?");
}
}  // namespace

std::string_view debug_name(OutputBadge v) {
    static constexpr std::string_view N[] = {"Live",     "Blackout", "Pattern", "Frozen",
                                             "Updating", "Starting", "Off",     "Unavailable"};
    return name_of(v, N);
}
std::string_view debug_name(AudioInputStatus v) {
    static constexpr std::string_view N[] = {"Off", "Error", "Listening", "Active"};
    return name_of(v, N);
}
std::string_view debug_name(OscClockStatus v) {
    static constexpr std::string_view N[] = {"Off", "Error", "Listening", "Running", "Stopped"};
    return name_of(v, N);
}
std::string_view debug_name(OutputAction v) {
    static constexpr std::string_view N[] = {"Enable", "Disable", "Reopen"};
    return name_of(v, N);
}
std::string_view debug_name(CompositionCanvasInputStatus v) {
    static constexpr std::string_view N[] = {"Invalid", "Ready", "ClampsToMax"};
    return name_of(v, N);
}
std::string_view debug_name(OutputWindowMonitorMeasurePhase v) {
    static constexpr std::string_view N[] = {"Opened", "PlacementSubmitted", "FullscreenRequested"};
    return name_of(v, N);
}

std::string LiveConnectError::debug(bool alternate) const {
    switch (kind) {
        case Kind::NotConfigured:
            return "NotConfigured";
        case Kind::NoSender:
            return "NoSender";
        // Only this kind carries the error text, so it leaves the switch to be formatted below.
        case Kind::Failed:
            break;
    }
    const std::string quoted = base::debug_str(error);
    return alternate ? "Failed(\n    " + quoted + ",\n)" : "Failed(" + quoted + ")";
}

bool FrameHealth::operator==(const FrameHealth& o) const {
    return same_bits(update_avg_ms, o.update_avg_ms) && same_bits(update_max_ms, o.update_max_ms) &&
           same_bits(frame_budget_ms, o.frame_budget_ms);
}

FrameHealth FrameHealth::from_update_window(std::span<const base::Duration> window,
                                            float frame_budget_ms) {
    FrameHealth health{std::nullopt, std::nullopt, frame_budget_ms};
    // Returns before the division by the window size; the budget is still filled in.
    if (window.empty()) return health;
    // Sums in double and narrows once at the end, so rounding does not build up over a long
    // window.
    double sum_ms = 0.0;
    double max_ms = 0.0;
    for (const auto& d : window) {
        const double ms = d.as_secs_f64() * 1000.0;
        sum_ms += ms;
        max_ms = std::max(max_ms, ms);
    }
    health.update_avg_ms = static_cast<float>(sum_ms / static_cast<double>(window.size()));
    health.update_max_ms = static_cast<float>(max_ms);
    return health;
}

OscClockStatus after_clock_event(OscClockStatus status, OscClockEvent event) {
    switch (event) {
        case OscClockEvent::Stop:
            return OscClockStatus::Stopped;
        case OscClockEvent::Start:
            return OscClockStatus::Running;
        default:
            // Continue, Tick and Beat all land here: Stopped holds until a Start, while Off, Error
            // and Listening become Running.
            return status == OscClockStatus::Stopped ? status : OscClockStatus::Running;
    }
}

}  // namespace vantrel::ui::values
