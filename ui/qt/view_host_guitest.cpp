/*
 * Puts element trees on a real ViewHost window and checks which widgets survive the next tree,
 * what gets painted and which messages come out. The tests share a Fixture, whose dispatcher sink
 * collects the messages in a vector, and whose show() hands a tree to the host and then runs the
 * event loop. A typical test shows a tree, finds a widget by id, sends it input, shows a changed
 * tree and compares pointers, text, focus or messages. Layout, painting and deletion may happen
 * later than the call that causes them, so the tests run or wait for events before they look.
 */
#include "ui/qt/view_host.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "base/testing/test_time.h"
#include "ui/kit/palette.h"
#include "ui/kit/slider_row.h"
#include "ui/kit/widgets.h"
#include "ui/qt/live_widgets.h"

namespace vantrel::ui::qt {
namespace {

using namespace element;

// What the test inputs send from on_input. It holds the field's whole text after the edit, not the
// key pressed: typing "abc" ends with a message of "abc".
struct Typed {
    std::string text;
};
// The number tells apart the buttons of one tree. In the overlay test 0 is the base layer and 1
// the overlay's own control.
struct Pressed {
    int n;
};
struct Moved {
    float v;
};

// Member order matters. The host holds on to the dispatcher and is destroyed first, and a message
// sent while it goes down still finds both the vector and the dispatcher alive.
struct Fixture {
    Dispatcher dispatcher;
    std::vector<Message> sent;
    ViewHost host{dispatcher};
    Fixture() {
        // The sink captures this, so a Fixture has to stay where it was built; a copy or move
        // would leave the sink writing into the old object.
        dispatcher.set_sink([this](const Message& m) { sent.push_back(m); });
        host.resize(640, 480);
        host.show();
    }
    // Runs the pending events after the tree is handed over, so posted layout requests and paints
    // are dealt with before the caller looks. Deferred deletes are a separate matter, see
    // flush_deletes().
    void show(const Element& e) {
        host.show_tree(e);
        QApplication::processEvents();
    }
};

// With no event loop running, processEvents() leaves DeferredDelete events in the queue, so a
// widget given up with deleteLater() would live on and its QPointer would stay set. Sending that
// event type by hand carries the deletes out now.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// The counter text changes the tree at position 0 while the input stays at position 1. That lets a
// test vary the surroundings, the input's identity and its value one at a time.
Element form(std::string counter, std::string input_id, std::string value) {
    return Column{
        .children = {Text{.content = std::move(counter)},
                     TextInput{
                         .id = std::move(input_id),
                         .placeholder = "Name",
                         .value = std::move(value),
                         .on_input = [](std::string s) { return Message(Typed{std::move(s)}); }}},
        .width = fill()};
}

// An unchanged value leaves the draft alone and a changed one overwrites it: going from empty to
// empty keeps "abc", going from empty to "Intro" replaces it. A new id ends the widget whatever
// the value is.
TEST(Reconciler, TextDraftSurvivesUnrelatedRebuildsAndDropsOnNewIdentity) {
    Fixture f;
    f.show(form("count 1", "scene-name", ""));
    auto* edit = qobject_cast<QLineEdit*>(f.host.find("scene-name"));
    ASSERT_TRUE(edit);
    // A QPointer turns null when its widget is destroyed, which a raw pointer could not show.
    // Comparing it with find() also proves that the widget was kept and not rebuilt alike.
    QPointer<QLineEdit> first = edit;
    f.host.activateWindow();
    // A widget gets the keyboard focus only in the active window. Without this the focusWidget()
    // check further down could fail although the rebuild kept the focus.
    QApplication::setActiveWindow(&f.host);
    edit->setFocus();
    QTest::keyClicks(edit, "abc");
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_EQ(f.sent.back().get<Typed>()->text, "abc");

    // The state has not caught up (the value is still empty): the draft stays.
    f.show(form("count 2", "scene-name", ""));
    EXPECT_EQ(f.host.find("scene-name"), first.data());
    EXPECT_EQ(first->text(), "abc");
    EXPECT_EQ(QApplication::focusWidget(), first.data());

    // A new value from the state replaces the draft in the same widget.
    f.show(form("count 3", "scene-name", "Intro"));
    EXPECT_EQ(f.host.find("scene-name"), first.data());
    EXPECT_EQ(first->text(), "Intro");

    // Another identity at the same position: a fresh input, the old one destroyed.
    f.show(form("count 4", "layer-name", "Intro"));
    // The old input may still be waiting for its deferred delete, so the queue is emptied before
    // the QPointer is checked.
    flush_deletes();
    EXPECT_TRUE(first.isNull());
    auto* fresh = qobject_cast<QLineEdit*>(f.host.find("layer-name"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->text(), "Intro");
    EXPECT_EQ(f.host.find("scene-name"), nullptr);
}

// The text is fixed when the view is built, not read from the field when Enter is pressed. It
// therefore shows which state the submit came from.
struct Submitted {
    std::string text;
};

// The view builds Enter's message from the state's text, as the BPM field does.
Element bpm_form(std::string value) {
    // Copies the value before the initialiser below moves it away. Building the message afterwards
    // would read a moved-from string.
    Message submit = Submitted{value};
    return TextInput{.id = "bpm",
                     .value = std::move(value),
                     .on_input = [](std::string s) { return Message(Typed{std::move(s)}); },
                     .on_submit = std::move(submit)};
}

// Picks the submits out of everything sent, in order. Typing fills the same vector with Typed
// messages, for which get<Submitted>() gives null.
std::vector<std::string> submits(const Fixture& f) {
    std::vector<std::string> out;
    for (const auto& m : f.sent)
        if (const auto* s = m.get<Submitted>()) out.push_back(s->text);
    return out;
}

// Enter is held back while the view's value differs from the typed text. Typing 140 over 120 and
// pressing Enter sends no submit; a view showing 14 still does not match, and the one showing 140
// releases it with that view's own message.
TEST(Reconciler, EnterBeforeTheStateShowsTheTypedTextSubmitsWhatWasTyped) {
    Fixture f;
    f.show(bpm_form("120"));
    auto* edit = qobject_cast<QLineEdit*>(f.host.find("bpm"));
    ASSERT_TRUE(edit);
    f.host.activateWindow();
    QApplication::setActiveWindow(&f.host);
    edit->setFocus();
    // Selects the old text so that the first key replaces it. Otherwise the digits would be added
    // to 120 and the state would never match the field.
    edit->selectAll();
    QTest::keyClicks(edit, "140");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(submits(f).empty()) << "the view's submit is still the one for 120";
    f.show(bpm_form("14"));  // the state part-way
    QApplication::processEvents();
    EXPECT_TRUE(submits(f).empty());
    f.show(bpm_form("140"));
    QApplication::processEvents();
    EXPECT_EQ(submits(f), std::vector<std::string>{"140"});

    // Caught up: Enter sends at once.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(submits(f), (std::vector<std::string>{"140", "140"}));

    // A state that never shows the text back still gets its Enter, late.
    QTest::keyClicks(edit, "5");
    // No view follows this edit, so the shown value stays 140 and cannot match the field. The
    // Enter is first seen to be held, then has to arrive by itself within the wait; only the
    // number of submits is checked, not the text.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(submits(f).size(), 2u);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return submits(f).size() == 3; }, vantrel::testing::scaled_ms(5000)));
}

// Enter, Tab and Escape end the typing: the field lets go of the keyboard, so
// the next keys are the window's shortcuts again. With Ctrl held they are no
// typing keys and the field keeps it.
TEST(Reconciler, EnterTabAndEscapeGiveTheKeyboardBack) {
    // One key press on a focused field; keeps says whether the field must still have the focus
    // afterwards.
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool keeps;
    };
    const std::vector<Case> cases = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, false},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, false},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, false},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, true},
        {"a letter", Qt::Key_A, Qt::NoModifier, true},
    };
    // A new window for each case, so the focus left by one key cannot decide the result of the
    // next.
    for (const auto& c : cases) {
        Fixture f;
        // The second input gives Tab somewhere to go. Without it, a field that passed the focus on
        // could not be told from one that just let go.
        f.show(Column{
            .children = {bpm_form("120"), TextInput{.id = "other", .on_input = [](std::string s) {
                                                        return Message(Typed{s});
                                                    }}}});
        auto* edit = qobject_cast<QLineEdit*>(f.host.find("bpm"));
        ASSERT_TRUE(edit) << c.name;
        f.host.activateWindow();
        QApplication::setActiveWindow(&f.host);
        edit->setFocus();
        // Activation may come later than the request. Without the wait, a field that never had the
        // focus would pass the cases that expect it to be gone.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return edit->hasFocus(); }, vantrel::testing::scaled_ms(5000)))
            << c.name;
        QTest::keyClick(edit, c.key, c.modifiers);
        QApplication::processEvents();
        EXPECT_EQ(edit->hasFocus(), c.keeps) << c.name;
        EXPECT_FALSE(f.host.find("other")->hasFocus()) << c.name << " moved to the next field";
    }
}

TEST(Reconciler, LazyPanelWithUnchangedKeyIsNotRebuilt) {
    Fixture f;
    int builds = 0;
    // The text beside the lazy panel changes independently of the key, so a tree can differ
    // outside the panel while the panel itself counts as unchanged.
    auto view = [&](uint64_t key, std::string outside) {
        return Element(
            Column{.children = {Text{.content = std::move(outside)},
                                Lazy{.key = key, .build = [&builds, key] {
                                         ++builds;
                                         return Element(Container{
                                             .child = Text{.content = fmt::format("rows {}", key)},
                                             .id = "matrix"});
                                     }}}});
    };
    f.show(view(1, "a"));
    QWidget* panel = f.host.find("matrix");
    ASSERT_TRUE(panel);
    f.show(view(1, "b"));
    f.show(view(1, "c"));
    // Key 1 was shown three times: the first show built the panel and the other two skipped it,
    // hence one build and two skips.
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(f.host.stats().lazy_skipped, 2u);
    EXPECT_EQ(f.host.find("matrix"), panel);
    f.show(view(2, "c"));
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(f.host.find("matrix"), panel);  // rebuilt, and still diffed onto the same widget
}

// Counts the paint events of every widget while installed.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        // The comparison adds 1 for a paint event and 0 for any other.
        paints += e->type() == QEvent::Paint;
        // Returning false lets the event go on to its receiver, so counting does not stop the
        // painting.
        return false;
    }
};

// A panel that the view builds afresh on every tick, the way the top bar is.
Element tick_panel(bool button_enabled, float slider_value, std::string field) {
    Button launch = kit::action_button("Launch");
    // A button without a message is drawn disabled, so giving it one changes its look even though
    // the label stays the same.
    if (button_enabled) launch.on_press = Message(Pressed{1});
    ContainerStyle card;
    card.background = kit::palette::PANEL;
    return Container{
        .child =
            Column{.children = {std::move(launch),
                                Slider{.value = slider_value,
                                       .on_change = [](float v) { return Message(Moved{v}); }},
                                TextInput{
                                    .value = std::move(field),
                                    .on_input = [](std::string t) { return Message(Typed{t}); }}},
                   .spacing = 4,
                   .width = fill()},
        .padding = Padding(8),
        .width = fill(),
        .style = card};
}

// A rebuild that changes nothing on screen paints nothing: each repaint of a
// control also repaints the cards under it, on every tick.
TEST(Reconciler, ARebuildRepaintsOnlyWhatLooksDifferent) {
    Fixture f;
    f.show(tick_panel(false, 0.25f, "120"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.host));
    // The first layout and paints have to be over before counting starts, or they would be charged
    // to the first case, which expects none.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    PaintCounter counter;
    // A filter on the application object sees the events of all widgets, so a repaint of a parent
    // or sibling counts too, not just one of the changed control.
    qApp->installEventFilter(&counter);
    // The order of the rows matters, as each is compared with the tree shown just before it. The
    // slider goes from 0.25 to 0.75 in the fourth row and stays there in the fifth, so the fifth
    // repaints for its text alone.
    struct Case {
        const char* name;
        bool enabled;
        float value;
        const char* field;
        bool repaints;
    } cases[] = {
        {"the same panel again", false, 0.25f, "120", false},
        {"the button gets a message, so its disabled look goes", true, 0.25f, "120", true},
        {"the same again", true, 0.25f, "120", false},
        {"the slider moves", true, 0.75f, "120", true},
        {"the field shows new text", true, 0.75f, "121", true},
        {"the same once more", true, 0.75f, "121", false},
    };
    for (const auto& c : cases) {
        counter.paints = 0;
        f.show(tick_panel(c.enabled, c.value, c.field));
        QApplication::processEvents();
        EXPECT_EQ(counter.paints > 0, c.repaints) << c.name << ": " << counter.paints << " paints";
    }
    qApp->removeEventFilter(&counter);
}

TEST(Reconciler, RemovedAndReplacedChildrenAreDestroyed) {
    Fixture f;
    // Builds n containers with the ids b0, b1 and so on, each around a button; with the flag set,
    // the last one holds a text instead. Going from (3, false) to (2, true) leaves b0 alone,
    // changes the child of b1 and drops b2.
    auto buttons = [](int n, bool last_is_text) {
        Row row;
        for (int i = 0; i < n; ++i) {
            std::string id = fmt::format("b{}", i);
            if (last_is_text && i == n - 1)
                row.children.push_back(Container{.child = Text{.content = "t"}, .id = id});
            else
                row.children.push_back(
                    Container{.child = kit::action_button(fmt::format("B{}", i)).sends(Pressed{i}),
                              .id = id});
        }
        return Element(std::move(row));
    };
    f.show(buttons(3, false));
    QPointer<QWidget> b0 = f.host.find("b0"), b1 = f.host.find("b1"), b2 = f.host.find("b2");
    ASSERT_TRUE(b0 && b1 && b2);
    // The button has no id of its own, so it is reached as the first descendant of the container
    // that has one.
    QPointer<QWidget> b1_button = b1->findChildren<QWidget*>().value(0);
    f.show(buttons(2, true));
    flush_deletes();
    EXPECT_EQ(f.host.find("b0"), b0.data());  // same position, kind and id: kept
    EXPECT_TRUE(b2.isNull());                 // removed
    EXPECT_FALSE(b1.isNull());                // the container stays ...
    EXPECT_TRUE(b1_button.isNull());          // ... its child changed kind and was replaced
}

// Both buttons get the same click, but "Off" was built without a message. Exactly one message may
// arrive, the 7 of "Go".
TEST(Reconciler, PressesLeaveThroughTheDispatcherOnlyWithAMessage) {
    Fixture f;
    f.show(
        Row{.children = {Container{.child = kit::action_button("Go").sends(Pressed{7}), .id = "go"},
                         Container{.child = kit::action_button("Off"), .id = "off"}}});
    QWidget* go = f.host.find("go")->findChildren<QWidget*>().value(0);
    QWidget* off = f.host.find("off")->findChildren<QWidget*>().value(0);
    QTest::mouseClick(go, Qt::LeftButton, {}, go->rect().center());
    QTest::mouseClick(off, Qt::LeftButton, {}, off->rect().center());
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].get<Pressed>()->n, 7);
}

// A pass-through overlay takes the pointer only over its controls. Its
// controls settle where they belong a few deferred layout passes after the
// tree arrives, and a press there must reach them, not the layer below: opened
// over the base, and again after the overlay grew and moved its control.
TEST(Reconciler, PressesReachAnOverlaysControlWhereItsLayoutSettles) {
    Fixture f;
    // Without a row count the stack holds just the base button, which fills the window and sends
    // 0. With one, a centred card with that many rows and a "Show" button sending 1 lies on top.
    auto view = [](std::optional<int> overlay_rows) {
        Stack stack{.layers = {Button{.content = Space{.width = fill(), .height = fill()},
                                      .on_press = Message(Pressed{0}),
                                      .width = fill(),
                                      .height = fill()}},
                    .width = fill(),
                    .height = fill(),
                    .pass_through = true};
        if (overlay_rows) {
            std::vector<Element> rows;
            for (int i = 0; i < *overlay_rows; ++i)
                rows.push_back(Text{.content = fmt::format("Row {}", i)});
            rows.push_back(
                Container{.child = kit::action_button("Show").sends(Pressed{1}), .id = "show"});
            // The card takes its height from its content, so more rows make it taller and move
            // "Show" to another place.
            Element body = Scrollable{
                .content = Column{.children = std::move(rows), .spacing = 4, .width = fill()},
                .height = shrink()};
            // The outer container covers the whole window but has no control of its own. It is the
            // part that must let presses through to the base.
            stack.layers.push_back(
                Container{.child = Container{.child = std::move(body), .width = fixed(300)},
                          .width = fill(),
                          .height = fill(),
                          .align_x = Align::Center,
                          .align_y = Align::Center});
        }
        return Element(std::move(stack));
    };
    // Clicks the native window rather than a widget, so Qt itself picks the receiver. A click sent
    // straight to the button would arrive even with the overlay's input area wrong. Gives the
    // number of the last press, or -1 if no message came.
    auto press_at = [&](QPoint at) {
        f.sent.clear();
        QTest::mouseClick(f.host.windowHandle(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
        return f.sent.empty() ? -1 : f.sent.back().get<Pressed>()->n;
    };
    f.show(view(std::nullopt));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.host));
    // Both counts go through the same host: 2 opens the overlay over the base, and 12 then grows
    // the one already open.
    for (int rows : {2, 12}) {
        f.show(view(rows));
        // The button's position is read after this wait, because a position taken before the
        // layout settled could be one the button then leaves.
        QTest::qWait(100);
        QWidget* show = f.host.find("show");
        ASSERT_TRUE(show);
        EXPECT_EQ(press_at(show->mapTo(&f.host, show->rect().center())), 1) << rows << " rows";
        // The card is 300 wide and centred in 640, so it spans x from 170 to 470 and the point at
        // x = 10 is well outside it.
        EXPECT_EQ(press_at(QPoint(10, 10)), 0) << "beside the overlay's controls the base takes it";
    }
}

TEST(Reconciler, ScrollOffsetSurvivesRebuild) {
    Fixture f;
    // The label shifts every row's text: 0 to 59 in the first tree, 1 to 60 in the second. The
    // rebuild thus updates all the content while the area keeps its id.
    auto view = [](int label) {
        Column col;
        for (int i = 0; i < 60; ++i)
            col.children.push_back(Text{.content = std::to_string(i + label)});
        return Element(Scrollable{.content = std::move(col), .id = "list", .height = fixed(200)});
    };
    f.show(view(0));
    auto* area = qobject_cast<QScrollArea*>(f.host.find("list"));
    ASSERT_TRUE(area);
    // A scroll bar clamps to its range, so 150 holds only while the rows together are at least 350
    // tall against the fixed height of 200.
    area->verticalScrollBar()->setValue(150);
    f.show(view(1));
    EXPECT_EQ(qobject_cast<QScrollArea*>(f.host.find("list")), area);
    EXPECT_EQ(area->verticalScrollBar()->value(), 150);
}

// Content that would like more width than a vertical scroll area has still
// gets only the viewport's width, so a width-responsive view inside lays out
// for the space it really has; it grows taller and the area scrolls instead.
TEST(Reconciler, VerticalScrollContentIsAsWideAsItsViewport) {
    Fixture f;
    // Collects the width offered at each build of the responsive part. Early layout passes may
    // offer others, so the checks use the last one.
    std::vector<float> widths;
    auto view = [&] {
        Element wide = Row{.children = {Space{.width = fixed(900), .height = fixed(20)}}};
        // The height depends on the width: below 800 it is 900, too tall for a window of 480, and
        // from 800 up it is 100. The scroll range therefore shows which width the view was built
        // for.
        Element responsive = Responsive{
            .build = [&widths](Size s) -> Element {
                widths.push_back(s.width);
                return Space{.width = fill(), .height = fixed(s.width < 800 ? 900 : 100)};
            },
            .height_follows_content = true};
        Element content =
            Column{.children = {std::move(wide), std::move(responsive)}, .width = fill()};
        return Element(Scrollable{.content = std::move(content), .id = "area"});
    };
    f.show(view());
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    auto* area = qobject_cast<QScrollArea*>(f.host.find("area"));
    ASSERT_TRUE(area);
    ASSERT_FALSE(widths.empty());
    EXPECT_LE(widths.back(), float(area->viewport()->width()));
    EXPECT_GT(widths.back(), 0.0f);
    EXPECT_LE(area->widget()->width(), area->viewport()->width());
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the taller layout scrolls";

    // At 1200 the responsive part is 100 tall and the row above it 20, which fits into 480, so no
    // scroll range may remain. This also shows that the width follows the viewport up again.
    f.host.resize(1200, 480);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_GT(widths.back(), 900.0f) << "a wider viewport is handed on";
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
}

TEST(Reconciler, HoverChangesOnlyTheBorderOfAnAccentButton) {
    Fixture f;
    f.show(Container{.child = kit::selectable_button("Scene 1", true).sends(Pressed{1}),
                     .id = "scene",
                     .padding = Padding(20)});
    QWidget* box = f.host.find("scene");
    // The container's padding is 20, so this point lies 2 pixels inside the button. childAt()
    // gives the deepest widget there, and the loop below climbs to the container's direct child.
    QWidget* button = f.host.childAt(box->mapTo(&f.host, QPoint(20, 20)) + QPoint(2, 2));
    ASSERT_TRUE(button);
    while (button && button->parentWidget() != box) button = button->parentWidget();
    ASSERT_TRUE(button);
    // Renders the whole host afresh for each sample and reads one pixel, given in the button's own
    // coordinates.
    auto sample = [&](QPoint p) {
        return QColor(f.host.grab().toImage().pixel(button->mapTo(&f.host, p)));
    };
    // Half way down, clear of the corners: x = 0 lies on the border and x = 3 on the fill just
    // inside it.
    const QPoint edge(0, button->height() / 2), inside(3, button->height() / 2);
    QColor edge_rest = sample(edge), fill_rest = sample(inside);
    // Sent, not moved: tests sharing a display would race for the real pointer.
    const QPointF centre = button->rect().center();
    QEnterEvent enter(centre, button->mapTo(button->window(), centre), button->mapToGlobal(centre));
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(sample(inside), fill_rest);
    EXPECT_NE(sample(edge), edge_rest);
    EXPECT_EQ(sample(edge), QColor(230, 230, 230));
}

TEST(Reconciler, PointerFollowerStaysInsideItsStack) {
    Fixture f;
    auto view = [](Point pointer) {
        return Element(Stack{.layers = {Space{.width = fill(), .height = fill()},
                                        PointerFollower{.content = Container{.child = Space{},
                                                                             .id = "card",
                                                                             .width = fixed(136),
                                                                             .height = fixed(96)},
                                                        .pointer = pointer}},
                             .width = fill(),
                             .height = fill()});
    };
    // The card sits 18 right of and below the pointer: (100, 50) gives (118, 68).
    f.show(view({100, 50}));
    QWidget* card = f.host.find("card");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->mapTo(&f.host, QPoint(0, 0)), QPoint(118, 68));
    // Here 630 + 18 + 136 would pass the right edge at 640, and the bottom is passed likewise. The
    // card is held 4 pixels inside both edges, at (500, 380).
    f.show(view({630, 470}));
    EXPECT_EQ(f.host.find("card"), card);
    EXPECT_EQ(card->mapTo(&f.host, QPoint(0, 0)), QPoint(640 - 136 - 4, 480 - 96 - 4));
}

TEST(Reconciler, SliderDragSnapsAndShiftTakesTheFineStep) {
    Fixture f;
    auto view = [](float value) {
        return Element(Container{.child = kit::SliderRow::make("", 0, 1, value).view([](float v) {
                                     return Message(Moved{v});
                                 }),
                                 .id = "row",
                                 .width = fixed(420)});
    };
    f.show(view(0.5f));
    QWidget* row = f.host.find("row");
    QWidget* slider = nullptr;
    // The slider carries no id, so it is recognised by its size: 18 high and more than 200 wide. A
    // change to either in the row breaks this search.
    for (QWidget* w : row->findChildren<QWidget*>())
        if (w->height() == 18 && w->width() > 200) slider = w;
    ASSERT_TRUE(slider);
    // The value range runs between points 6 pixels in from each end. On a slider 212 wide, usable
    // is 200 and 0.3333 falls at 6 + 66.66, rounded to x = 73.
    const float r = 6, usable = float(slider->width()) - 2 * r;
    auto x_for = [&](float v) {
        return QPoint(int(std::lround(r + v * usable)), slider->height() / 2);
    };
    QTest::mousePress(slider, Qt::LeftButton, {}, x_for(0.3333f));
    QTest::mouseMove(slider, x_for(0.6667f));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, x_for(0.6667f));
    QTest::mousePress(slider, Qt::LeftButton, Qt::ShiftModifier, x_for(0.4444f));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::ShiftModifier, x_for(0.4444f));
    ASSERT_GE(f.sent.size(), 3u);
    // Measures how far v is from a whole number of steps, with some room for float error. At step
    // 0.01 the value 0.33 gives 33 and passes, while 0.444 gives 44.4 and fails.
    auto step_of = [](float v, float step) {
        return std::fabs(v / step - std::round(v / step)) < 1e-3;
    };
    // The first two messages come from the plain press and the move, the last from the press or
    // release with Shift held.
    float coarse1 = f.sent[0].get<Moved>()->v, coarse2 = f.sent[1].get<Moved>()->v,
          fine = f.sent.back().get<Moved>()->v;
    EXPECT_TRUE(step_of(coarse1, 0.01f)) << coarse1;
    EXPECT_TRUE(step_of(coarse2, 0.01f)) << coarse2;
    EXPECT_TRUE(step_of(fine, 0.001f)) << fine;
    // Rounding to a pixel shifts the value by under 0.003 on a slider this wide. That can tip the
    // coarse value into the next step, 0.34, so its tolerance is just over one step.
    EXPECT_NEAR(coarse1, 0.33f, 0.011f);
    EXPECT_NEAR(fine, 0.444f, 0.004f);
}

}  // namespace
}  // namespace vantrel::ui::qt

namespace vantrel::ui::qt {
namespace {

struct Tapped {
    int count;
};

// Counts presses in its widget state and paints a square once pressed.
class TapCounter : public CanvasProgram {
  public:
    // The state is a plain int. draw() and update() cast to exactly that type, and the cast in
    // draw() throws if the two ever differ.
    std::any create_state() const override { return 0; }
    void draw(const std::any& state, Size, DisplayList& out) const override {
        if (std::any_cast<int>(state) > 0) out.fill_rect({0, 0, 10, 10}, kit::palette::ACCENT);
    }
    bool update(std::any& state, const InputEvent& e, Size,
                std::vector<Message>& publish) const override {
        if (e.kind != EventKind::MousePressed) return false;
        // The pointer form of the cast reaches the stored int itself, so the increment stays in
        // the widget's state and not in a copy.
        int& n = *std::any_cast<int>(&state);
        // Counts first and then sends, so the first press reports 1.
        publish.push_back(Tapped{++n});
        return true;
    }
};
// Behaves exactly like its base; just the dynamic type differs, which is what the test needs to
// see the state dropped.
class OtherCounter : public TapCounter {};

TEST(Reconciler, CanvasStateLivesWhileTheProgramTypeStays) {
    Fixture f;
    auto view = [](std::shared_ptr<const CanvasProgram> p) {
        return Element(Container{
            .child = Canvas{.program = std::move(p), .width = fixed(40), .height = fixed(40)},
            .id = "canvas"});
    };
    f.show(view(std::make_shared<TapCounter>()));
    QWidget* canvas = f.host.find("canvas")->findChildren<QWidget*>().value(0);
    ASSERT_TRUE(canvas);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(5, 5));
    f.show(view(std::make_shared<TapCounter>()));  // a fresh program object of the same type
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(5, 5));
    f.show(view(std::make_shared<OtherCounter>()));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(5, 5));
    std::vector<int> counts;
    for (const auto& m : f.sent) counts.push_back(m.get<Tapped>()->count);
    // The second program object is of the same type and carries on at 2. The third is of another
    // type and starts again from create_state(), so it reports 1.
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 1}));
    QImage shot = f.host.grab().toImage();
    // The sampled point lies within the 10 by 10 square that draw() fills once the count is above
    // zero, so the new program's state also reached the painting.
    EXPECT_EQ(QColor(shot.pixel(canvas->mapTo(&f.host, QPoint(5, 5)))), QColor(108, 204, 174));
}

}  // namespace
}  // namespace vantrel::ui::qt

namespace vantrel::ui::qt {
namespace {

// What a canvas program was told, kept outside the program (programs are const).
struct Told {
    int paints = 0;
    std::vector<std::pair<EventKind, Point>> events;
};

// Asks for `repaints` paints of its own, 5 ms apart; with `follow` it follows
// the pointer over the whole window.
class PacedProgram : public CanvasProgram {
  public:
    PacedProgram(std::shared_ptr<Told> told, int repaints, bool follow)
        : told_(std::move(told)), repaints_(repaints), follow_(follow) {}
    void draw(const std::any&, Size, DisplayList&) const override {}
    std::optional<base::Instant> redraw_requested(std::any&,
                                                  const CanvasFrame& frame) const override {
        // Each call counts as one paint. With repaints = 4, calls one to four ask for another 5 ms
        // later and the fifth asks for none, so five paints result; with 0 the first call already
        // ends it.
        if (++told_->paints > repaints_) return std::nullopt;
        return frame.now + base::Duration::from_millis(5);
    }
    bool update(std::any&, const InputEvent& e, Size, std::vector<Message>&) const override {
        told_->events.emplace_back(e.kind, e.position);
        return false;
    }
    bool follows_window_pointer() const override { return follow_; }

  private:
    std::shared_ptr<Told> told_;
    int repaints_;
    bool follow_;
};

TEST(Reconciler, ACanvasPaintsAgainWhenItAsksWithoutARebuild) {
    Fixture f;
    auto told = std::make_shared<Told>();
    f.show(Container{.child = Canvas{.program = std::make_shared<PacedProgram>(told, 4, false),
                                     .width = fixed(40),
                                     .height = fixed(40)}});
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(5));
    while (told->paints < 5 && std::chrono::steady_clock::now() < deadline) QTest::qWait(10);
    EXPECT_GE(told->paints, 5) << "the first paint and the four it asked for";
    // Lets paints with other causes, such as the window appearing, pass before the count is taken.
    // The 200 ms that follow are forty times the interval asked for, so a canvas still asking
    // would show up.
    QTest::qWait(50);
    const int settled = told->paints;
    QTest::qWait(200);
    EXPECT_EQ(told->paints, settled) << "no paints once it stops asking";
}

// An idle window does not wake sixty times a second for its readouts: a live
// text that stands still is no longer read, and the loop's next pass finds it
// moving again and follows it; the same holds for a followed slider.
TEST(Reconciler, LiveReadingsThatStandStillAreLeftAloneUntilTheLoopKicksThem) {
    Fixture f;
    // Shared between the test and the callbacks in the tree: the test changes the values, and the
    // callbacks count how often they are read.
    struct Reading {
        int text_reads = 0, slider_reads = 0;
        std::string text = "TIME 00:01.00";
        float position = 1.0f;
    };
    auto r = std::make_shared<Reading>();
    Slider followed{.min = 0, .max = 10, .value = 1, .width = fixed(200), .height = 16};
    followed.follow = [r]() -> std::optional<float> {
        ++r->slider_reads;
        return r->position;
    };
    f.show(Column{.children = {LiveText{.fallback = "--",
                                        .live = [r]() -> std::optional<std::string> {
                                            ++r->text_reads;
                                            return r->text;
                                        }},
                               followed}});
    using Clock = std::chrono::steady_clock;
    // True once neither counter has moved for 400 ms, false if that does not happen before the
    // deadline. A read of either one restarts the 400 ms, so both must rest at the same time.
    const auto stands_still = [&] {
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(10));
        auto seen = std::pair(r->text_reads, r->slider_reads);
        auto since = Clock::now();
        while (Clock::now() < deadline) {
            QTest::qWait(20);
            const auto now = std::pair(r->text_reads, r->slider_reads);
            if (now != seen) {
                seen = now;
                since = Clock::now();
            } else if (Clock::now() - since > std::chrono::milliseconds(400)) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(stands_still()) << "still read after standing still: " << r->text_reads
                                << " text and " << r->slider_reads << " slider reads";

    // Both readings change before the kick, so the first read after it already finds them moved.
    r->text = "TIME 00:02.00";
    r->position = 2.0f;
    kick_live_polls();
    // Taken after the kick, so reads made during that call do not count. Three more of each are
    // then required, because a single look would not show that the readings are being followed
    // again.
    const int text_at_kick = r->text_reads, slider_at_kick = r->slider_reads;
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(5));
    while ((r->text_reads < text_at_kick + 3 || r->slider_reads < slider_at_kick + 3) &&
           Clock::now() < deadline)
        QTest::qWait(10);
    EXPECT_GE(r->text_reads, text_at_kick + 3) << "the moving text was not followed";
    EXPECT_GE(r->slider_reads, slider_at_kick + 3) << "the moving slider was not followed";
    bool shown = false;
    for (QWidget* w : f.host.findChildren<QWidget*>())
        shown |= w->accessibleName() == "TIME 00:02.00";
    EXPECT_TRUE(shown) << "the new text is not shown";
    EXPECT_TRUE(stands_still()) << "still read once it stood still again";
}

TEST(Reconciler, AFollowingCanvasSeesADragThatBeganOnAnotherWidget) {
    // The same drag is sent to a canvas that follows the pointer and to one that does not, so the
    // events can be put down to that one setting.
    for (const bool follow : {true, false}) {
        Fixture f;
        auto told = std::make_shared<Told>();
        f.show(Row{.children = {Container{.child = Space{.width = fixed(100), .height = fixed(40)},
                                          .id = "beside"},
                                Container{.child = Canvas{.program = std::make_shared<PacedProgram>(
                                                              told, 0, follow),
                                                          .width = fixed(200),
                                                          .height = fixed(40)},
                                          .id = "canvas"}}});
        QWidget* beside = f.host.find("beside");
        QWidget* canvas = f.host.find("canvas")->findChildren<QWidget*>().value(0);
        ASSERT_TRUE(beside && canvas);
        // The press stays with the widget beside (its implicit grab), as a
        // drag out of a list does; the moves and the release go to it.
        const auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons held,
                              ulong timestamp) {
            // A move has no causing button, but reports the left one as held. The release is the
            // reverse: the left button caused it, and none is held any more.
            QMouseEvent ev(type, QPointF(local), QPointF(beside->mapToGlobal(local)),
                           type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                           Qt::NoModifier);
            ev.setTimestamp(timestamp);
            QCoreApplication::sendEvent(beside, &ev);
        };
        // The canvas point (30, 10) in the coordinates of the widget beside it, by way of the
        // screen. It lies outside that widget, as in a drag that has left its source.
        const QPoint over_canvas = beside->mapFromGlobal(canvas->mapToGlobal(QPoint(30, 10)));
        send(QEvent::MouseMove, over_canvas, Qt::LeftButton, 1);
        send(QEvent::MouseButtonRelease, over_canvas, Qt::NoButton, 2);
        std::vector<std::pair<EventKind, Point>> want;
        if (follow)
            want = {{EventKind::MouseMoved, {30, 10}}, {EventKind::MouseReleased, {30, 10}}};
        // The whole list must match: the follower gets the move and the release in its own
        // coordinates and nothing else, and the other canvas gets no event at all.
        EXPECT_EQ(told->events, want) << (follow ? "following" : "not following");
    }
}

}  // namespace
}  // namespace vantrel::ui::qt
