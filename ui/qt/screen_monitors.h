#pragma once
// The displays as Qt's screens describe them, in the same records and id
// format the `xrandr` query gives; the GUI thread's stand-in where that
// query cannot run (no xrandr, a native Wayland desktop).

#include <string_view>
#include <vector>

#include "ui/output/xrandr_query.h"

class QScreen;

namespace vantrel::ui::qt {

// GUI thread. Physical pixels of the desktop, primary screen marked.
std::vector<output::OutputMonitorInfo> output_monitors_from_screens();

// A failed query (the program missing or failing) is answered from the
// screens; a time-out stays a failure: the display server is not answering.
output::OutputMonitorDiscoveryResult with_screen_fallback(
    output::OutputMonitorDiscoveryResult result);

// The screen a monitor id names: by output name, and by geometry when the id
// carries one and the name is not unique.
QScreen* screen_for_monitor_id(std::string_view id);

}  // namespace vantrel::ui::qt
