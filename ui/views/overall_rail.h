#pragma once
// The OVERALL rail: output-wide controls above the workspace.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

inline constexpr float OVERALL_INLINE_MIN_WIDTH = 1680;

std::string_view compact_scene_launch_mode_label(core::app::ClipLaunchMode mode);
bool overall_ops_inline(const shell::IcedShell& shell, float width);
element::Element scene_launch_controls(
    const std::vector<view_model::IcedLaunchModeButtonState>& modes);
element::Element overall_ops_rail_layout(const shell::IcedShell& shell, float width);
// Rebuilt from the width the window gives it.
element::Element overall_ops_rail(const shell::IcedShell& shell);

// "{text} ({chord})", or the text alone without a chord.
std::string with_shortcut(std::string text, const std::optional<std::string>& chord);

}  // namespace vantrel::ui::views
