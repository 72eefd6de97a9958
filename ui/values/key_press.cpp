#include "ui/values/key_press.h"

#include "ui/shell/shell.h"

namespace vantrel::ui::keyboard {

KeyPress resolve_key_press(const core::control_inputs::Keymap& keymap,
                           const shell::message::ShortcutKey& key) {
    return {key.key, key.modifiers, keymap.command_for(key.key, key.modifiers),
            fixed_command_for(key.key, key.modifiers)};
}

ScopedKeyPress::ScopedKeyPress(shell::IcedShell& shell, const shell::IcedMessage& message)
    : shell_(shell) {
    const auto* key = std::get_if<shell::message::ShortcutKey>(&message);
    if (!key || shell.key_press) return;
    shell.key_press = resolve_key_press(shell.keyboard.keymap, *key);
    owner_ = true;
}

ScopedKeyPress::~ScopedKeyPress() {
    if (owner_) shell_.key_press.reset();
}

KeyPress key_press_of(const shell::IcedShell& shell, const shell::message::ShortcutKey& key) {
    return shell.key_press ? *shell.key_press : resolve_key_press(shell.keyboard.keymap, key);
}

}  // namespace vantrel::ui::keyboard
