#pragma once
// The control window's top view: a pure function of the shell.

#include "ui/element/element.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::views {

element::Element control_window_view(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
