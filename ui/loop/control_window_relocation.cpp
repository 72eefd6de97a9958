/*
 * Works out whether the control window sits on the display that output covers and, if so, plans
 * its move to another one. It changes nothing itself: each condition that fails returns an empty
 * plan, and the caller has to carry out the relocation.
 */
#include "ui/loop/control_window_relocation.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "ui/loop/off_executor.h"
#include "ui/output/output_monitors.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::loop {

namespace {

// The control window is kept this far inside the corner of the display it moves to.
constexpr int32_t CORNER_INSET = 48;

bool same_geometry(const shell::ReportedMonitor& m, const output::OutputMonitorGeometry& g) {
    return m.x == g.x && m.y == g.y && m.width == g.width && m.height == g.height;
}

}  // namespace

StandaloneTaskPlan apply_control_window_monitors_reported(const shell::IcedShell& shell,
                                                          const shell::message::ControlWindowMonitorsReported& r) {
    if (!shell.control_window || r.window != *shell.control_window || !shell.ui.output.enabled || !r.monitors)
        return plan::None{};
    const auto output = output::output_monitor_geometry_from_id(r.output_monitor_id);
    if (!output) return plan::None{};
    const auto& monitors = *r.monitors;
    const auto holder = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.holds_control_window; });
    // Displays are matched by position and size, since the output id is turned into a geometry.
    if (holder == monitors.end() || !same_geometry(*holder, *output)) return plan::None{};
    const auto away = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return !same_geometry(m, *output); });
    if (away == monitors.end()) return plan::None{};
    const int32_t x = away->x + CORNER_INSET, y = away->y + CORNER_INSET;
    const std::string name(output::output_monitor_name_from_id(r.output_monitor_id));
    // Checked only once a move is known to be needed, so the warning is not logged for other
    // reports.
    if (!r.can_move_window) {
        VLOG_WARN(LOOP_LOG_TARGET,
                  "Output covers the control window on display {}, and this window system does not let Vantrel "
                  "move it; move it to another display by hand",
                  name);
        return plan::None{};
    }
    // Zero, negative, infinite and NaN scales fall back to 1, which keeps the division below
    // valid.
    const float scale = std::isnormal(r.scale_factor) && r.scale_factor > 0.0f ? r.scale_factor : 1.0f;
    VLOG_INFO(LOOP_LOG_TARGET, "Moving the control window off output display {} to physical ({},{})", name, x, y);
    // Converts physical to logical units: a display at (1920, 0) gives (1968, 48), which at scale
    // 1.5 becomes (1312, 32).
    return plan::RelocateControlWindow{r.window, static_cast<float>(x) / scale, static_cast<float>(y) / scale};
}

}  // namespace vantrel::ui::loop
