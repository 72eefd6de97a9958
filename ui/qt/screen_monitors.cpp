/*
 * Lists Qt's screens as monitor records and turns a monitor id back into a screen. Both directions
 * measure a screen with the same physical geometry helper, so an id made here matches its screen
 * again for as long as size and position hold. The same list also replaces a discovery result
 * whose query failed.
 */
#include "ui/qt/screen_monitors.h"

#include <qpa/qplatformscreen.h>
#include <QGuiApplication>
#include <QScreen>

#include "base/log.h"

namespace vantrel::ui::qt {

namespace {

constexpr std::string_view kTarget = "vantrel_ui::output_monitors";

output::OutputMonitorGeometry physical_geometry(QScreen* screen) {
    // The platform screen speaks native pixels; QScreen's own geometry is
    // divided by the screen's scale.
    const QRect r = screen->handle() ? screen->handle()->geometry() : screen->geometry();
    // Negative sizes are clamped before the cast: a width of -1 would otherwise wrap to
    // 4294967295.
    return {r.x(), r.y(), static_cast<uint32_t>(std::max(r.width(), 0)),
            static_cast<uint32_t>(std::max(r.height(), 0))};
}

}  // namespace

std::vector<output::OutputMonitorInfo> output_monitors_from_screens() {
    std::vector<output::OutputMonitorInfo> monitors;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens()) {
        const auto g = physical_geometry(screen);
        const std::string name = screen->name().toStdString();
        const bool is_primary = screen == primary;
        monitors.push_back(
            {output::output_monitor_id(name, g.width, g.height, g.x, g.y),
             output::output_monitor_label(name, is_primary, g.width, g.height, g.x, g.y),
             is_primary});
    }
    return monitors;
}

output::OutputMonitorDiscoveryResult with_screen_fallback(
    output::OutputMonitorDiscoveryResult result) {
    // A successful result passes through untouched, even if its list is empty.
    if (result || result.error().kind != output::OutputMonitorDiscoveryFailure::Kind::QueryFailed)
        return result;
    VLOG_DEBUG(kTarget, "Display query failed ({}); listing the toolkit's screens instead",
               result.error().debug());
    return output_monitors_from_screens();
}

QScreen* screen_for_monitor_id(std::string_view id) {
    const std::string_view name = output::output_monitor_name_from_id(id);
    const auto geometry = output::output_monitor_geometry_from_id(id);
    QScreen* by_name = nullptr;
    int named = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name().toStdString() != name) continue;
        if (geometry && physical_geometry(screen) == *geometry) return screen;
        by_name = screen;
        ++named;
    }
    // Without an exact geometry match the name decides, but not when it is ambiguous: one screen
    // of that name is returned even if it has moved or been resized, while two give null.
    return named == 1 ? by_name : nullptr;
}

}  // namespace vantrel::ui::qt
