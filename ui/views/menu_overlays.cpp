/*
 * Lays the open menu, its submenu and the open dialog over the application content, as shell.menu
 * says. with_menu_overlays is the entry point: it picks the layers, places the popups by the tab
 * widths and puts any dialog last, on top. The builders only read the shell. Each row or button
 * carries a message that asks for a change, and a row without a message is disabled. Submenus and
 * dialogs are opened, switched and closed the same way, through menu interactions.
 */
#include "ui/views/menu_overlays.h"

#include <fmt/format.h>

#include "ui/keyboard/shortcut_router.h"
#include "ui/kit/widgets.h"
#include "ui/values/fixed_commands.h"
#include "ui/views/control_preferences.h"
#include "ui/views/deck_seams.h"
#include "ui/views/help_dialogs.h"
#include "ui/views/menu_bar.h"
#include "ui/views/missing_media_panel.h"
#include "ui/views/output_setup.h"
#include "ui/views/performance_monitor.h"
#include "ui/views/region_timing.h"

namespace vantrel::ui::views {

using namespace element;
namespace act = core::app::action;
namespace mi = values::menu_interaction;
using values::IcedMenu;
using values::IcedMenuDialog;
using values::IcedSubmenu;

// Adds up the widths of the tabs before this one, so a popup lines up with its tab: File gives 0,
// and Performance gives File plus View. It relies on the bar drawing its tabs in ALL_MENUS order
// at these same widths.
float menu_anchor_x(IcedMenu menu) {
    float x = 0;
    for (IcedMenu m : ALL_MENUS) {
        if (m == menu) break;
        x += menu_tab_width(m);
    }
    return x;
}

// These heights follow the row order of the menus. Display and Quick Start each come after two
// rows and a separator, so they share 109; Presentation Mode is one row below Display, hence 139.
// Adding or moving a row above one of them means changing its number here.
float submenu_top(IcedSubmenu submenu) {
    return submenu == IcedSubmenu::OutputSecondary ? 139 : 109;
}

namespace {

// Passing no submenu means that hovering the row closes an open one.
Element command_item(std::string label, std::string shortcut, std::optional<Message> message) {
    return menu_item(std::move(label), std::move(shortcut), MenuMark::None, false,
                     std::move(message), std::nullopt);
}

// Opens the submenu on press as well as on hover. The arrow takes the place of the shortcut text.
Element submenu_item(std::string label, IcedSubmenu submenu) {
    return menu_item(std::move(label), "›", MenuMark::None, false,
                     menu_message(mi::SetSubmenu{submenu}), submenu);
}

// For rows inside a submenu. They name the submenu they sit in, so hovering one asks for that
// submenu again; with none given, the hover would close the popup under the pointer.
Element submenu_command_item(std::string label, IcedSubmenu submenu, MenuMark mark, bool checked,
                             std::optional<Message> message) {
    return menu_item(std::move(label), {}, mark, checked, std::move(message), submenu);
}

Message open_dialog(IcedMenuDialog dialog) {
    return menu_message(mi::OpenDialog{dialog});
}

// The message is built whether or not it is used, so building it must be valid in the disabled
// case too.
std::optional<Message> when(bool enabled, Message m) {
    return enabled ? std::optional<Message>(std::move(m)) : std::nullopt;
}

bool output_live(const shell::IcedShell& shell) {
    return shell.ui.output.enabled;
}

Message sample_media(values::SampleMediaControl c) {
    return values::IcedMessage(values::message::SampleMedia{.control = static_cast<uint8_t>(c)});
}

}  // namespace

Element file_menu(const shell::IcedShell& shell) {
    // Shown in the shortcut column of the Locate Missing Media row: 3 missing files read as "3",
    // and none leaves it blank. The count does not affect whether the row is enabled; only a live
    // output disables it.
    const uint32_t unresolved = shell.ui.preset.unresolved.missing;
    using values::FixedCommandId;
    // Takes label, chord, rule and message from the one command table, so the row cannot drift
    // from the command's definition. Only the first chord is shown, so each command used here
    // needs at least one. Inside this function the name hides the element helper for fixed
    // lengths.
    const auto fixed = [&](FixedCommandId id) {
        const auto& c = values::fixed_command(id);
        return command_item(std::string(c.menu_label), c.chords[0].label(),
                            when(keyboard::fixed_rule_holds(shell, c.rule), Message(c.message())));
    };
    return popup(
        {
            fixed(FixedCommandId::Open),
            fixed(FixedCommandId::Save),
            fixed(FixedCommandId::SaveAs),
            menu_separator(),
            command_item("Choose Library Folder…", {},
                         values::IcedMessage(values::message::BrowseBrowserDirectory{})),
            command_item("Locate Missing Media…",
                         unresolved > 0 ? fmt::format("{}", unresolved) : std::string(),
                         when(!output_live(shell),
                              values::IcedMessage(values::message::BrowseMissingMediaFolder{}))),
            menu_separator(),
            command_item("Preferences…", {},
                         open_dialog(IcedMenuDialog::preferences_on(
                             values::PreferencesSection::Diagnostics))),
            menu_separator(),
            fixed(FixedCommandId::Exit),
        },
        MENU_POPUP_WIDTH);
}

Element view_menu(const shell::IcedShell& shell) {
    const auto& c = shell.chrome;
    // An expanded dock on another tab does not count as showing Sources, and neither does a
    // collapsed dock whose tab is Sources.
    const bool sources = c.dock_expanded && c.dock_tab == values::WorkspaceDockTab::Sources;
    // Checked, the row toggles the dock section; unchecked, it selects the Sources tab. With the
    // dock open on another tab, a plain toggle would act on the dock instead of bringing Sources
    // up.
    Message sources_message =
        sources ? Message(values::IcedMessage(values::message::ToggleSection{
                      .section = static_cast<uint32_t>(values::ShellSection::SourcesDock)}))
                : Message(values::IcedMessage(values::message::SelectDockTab{
                      .tab = static_cast<uint8_t>(values::WorkspaceDockTab::Sources)}));
    return popup(
        {menu_item("Sources", {}, MenuMark::Check, sources, std::move(sources_message),
                   std::nullopt),
         menu_item("Lifecycle Details", {}, MenuMark::Check, c.lifecycle_details_shown,
                   values::IcedMessage(values::message::ToggleSection{
                       .section = static_cast<uint32_t>(values::ShellSection::LifecycleDetails)}),
                   std::nullopt)},
        MENU_POPUP_WIDTH);
}

Element performance_menu(const shell::IcedShell& shell) {
    // Checked for an armed learn as well as for the mode itself, the same pair of states that
    // highlights the MIDI button in the bar.
    const bool assign =
        shell.chrome.midi_assignment_mode || shell.prototype.top_bar.midi_learn_message.has_value();
    return popup(
        {command_item("Performance Monitor…", {},
                      open_dialog(IcedMenuDialog::of(IcedMenuDialog::Kind::PerformanceMonitor))),
         menu_separator(), command_item("Tap Tempo", "T", dispatch_message(act::TapTempo{})),
         menu_item("MIDI Assign Mode", "M", MenuMark::Check, assign,
                   values::IcedMessage(values::message::ToggleMidiAssignmentMode{}), std::nullopt),
         menu_separator(),
         command_item("Reset All Effects", "R", dispatch_message(act::ResetAllEffects{}))},
        MENU_POPUP_WIDTH);
}

Element output_menu(const shell::IcedShell& shell) {
    const auto& s = shell.prototype.sidebar;
    // Converts by number between two enums, so enable_action's type and OutputAction must keep
    // equal values for equal actions.
    const auto toggle_action =
        static_cast<core::app::OutputAction>(static_cast<uint8_t>(s.enable_action));
    return popup(
        // The label names what the row does ("Disable output" while the output
        // is on): a check beside it would read as that being on, the opposite.
        {menu_item(std::string(s.enable_button_label), "F", MenuMark::None, false,
                   when(s.enable_button_enabled, dispatch_message(act::SetOutput{toggle_action})),
                   std::nullopt),
         command_item("Reopen Output", {},
                      when(s.reopen_button_enabled,
                           dispatch_message(act::SetOutput{core::app::OutputAction::Reopen}))),
         menu_separator(), submenu_item("Display", IcedSubmenu::OutputDisplays),
         submenu_item("Presentation Mode", IcedSubmenu::OutputSecondary), menu_separator(),
         menu_item("Calibration Overlay", {}, MenuMark::Check, s.show_calibration_overlay,
                   dispatch_message(act::SetCalibrationOverlay{!s.show_calibration_overlay}),
                   std::nullopt),
         command_item(
             "Open Output Setup", {},
             open_dialog(IcedMenuDialog::output_setup_on(values::OutputSetupSection::Output)))},
        MENU_POPUP_WIDTH);
}

Element help_menu(const shell::IcedShell&) {
    return popup(
        {command_item("User Guide", {}, values::IcedMessage(values::message::Help{})),
         command_item("Keyboard Shortcuts…", {},
                      open_dialog(IcedMenuDialog::of(IcedMenuDialog::Kind::KeyboardShortcuts))),
         menu_separator(), submenu_item("Quick Start", IcedSubmenu::QuickStart), menu_separator(),
         command_item(
             fmt::format("About {}", "Vantrel"), {},
             open_dialog(IcedMenuDialog::preferences_on(values::PreferencesSection::About)))},
        MENU_POPUP_WIDTH);
}

Element open_menu_popup(const shell::IcedShell& shell, IcedMenu menu) {
    switch (menu) {
        case IcedMenu::File:
            return file_menu(shell);
        case IcedMenu::View:
            return view_menu(shell);
        case IcedMenu::Performance:
            return performance_menu(shell);
        case IcedMenu::Output:
            return output_menu(shell);
        case IcedMenu::Help:
            return help_menu(shell);
    }
    // Reached only by a value outside the enum, since each named menu returns above.
    return file_menu(shell);
}

Element open_submenu_popup(const shell::IcedShell& shell, IcedSubmenu submenu) {
    const auto& s = shell.prototype.sidebar;
    std::vector<Element> rows;
    switch (submenu) {
        case IcedSubmenu::OutputDisplays:
            // An empty monitor id stands for automatic choice. Its radio mark depends on the label
            // text being exactly "Auto", while the monitors below carry their own selected flag.
            rows.push_back(submenu_command_item(
                "Auto", submenu, MenuMark::Radio, s.selected_output_label == "Auto",
                dispatch_message(act::SelectOutputMonitor{std::nullopt})));
            for (const auto& m : s.output_monitors)
                rows.push_back(
                    submenu_command_item(m.label, submenu, MenuMark::Radio, m.selected,
                                         dispatch_message(act::SelectOutputMonitor{m.id})));
            break;
        case IcedSubmenu::OutputSecondary:
            // The policy is converted by number, so the option's values must match those of
            // OutputPresentPolicy.
            for (const auto& o : s.present_policy_options)
                rows.push_back(submenu_command_item(
                    o.label, submenu, MenuMark::Radio, o.selected,
                    dispatch_message(act::SelectOutputPresentPolicy{
                        static_cast<core::app::OutputPresentPolicy>(o.policy)})));
            break;
        case IcedSubmenu::QuickStart: {
            // Without sample media the two sample rows are greyed, while the guide stays
            // available.
            const bool samples = !shell.sample_media.empty();
            rows.push_back(submenu_command_item(
                "Quick Start Guide…", submenu, MenuMark::None, false,
                open_dialog(IcedMenuDialog::of(IcedMenuDialog::Kind::QuickStart))));
            rows.push_back(menu_separator());
            rows.push_back(submenu_command_item(
                "Load Sample into Selected Layer", submenu, MenuMark::None, false,
                when(samples, sample_media(values::SampleMediaControl::LoadIntoSelectedLayer))));
            rows.push_back(submenu_command_item(
                "Open Samples Folder", submenu, MenuMark::None, false,
                when(samples, sample_media(values::SampleMediaControl::OpenFolder))));
            break;
        }
    }
    return popup(std::move(rows), SUBMENU_POPUP_WIDTH);
}

// Catches presses outside the popup and closes the menus. The strip above MENU_POPUP_TOP is left
// as an empty space with no handler, so the tabs there can still be pressed and swept while a menu
// is open.
Element menu_dismiss_layer() {
    return Column{.children = {Space{.width = fill(), .height = fixed(MENU_POPUP_TOP)},
                               MouseArea{.content = Space{.width = fill(), .height = fill()},
                                         .on_press = menu_message(mi::CloseMenus{})}},
                  .width = fill(),
                  .height = fill()};
}

Message dismiss_dialog() {
    return menu_message(mi::CloseDialog{});
}

namespace {

Element framed(std::string title, Element body, kit::DialogSize size) {
    return kit::dialog_frame(std::move(title), std::move(body), size,
                             kit::DialogClose{dismiss_dialog()}, std::nullopt);
}

}  // namespace

Element output_setup_dialog(const shell::IcedShell& shell, values::OutputSetupSection section) {
    using S = values::OutputSetupSection;
    std::vector<Element> tabs;
    // Switching tabs sends OpenDialog again with another section. The current section lives in the
    // dialog value, so nothing has to be remembered here.
    for (auto [label, s] : {std::pair{"Output", S::Output}, std::pair{"Canvas", S::Canvas},
                            std::pair{"Calibration", S::Calibration}})
        tabs.push_back(kit::dialog_tab(label, s == section)
                           .sends(open_dialog(IcedMenuDialog::output_setup_on(s))));
    Element content = Scrollable{
        .content = sidebar_view(shell.prototype.sidebar, output_range_status(shell), section),
        .id = "output-setup-scroll"};
    Element body = Column{.children = {kit::dialog_tab_strip(std::move(tabs)), std::move(content)},
                          .spacing = 16,
                          .width = fill(),
                          .height = fill()};
    return framed("Output Setup", std::move(body), {.width = fixed(960), .height = fixed(500)});
}

Element performance_monitor_dialog(const shell::IcedShell& shell) {
    // Only the building of the monitor view is timed, under its own region; the scroll area and
    // the frame around it are left out.
    Element view =
        timed_region(region::PERFORMANCE_MONITOR, [&] { return performance_monitor_view(shell); });
    Element body = Scrollable{
        .content = std::move(view), .id = "performance-monitor-scroll", .height = shrink()};
    return framed("Performance Monitor", std::move(body), {.width = fixed(960)});
}

// Returns two layers in drawing order, the scrim first and the dialog over it. The caller must
// keep that order, or the scrim would cover the dialog.
std::vector<Element> dialog_layers(const shell::IcedShell& shell, const IcedMenuDialog& dialog) {
    using K = IcedMenuDialog::Kind;
    Element built;
    switch (dialog.kind) {
        case K::PerformanceMonitor:
            built = performance_monitor_dialog(shell);
            break;
        case K::OutputSetup:
            built = output_setup_dialog(shell, dialog.output_setup);
            break;
        case K::QuickStart:
            built = quick_start_dialog(shell);
            break;
        case K::KeyboardShortcuts:
            built = keyboard_shortcuts_dialog(shell);
            break;
        case K::Preferences:
            built = preferences_dialog(shell, dialog.preferences);
            break;
        case K::MissingMedia:
            built = framed("Locate Missing Media", missing_media_relink_body(shell),
                           {.width = fixed(680)});
            break;
    }
    // Fills the window, so a press outside the dialog dismisses it with the same message as the
    // frame's close control.
    Element scrim =
        MouseArea{.content = Container{.child = Space{.width = fill(), .height = fill()},
                                       .width = fill(),
                                       .height = fill(),
                                       .style = kit::menu_scrim_style()},
                  .on_press = dismiss_dialog()};
    // This container fills the window as well, so presses beside the dialog have to get through it
    // to the scrim. The padding keeps the dialog 24 away from the window edges.
    Element centred = Container{.child = std::move(built),
                                .padding = Padding(24),
                                .width = fill(),
                                .height = fill(),
                                .align_x = Align::Center,
                                .align_y = Align::Center};
    std::vector<Element> out;
    out.push_back(std::move(scrim));
    out.push_back(std::move(centred));
    return out;
}

// Later layers lie above earlier ones: content, dismiss layer, menu, submenu, then dialog. With
// nothing open the stack holds just the content.
Element with_menu_overlays(const shell::IcedShell& shell, Element content) {
    Stack stack{
        .layers = {std::move(content)}, .width = fill(), .height = fill(), .pass_through = true};
    const auto& m = shell.menu;
    // A submenu is looked at only inside this branch, so one left set without an open menu draws
    // nothing. Its left edge is 290 right of the menu's own: a menu at 222 puts its submenu at
    // 512.
    if (m.open_menu) {
        // Must go in before the popups; placed after them it would take the presses meant for
        // their rows.
        stack.layers.push_back(menu_dismiss_layer());
        stack.layers.push_back(positioned_layer(open_menu_popup(shell, *m.open_menu),
                                                menu_anchor_x(*m.open_menu), MENU_POPUP_TOP));
        // A submenu shows only beside its own open menu.
        if (m.open_submenu && values::submenu_owner(*m.open_submenu) == *m.open_menu)
            stack.layers.push_back(positioned_layer(open_submenu_popup(shell, *m.open_submenu),
                                                    menu_anchor_x(*m.open_menu) + 290,
                                                    submenu_top(*m.open_submenu)));
    }
    // Independent of the menus, so a dialog shows whether or not a menu is open, and above it if
    // both are. The returned vector lives as long as the loop, which lets its layers be moved out.
    if (m.open_dialog)
        for (Element& layer : dialog_layers(shell, *m.open_dialog))
            stack.layers.push_back(std::move(layer));
    return stack;
}

}  // namespace vantrel::ui::views
