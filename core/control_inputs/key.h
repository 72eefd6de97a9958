#pragma once
// One key as the operator pressed it, in the toolkit's keyboard model: every
// room that reads a key (the window layer, the text focus, the shortcut
// router, the keymap) reads this one type.

#include <cstdint>
#include <string>

namespace vantrel::core::control_inputs {

// Named keys of the toolkit's keyboard model; the numbers are the codes the
// window layer sends. F1..F12, Space, the arrows, Home, End, PageUp, PageDown
// and Insert can be bound.
enum class NamedKey : uint32_t {
    F1 = 1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Space = 20,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    ArrowDown,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Enter = 40,
    Tab,
    Escape,
    Backspace,
    Delete,
    Shift,
    Control,
    Alt,
    Super,
    Other = 99,
};

// One key of a key event: a named key, a character text, or unidentified.
struct Key {
    enum class Kind : uint8_t { Named, Character, Unidentified };
    Kind kind = Kind::Unidentified;
    NamedKey named = NamedKey::Other;
    std::string text;

    static Key named_key(NamedKey k) { return {Kind::Named, k, {}}; }
    static Key character(std::string t) { return {Kind::Character, NamedKey::Other, std::move(t)}; }
    bool is_named(NamedKey k) const { return kind == Kind::Named && named == k; }
    bool is_function_key() const {
        return kind == Kind::Named && named >= NamedKey::F1 && named <= NamedKey::F12;
    }
    bool is_arrow() const {
        return is_named(NamedKey::ArrowLeft) || is_named(NamedKey::ArrowRight) ||
               is_named(NamedKey::ArrowUp) || is_named(NamedKey::ArrowDown);
    }
    bool operator==(const Key&) const = default;
};

struct KeyModifiers {
    bool shift = false, ctrl = false, alt = false, logo = false;
    bool none() const { return !shift && !ctrl && !alt && !logo; }
    bool operator==(const KeyModifiers&) const = default;
};

}  // namespace vantrel::core::control_inputs
