/*
 * Settles where a pressed key goes and carries out the keymap editor's controls. StartCapture
 * stores a command in the shell's keyboard state, and from then on route_shortcut_key_press hands
 * presses to apply_captured_key until one binds, clears or cancels. Outside a capture a press runs
 * through a fixed series of checks, and the first that matches ends it with a plan. Edits to the
 * keymap finish in keymap_changed, which asks for the save. Both entry points for editing do
 * nothing once the shell is exiting.
 */
#include "ui/loop/keymap_delegates.h"

#include <fmt/format.h>

#include <cctype>

#include "ui/loop/loop_state.h"
#include "ui/shell/message_resolution.h"
#include "ui/shell/shell.h"
#include "ui/shell/text_focus.h"

namespace vantrel::ui::loop {

namespace m = shell::message;
namespace ci = core::control_inputs;
using ci::NamedKey;

namespace {

bool is_bare_modifier(const ci::Key& key) {
    return key.is_named(NamedKey::Shift) || key.is_named(NamedKey::Control) ||
           key.is_named(NamedKey::Alt) || key.is_named(NamedKey::Super);
}

bool is_arrow(const ci::Key& key) {
    return key.is_named(NamedKey::ArrowLeft) || key.is_named(NamedKey::ArrowRight) ||
           key.is_named(NamedKey::ArrowUp) || key.is_named(NamedKey::ArrowDown);
}

// A keymap change may have moved the output-toggle key away from the held one.
void keymap_changed(shell::IcedShell& shell) {
    // While this is true, route_shortcut_key_press swallows presses that resolve to ToggleOutput,
    // so a stale value would block the newly bound key.
    shell.keyboard.output_toggle_held = false;
    shell.settings_saves.request_keymap(shell.keyboard.keymap.to_saved());
}

// Clears the two fields StartCapture sets, which have to change together. It empties the optional
// that holds the command, so a caller that still needs the command must copy it first.
void end_capture(shell::IcedShell& shell) {
    shell.keyboard.capture.reset();
    shell.chord_capture_active = false;
}

// Ctrl+O, Ctrl+S, Ctrl+Q and Ctrl+Shift+S: the File menu's commands.
std::optional<shell::IcedMessage> global_file_shortcut(const ci::Key& key,
                                                       const ci::KeyModifiers& mods) {
    // Text longer than one char is refused here, so only a single-byte character reaches tolower.
    if (key.kind != ci::Key::Kind::Character || key.text.size() != 1) return std::nullopt;
    if (!mods.ctrl || mods.alt || mods.logo) return std::nullopt;
    // With Shift held the key may arrive as 'S', and lower-casing lets one comparison serve both
    // forms. The cast to unsigned char matters because tolower is undefined for negative values
    // other than EOF.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(key.text[0])));
    if (!mods.shift) {
        if (c == 'o') return m::BrowseTemplateOpen{};
        if (c == 's') return m::Dispatch{core::app::action::SavePreset{}};
        if (c == 'q') return m::Legal{static_cast<uint32_t>(shell::LegalControl::Exit)};
        return std::nullopt;
    }
    if (c == 's') return m::BrowseTemplateSaveAs{};
    return std::nullopt;
}

void close_menus(shell::IcedShell& shell, base::Instant now) {
    if (shell.menu.open_menu)
        shell.apply_menu_interaction(shell::menu_interaction::CloseMenus{}, now);
}

}  // namespace

// The special keys are tested before a chord is built, and without looking at modifiers, so
// Ctrl+Delete clears the command just as Delete does. Unusable and reserved chords only set a
// notice and leave the capture open for another press. A clear, a cancel or a bind ends it.
void apply_captured_key(shell::IcedShell& shell, LoopState& /*loop*/,
                        const shell::ShortcutKeyValue& value, const shell::Modifiers& modifiers) {
    auto& kb = shell.keyboard;
    if (!kb.capture || shell.settings_saves.exiting()) return;
    const ci::Key key = shell::to_key(value);
    // The capture stays open, so pressing Ctrl on the way to Ctrl+K does not count as the answer.
    if (is_bare_modifier(key)) return;
    // A copy, because end_capture resets kb.capture before the notices below read the command's
    // label.
    const ci::KeyCommand command = *kb.capture;
    if (key.is_named(NamedKey::Backspace) || key.is_named(NamedKey::Delete)) {
        kb.keymap.clear(command);
        end_capture(shell);
        kb.notice = fmt::format("{} has no key.", command.label());
        keymap_changed(shell);
        return;
    }
    if (key.is_named(NamedKey::Escape)) {
        // Cancelling changes no binding, so no save is requested.
        end_capture(shell);
        return;
    }
    const auto chord = ci::KeyChord::make(key, shell::to_modifiers(modifiers));
    if (!chord) {
        kb.notice = std::string(KEY_UNUSABLE_STATUS);
        return;
    }
    if (const auto reserved = chord->reserved_for()) {
        kb.notice =
            fmt::format("{} is {}. Press another, or Esc to cancel.", chord->label(), *reserved);
        return;
    }
    const auto lost = kb.keymap.bind(command, *chord);
    end_capture(shell);
    // The command reported as losing the chord can be the one being bound, when its own key is
    // pressed again. It still has that key, so the plain notice is used.
    if (lost && !(*lost == command))
        kb.notice = fmt::format("{} now runs {}. {} has no key.", chord->label(), command.label(),
                                lost->label());
    else
        kb.notice = fmt::format("{} now runs {}.", chord->label(), command.label());
    keymap_changed(shell);
}

std::optional<StandaloneTaskPlan> route_shortcut_key_press(shell::IcedShell& shell, LoopState& loop,
                                                           const m::ShortcutKey& press,
                                                           base::Instant now) {
    // The order of the checks below is the priority of the keys. Returning plan::None swallows the
    // press, while nullopt passes it on to the update cycle.
    const shell::KeyPress resolved = shell::key_press_of(shell, press);
    const ci::Key& key = resolved.key;
    const ci::KeyModifiers& mods = resolved.modifiers;
    const bool text_focus = shell.interaction.text_focus.active.has_value();
    // Capture comes first so that Ctrl+S or Escape reaches the keymap editor instead of saving a
    // preset or closing a dialog. The press is used up even when apply_captured_key ignores it.
    if (shell.keyboard.capturing()) {
        apply_captured_key(shell, loop, press.key, press.modifiers);
        return plan::None{};
    }
    // Undo and redo belong to the open editor; elsewhere they do nothing at all.
    if (shell::mapping_history_shortcut_action(key, mods) &&
        !shell::mapping_shortcuts_enabled(shell) && !shell::sequence_shortcuts_enabled(shell))
        return plan::None{};
    // An arrow for the mapping editor must not fall through to the keymap's
    // crossfader nudge while a field, a menu or a dialog is in front.
    const bool nudge_modifiers = !mods.ctrl && !mods.alt && !mods.logo;
    // Shift is not among the tested modifiers, so Shift+Left is held back like Left, while
    // Ctrl+Left goes on to the later checks.
    if (shell.interaction.dock_editor == shell::DockEditor::Mapping && is_arrow(key) &&
        nudge_modifiers && (text_focus || shell.menu.anything_open()))
        return plan::None{};
    // A dialog swallows the keys that get this far, including the File shortcuts; only a plain
    // Escape has an effect.
    if (shell.menu.has_dialog()) {
        if (key.is_named(NamedKey::Escape) && mods.none()) {
            auto& focus = shell.interaction.text_focus;
            // This has to precede clear(), since it reads the active field.
            if (focus.active) focus.mark_escaped(*focus.active);
            focus.clear();
            shell.apply_menu_interaction(shell::menu_interaction::CloseDialog{}, now);
        }
        return plan::None{};
    }
    if (shell.menu.open_menu && mods.none() && key.is_named(NamedKey::Escape)) {
        close_menus(shell, now);
        return plan::None{};
    }
    // These are tested before the press can go on to the keymap's commands, so a binding cannot
    // take them over. They also work while a text field has focus.
    if (auto file = global_file_shortcut(key, mods)) {
        close_menus(shell, now);
        return plan::Message{std::move(*file)};
    }
    // Other keys close an open menu too but are not used up by it: the same press can still run
    // its command.
    close_menus(shell, now);
    // A held output key repeats as presses: only the first toggles.
    if (resolved.runs(ci::KeyCommand::Kind::ToggleOutput) && shell.keyboard.output_toggle_held)
        return plan::None{};
    return std::nullopt;
}

StandaloneTaskPlan apply_keymap_control(shell::IcedShell& shell, LoopState& loop,
                                        const m::Keymap& control) {
    if (loop.clean_exit_requested || shell.settings_saves.exiting()) return plan::None{};
    auto& kb = shell.keyboard;
    switch (static_cast<KeymapControl>(control.control)) {
        case KeymapControl::StartCapture: {
            const auto commands = ci::all_commands();
            // The message carries an index into all_commands(), so its sender must count in the
            // same list. An index equal to the size is already out of range and is ignored.
            if (control.command >= commands.size()) return plan::None{};
            kb.capture = commands[control.command];
            kb.notice.reset();
            shell.chord_capture_active = true;
            break;
        }
        case KeymapControl::ResetAll:
            kb.keymap = ci::Keymap::defaults();
            // A capture still waiting would otherwise bind its next key on top of the restored
            // defaults.
            end_capture(shell);
            kb.notice = std::string(KEYMAP_RESET_STATUS);
            keymap_changed(shell);
            break;
        case KeymapControl::RetrySave: {
            using core::settings::SettingsGroup;
            // A retry needs both a failed save and a latest value to write; otherwise the control
            // does nothing.
            if (shell.settings_saves.status(SettingsGroup::Keymap).is_failed() &&
                shell.settings_saves.slot(SettingsGroup::Keymap).latest)
                shell.settings_saves.retry(SettingsGroup::Keymap);
            break;
        }
    }
    return plan::None{};
}

// A press is resolved with its modifiers, while a release is looked up by key alone. Messages of
// other kinds answer false, as does an arrow press in the mapping editor, before the keymap is
// consulted.
bool key_message_runs_runtime_only_command(const shell::IcedShell& shell,
                                           const shell::IcedMessage& message) {
    const auto& keymap = shell.keyboard.keymap;
    if (const auto* press = std::get_if<m::ShortcutKey>(&message)) {
        // A nudge of the mapping editor edits the show, whatever the keymap says.
        if (shell.interaction.dock_editor == shell::DockEditor::Mapping &&
            is_arrow(shell::to_key(press->key)))
            return false;
        const auto resolved = shell::key_press_of(shell, *press);
        using K = ci::KeyCommand::Kind;
        return resolved.runs(K::OutputBlackout) || resolved.runs(K::OutputFreeze) ||
               resolved.runs(K::SequenceGo);
    }
    if (const auto* release = std::get_if<m::ShortcutKeyReleased>(&message))
        return keymap.key_runs_runtime_only_command(shell::to_key(release->key));
    return false;
}

}  // namespace vantrel::ui::loop
