/*
 * Turns raw key presses into keymap commands and app actions, and decides what a press does to the
 * text field being edited. The loop's key is first converted to the keymap's own types, then
 * looked up. While a field is active only F1 to F12 count as shortcuts, so typing can't trigger
 * commands. The functions keep no state: each takes the active field as a value and returns the
 * next one.
 */
#include "ui/shell/text_focus.h"

namespace vantrel::ui::shell {

namespace ci = core::control_inputs;
using Kind = ActiveTextInput::Kind;

// Named keys cross over by number, so both enums have to number their keys alike.
ci::Key to_key(const ShortcutKeyValue& key) {
    switch (key.kind) {
        case ShortcutKeyValue::Kind::Named:
            return ci::Key::named_key(static_cast<ci::NamedKey>(key.named));
        case ShortcutKeyValue::Kind::Character:
            return ci::Key::character(key.character);
        case ShortcutKeyValue::Kind::Unidentified:
            return ci::Key{};
    }
    return ci::Key{};
}

ci::KeyModifiers to_modifiers(const Modifiers& m) {
    return {m.shift, m.control, m.alt, m.logo};
}

KeyPress resolve_key_press(const ci::Keymap& keymap, const message::ShortcutKey& key) {
    KeyPress press{to_key(key.key), to_modifiers(key.modifiers), std::nullopt};
    press.command = keymap.command_for(press.key, press.modifiers);
    return press;
}

bool stays_active_while_actions_run(const ActiveTextInput& input) {
    return input.kind == Kind::MappingCoordinate;
}

// Indices 0, 1 and 2 qualify; a ControlInput at 3 does not.
bool is_osc_text_field(const ActiveTextInput& input) {
    return input.kind == Kind::ControlInput && input.index <= 2;
}

bool shortcut_allowed_while_text_input_active(const ci::Key& key) {
    if (key.kind != ci::Key::Kind::Named) return false;
    const auto n = static_cast<uint32_t>(key.named);
    // The range test relies on F1 to F12 being consecutive in NamedKey.
    return n >= static_cast<uint32_t>(ci::NamedKey::F1) &&
           n <= static_cast<uint32_t>(ci::NamedKey::F12);
}

bool should_dispatch_shortcut(const std::optional<ActiveTextInput>& active, const ci::Key& key) {
    return !active || shortcut_allowed_while_text_input_active(key);
}

bool clears_active_text_input_focus(const ci::Key& key, const ci::KeyModifiers& m) {
    // Shift is not tested, so Shift+Tab still leaves the field while Ctrl+Enter keeps it.
    if (m.ctrl || m.alt) return false;
    return key.is_named(ci::NamedKey::Enter) || key.is_named(ci::NamedKey::Tab) ||
           key.is_named(ci::NamedKey::Escape);
}

std::optional<ActiveTextInput> next_active_text_input_after_shortcut(
    const std::optional<ActiveTextInput>& active, const ci::Key& key, const ci::KeyModifiers& m) {
    if (clears_active_text_input_focus(key, m)) return std::nullopt;
    return active;
}

std::optional<ActiveTextInput> next_active_text_input_after_dispatch(
    const std::optional<ActiveTextInput>& active) {
    if (active && stays_active_while_actions_run(*active)) return active;
    return std::nullopt;
}

bool sets_escape_mark(const ci::Key& key, const ci::KeyModifiers& m) {
    // Narrower than clearing focus: Enter never sets the mark, nor does Tab with a modifier.
    return m.none() && (key.is_named(ci::NamedKey::Tab) || key.is_named(ci::NamedKey::Escape));
}

std::optional<core::app::AppAction> mapping_history_shortcut_action(const ci::Key& key,
                                                                    const ci::KeyModifiers& m) {
    // The length test also guards the read of text[0] below.
    if (key.kind != ci::Key::Kind::Character || key.text.size() != 1 || !m.ctrl || m.alt || m.logo)
        return std::nullopt;
    const char c = key.text[0];
    const bool z = c == 'z' || c == 'Z';
    const bool y = c == 'y' || c == 'Y';
    if (!m.shift) {
        if (z) return core::app::action::UndoMapping{};
        if (y) return core::app::action::RedoMapping{};
        return std::nullopt;
    }
    // Ctrl+Shift+Z is a second redo; Ctrl+Shift+Y does nothing.
    if (z) return core::app::action::RedoMapping{};
    return std::nullopt;
}

std::optional<core::app::AppAction> shortcut_action_for_keymap(
    const ci::Keymap& keymap, const ci::Key& key, const ci::KeyModifiers& modifiers,
    const ci::KeyActionContext& context) {
    const auto command = keymap.command_for(key, modifiers);
    if (!command) return std::nullopt;
    return ci::key_command_action(*command, context);
}

}  // namespace vantrel::ui::shell
