#pragma once
// The deck block (scene strip above the performance matrix) and the pinned
// workspace dock with its Sources, Layer and Sequence tabs.

#include <string>

#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

// The layer of the first selected target button (0 when none), clamped to
// the deck's transport rows.
size_t selected_layer_index(const shell::IcedShell& shell);
// "Layer 1" .. "Layer 4", "Unknown Layer" beyond.
std::string layer_name(size_t index);

element::Element performance_overview(const shell::IcedShell& shell);
element::Element workspace_dock(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
