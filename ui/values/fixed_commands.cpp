/*
 * Looks up the fixed command table by id or by chord. The key router's lookup and the keymap's
 * refusal share one chord search, so a chord that runs a command is also one that can't be bound.
 */
#include "ui/values/fixed_commands.h"

#include <cctype>

namespace vantrel::ui::values {

namespace ci = core::control_inputs;

std::string FixedChord::label() const {
    std::string out = shift ? "Ctrl+Shift+" : "Ctrl+";
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return out;
}

const FixedCommand& fixed_command(FixedCommandId id) {
    for (const auto& c : FIXED_COMMANDS)
        if (c.id == id) return c;
    // An id without a row gets the first row, Open, so the reference is valid for any id.
    return FIXED_COMMANDS.front();
}

namespace {

const FixedCommand* command_with_chord(char letter, bool shift) {
    // The table holds lower-case letters, so Caps Lock doesn't matter; Shift is judged by its flag
    // alone.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    for (const auto& c : FIXED_COMMANDS)
        for (size_t i = 0; i < c.chord_count(); ++i)
            if (c.chords[i].letter == lower && c.chords[i].shift == shift) return &c;
    return nullptr;
}

}  // namespace

const FixedCommand* fixed_command_for(const ci::Key& key, const ci::KeyModifiers& m) {
    // The size is in bytes, so a character encoded in several bytes never matches.
    if (key.kind != ci::Key::Kind::Character || key.text.size() != 1) return nullptr;
    if (!m.ctrl || m.alt || m.logo) return nullptr;
    return command_with_chord(key.text[0], m.shift);
}

std::optional<std::string_view> reserved_for(const ci::KeyChord& chord) {
    if (chord.key.kind != ci::Key::Kind::Character || chord.key.text.size() != 1 || !chord.ctrl ||
        chord.alt)
        return std::nullopt;
    if (const FixedCommand* c = command_with_chord(chord.key.text[0], chord.shift))
        return c->guide_label;
    return std::nullopt;
}

bool is_reserved(const ci::KeyChord& chord) {
    return reserved_for(chord).has_value();
}

}  // namespace vantrel::ui::values
