#pragma once
// The keyboard part of the window event mapping, over plain key parts.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/shell/message.h"

namespace vantrel::ui::loop {

// Named keys by their own codes (never the toolkit's).
enum class NamedKey : uint32_t {
    ArrowDown = 1, ArrowLeft, ArrowRight, ArrowUp,
    Escape, Enter, Tab, Space, Backspace, Delete, Home, End, PageUp, PageDown,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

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
