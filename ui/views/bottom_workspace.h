#pragma once
// The strip under the matrix: the Output Monitor (the composited program
// with the open mapping editor's handles over it) and the Source Preview of
// the selected layer.

#include <string>
#include <vector>

#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

// The layers that contribute to the program, top-most first, the first line
// prefixed "TOP ".
std::vector<std::string> output_monitor_visible_stack(
    const core::app::AppModel& model,
    const std::vector<view_model::IcedDeckTransportState>& transports);

bool layer_tab_open(const shell::IcedShell& shell, values::LayerDockTab tab);
// The canvas aspect the monitor is fitted to (a 0 side counts as 1920 × 1080).
std::pair<uint32_t, uint32_t> output_monitor_aspect(const core::app::CompositionCanvas& canvas);

element::Element video_preview_surface(element::Element preview, uint32_t width, uint32_t height);
element::Element output_monitor_panel(const shell::IcedShell& shell);
element::Element layer_preview_panel(const shell::IcedShell& shell);
element::Element bottom_workspace(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
