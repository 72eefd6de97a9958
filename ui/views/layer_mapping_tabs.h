#pragma once
// The bodies of the selected-layer dock's Corner pin, Mesh and Masks tabs;
// each reads the selected layer from the shell.

#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

element::Element corner_pin_tab_body(const shell::IcedShell& shell);
element::Element mesh_tab_body(const shell::IcedShell& shell);
element::Element masks_tab_body(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
