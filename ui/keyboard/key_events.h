#pragma once
// The keyboard part of the window event mapping, over plain key parts: which
// key events become shortcut messages, and which a focused text field keeps.

#include <cstdint>
#include <optional>

#include "core/control_inputs/key.h"
#include "ui/values/message.h"

namespace vantrel::ui::keyboard {

struct KeyEventParts {
    enum class Kind : uint8_t { Pressed, Released };
    Kind kind = Kind::Pressed;
    core::control_inputs::Key key;
    core::control_inputs::KeyModifiers modifiers;
    bool repeated = false;
    bool captured = false;  // a widget (a text input) holds the keyboard
};

std::optional<values::IcedMessage> shortcut_message_for_key_parts(const KeyEventParts& parts);

}  // namespace vantrel::ui::keyboard
