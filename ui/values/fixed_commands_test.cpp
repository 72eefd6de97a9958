/*
 * Checks the fixed command table from both sides: which command a pressed key runs, and which
 * saved chords the keymap must refuse. Both tests walk rows that mix owned chords with near
 * misses.
 */
#include "ui/values/fixed_commands.h"

#include <gtest/gtest.h>

namespace vantrel::ui::values {
namespace {

namespace ci = core::control_inputs;
using Id = FixedCommandId;

TEST(FixedCommands, TheirChordsAndNoOthers) {
    struct Row {
        const char* key;
        ci::KeyModifiers mods;
        std::optional<Id> expected;
    };
    const ci::KeyModifiers ctrl{.ctrl = true}, ctrl_shift{.shift = true, .ctrl = true};
    // The upper-case rows show that the modifier decides, not the letter's case: "Z" without Shift
    // is still Undo. Redo owns "y" without Shift only, so Ctrl+Shift+Y finds nothing, and "ss"
    // fails for its length.
    const std::vector<Row> rows = {
        {"o", ctrl, Id::Open},
        {"s", ctrl, Id::Save},
        {"s", ctrl_shift, Id::SaveAs},
        {"S", ctrl_shift, Id::SaveAs},
        {"q", ctrl, Id::Exit},
        {"z", ctrl, Id::Undo},
        {"Z", ctrl, Id::Undo},
        {"z", ctrl_shift, Id::Redo},
        {"y", ctrl, Id::Redo},
        {"y", ctrl_shift, std::nullopt},
        {"O", ctrl_shift, std::nullopt},
        {"s", {.ctrl = true, .alt = true}, std::nullopt},
        {"s", {.ctrl = true, .logo = true}, std::nullopt},
        {"s", {}, std::nullopt},
        {"ss", ctrl, std::nullopt},
    };
    for (const auto& r : rows) {
        const FixedCommand* c = fixed_command_for(ci::Key::character(r.key), r.mods);
        EXPECT_EQ(c ? std::optional(c->id) : std::nullopt, r.expected) << r.key;
    }
    // A named key has no letter to match, even with Ctrl held.
    EXPECT_FALSE(fixed_command_for(ci::Key::named_key(ci::NamedKey::F1), ctrl));
}

TEST(FixedCommands, TheKeymapRefusesTheirChordsByTheGuideName) {
    struct Row {
        const char* saved;
        std::optional<std::string_view> owner;
    };
    const std::vector<Row> rows = {
        {"ctrl+o", "Open template"},
        {"ctrl+s", "Save template"},
        {"ctrl+shift+s", "Save template as"},
        {"ctrl+q", "Exit"},
        {"ctrl+z", "Undo mapping"},
        {"ctrl+y", "Redo mapping"},
        {"ctrl+shift+z", "Redo mapping"},
        {"ctrl+alt+z", std::nullopt},
        {"ctrl+b", std::nullopt},
        {"shift+s", std::nullopt},
    };
    for (const auto& r : rows) {
        const auto chord = ci::KeyChord::from_saved_name(r.saved);
        // Stops the test on a name that doesn't parse, because the chord is dereferenced next.
        ASSERT_TRUE(chord) << r.saved;
        EXPECT_EQ(reserved_for(*chord), r.owner) << r.saved;
        // A saved binding to a reserved chord is dropped when the keymap loads.
        const auto map = ci::Keymap::from_saved({{"blackout", r.saved}}, is_reserved);
        // Blackout keeps its chord exactly when the row has no owner. The free rows, such as
        // "ctrl+b", prove that the binding itself loads, so a missing chord in the other rows
        // comes from is_reserved.
        EXPECT_EQ(
            map.chord_for(ci::KeyCommand::plain(ci::KeyCommand::Kind::OutputBlackout)).has_value(),
            !r.owner)
            << r.saved;
    }
}

}  // namespace
}  // namespace vantrel::ui::values
