/*
 * Runs the keymap editor's capture: a control stores the command that waits for a key, and a later
 * press binds, clears or cancels it. The waiting command and the shell's chord_capture_active flag
 * are set and reset together. Changes to the bindings end in one helper that drops the output
 * latch and asks for a save. Both entry points do nothing while the settings saves are exiting.
 */
#include "ui/keyboard/keymap_delegates.h"

#include <fmt/format.h>

#include "ui/effects/loop_state.h"
#include "ui/shell/shell.h"
#include "ui/values/fixed_commands.h"

namespace vantrel::ui::keyboard {

namespace m = values::message;
namespace ci = core::control_inputs;
using ci::NamedKey;

namespace {

bool is_bare_modifier(const ci::Key& key) {
    return key.is_named(NamedKey::Shift) || key.is_named(NamedKey::Control) ||
           key.is_named(NamedKey::Alt) || key.is_named(NamedKey::Super);
}

// A keymap change may have moved the output-toggle key away from the held one.
void keymap_changed(shell::IcedShell& shell) {
    // Left set, the latch would make the router swallow the first press of a newly bound toggle
    // key as a repeat.
    shell.keyboard.output_toggle_held = false;
    shell.settings_saves.request_keymap(shell.keyboard.keymap.to_saved());
}

void end_capture(shell::IcedShell& shell) {
    shell.keyboard.capture.reset();
    shell.chord_capture_active = false;
}

}  // namespace

void apply_captured_key(shell::IcedShell& shell, effects::LoopState& /*loop*/, const ci::Key& key,
                        const ci::KeyModifiers& modifiers) {
    auto& kb = shell.keyboard;
    if (!kb.capture || shell.settings_saves.exiting()) return;
    // Ctrl+K arrives as Control first, so a modifier alone must leave the capture waiting.
    if (is_bare_modifier(key)) return;
    // A copy, because end_capture resets the optional before the label is read.
    const ci::KeyCommand command = *kb.capture;
    // Modifiers are not looked at here or for Escape, so Ctrl+Delete clears as well.
    if (key.is_named(NamedKey::Backspace) || key.is_named(NamedKey::Delete)) {
        kb.keymap.clear(command);
        end_capture(shell);
        kb.notice = fmt::format("{} has no key.", command.label());
        keymap_changed(shell);
        return;
    }
    if (key.is_named(NamedKey::Escape)) {
        end_capture(shell);
        return;
    }
    const auto chord = ci::KeyChord::make(key, modifiers);
    if (!chord) {
        kb.notice = std::string(KEY_UNUSABLE_STATUS);
        return;
    }
    // The capture stays open after a refusal, so the next press is tried again.
    if (const auto reserved = values::reserved_for(*chord)) {
        kb.notice =
            fmt::format("{} is {}. Press another, or Esc to cancel.", chord->label(), *reserved);
        return;
    }
    const auto lost = kb.keymap.bind(command, *chord);
    end_capture(shell);
    // Rebinding T to its own command can report that same command as the loser; the comparison
    // keeps the notice from saying it has no key.
    if (lost && !(*lost == command))
        kb.notice = fmt::format("{} now runs {}. {} has no key.", chord->label(), command.label(),
                                lost->label());
    else
        kb.notice = fmt::format("{} now runs {}.", chord->label(), command.label());
    keymap_changed(shell);
}

effects::StandaloneTaskPlan apply_keymap_control(shell::IcedShell& shell, effects::LoopState& loop,
                                                 const m::Keymap& control) {
    namespace plan = effects::plan;
    if (loop.clean_exit_requested || shell.settings_saves.exiting()) return plan::None{};
    auto& kb = shell.keyboard;
    switch (static_cast<KeymapControl>(control.control)) {
        case KeymapControl::StartCapture: {
            const auto commands = ci::all_commands();
            // The index comes from the message; with N commands it must be at most N - 1.
            if (control.command >= commands.size()) return plan::None{};
            kb.capture = commands[control.command];
            kb.notice.reset();
            shell.chord_capture_active = true;
            break;
        }
        case KeymapControl::ResetAll:
            kb.keymap = ci::Keymap::defaults();
            end_capture(shell);
            kb.notice = std::string(KEYMAP_RESET_STATUS);
            keymap_changed(shell);
            break;
        case KeymapControl::RetrySave: {
            using core::settings::SettingsGroup;
            if (shell.settings_saves.status(SettingsGroup::Keymap).is_failed() &&
                shell.settings_saves.slot(SettingsGroup::Keymap).latest)
                shell.settings_saves.retry(SettingsGroup::Keymap);
            break;
        }
    }
    return plan::None{};
}

}  // namespace vantrel::ui::keyboard
