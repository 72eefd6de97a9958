// A typed mapping coordinate on a real line edit: what each way of leaving
// the field sends, what it shows afterwards and when the draft is red.

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "ui/qt/view_host.h"
#include "ui/shell/mapping_coordinate_entry.h"

namespace vantrel::ui::qt {
namespace {

using namespace element;
using values::IcedMessage;

// Types into one corner's x field on a 1920 x 1080 canvas with synthetic keys and compares the
// messages, text, focus and border that result. The helpers make the element tree, and Fixture
// realises it in a shown window and logs the coordinate messages as short strings. Nothing feeds
// those messages back into a state, so a test plays the state's part itself by showing a new tree.
// A coordinate v reads as (v + 1) / 2 * 1920 pixels, so 1 is 1920 px and 0 is 960 px.
shell::MappingCoordinateContext corner_x(float value) {
    shell::MappingCoordinateContext c;
    c.field.column = 1;
    c.field.canvas_width = 1920;
    c.field.canvas_height = 1080;
    c.value = value;
    return c;
}

// The range is what makes the field editable: with nullopt it is read-only. The second input gives
// the focus somewhere else to go.
Element field_view(float value, std::optional<shell::CoordinateRange> range) {
    return Column{
        .children = {TextInput{
                         .id = "corner-tr-coordinate-x",
                         .placeholder = "\u2014",
                         .entry = shell::mapping_coordinate_entry_program(corner_x(value), range),
                         .invalid_border = Color{1, 0, 0, 1}},
                     TextInput{.id = "other", .on_input = [](std::string) { return Message(); }}},
        .width = fill()};
}

// Members are destroyed in reverse order, so the host goes before the dispatcher it refers to and
// before the log its sink writes to.
struct Fixture {
    Dispatcher dispatcher;
    std::vector<std::string> sent;
    ViewHost host{dispatcher};
    Fixture() {
        dispatcher.set_sink([this](const Message& m) {
            const auto* msg = m.get<IcedMessage>();
            if (!msg) return;
            if (const auto* set = std::get_if<values::message::MappingCoordinateSet>(msg))
                sent.push_back("set " + std::to_string(set->value));
            else if (std::holds_alternative<values::message::MappingCoordinateReleased>(*msg))
                sent.push_back("released");
            else if (std::holds_alternative<values::message::MappingCoordinateFocused>(*msg))
                sent.push_back("focused");
        });
        host.resize(400, 200);
        host.show();
        // Keyboard focus belongs to the active window, so without this hasFocus() could stay false
        // after setFocus().
        QApplication::setActiveWindow(&host);
    }
    void show(const Element& e) {
        host.show_tree(e);
        QApplication::processEvents();
    }
    QLineEdit* edit(const char* id) { return qobject_cast<QLineEdit*>(host.find(id)); }
    std::string joined() const {
        std::string out;
        for (const auto& s : sent) out += (out.empty() ? "" : ",") + s;
        return out;
    }
};

bool looks_red(const QLineEdit& e) {
    // The border colour Color{1, 0, 0, 1} is looked for in Qt's #AARRGGBB form, alpha first.
    return e.styleSheet().contains("#ffff0000", Qt::CaseInsensitive);
}

TEST(MappingCoordinateField, EachWayOfLeavingTheFieldSendsWhatItShould) {
    // 480 px is 480 / 1920 * 2 - 1 = -0.5, inside the range, while 9999 px gives about 9.4 and is
    // beyond 2.
    const shell::CoordinateRange range{-2, 2};
    struct Case {
        const char* name;
        const char* typed;
        std::function<void(Fixture&, QLineEdit&)> then;
        const char* sent;
        const char* shown;
        bool focused, red;
    };
    auto key = [](Qt::Key k) { return [k](Fixture&, QLineEdit& e) { QTest::keyClick(&e, k); }; };
    const std::vector<Case> cases = {
        {"Enter commits once and gives the keyboard up", "480 px", key(Qt::Key_Return),
         "focused,set -0.500000", "480 px", false, false},
        {"Escape reverts", "480", key(Qt::Key_Escape), "focused,released", "1920 px", false, false},
        {"Tab reverts and does not move on", "480", key(Qt::Key_Tab), "focused,released", "1920 px",
         false, false},
        {"Enter on the shown value is no edit", "1920", key(Qt::Key_Return), "focused,released",
         "1920 px", false, false},
        {"an out-of-range value stays, red, on Enter", "9999", key(Qt::Key_Return), "focused",
         "9999", true, true},
        {"a click on another control drops the draft", "480",
         [](Fixture& f, QLineEdit&) {
             f.edit("other")->setFocus(Qt::MouseFocusReason);
             QApplication::processEvents();
         },
         "focused,released", "1920 px", false, false},
        {"the corner moved by a drag drops the draft without a word", "480",
         [](Fixture& f, QLineEdit&) {
             // Value 0 differs from the 1 the draft started from, so its 960 px replaces the
             // draft, while the focus stays and no "released" is sent.
             f.show(field_view(0.0f, {{-2, 2}}));
         },
         "focused", "960 px", true, false},
        {"a rebuild for the same coordinate keeps the draft", "48",
         [](Fixture& f, QLineEdit&) {
             // The value is still 1, so the rebuild must leave the half-typed 48 alone.
             f.show(field_view(1.0f, {{-2, 2}}));
         },
         "focused", "48", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.show(field_view(1.0f, range));
        QLineEdit* e = f.edit("corner-tr-coordinate-x");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text().toStdString(), "1920 px");
        e->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        // The typed text has to replace "1920 px", not be inserted into it.
        e->selectAll();
        QTest::keyClicks(e, c.typed);
        c.then(f, *e);
        EXPECT_EQ(f.joined(), c.sent);
        EXPECT_EQ(e->text().toStdString(), c.shown);
        EXPECT_EQ(e->hasFocus(), c.focused);
        EXPECT_EQ(looks_red(*e), c.red);
    }
}

TEST(MappingCoordinateField, TheSubmittedTextGivesWayToTheStatesValue) {
    Fixture f;
    f.show(field_view(1.0f, {{-2, 2}}));
    QLineEdit* e = f.edit("corner-tr-coordinate-x");
    ASSERT_TRUE(e);
    e->setFocus(Qt::MouseFocusReason);
    e->selectAll();
    QTest::keyClicks(e, "50%");
    QTest::keyClick(e, Qt::Key_Return);
    // Half of 1920 is 960 px, which is coordinate 0.
    EXPECT_EQ(f.joined(), "focused,set 0.000000");
    // The control window refused it: the same value comes back.
    f.show(field_view(1.0f, {{-2, 2}}));
    // Unlike a draft still being typed, submitted text is replaced even though the value is
    // unchanged. The same pointer is read again, so the rebuild has to keep the widget.
    EXPECT_EQ(e->text().toStdString(), "1920 px");
}

TEST(MappingCoordinateField, WithoutARangeTheFieldIsReadOnlyAndTakesNoKeyboard) {
    Fixture f;
    f.show(field_view(1.0f, std::nullopt));
    QLineEdit* e = f.edit("corner-tr-coordinate-x");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isReadOnly());
    EXPECT_EQ(e->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(e->text().toStdString(), "1920 px");
    // NaN stands for no value: even with a range the text is empty, which lets the dash
    // placeholder show.
    f.show(field_view(std::nanf(""), {{-2, 2}}));
    EXPECT_EQ(e->text().toStdString(), "");
    EXPECT_EQ(e->placeholderText().toStdString(), "\u2014");
}

}  // namespace
}  // namespace vantrel::ui::qt
