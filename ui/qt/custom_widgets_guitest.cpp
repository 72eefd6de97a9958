// The kit's custom widgets on real Qt events: mouse through QTest, fingers
// through a touch screen device.

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "ui/kit/widgets.h"
#include "ui/qt/view_host.h"

namespace vantrel::ui::qt {
namespace {

using namespace element;

// One struct per kind of event under test, because Fixture::of tells messages apart by type alone.
// A field is there where a test also checks a value.
struct Resized {
    uint16_t h;
};
struct Ended {};
struct Pressed {
    int n;
};
struct Started {};
struct Moved {
    Point at;
};
struct Released {};
struct Canceled {};
struct Entered {};
struct Exited {};

// A window of a given size whose published messages all land in `sent`, in the order they went
// out. The member order matters: the host is built on the dispatcher and, being declared last, is
// destroyed first, while the dispatcher and the vector its sink writes to still exist.
struct Fixture {
    Dispatcher dispatcher;
    std::vector<Message> sent;
    ViewHost host{dispatcher};
    explicit Fixture(QSize size) {
        // The sink keeps `this`, so a Fixture has to stay at the address it was built at; a copy
        // or a move would go on writing to the old one.
        dispatcher.set_sink([this](const Message& m) { sent.push_back(m); });
        host.resize(size);
        host.show();
    }
    void show(const Element& e) {
        host.show_tree(e);
        // Two rounds, so that work queued while the first one runs is also done before a test
        // reads sizes or positions.
        QApplication::processEvents();
        QApplication::processEvents();
    }
    template <class M>
    std::vector<M> of() const {
        // Picks out the messages of one type and keeps their order, so front and back are the
        // first and last sent. The result holds copies and stays valid after `sent` is cleared.
        std::vector<M> out;
        for (const auto& m : sent)
            if (auto* v = m.get<M>()) out.push_back(*v);
        return out;
    }
};

// A filling area above a dock that can be resized. `stored` is the height the state remembers:
// nullopt leaves the frame to its default, and a number asks for that height, which the frame may
// still cap.
Element dock_window(std::optional<uint16_t> stored) {
    return Column{
        .children = {Container{.child = Text{.content = "workspace"},
                               .id = "above",
                               .width = fill(),
                               .height = fill()},
                     DockResizeFrame{.content = Container{.child = Text{.content = "dock"},
                                                          .id = "dock",
                                                          .width = fill(),
                                                          .height = fill()},
                                     .open = true,
                                     .height = stored,
                                     .on_resized = [](uint16_t h) { return Message(Resized{h}); },
                                     .on_resize_ended = Ended{}}},
        .width = fill(),
        .height = fill()};
}

TEST(DockResizeFrameWidget, DefaultHeightAndADragFromAboveItsTopEdge) {
    Fixture f(QSize(800, 600));
    f.show(dock_window(std::nullopt));
    QWidget* dock = f.host.find("dock");
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->height(), 240);  // 0.4 x 600
    QWidget* above = f.host.find("above");
    const int top = dock->mapTo(&f.host, QPoint(0, 0)).y();
    // The band reaches into the widget above: press there, 8 px over the edge.
    QPoint press = above->mapFrom(&f.host, QPoint(400, top - 8));
    // The event goes to the widget above, not to the dock or its frame, so a cursor change here
    // shows that the frame also notices presses outside its own rectangle.
    QTest::mousePress(above, Qt::LeftButton, {}, press);
    ASSERT_TRUE(QApplication::overrideCursor());
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::SizeVerCursor);
    // With the dock's top at 360, the press was at 352 and this move goes to 302. The pointer
    // travelled 50 px, so 240 becomes 290; measuring from the pointer itself would give 600 - 302
    // = 298 and make the edge jump by the 8 px grab offset.
    QTest::mouseMove(above, above->mapFrom(&f.host, QPoint(400, top - 58)));
    QTest::mouseRelease(above, Qt::LeftButton, {}, above->mapFrom(&f.host, QPoint(400, top - 58)));
    // The override cursor belongs to the whole application, so one left behind would also show
    // over every other window and in later tests.
    EXPECT_FALSE(QApplication::overrideCursor());
    auto heights = f.of<Resized>();
    // The move and the release carry the same position, yet just one Resized is expected: a height
    // that has not changed is not sent again.
    ASSERT_EQ(heights.size(), 1u);
    EXPECT_EQ(heights[0].h, 290);  // the edge follows with the grab offset kept
    EXPECT_EQ(f.of<Ended>().size(), 1u);

    f.sent.clear();
    QTest::mousePress(above, Qt::LeftButton, {}, above->mapFrom(&f.host, QPoint(400, top - 9)));
    QTest::mouseRelease(above, Qt::LeftButton, {}, above->mapFrom(&f.host, QPoint(400, top - 9)));
    EXPECT_TRUE(f.of<Resized>().empty());

    f.show(dock_window(500));
    EXPECT_EQ(f.host.find("dock")->height(), 400);  // 600 - 200 at most
}

TEST(TouchScrollGateWidget, TapPressesAndVerticalSwipeScrolls) {
    Fixture f(QSize(400, 300));
    Column col{.width = fill()};
    // Enough cells to overflow the 300 px window, since the swipe check needs a scroll bar with
    // room to move. Each button sends its own index, which lets the tap check prove which cell was
    // hit.
    for (int i = 0; i < 30; ++i)
        col.children.push_back(
            Container{.child = kit::action_button("Cell " + std::to_string(i)).sends(Pressed{i}),
                      .id = "cell-" + std::to_string(i)});
    f.show(Scrollable{.content = TouchScrollGate{.content = std::move(col)}, .id = "scroll"});
    auto* area = qobject_cast<QScrollArea*>(f.host.find("scroll"));
    ASSERT_TRUE(area);
    // The test owns the device it makes (Qt only registers it).
    const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
    QPointingDevice* screen = device.get();
    QWidget* cell = f.host.find("cell-2");
    // Touch points below are given relative to the window, so the cell's centre is mapped there
    // first.
    QPoint at = cell->mapTo(f.host.window(), cell->rect().center());
    QWidget* win = f.host.window();

    // Each touchEvent call returns a temporary sequence that delivers its event when it is
    // destroyed at the end of the statement. Written as separate statements, press, move and
    // release arrive as three events; id 0 marks them as the same finger.
    QTest::touchEvent(win, screen).press(0, at, win);
    QTest::touchEvent(win, screen).move(0, at + QPoint(3, 2), win);
    EXPECT_TRUE(f.of<Pressed>().empty());  // held back until the finger decides
    QTest::touchEvent(win, screen).release(0, at + QPoint(3, 2), win);
    QApplication::processEvents();
    auto taps = f.of<Pressed>();
    // Exactly one, so a tap that reached the button both as touch and as a mouse click would fail
    // here. The 3 by 2 px wobble must still count as a tap.
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0].n, 2);

    f.sent.clear();
    // Compared with the value before the swipe, not with a fixed distance: the finger moves up by
    // 80 px in all, so the content follows it and the bar's value has to rise, by however much.
    const int before = area->verticalScrollBar()->value();
    QTest::touchEvent(win, screen).press(0, at, win);
    QTest::touchEvent(win, screen).move(0, at - QPoint(0, 40), win);
    QTest::touchEvent(win, screen).move(0, at - QPoint(0, 80), win);
    QTest::touchEvent(win, screen).release(0, at - QPoint(0, 80), win);
    QApplication::processEvents();
    EXPECT_TRUE(f.of<Pressed>().empty());  // the press under the finger never reached the button
    EXPECT_GT(area->verticalScrollBar()->value(), before);
}

TEST(ControlHitAreaWidget, PressOnAnIgnoringControlDoesNotFallThrough) {
    Fixture f(QSize(400, 200));
    auto cell = [](bool guarded) {
        Element button = Container{.child = kit::action_button("Clear"),
                                   .id = "clear"};  // no message: ignores presses
        // The wrapper is built from the moved button before the assignment takes place, so
        // `button` ends up holding the guarded version and not an emptied element.
        if (guarded) button = ControlHitArea{.content = std::move(button)};
        return Element(
            MouseArea{.content = Container{.child = std::move(button), .padding = Padding(20)},
                      .on_press = Pressed{99}});
    };
    // The unguarded round is the control: there the ignored press climbs to the MouseArea and
    // sends one Pressed. Without it, zero messages in the guarded round could just mean that the
    // click missed.
    for (bool guarded : {false, true}) {
        f.sent.clear();
        f.show(cell(guarded));
        QWidget* clear = f.host.find("clear");
        ASSERT_TRUE(clear);
        // QTest delivers to exactly the widget it is given, so the test looks up the innermost
        // child at that point, the one a real click would reach. From there an ignored press
        // travels up through the parents.
        QWidget* target = f.host.childAt(clear->mapTo(&f.host, clear->rect().center()));
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        EXPECT_EQ(f.of<Pressed>().size(), guarded ? 0u : 1u) << guarded;
    }
}

TEST(TooltipWidget, TipFollowsThePointerAndStaysInTheWindow) {
    Fixture f(QSize(400, 200));
    f.show(Container{.child = kit::operator_tooltip(Container{.child = Text{.content = "Solo"},
                                                              .id = "solo",
                                                              .width = fixed(380),
                                                              .height = fixed(180)},
                                                    "Plays this layer alone"),
                     .padding = Padding(10)});
    QWidget* solo = f.host.find("solo");
    ASSERT_TRUE(solo);
    // Finds the tip as a visible direct child of the window other than the root widget.
    // findChildren searches the whole tree, hence the parent check. It is looked up again after
    // each hover, so no pointer from an earlier tip is relied on.
    auto tip = [&]() -> QWidget* {
        for (QWidget* w : f.host.window()->findChildren<QWidget*>())
            if (w->isVisible() && w->parentWidget() == f.host.window() && w != f.host.root_widget())
                return w;
        return nullptr;
    };
    // Hover events are sent, not made by moving the shared display's pointer.
    auto hover = [&](QPoint local) {
        QWidget* target = solo->parentWidget();  // the tooltip widget holds the content
        QPointF at = solo->mapTo(target, local);
        QHoverEvent ev(QEvent::HoverMove, at, target->mapToGlobal(at), at);
        QApplication::sendEvent(target, &ev);
        QApplication::processEvents();
    };
    hover(QPoint(20, 30));
    QWidget* shown = tip();
    ASSERT_TRUE(shown);
    const QPoint pointer = solo->mapTo(f.host.window(), QPoint(20, 30));
    // The 10 px padding puts the local point (20, 30) at (30, 40) in the window, so the tip's
    // corner is expected at (31, 41).
    EXPECT_EQ(shown->pos(), pointer + QPoint(1, 1));  // no delay, no gap
    // This point is (380, 180) in a 400 by 200 window. A tip placed one pixel further on would
    // have only 19 px left in each direction, too little for its text, so it has to be shifted to
    // fit.
    hover(QPoint(370, 170));
    ASSERT_TRUE(tip());
    QRect inside = QRect(QPoint(0, 0), f.host.window()->size());
    EXPECT_TRUE(inside.contains(QRect(tip()->pos(), tip()->size())))
        << tip()->x() << "," << tip()->y();
}

TEST(AspectFitWidget, CentresTheCappedBox) {
    Fixture f(QSize(800, 600));
    f.show(Column{
        .children = {AspectFit{
            .content =
                Container{.child = Space{}, .id = "preview", .width = fill(), .height = fill()},
            .aspect = 16.0f / 9.0f}},
        .width = fill(),
        .height = fill()});
    QWidget* preview = f.host.find("preview");
    ASSERT_TRUE(preview);
    // The full 800 px of width would need a height of 450, but the box stops at 420, and the width
    // follows from that: 420 x 16 / 9 = 746.67, rounded to 747.
    EXPECT_EQ(preview->size(), QSize(747, 420));
    // The 53 px left over are split evenly: 26.5 on each side, rounded up to 27.
    EXPECT_EQ(preview->x(), 27);
}

TEST(LibraryDragSurfaceWidget, ContentStartsTheDragThenMovesAndDropEnd) {
    Fixture f(QSize(600, 400));
    // Builds the tree for either state of the drag, as the program's view would. The surface
    // learns of the start from the content's own message, which `classify` maps to a signal.
    auto view = [](bool dragging) {
        return Element(LibraryDragSurface{
            .content =
                Column{.children = {Container{
                                        .child = MouseArea{.content = Text{.content = "clip.mp4"},
                                                           .on_press = Started{}},
                                        .id = "row"},
                                    Space{.height = fill()}},
                       .width = fill(),
                       .height = fill()},
            .dragging = dragging,
            .classify =
                [](const Message& m) {
                    if (m.holds<Started>()) return DragSignal::Started;
                    if (m.holds<Released>()) return DragSignal::Released;
                    if (m.holds<Canceled>()) return DragSignal::Canceled;
                    // Moved ends up here as well: the surface's own move messages neither start
                    // nor end a drag.
                    return DragSignal::None;
                },
            .on_moved = [](Point p) { return Message(Moved{p}); },
            .on_released = Released{},
            .on_canceled = Canceled{}});
    };
    f.dispatcher.set_sink([&](const Message& m) { f.sent.push_back(m); });
    f.show(view(false));
    QWidget* box = f.host.find("row");
    ASSERT_TRUE(box);
    QWidget* row =
        f.host.childAt(box->mapTo(&f.host, QPoint(5, 5)));  // the label inside the mouse area
    ASSERT_TRUE(row);
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(5, 5));
    // `row` is used again after the tree is shown a second time, so the test depends on the update
    // keeping that widget; a rebuilt label would leave the pointer dangling in the middle of the
    // drag.
    f.show(view(true));  // the state now holds the drag
    QTest::mouseMove(row, QPoint(50, 60));
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(50, 60));
    // At least one Started, one Moved and one Released. How many moves are sent is left open,
    // which is why the checks below look at the first and last messages and the last move.
    ASSERT_GE(f.sent.size(), 3u);
    EXPECT_TRUE(f.sent[0].holds<Started>());  // the content's message comes first
    auto moves = f.of<Moved>();
    ASSERT_FALSE(moves.empty());
    // Moved carries window coordinates, while the mouse events above were given relative to the
    // label.
    QPoint in_window = row->mapTo(f.host.window(), QPoint(50, 60));
    EXPECT_EQ(moves.back().at, (Point{float(in_window.x()), float(in_window.y())}));
    EXPECT_TRUE(f.sent.back().holds<Released>());
}

// The row that took the press keeps the mouse for the whole drag, so Qt tells
// no other widget that the pointer crossed it: the surface tells the areas
// that listen, once per crossing, and the release follows the last of them.
TEST(LibraryDragSurfaceWidget, AreasUnderADragLearnWhenThePointerCrossesThem) {
    Fixture f(QSize(600, 400));
    auto view = [](bool dragging) {
        MouseArea cell{.content = Container{.child = Text{.content = "cell"},
                                            .width = fixed(200),
                                            .height = fixed(100)}};
        // The cell listens only once the drag is on, so its handlers arrive with the second show
        // and the surface has to pick them up while the mouse is already held.
        if (dragging) cell.on_enter = Entered{}, cell.on_exit = Exited{};
        return Element(LibraryDragSurface{
            .content =
                Column{.children = {Container{
                                        .child = MouseArea{.content = Text{.content = "clip.mp4"},
                                                           .on_press = Started{}},
                                        .id = "row"},
                                    Container{.child = std::move(cell), .id = "cell"},
                                    Space{.height = fill()}},
                       .width = fill(),
                       .height = fill()},
            .dragging = dragging,
            .classify =
                [](const Message& m) {
                    if (m.holds<Started>()) return DragSignal::Started;
                    if (m.holds<Released>()) return DragSignal::Released;
                    if (m.holds<Canceled>()) return DragSignal::Canceled;
                    return DragSignal::None;
                },
            .on_moved = [](Point p) { return Message(Moved{p}); },
            .on_released = Released{},
            .on_canceled = Canceled{}});
    };
    f.show(view(false));
    QWidget* box = f.host.find("row");
    QWidget* cell = f.host.find("cell");
    ASSERT_TRUE(box && cell);
    QWidget* row = f.host.childAt(box->mapTo(&f.host, QPoint(5, 5)));
    ASSERT_TRUE(row);
    // Turns a point in `w` into the label's coordinates, since the label receives every event of
    // the drag. It goes through the host because the two widgets are in different branches and
    // mapTo needs a common ancestor.
    const auto in_row = [&](QWidget* w, QPoint p) {
        return row->mapFrom(&f.host, w->mapTo(&f.host, p));
    };
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(5, 5));
    f.show(view(true));
    const QPoint into_cell = in_row(cell, QPoint(50, 50));
    // The cell is 100 px high, so y = 250 lies 150 px below its bottom edge.
    const QPoint past_cell = in_row(cell, QPoint(50, 250));
    // The four moves give entered, nothing (5 px further is still inside), exited and entered
    // again. The second move is what catches a surface that reports every move instead of every
    // crossing.
    for (QPoint p : {into_cell, into_cell + QPoint(5, 5), past_cell, into_cell})
        QTest::mouseMove(row, p);
    QTest::mouseRelease(row, Qt::LeftButton, {}, into_cell);
    std::vector<std::string> crossings;
    for (const auto& m : f.sent) {
        if (m.holds<Entered>()) crossings.push_back("entered");
        if (m.holds<Exited>()) crossings.push_back("exited");
        if (m.holds<Released>()) crossings.push_back("released");
    }
    // Has to stop the test when there are fewer, because begin() + 4 would then run past the end.
    // Anything sent after the fourth entry is not compared.
    ASSERT_GE(crossings.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(crossings.begin(), crossings.begin() + 4),
              (std::vector<std::string>{"entered", "exited", "entered", "released"}));
}

}  // namespace
}  // namespace vantrel::ui::qt
