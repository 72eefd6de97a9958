#pragma once
// Opening the control window away from the output display at launch, so the
// projector never opens over the controls.

#include <optional>
#include <span>
#include <string_view>

#include "ui/output/control_window_placement.h"
#include "ui/output/output_monitors.h"

namespace vantrel::ui::output {

// The requested display by its exact id, else by a unique name; never another.
std::optional<OutputMonitorInfo> resolve_launch_output_display(
    std::span<const OutputMonitorInfo> monitors, std::string_view requested);

// Where the control window opens when the output is to cover `output_display`:
// the corner (+48) of another display, logged; none opens it as usual (no
// display named, none resolved, no geometry, or no other display).
std::optional<PhysicalPoint> launch_control_window_position(
    std::span<const OutputMonitorInfo> monitors, std::optional<std::string_view> output_display);

}  // namespace vantrel::ui::output
