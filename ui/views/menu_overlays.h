#pragma once
// The layers over the window content: the open menu with its dismiss layer
// and submenu, and the open dialog over its scrim. None is a window of its
// own; which is open is the shell's menu state.

#include <vector>

#include "ui/element/element.h"
#include "ui/shell/shell.h"
#include "ui/values/menu_state.h"

namespace vantrel::ui::views {

inline constexpr float MENU_POPUP_WIDTH = 292;
inline constexpr float SUBMENU_POPUP_WIDTH = 300;
inline constexpr float MENU_POPUP_TOP = 36;

// The left edge of a menu's popup: the widths of the tabs before it.
float menu_anchor_x(values::IcedMenu menu);
float submenu_top(values::IcedSubmenu submenu);

element::Element file_menu(const shell::IcedShell& shell);
element::Element view_menu(const shell::IcedShell& shell);
element::Element performance_menu(const shell::IcedShell& shell);
element::Element output_menu(const shell::IcedShell& shell);
element::Element help_menu(const shell::IcedShell& shell);
element::Element open_menu_popup(const shell::IcedShell& shell, values::IcedMenu menu);
element::Element open_submenu_popup(const shell::IcedShell& shell, values::IcedSubmenu submenu);

element::Element menu_dismiss_layer();
element::Message dismiss_dialog();
std::vector<element::Element> dialog_layers(const shell::IcedShell& shell,
                                            const values::IcedMenuDialog& dialog);
element::Element output_setup_dialog(const shell::IcedShell& shell,
                                     values::OutputSetupSection section);
element::Element performance_monitor_dialog(const shell::IcedShell& shell);

// `content` under the open menu and dialog layers; fills the window.
element::Element with_menu_overlays(const shell::IcedShell& shell, element::Element content);

}  // namespace vantrel::ui::views
