#include "ui/keyboard/key_events.h"

#include "ui/keyboard/text_focus.h"

namespace vantrel::ui::keyboard {

namespace m = values::message;

namespace {

// A focused text field types every key but the ones that end the typing
// (their message gives the shell's text focus up too) and F1-F12, which run
// their commands whatever has the focus.
bool passes_text_field(const KeyEventParts& p) {
    return values::shortcut_allowed_while_text_input_active(p.key) ||
           values::clears_active_text_input_focus(p.key, p.modifiers);
}

}  // namespace

std::optional<values::IcedMessage> shortcut_message_for_key_parts(const KeyEventParts& p) {
    if (p.kind == KeyEventParts::Kind::Released) {
        // A captured arrow release still ends a held nudge, and a function
        // key's release its output-toggle latch.
        if (p.captured && !p.key.is_arrow() && !p.key.is_function_key()) return std::nullopt;
        return m::ShortcutKeyReleased{p.key};
    }
    if (p.captured && !passes_text_field(p)) return std::nullopt;
    if (p.repeated) {
        if (!p.key.is_arrow() || p.captured) return std::nullopt;
        return m::ShortcutKeyRepeated{p.key, p.modifiers};
    }
    return m::ShortcutKey{p.key, p.modifiers};
}

bool captures_keys(const FocusedInput& input) {
    using Kind = FocusedInput::Kind;
    switch (input.kind) {
        case Kind::LineEdit:
        case Kind::ComboBox:
            return input.editable;
        case Kind::TextEdit:
        case Kind::SpinBox:
            return true;
        case Kind::None:
        case Kind::Other:
            return false;
    }
    return false;
}

}  // namespace vantrel::ui::keyboard
