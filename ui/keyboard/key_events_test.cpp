#include "ui/keyboard/key_events.h"

#include <gtest/gtest.h>

namespace vantrel::ui::keyboard {
namespace {

namespace ci = core::control_inputs;

// A text field that holds the keyboard types every key but the ones that end
// the typing and F1-F12: those still reach the shell.
TEST(KeyEvents, PressesRepeatsAndKeysATextFieldHolds) {
    const auto letter = ci::Key::character("a");
    const auto left = ci::Key::named_key(ci::NamedKey::ArrowLeft);
    const auto f9 = ci::Key::named_key(ci::NamedKey::F9);
    const auto enter = ci::Key::named_key(ci::NamedKey::Enter);
    const auto tab = ci::Key::named_key(ci::NamedKey::Tab);
    const auto escape = ci::Key::named_key(ci::NamedKey::Escape);
    const ci::KeyModifiers none{}, shift{.shift = true}, ctrl{.ctrl = true};
    using K = KeyEventParts::Kind;
    struct Case {
        const char* name;
        KeyEventParts parts;
        std::optional<std::string_view> message;
    };
    const std::vector<Case> cases = {
        {"press", {K::Pressed, letter, none, false, false}, "ShortcutKey"},
        {"repeated letter", {K::Pressed, letter, none, true, false}, std::nullopt},
        {"repeated arrow", {K::Pressed, left, none, true, false}, "ShortcutKeyRepeated"},
        {"typed letter", {K::Pressed, letter, none, false, true}, std::nullopt},
        {"Ctrl+letter while typing", {K::Pressed, letter, ctrl, false, true}, std::nullopt},
        {"arrow while typing", {K::Pressed, left, none, false, true}, std::nullopt},
        {"repeated arrow while typing", {K::Pressed, left, none, true, true}, std::nullopt},
        {"F9 while typing", {K::Pressed, f9, none, false, true}, "ShortcutKey"},
        {"Enter ends typing", {K::Pressed, enter, none, false, true}, "ShortcutKey"},
        {"Tab ends typing", {K::Pressed, tab, none, false, true}, "ShortcutKey"},
        {"Shift+Tab ends typing", {K::Pressed, tab, shift, false, true}, "ShortcutKey"},
        {"Escape ends typing", {K::Pressed, escape, none, false, true}, "ShortcutKey"},
        {"Ctrl+Enter types", {K::Pressed, enter, ctrl, false, true}, std::nullopt},
        {"release", {K::Released, letter, none, false, false}, "ShortcutKeyReleased"},
        {"typed letter's release", {K::Released, letter, none, false, true}, std::nullopt},
        {"arrow release while typing",
         {K::Released, left, none, false, true},
         "ShortcutKeyReleased"},
        {"F9 release while typing", {K::Released, f9, none, false, true}, "ShortcutKeyReleased"},
    };
    for (const auto& c : cases) {
        const auto msg = shortcut_message_for_key_parts(c.parts);
        ASSERT_EQ(msg.has_value(), c.message.has_value()) << c.name;
        if (msg) {
            EXPECT_EQ(values::message_name(*msg), *c.message) << c.name;
        }
    }
}

// Only an input the operator can type into keeps the keys: a read-only field,
// a pick list without text and a button leave them to the shortcuts.
TEST(KeyEvents, OnlyAnInputThatTakesTextCapturesKeys) {
    using Kind = FocusedInput::Kind;
    const struct {
        FocusedInput input;
        bool captures;
    } cases[] = {
        {{Kind::None, false}, false},     {{Kind::LineEdit, true}, true},
        {{Kind::LineEdit, false}, false}, {{Kind::ComboBox, true}, true},
        {{Kind::ComboBox, false}, false}, {{Kind::TextEdit, true}, true},
        {{Kind::SpinBox, true}, true},    {{Kind::Other, false}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(captures_keys(c.input), c.captures)
            << static_cast<int>(c.input.kind) << " editable " << c.input.editable;
}

}  // namespace
}  // namespace vantrel::ui::keyboard
