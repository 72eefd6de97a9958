#include "ui/output/control_window_placement.h"

#include <cmath>

#include "base/log.h"

namespace vantrel::ui::output {

namespace {
// The loop's target: these lines come from its handling of the window's report.
constexpr std::string_view kTarget = "vantrel_ui::ui::iced_standalone_entry";

PhysicalPoint inset(const OutputMonitorGeometry& g) {
    return {int64_t{g.x} + CONTROL_WINDOW_INSET, int64_t{g.y} + CONTROL_WINDOW_INSET};
}
}  // namespace

std::optional<PhysicalPoint> position_off_output(std::span<const OutputMonitorInfo> monitors,
                                                 const OutputMonitorGeometry& output) {
    for (bool primary_group : {true, false}) {
        for (const auto& m : monitors) {
            if (m.primary != primary_group) continue;
            const auto g = output_monitor_geometry_from_id(m.id);
            if (g && *g != output) return inset(*g);
        }
    }
    return std::nullopt;
}

std::optional<PhysicalPoint> control_window_destination(std::span<const ReportedMonitor> monitors,
                                                        const OutputMonitorGeometry& output) {
    const ReportedMonitor* current = nullptr;
    for (const auto& m : monitors) {
        if (m.holds_window) {
            current = &m;
            break;
        }
    }
    if (!current || current->geometry != output) return std::nullopt;
    for (const auto& m : monitors) {
        if (m.geometry != output) return inset(m.geometry);
    }
    return std::nullopt;
}

std::optional<LogicalPoint> control_window_move(PhysicalPoint destination, double scale_factor,
                                                bool movable, std::string_view output_id) {
    const std::string_view name = output_monitor_name_from_id(output_id);
    if (!movable) {
        VLOG_WARN(kTarget,
                  "Output covers the control window on display {}, and this window system does not "
                  "let Vantrel "
                  "move it; move it to another display by hand",
                  name);
        return std::nullopt;
    }
    const double scale = std::isnormal(scale_factor) && scale_factor > 0 ? scale_factor : 1.0;
    VLOG_INFO(kTarget, "Moving the control window off output display {} to physical ({},{})", name,
              destination.x, destination.y);
    return LogicalPoint{static_cast<double>(destination.x) / scale,
                        static_cast<double>(destination.y) / scale};
}

}  // namespace vantrel::ui::output
