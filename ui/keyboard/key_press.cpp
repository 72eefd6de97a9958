/*
 * Pairs a pressed key and its modifiers with the keymap's command and the fixed command, both
 * looked up from the same chord.
 */
#include "ui/keyboard/key_press.h"

#include "ui/values/fixed_commands.h"

namespace vantrel::ui::values {

KeyPress resolve_key_press(const core::control_inputs::Keymap& keymap,
                           const values::message::ShortcutKey& key) {
    return {key.key, key.modifiers, keymap.command_for(key.key, key.modifiers),
            fixed_command_for(key.key, key.modifiers)};
}

}  // namespace vantrel::ui::values
