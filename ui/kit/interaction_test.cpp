/*
 * Checks the kit's pointer rules by feeding hand-made input events to the state machines and
 * comparing what they return. The touch gate, dock drag and library drag keep state between calls,
 * so the order of events inside a test is part of what it checks. The layout and text helpers are
 * plain functions and are mostly checked through tables of cases.
 */
#include <gtest/gtest.h>

#include "ui/kit/dock_resize.h"
#include "ui/kit/drag_ghost.h"
#include "ui/kit/geometry_rules.h"
#include "ui/kit/library_drag.h"
#include "ui/kit/touch_scroll_gate.h"

namespace vantrel::ui::kit {
namespace {

using element::EventKind;
using element::InputEvent;
using Phase = TouchScrollGate::Phase;

// The id defaults to 1, so events built without one belong to the same finger.
InputEvent finger(EventKind k, float x, float y, uint64_t id = 1) {
    return InputEvent{.kind = k, .position = {x, y}, .finger = id};
}
InputEvent mouse(EventKind k, float x = 0, float y = 0) {
    return InputEvent{.kind = k, .position = {x, y}};
}

TEST(TouchScrollGate, MovesDecideBetweenScrollAndForward) {
    // The finger goes down at (100, 100) and dx, dy is its single move. Both axes at 7.9 stay
    // pending although the straight distance is about 11.2, so the 8 px threshold applies to each
    // axis and not to the distance.
    struct Case {
        float dx, dy;
        Phase phase;
        size_t to_child;  // replayed press and the move
        bool captured, scrolls;
    } cases[] = {
        {7.9f, 7.9f, Phase::Pending, 0, true, false},
        {0, 8, Phase::Scrolling, 0, false, true},
        {8, 0, Phase::Forwarding, 2, true, false},
        {-8, 8, Phase::Scrolling, 0, false, true},  // ties scroll
        {9, -3, Phase::Forwarding, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
        // A fresh gate per case, because a decided phase would carry over into the next one.
        TouchScrollGate gate;
        auto down = gate.update(finger(EventKind::FingerPressed, 100, 100), true);
        // The press is held back and not captured; it is replayed later if the gesture turns out
        // to belong to the child.
        EXPECT_TRUE(down.to_child.empty());
        EXPECT_FALSE(down.captured);
        auto out = gate.update(finger(EventKind::FingerMoved, 100 + c.dx, 100 + c.dy), true);
        EXPECT_EQ(gate.phase(), c.phase);
        EXPECT_EQ(out.to_child.size(), c.to_child);
        EXPECT_EQ(out.captured, c.captured);
        EXPECT_EQ(out.scrolls, c.scrolls);
        if (c.to_child == 2) {
            // The replayed press must carry the original position, not the one where the gate made
            // its decision.
            EXPECT_EQ(out.to_child[0], finger(EventKind::FingerPressed, 100, 100));
            EXPECT_EQ(out.to_child[1].kind, EventKind::FingerMoved);
        }
    }
}

TEST(TouchScrollGate, TapReachesTheChildAsPressThenLift) {
    TouchScrollGate gate;
    gate.update(finger(EventKind::FingerPressed, 10, 10), true);
    // A move of (3, 2) stays under the threshold, so the gate is still holding the press when the
    // finger lifts.
    gate.update(finger(EventKind::FingerMoved, 13, 12), true);
    auto lift = gate.update(finger(EventKind::FingerLifted, 13, 12), true);
    ASSERT_EQ(lift.to_child.size(), 2u);
    EXPECT_EQ(lift.to_child[0], finger(EventKind::FingerPressed, 10, 10));
    EXPECT_EQ(lift.to_child[1], finger(EventKind::FingerLifted, 13, 12));
    EXPECT_EQ(gate.phase(), Phase::Idle);
}

TEST(TouchScrollGate, SecondFingersOutsidePressesAndCancellations) {
    TouchScrollGate gate;
    // Outside the visible viewport the press goes straight through.
    EXPECT_EQ(gate.update(finger(EventKind::FingerPressed, 5, 5), false).to_child.size(), 1u);
    EXPECT_EQ(gate.phase(), Phase::Idle);

    gate.update(finger(EventKind::FingerPressed, 10, 10, 1), true);
    // Finger 1 is pending here. A 30 px move by finger 2 would be enough to decide the gesture,
    // but it must neither scroll nor reach the child.
    auto other = gate.update(finger(EventKind::FingerMoved, 40, 40, 2), true);
    EXPECT_TRUE(other.to_child.empty());
    EXPECT_FALSE(other.scrolls);
    // Focus loss while pending drops the held press.
    auto lost = gate.update(mouse(EventKind::WindowUnfocused), true);
    // Just the focus event arrives. The child never saw the press, so it needs no finger-lost to
    // undo it.
    ASSERT_EQ(lost.to_child.size(), 1u);
    EXPECT_EQ(lost.to_child[0].kind, EventKind::WindowUnfocused);
    EXPECT_EQ(gate.phase(), Phase::Idle);

    // Forwarding: the child gets a finger-lost before the cancellation.
    gate.update(finger(EventKind::FingerPressed, 10, 10), true);
    gate.update(finger(EventKind::FingerMoved, 30, 10), true);
    auto left = gate.update(mouse(EventKind::CursorLeft), true);
    ASSERT_EQ(left.to_child.size(), 2u);
    // The finger had moved to (30, 10), yet the finger-lost is expected at the press position (10,
    // 10).
    EXPECT_EQ(left.to_child[0], finger(EventKind::FingerLost, 10, 10));
    EXPECT_EQ(left.to_child[1].kind, EventKind::CursorLeft);

    // A held press that scrolled never reaches the controls.
    gate.update(finger(EventKind::FingerPressed, 10, 10), true);
    // 30 px down with no sideways movement makes this a scroll, and the later move and lift are
    // swallowed as well.
    gate.update(finger(EventKind::FingerMoved, 10, 40), true);
    EXPECT_TRUE(gate.update(finger(EventKind::FingerMoved, 10, 80), true).to_child.empty());
    EXPECT_TRUE(gate.update(finger(EventKind::FingerLifted, 10, 80), true).to_child.empty());
    EXPECT_EQ(gate.phase(), Phase::Idle);

    // Mouse events pass unchanged.
    EXPECT_EQ(gate.update(mouse(EventKind::MousePressed, 3, 3), true).to_child.size(), 1u);
}

TEST(DockResizeFrame, HeightRules) {
    // With nothing stored, 600 gives 240 and 100 gives 40, both 40 percent; 1200 would give 480
    // and is capped at 420. A stored 700 of 800 is cut to 800 - 200 = 600. A stored 500 of 300 has
    // a limit of just 100, so the minimum of 160 wins.
    struct Case {
        std::optional<uint16_t> stored;
        float available, height;
    } cases[] = {
        {std::nullopt, 600, 240}, {std::nullopt, 1200, 420}, {500, 300, 160},
        {100, 800, 160},          {550, 800, 550},           {700, 800, 600},
        {std::nullopt, 100, 40},  {300, 120, 120},  // never above what is available
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(dock_open_height(c.stored, c.available), c.height) << c.available;
}

TEST(DockResizeFrame, BandEdges) {
    const float top = 500;
    struct Case {
        float y;
        // Whether a press at y starts a drag. With the frame's top at 500 the band runs from 492,
        // included, to 506, excluded.
        bool starts;
    } cases[] = {
        {top - 8, true}, {top - 8.1f, false}, {top + 5.9f, true}, {top + 6, false}, {top, true}};
    for (const Case& c : cases) {
        DockResizeDrag drag;
        auto out = drag.update(mouse(EventKind::MousePressed, 10, c.y), true, top, 800, 1000, true);
        EXPECT_EQ(drag.dragging(), c.starts) << c.y;
        EXPECT_EQ(out.captured, c.starts);
    }
    // The same press in the middle of the band does nothing while the dock is closed.
    DockResizeDrag closed;
    closed.update(mouse(EventKind::MousePressed, 10, top), false, top, 800, 1000, true);
    EXPECT_FALSE(closed.dragging());
}

TEST(DockResizeFrame, DragFollowsThePointerWithItsGrabOffsetAndClamps) {
    const float top = 500, bottom = 800, available = 1000;
    DockResizeDrag drag;
    // The frame spans 500 to 800, so the height starts at 300. Pressing at 505 sets a grab offset
    // of 5, which is taken off each later pointer position.
    drag.update(mouse(EventKind::MousePressed, 10, top + 5), true, top, bottom, available, true);
    // Less than half a pixel: the height rounds back to where it was, nothing sent.
    auto still = drag.update(mouse(EventKind::MouseMoved, 10, top + 5.4f), true, top, bottom,
                             available, true);
    // 800 - (505.4 - 5) = 299.6 rounds to 300. The first move reports it even though the dock
    // already has that height.
    EXPECT_EQ(still.resized, std::optional<uint16_t>(300));
    auto same = drag.update(mouse(EventKind::MouseMoved, 10, top + 5.2f), true, top, bottom,
                            available, true);
    // 299.8 rounds to 300 again, which was already reported, so no new value is returned.
    EXPECT_FALSE(same.resized);
    auto up =
        drag.update(mouse(EventKind::MouseMoved, 10, top - 95), true, top, bottom, available, true);
    // The pointer is at 405, so the edge is at 400 and the height is 800 - 400.
    EXPECT_EQ(up.resized, std::optional<uint16_t>(400));  // no jump: the grab offset is kept
    auto high =
        drag.update(mouse(EventKind::MouseMoved, 10, -500), true, top, bottom, available, true);
    // Unclamped, the height would be 800 - (-505) = 1305.
    EXPECT_EQ(high.resized, std::optional<uint16_t>(800));  // available - 200
    auto low =
        drag.update(mouse(EventKind::MouseMoved, 10, 2000), true, top, bottom, available, true);
    EXPECT_EQ(low.resized, std::optional<uint16_t>(160));
    auto release =
        drag.update(mouse(EventKind::MouseReleased, 10, 2000), true, top, bottom, available, true);
    // A height was published during this drag, so its end has to be announced too.
    EXPECT_TRUE(release.ended);
    EXPECT_FALSE(drag.dragging());

    // A drag that never publishes ends silently.
    DockResizeDrag quiet;
    quiet.update(mouse(EventKind::MousePressed, 10, top), true, top, bottom, available, true);
    EXPECT_FALSE(
        quiet.update(mouse(EventKind::CursorLeft), true, top, bottom, available, true).ended);
    EXPECT_FALSE(quiet.dragging());
}

TEST(DockResizeFrame, OnlyTheDraggingFingerMovesTheDock) {
    DockResizeDrag drag;
    // Finger 4 presses exactly on the top edge and owns the drag until it is lifted or lost.
    drag.update(finger(EventKind::FingerPressed, 10, 500, 4), true, 500, 800, 1000, true);
    auto other =
        drag.update(finger(EventKind::FingerMoved, 10, 300, 5), true, 500, 800, 1000, true);
    EXPECT_FALSE(other.resized);
    // Finger 5's move is left uncaptured, so others can still handle it.
    EXPECT_FALSE(other.captured);
    EXPECT_TRUE(drag.update(finger(EventKind::FingerMoved, 10, 400, 4), true, 500, 800, 1000, true)
                    .resized);
    // A lost finger ends the drag like a lift, with the end message, because the previous move
    // published a height.
    EXPECT_TRUE(
        drag.update(finger(EventKind::FingerLost, 10, 400, 4), true, 500, 800, 1000, true).ended);
}

TEST(AspectFit, BoxesAndOffsets) {
    struct Case {
        float W, H, aspect;
        // Expected width, height, offset_x and widget_width. In the first case the 420 cap limits
        // the height, so the width is 420 * 16 / 9 = 746.67 and the offset (800 - 746.67) / 2. In
        // the second the width of 400 is the limit and the height follows as 225.
        AspectBox box;
    } cases[] = {
        {800, 600, 16.0f / 9, {746.6667f, 420, 26.6667f, 800}},
        {400, 600, 16.0f / 9, {400, 225, 0, 400}},
        {UNBOUNDED, UNBOUNDED, 16.0f / 9, {746.6667f, 420, 0, 746.6667f}},
        {800, 200, 1, {200, 200, 300, 800}},
    };
    for (const Case& c : cases) {
        AspectBox b = aspect_fit_box(c.W, c.H, c.aspect);
        // The expected values are rounded to four decimals, so an exact comparison would fail.
        EXPECT_NEAR(b.width, c.box.width, 1e-3);
        EXPECT_NEAR(b.height, c.box.height, 1e-3);
        EXPECT_NEAR(b.offset_x, c.box.offset_x, 1e-3);
        EXPECT_NEAR(b.widget_width, c.box.widget_width, 1e-3);
    }
}

TEST(ControlHitArea, CapturesOnlyInsideTheVisiblePart) {
    // The control covers y 90 to 110 and the viewport ends at 100, which leaves 90 to 100 visible.
    const element::Rect control{0, 90, 40, 20}, viewport{0, 0, 400, 100};
    EXPECT_TRUE(hit_area_captures(control, viewport, {10, 95}));
    EXPECT_FALSE(hit_area_captures(control, viewport, {10, 105}));  // scrolled out of view
    // This viewport starts at y 200 and does not overlap the control, so even a point inside the
    // control is refused.
    EXPECT_FALSE(hit_area_captures(control, {0, 200, 400, 100}, {10, 95}));
}

TEST(DragGhost, PositionKeepsMarginsAndPinsTopLeftInTinyWindows) {
    const element::Size card{136, 96};
    struct Case {
        element::Point pointer;
        element::Rect viewport;
        // At (990, 790) the plain offset gives (1008, 808); the limits are 1000 - 136 - 4 = 860
        // and 800 - 96 - 4 = 700. In the 143 by 103 window the right and bottom limits are both 3,
        // and the margin of 4 overrides them.
        element::Point at;
    } cases[] = {
        {{100, 100}, {0, 0, 1000, 800}, {118, 118}},
        {{990, 790}, {0, 0, 1000, 800}, {860, 700}},  // bottom-right: 4 px to spare
        {{50, 50}, {0, 0, 143, 103}, {4, 4}},         // smaller than 144 x 104
        {{-40, -40}, {20, 30, 1000, 800}, {24, 34}},
    };
    for (const Case& c : cases) EXPECT_EQ(ghost_position(c.pointer, c.viewport, card), c.at);
}

TEST(DragGhost, CardContentByPayload) {
    EXPECT_TRUE(library_drag_ghost(std::nullopt, {}).is_empty());
    LibraryDragView no_position{DraggedMediaFile{"/clips/a.mp4"}, std::nullopt};
    EXPECT_TRUE(library_drag_ghost(no_position, {}).is_empty());

    LibraryDragView file{DraggedMediaFile{"/clips/sunset.mp4"}, element::Point{5, 6}};
    std::string asked;
    // The lookup records the key and finds nothing, so the card falls back to the placeholder.
    // That is why the file name appears twice below, once in the preview and once as the caption.
    auto ghost = library_drag_ghost(file, [&](const std::string& key) {
        asked = key;
        return std::optional<element::Image>();
    });
    EXPECT_EQ(asked, "media_browser_thumb:/clips/sunset.mp4");
    auto* follower = ghost.as<element::PointerFollower>();
    ASSERT_TRUE(follower);
    EXPECT_EQ(follower->pointer, (element::Point{5, 6}));
    EXPECT_EQ(element::texts(ghost),
              (std::vector<std::string>{"sunset.mp4", "Dragging", "sunset.mp4"}));

    LibraryDragView live{DraggedLiveSource{"Camera 1"}, element::Point{0, 0}};
    EXPECT_EQ(element::texts(library_drag_ghost(live, {})),
              (std::vector<std::string>{"LIVE", "Dragging", "Camera 1"}));

    // Byte FF is never valid in UTF-8, so the label is the whole path with that byte replaced by
    // U+FFFD. The caption is the last text of the card.
    LibraryDragView bad_name{DraggedMediaFile{"/clips/\xff.mp4"}, element::Point{0, 0}};
    EXPECT_EQ(element::texts(library_drag_ghost(bad_name, {})).back(), "/clips/\xEF\xBF\xBD.mp4");
}

TEST(ClippedText, CountsScalarsNotBytes) {
    // Six accented letters take 12 bytes but count as 6. With limit 5 two of them remain before
    // the ellipsis, while five letters fit exactly and stay whole.
    struct Case {
        std::string in;
        size_t limit;
        std::string out;
    } cases[] = {
        {std::string(22, 'a'), 22, std::string(22, 'a')},
        {std::string(23, 'a'), 22, std::string(19, 'a') + "\u2026"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(clipped_text(c.in, c.limit), c.out);
}

TEST(LibraryDragSurface, FollowsItsPointerAndBlocksTheRest) {
    LibraryDragGesture g;
    auto press = mouse(EventKind::MousePressed, 10, 10);
    EXPECT_TRUE(g.screen(press).deliver);
    // Each event goes through screen() before the content sees it and after() once it has. The
    // content's Started signal in between is what makes the gesture active.
    g.content_signal(DragSignal::Started, press);
    EXPECT_EQ(g.after(press, true), LibraryDragGesture::Publish::Nothing);
    EXPECT_EQ(g.pointer(), LibraryDragGesture::Pointer::Mouse);

    // A second touch that lifts reaches the content only as a finger-lost.
    auto lift = finger(EventKind::FingerLifted, 300, 300, 9);
    auto screened = g.screen(lift);
    EXPECT_FALSE(screened.deliver);
    EXPECT_TRUE(screened.captured);
    ASSERT_TRUE(screened.replacement);
    // The content gets a finger-lost in place of the lift, so it can forget that finger without
    // treating the lift as a drop.
    EXPECT_EQ(screened.replacement->kind, EventKind::FingerLost);
    EXPECT_FALSE(g.screen(finger(EventKind::FingerPressed, 1, 1, 9)).replacement);

    EXPECT_EQ(g.after(mouse(EventKind::MouseMoved, 50, 60), true),
              LibraryDragGesture::Publish::Moved);
    EXPECT_EQ(g.position(), (element::Point{50, 60}));
    // A release outside the visible area cancels rather than drops.
    EXPECT_EQ(g.after(mouse(EventKind::MouseReleased, 50, 60), false),
              LibraryDragGesture::Publish::Canceled);
    EXPECT_FALSE(g.active());

    // Finger 3 now owns the drag, so the mouse counts as the foreign pointer.
    g.content_signal(DragSignal::Started, finger(EventKind::FingerPressed, 1, 1, 3));
    EXPECT_FALSE(
        g.screen(mouse(EventKind::MousePressed, 5, 5)).deliver);  // a mouse click reaches nothing
    EXPECT_EQ(g.after(finger(EventKind::FingerLifted, 8, 8, 3), true),
              LibraryDragGesture::Publish::Released);

    g.content_signal(DragSignal::Started, press);
    EXPECT_EQ(g.after(mouse(EventKind::CursorLeft), true), LibraryDragGesture::Publish::Canceled);

    // The state ending the drag (a shortcut) is followed at the next rebuild.
    g.content_signal(DragSignal::Started, press);
    g.reconcile(false);
    EXPECT_FALSE(g.active());
    // Reconciling with a drag that this gesture did not start makes it active with no pointer of
    // its own, so the mouse move below publishes nothing.
    g.reconcile(true);
    EXPECT_TRUE(g.active());
    EXPECT_EQ(g.pointer(), LibraryDragGesture::Pointer::None);
    EXPECT_EQ(g.after(mouse(EventKind::MouseMoved, 1, 1), true),
              LibraryDragGesture::Publish::Nothing);
}

}  // namespace
}  // namespace vantrel::ui::kit
