/*
 * Drives a MappingCoordinateEntry through typing, Enter, cancelling and rebuilds on a 1920 by 1080
 * canvas, and checks the text it shows, its state and the messages it returns. corner_x builds the
 * context that the constructor and rebuilt take, and names flattens the returned messages into one
 * string, so a single comparison covers their kind, order and value. In the first test a submitted
 * value settles only once rebuilt brings a context that holds it.
 */
#include "ui/shell/mapping_coordinate_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vantrel::ui::shell {
namespace {

using Entry = MappingCoordinateEntry::Entry;

// Sets no axis, so the field's default applies. The tests show -1 as "0 px", the left edge; on the
// vertical axis -1 would read "1080 px".
MappingCoordinateContext corner_x(float value) {
    MappingCoordinateContext c;
    c.field.column = 2;
    c.field.canvas_width = 1920;
    c.field.canvas_height = 1080;
    c.value = value;
    return c;
}
// On a canvas 1920 wide this spans -960 px to 2880 px.
const CoordinateRange RANGE{-2, 2};

// No messages give an empty string, and a kind not listed here gives "?", so an unexpected message
// fails the comparison instead of vanishing. std::to_string prints six decimals, hence "set
// -0.500000".
std::string names(const std::vector<values::IcedMessage>& messages) {
    std::string out;
    for (const auto& m : messages) {
        if (!out.empty()) out += ",";
        if (const auto* set = std::get_if<values::message::MappingCoordinateSet>(&m))
            out += "set " + std::to_string(set->value);
        else if (std::holds_alternative<values::message::MappingCoordinateReleased>(m))
            out += "released";
        else if (std::holds_alternative<values::message::MappingCoordinateFocused>(m))
            out += "focused";
        else
            out += "?";
    }
    return out;
}

TEST(MappingCoordinateEntry, EnterCommitsOnceAndTheRebuildShowsTheNewValue) {
    MappingCoordinateEntry e(corner_x(-1), RANGE);
    EXPECT_EQ(e.shown(), "0 px");
    EXPECT_TRUE(e.editable());
    EXPECT_EQ(names(e.focused()), "focused");
    e.edited("4");
    // Each call passes the whole text, not a keystroke: this one replaces the "4".
    e.edited("480 px");
    EXPECT_EQ(e.shown(), "480 px");
    EXPECT_FALSE(e.invalid());
    auto done = e.submit();
    EXPECT_EQ(names(done.messages), "set -0.500000");
    EXPECT_TRUE(done.release_keyboard);
    EXPECT_EQ(e.entry(), Entry::Submitted);
    // The rebuild carries the committed value, which takes the entry from Submitted back to Idle.
    e.rebuilt(corner_x(-0.5f), RANGE);
    EXPECT_EQ(e.entry(), Entry::Idle);
    EXPECT_EQ(e.shown(), "480 px");
    // Enter again with nothing typed sends nothing but the release.
    EXPECT_EQ(names(e.submit().messages), "released");
}

TEST(MappingCoordinateEntry, DraftsLiveUntilCancelledOrOutdated) {
    struct Case {
        std::string name;
        std::string typed;
        std::function<std::vector<values::IcedMessage>(MappingCoordinateEntry&)> then;
        std::string published;
        Entry entry;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"an out-of-range value stays a red draft on Enter", "9999",
         [](auto& e) {
             // 9999 / 1920 * 2 - 1 is about 9.4, past the maximum of 2.
             EXPECT_TRUE(e.invalid());
             return e.submit().messages;
         },
         "", Entry::Draft, "9999"},
        {"Escape or Tab reverts and releases", "480", [](auto& e) { return e.cancel(); },
         "released", Entry::Idle, "0 px"},
        {"typing back the shown text is no edit", "0 px",
         [](auto& e) { return e.submit().messages; }, "released", Entry::Idle, "0 px"},
        {"a drag of the same corner drops the draft silently", "480",
         [](auto& e) {
             // -0.9 lies at 1920 * 0.1 / 2 = 96 px, the text expected once the draft is gone.
             e.rebuilt(corner_x(-0.9f), RANGE);
             return std::vector<values::IcedMessage>{};
         },
         "", Entry::Idle, "96 px"},
        {"a rebuild for the same coordinate keeps the draft", "48",
         [](auto& e) {
             e.rebuilt(corner_x(-1), RANGE);
             return std::vector<values::IcedMessage>{};
         },
         "", Entry::Draft, "48"},
        {"an undo (a new generation) drops the draft", "48",
         [](auto& e) {
             auto c = corner_x(-1);
             // The value is still -1, so the generation alone sets this rebuild apart from the one
             // above that keeps the draft.
             c.field.generation = 1;
             e.rebuilt(c, RANGE);
             return std::vector<values::IcedMessage>{};
         },
         "", Entry::Idle, "0 px"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MappingCoordinateEntry e(corner_x(-1), RANGE);
        e.edited(c.typed);
        EXPECT_EQ(names(c.then(e)), c.published);
        EXPECT_EQ(e.entry(), c.entry);
        EXPECT_EQ(e.shown(), c.shown);
    }
}

TEST(MappingCoordinateEntry, WithoutARangeOrAFiniteValueNothingCanBeTyped) {
    MappingCoordinateEntry closed(corner_x(-1), std::nullopt);
    EXPECT_FALSE(closed.editable());
    EXPECT_EQ(closed.shown(), "0 px");
    MappingCoordinateEntry lost(corner_x(std::nanf("")), RANGE);
    EXPECT_FALSE(lost.editable());
    EXPECT_EQ(lost.shown(), "");
}

}  // namespace
}  // namespace vantrel::ui::shell
