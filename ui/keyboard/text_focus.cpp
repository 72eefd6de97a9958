/*
 * Answers questions about keys and the focused text input without keeping state of its own. The
 * two next-focus functions return the value to hold from then on, where nullopt means no input has
 * the keyboard. The action lookups use nullopt for a key that yields no action.
 */
#include "ui/keyboard/text_focus.h"

#include "ui/values/fixed_commands.h"

namespace vantrel::ui::values {

namespace ci = core::control_inputs;
using Kind = ActiveTextInput::Kind;

bool stays_active_while_actions_run(const ActiveTextInput& input) {
    return input.kind == Kind::MappingCoordinate;
}

bool is_osc_text_field(const ActiveTextInput& input) {
    // Indexes 0, 1 and 2 count; a control input at index 3 does not.
    return input.kind == Kind::ControlInput && input.index <= 2;
}

bool shortcut_allowed_while_text_input_active(const ci::Key& key) {
    return key.is_function_key();
}

bool should_dispatch_shortcut(const std::optional<ActiveTextInput>& active, const ci::Key& key) {
    return !active || shortcut_allowed_while_text_input_active(key);
}

bool clears_active_text_input_focus(const ci::Key& key, const ci::KeyModifiers& m) {
    // Shift and the logo key are not tested, so Shift+Escape still gives up the focus, although
    // sets_escape_mark refuses it.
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
    // Tests for a value first, since the dereference needs one.
    if (active && stays_active_while_actions_run(*active)) return active;
    return std::nullopt;
}

bool sets_escape_mark(const ci::Key& key, const ci::KeyModifiers& m) {
    return m.none() && (key.is_named(ci::NamedKey::Tab) || key.is_named(ci::NamedKey::Escape));
}

std::optional<core::app::AppAction> mapping_history_shortcut_action(const ci::Key& key,
                                                                    const ci::KeyModifiers& m) {
    const FixedCommand* command = fixed_command_for(key, m);
    // Chords of another undo family stop here, so the caller can try them elsewhere.
    if (!command || command->undo != UndoFamily::OpenEditor) return std::nullopt;
    // Relies on the family holding just undo and redo: an id other than Undo comes out as a redo.
    if (command->id == FixedCommandId::Undo) return core::app::action::UndoMapping{};
    return core::app::action::RedoMapping{};
}

std::optional<core::app::AppAction> shortcut_action_for_keymap(
    const ci::Keymap& keymap, const ci::Key& key, const ci::KeyModifiers& modifiers,
    const ci::KeyActionContext& context) {
    const auto command = keymap.command_for(key, modifiers);
    if (!command) return std::nullopt;
    return ci::key_command_action(*command, context);
}

}  // namespace vantrel::ui::values
