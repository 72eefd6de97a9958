/*
 * Turns the toolkit's monitor report into a move request for the control window. Each stage that
 * has no answer ends in an empty plan: the window and output state, the output's geometry from its
 * id, a destination display, then the target position. The shell is only read.
 */
#include "ui/effects/control_window_relocation.h"

#include <vector>

#include "ui/output/control_window_placement.h"
#include "ui/output/output_monitors.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {

effects::StandaloneTaskPlan apply_control_window_monitors_reported(
    const shell::IcedShell& shell, const values::message::ControlWindowMonitorsReported& r) {
    namespace plan = effects::plan;
    if (!shell.control_window || r.window != *shell.control_window || !shell.ui.output.enabled ||
        !r.monitors)
        return plan::None{};
    const auto output = output::output_monitor_geometry_from_id(r.output_monitor_id);
    if (!output) return plan::None{};
    std::vector<output::ReportedMonitor> monitors;
    for (const auto& m : *r.monitors)
        monitors.push_back({{m.x, m.y, m.width, m.height}, m.holds_control_window});
    const auto destination = output::control_window_destination(monitors, *output);
    if (!destination) return plan::None{};
    // The target is divided by the scale: with a destination display at 2400,0 and scale 2, the
    // move is to 1224,24.
    const auto to = output::control_window_move(*destination, r.scale_factor, r.can_move_window,
                                                r.output_monitor_id);
    if (!to) return plan::None{};
    return plan::RelocateControlWindow{r.window, static_cast<float>(to->x),
                                       static_cast<float>(to->y)};
}

}  // namespace vantrel::ui::effects
