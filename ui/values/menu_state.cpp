/*
 * Runs the menu state machine: each interaction is one visitor branch that sets the open menu,
 * submenu, dialog and frame-phase flag together, so they cannot drift apart.
 */
#include "ui/values/menu_state.h"

#include "base/overloaded.h"

namespace vantrel::ui::values {

std::atomic<bool> PERFORMANCE_MONITOR_TELEMETRY_LIVE{false};

// A submenu other than QuickStart falls to Output, so a new one under another menu needs its own
// case here.
IcedMenu submenu_owner(IcedSubmenu submenu) {
    return submenu == IcedSubmenu::QuickStart ? IcedMenu::Help : IcedMenu::Output;
}

void IcedMenuState::apply(const IcedMenuInteraction& interaction) {
    namespace mi = menu_interaction;
    std::visit(base::Overloaded{
                   [&](const mi::ToggleMenu& t) {
                       // Toggling the open menu closes it; toggling a different one switches to it
                       // directly.
                       if (open_menu == t.menu) {
                           open_menu.reset();
                           open_submenu.reset();
                           return;
                       }
                       open_menu = t.menu;
                       open_submenu.reset();
                       open_dialog.reset();
                       show_frame_phases = false;
                   },
                   [&](const mi::OpenMenu& o) {
                       // Reopening the menu that is already open keeps its submenu, unlike a
                       // toggle.
                       if (open_menu != o.menu) {
                           open_menu = o.menu;
                           open_submenu.reset();
                       }
                       open_dialog.reset();
                       show_frame_phases = false;
                   },
                   [&](const mi::SetSubmenu& s) {
                       // A submenu opens only under its own menu: asking for QuickStart while
                       // Output is open closes whatever submenu was showing.
                       if (s.submenu && open_menu && *open_menu == submenu_owner(*s.submenu))
                           open_submenu = s.submenu;
                       else
                           open_submenu.reset();
                   },
                   [&](const mi::CloseMenus&) {
                       open_menu.reset();
                       open_submenu.reset();
                   },
                   [&](const mi::OpenDialog& d) {
                       open_menu.reset();
                       open_submenu.reset();
                       // A newly opened monitor therefore starts with the phases hidden, even when
                       // it replaces itself.
                       show_frame_phases = false;
                       open_dialog = d.dialog;
                   },
                   [&](const mi::CloseDialog&) {
                       open_dialog.reset();
                       show_frame_phases = false;
                   },
                   [&](const mi::ToggleFramePhases&) {
                       // Ignored unless the monitor is showing, so the flag cannot be left on
                       // behind another dialog.
                       if (performance_monitor_open()) show_frame_phases = !show_frame_phases;
                   },
               },
               interaction);
}

}  // namespace vantrel::ui::values
