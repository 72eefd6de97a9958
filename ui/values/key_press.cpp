/*
 * Builds the pressed-key record by running the keymap lookup and the fixed-chord lookup on the
 * same key and modifiers.
 */
#include "ui/values/key_press.h"

namespace vantrel::ui::keyboard {

KeyPress resolve_key_press(const core::control_inputs::Keymap& keymap,
                           const shell::message::ShortcutKey& key) {
    return {key.key, key.modifiers, keymap.command_for(key.key, key.modifiers),
            fixed_command_for(key.key, key.modifiers)};
}

}  // namespace vantrel::ui::keyboard
