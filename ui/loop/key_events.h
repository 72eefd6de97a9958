#pragma once
// The keyboard part of the window event mapping, over plain key parts.

#include <cstdint>
#include <optional>
#include <string>

#include "core/control_inputs/keymap.h"
#include "ui/shell/message.h"

namespace vantrel::ui::loop {

// Named keys by the keymap's codes (never the toolkit's): the shell reads a
// key's code as the keymap's, so a numbering of the loop's own would turn
// Escape into F5 and the arrows into F1..F4.
using NamedKey = core::control_inputs::NamedKey;

shell::ShortcutKeyValue named_key(NamedKey key);
bool is_arrow_key(const shell::ShortcutKeyValue& key);

struct KeyEventParts {
    enum class Kind : uint8_t { Pressed, Released };
    Kind kind = Kind::Pressed;
    shell::ShortcutKeyValue key;
    shell::Modifiers modifiers;
    bool repeated = false;
    bool captured = false;  // a widget (a text input) took it
};

std::optional<shell::IcedMessage> shortcut_message_for_key_parts(const KeyEventParts& parts);

}  // namespace vantrel::ui::loop
