/*
 * Defines the menu state as plain comparable values, and the interactions as a variant of small
 * structs that `apply` takes one at a time. Opening a menu closes the dialog and opening a dialog
 * closes the menus, so at most one of the two is up. Code that asks what is open goes through the
 * small queries on the state.
 */
#pragma once
// Which application menu, submenu and modal dialog is open. Changes only
// through `apply`, so the shell runs the side effects of opening and closing
// in one place.

#include <atomic>
#include <cstdint>
#include <optional>
#include <variant>

namespace vantrel::ui::values {

enum class IcedMenu : uint8_t { File = 0, View = 1, Performance = 2, Output = 3, Help = 4 };

enum class IcedSubmenu : uint8_t { OutputDisplays = 0, OutputSecondary = 1, QuickStart = 2 };
// The menu a submenu hangs under, which has to be open before that submenu can be.
IcedMenu submenu_owner(IcedSubmenu submenu);

enum class OutputSetupSection : uint8_t { Output = 0, Canvas = 1, Calibration = 2 };
enum class PreferencesSection : uint8_t {
    Control = 0,
    Keyboard = 1,
    Media = 2,
    Diagnostics = 3,
    About = 4
};

// Only the section that matches `kind` has a meaning. Equality still compares both, so the
// factories leave the unused one at its zero value, the same as its default:
// `of(Kind::Preferences)` equals `preferences_on(PreferencesSection::Control)`.
struct IcedMenuDialog {
    enum class Kind : uint8_t {
        PerformanceMonitor = 0,
        OutputSetup = 1,
        QuickStart = 2,
        KeyboardShortcuts = 3,
        Preferences = 4,
        MissingMedia = 5,
    };
    Kind kind = Kind::PerformanceMonitor;
    OutputSetupSection output_setup = OutputSetupSection::Output;  // OutputSetup
    PreferencesSection preferences = PreferencesSection::Control;  // Preferences
    bool operator==(const IcedMenuDialog&) const = default;

    static IcedMenuDialog of(Kind kind) { return {kind, {}, {}}; }
    static IcedMenuDialog output_setup_on(OutputSetupSection s) {
        return {Kind::OutputSetup, s, {}};
    }
    static IcedMenuDialog preferences_on(PreferencesSection s) {
        return {Kind::Preferences, {}, s};
    }
};

namespace menu_interaction {
struct ToggleMenu {
    IcedMenu menu{};
    bool operator==(const ToggleMenu&) const = default;
};
struct OpenMenu {
    IcedMenu menu{};
    bool operator==(const OpenMenu&) const = default;
};
// An empty value closes the open submenu and leaves its menu open.
struct SetSubmenu {
    std::optional<IcedSubmenu> submenu;
    bool operator==(const SetSubmenu&) const = default;
};
// Leaves an open dialog and its frame phases as they are.
struct CloseMenus {
    bool operator==(const CloseMenus&) const = default;
};
struct OpenDialog {
    IcedMenuDialog dialog;
    bool operator==(const OpenDialog&) const = default;
};
struct CloseDialog {
    bool operator==(const CloseDialog&) const = default;
};
struct ToggleFramePhases {
    bool operator==(const ToggleFramePhases&) const = default;
};
}  // namespace menu_interaction

using IcedMenuInteraction =
    std::variant<menu_interaction::ToggleMenu, menu_interaction::OpenMenu,
                 menu_interaction::SetSubmenu, menu_interaction::CloseMenus,
                 menu_interaction::OpenDialog, menu_interaction::CloseDialog,
                 menu_interaction::ToggleFramePhases>;

// Holds as long as changes go through `apply`: a submenu is open only with its owner menu, and the
// frame phases show only while the performance monitor is the open dialog. The fields are public,
// so a direct write can break this.
struct IcedMenuState {
    std::optional<IcedMenu> open_menu;
    std::optional<IcedSubmenu> open_submenu;
    std::optional<IcedMenuDialog> open_dialog;
    bool show_frame_phases = false;
    bool operator==(const IcedMenuState&) const = default;

    void apply(const IcedMenuInteraction& interaction);
    bool has_dialog() const { return open_dialog.has_value(); }
    // The submenu needs no test of its own, since it is never open without a menu.
    bool anything_open() const { return open_menu.has_value() || open_dialog.has_value(); }
    bool performance_monitor_open() const {
        return open_dialog && open_dialog->kind == IcedMenuDialog::Kind::PerformanceMonitor;
    }
    bool dialog_is(IcedMenuDialog::Kind kind) const {
        return open_dialog && open_dialog->kind == kind;
    }
};

// Read by the frame telemetry so its work for the monitor runs only while the
// Performance Monitor is open; written only by the shell's menu interaction.
extern std::atomic<bool> PERFORMANCE_MONITOR_TELEMETRY_LIVE;

}  // namespace vantrel::ui::values
