#include "ui/output/control_window_launch.h"

#include "base/log.h"

namespace vantrel::ui::output {

namespace {
constexpr std::string_view kTarget = "vantrel_ui::ui::iced_standalone_entry";
}

std::optional<OutputMonitorInfo> resolve_launch_output_display(
    std::span<const OutputMonitorInfo> monitors, std::string_view requested) {
    for (const auto& m : monitors)
        if (m.id == requested) return m;
    std::optional<OutputMonitorInfo> named;
    for (const auto& m : monitors) {
        if (output_monitor_name_from_id(m.id) != requested) continue;
        if (named) return std::nullopt;  // ambiguous
        named = m;
    }
    return named;
}

std::optional<PhysicalPoint> launch_control_window_position(
    std::span<const OutputMonitorInfo> monitors, std::optional<std::string_view> output_display) {
    if (!output_display) return std::nullopt;
    const auto output = resolve_launch_output_display(monitors, *output_display);
    if (!output) return std::nullopt;
    const auto geometry = output_monitor_geometry_from_id(output->id);
    if (!geometry) return std::nullopt;
    const auto at = position_off_output(monitors, *geometry);
    if (at)
        VLOG_INFO(kTarget, "Opening the control window at physical ({},{}), off output display {}",
                  at->x, at->y, output->id);
    return at;
}

}  // namespace vantrel::ui::output
