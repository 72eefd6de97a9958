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

// The focused widget as the keyboard sees it: what kind of input it is and
// whether the operator can type into it.
struct FocusedInput {
    enum class Kind : uint8_t { None, LineEdit, ComboBox, TextEdit, SpinBox, Other };
    Kind kind = Kind::None;
    bool editable = false;  // a line edit not read-only, a combo box that takes text
};
// The focused input keeps the keys the operator types (they are no shortcuts).
bool captures_keys(const FocusedInput& input);

}  // namespace vantrel::ui::keyboard
