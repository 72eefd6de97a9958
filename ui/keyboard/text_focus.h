#pragma once
// When a key may run a shortcut instead of typing while a text input holds
// the keyboard, which keys give the focus up, the mapping undo and redo chords,
// and the keymap command of a key for the current show.

#include <optional>

#include "core/app/app_action.h"
#include "core/control_inputs/key.h"
#include "core/control_inputs/keymap.h"
#include "ui/values/message.h"

namespace vantrel::ui::values {

// The warp-corner and mesh-point coordinate fields keep the focus while
// actions run; every other input gives it up.
bool stays_active_while_actions_run(const ActiveTextInput& input);
bool is_osc_text_field(const ActiveTextInput& input);

bool shortcut_allowed_while_text_input_active(const core::control_inputs::Key& key);
bool should_dispatch_shortcut(const std::optional<ActiveTextInput>& active,
                              const core::control_inputs::Key& key);
// Enter, Tab or Escape with neither Ctrl nor Alt.
bool clears_active_text_input_focus(const core::control_inputs::Key& key,
                                    const core::control_inputs::KeyModifiers& modifiers);
std::optional<ActiveTextInput> next_active_text_input_after_shortcut(
    const std::optional<ActiveTextInput>& active, const core::control_inputs::Key& key,
    const core::control_inputs::KeyModifiers& modifiers);
std::optional<ActiveTextInput> next_active_text_input_after_dispatch(
    const std::optional<ActiveTextInput>& active);
// Tab or Escape with no modifier at all.
bool sets_escape_mark(const core::control_inputs::Key& key,
                      const core::control_inputs::KeyModifiers& modifiers);

// Ctrl+Z undo; Ctrl+Y and Ctrl+Shift+Z redo.
std::optional<core::app::AppAction> mapping_history_shortcut_action(
    const core::control_inputs::Key& key, const core::control_inputs::KeyModifiers& modifiers);

std::optional<core::app::AppAction> shortcut_action_for_keymap(
    const core::control_inputs::Keymap& keymap, const core::control_inputs::Key& key,
    const core::control_inputs::KeyModifiers& modifiers,
    const core::control_inputs::KeyActionContext& context);

}  // namespace vantrel::ui::values
