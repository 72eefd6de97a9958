#pragma once
// Keeping the control window off the display the output covers, so the
// operator never loses the controls behind a fullscreen program.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/output/output_monitors.h"

namespace vantrel::ui::output {

struct PhysicalPoint {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};
struct LogicalPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPoint&) const = default;
};

// A monitor as the toolkit reports it for the control window.
struct ReportedMonitor {
    OutputMonitorGeometry geometry;
    bool holds_window = false;
};

inline constexpr int CONTROL_WINDOW_INSET = 48;

// At launch: the corner (+48) of the first display, primaries first, that is
// not the output's; none when every display is the output's.
std::optional<PhysicalPoint> position_off_output(std::span<const OutputMonitorInfo> monitors,
                                                 const OutputMonitorGeometry& output);

// After the output took its display: where the control window goes, or none
// when it is not on the output display or there is nowhere else.
std::optional<PhysicalPoint> control_window_destination(std::span<const ReportedMonitor> monitors,
                                                        const OutputMonitorGeometry& output);

// The logical move for a destination, logged; none (with a warning) when the
// window system does not let the program move windows.
std::optional<LogicalPoint> control_window_move(PhysicalPoint destination, double scale_factor,
                                                bool movable, std::string_view output_id);

}  // namespace vantrel::ui::output
