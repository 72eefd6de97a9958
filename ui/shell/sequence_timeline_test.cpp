/*
 * Checks the sequence timeline, from its pure calculations up to whole pointer gestures. Small
 * builders make a timeline whose clips have given lengths and whose owner holds a sequence of the
 * same lengths, so expected pixels can be worked out by hand. The gesture tests go through Driver,
 * which feeds events one at a time to update, keeps the gesture state between them and collects
 * the messages sent. The playhead tests use fixed instants, so no result depends on real time.
 */
#include "ui/shell/sequence_timeline.h"

#include <gtest/gtest.h>

namespace vantrel::ui::shell::timeline {
namespace {

namespace app = core::app;
using K = TimelineEvent::Kind;

Duration ms(uint64_t n) {
    return Duration::from_millis(n);
}
Duration s(uint64_t n) {
    return Duration::from_secs(n);
}

app::SharedSequence sequence_of(std::vector<Duration> lengths) {
    std::vector<app::SequenceClip> clips;
    for (size_t i = 0; i < lengths.size(); ++i) {
        auto c = app::SequenceClip::create("/media/clip" + std::to_string(i) + ".mov");
        c.length = lengths[i];
        clips.push_back(std::move(c));
    }
    return app::share(*app::Sequence::create(std::move(clips)));
}

Timeline timeline_of(std::vector<Duration> lengths) {
    Timeline t;
    // Layer 3 and slot 2 differ from zero, so a message filled with zero indices instead of the
    // owner's would not match in the tests below.
    t.owner = {base::LayerIndex(3), {app::SceneIndex(0), app::SlotIndex(2)}, sequence_of(lengths)};
    for (size_t i = 0; i < lengths.size(); ++i) t.clips.push_back({"clip", lengths[i], {}, {}});
    return t;
}

TEST(TimelineClock, LabelsTruncateTenthsAndKeepMinutesPastAnHour) {
    // 65.98 s reads 01:05.9 because the tenth is cut off, not rounded up to 01:06.0, and one
    // nanosecond short of a tenth still reads zero. 3725 s is 62 minutes and 5 seconds, and no
    // hour field takes the 60 minutes away.
    const struct {
        Duration d;
        const char* text;
    } cases[] = {
        {Duration::zero(), "00:00.0"},
        {Duration::from_nanos(65'980'000'000), "01:05.9"},
        {s(3725), "62:05.0"},
        {Duration::from_nanos(99'999'999), "00:00.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(clock_label(c.d), c.text);
}

TEST(TimelineGeometry, ScaleWidthRulerAndHits) {
    // An empty sequence at 500 px: 50 px/s, ticks every 2 s.
    Timeline empty;
    EXPECT_FLOAT_EQ(empty.scale(500), 50.0f);
    // Two seconds at 50 px/s puts the ticks 100 px apart.
    EXPECT_EQ(ruler_step(50.0f), s(2));
    // Three 2 s clips at 600 px: the total is under 10 s, so 60 px/s.
    auto t = timeline_of({s(2), s(2), s(2)});
    EXPECT_FLOAT_EQ(t.scale(600), 60.0f);
    EXPECT_FALSE(t.fixed_width());
    t.zoom = 20.0f;
    // At 20 px/s the 6 s of clips would need only 120 px, so the 10 s minimum decides the width.
    EXPECT_FLOAT_EQ(*t.fixed_width(), 200.0f) << "a zoom never shows less than 10 s";
    // The rows below count on the fitted 60 px/s, so the zoom has to go first.
    t.zoom.reset();

    struct Row {
        float x, y;
        TimelineHit want;
    };
    // Block 0 is 0..120 px: grips of 7 px; the third block ends at 360.
    const Row rows[] = {
        {30, 10, HitRuler{ms(500)}}, {0, 40, HitMediaInGrip{0}},
        {60, 40, HitBody{0}},        {113, 40, HitLengthGrip{0}},  // exactly end - grip
        {359, 40, HitLengthGrip{2}}, {360, 40, HitNothing{}},
        {60, 90, HitNothing{}},      {60, 24, HitNothing{}},
    };
    // The comparison is on which alternative the hit holds, and for the ruler on its time as well.
    for (const auto& r : rows) {
        const auto got = t.hit(r.x, r.y, 600);
        EXPECT_EQ(got.index(), r.want.index()) << r.x << "," << r.y;
        if (const auto* ruler = std::get_if<HitRuler>(&got)) {
            EXPECT_EQ(ruler->time, std::get<HitRuler>(r.want).time);
        }
    }
    // Narrow blocks take a third of their width as grip.
    auto narrow = timeline_of({ms(200), ms(500)});
    narrow.zoom = 60.0f;  // 12 px and 30 px blocks
    // A third of the 12 px block is 4 px, so its right grip starts at 8. A third of the 30 px
    // block would be 10 px, but the grip stays at 7: the block spans 12 to 42 and its grip starts
    // at 35.
    EXPECT_TRUE(std::holds_alternative<HitLengthGrip>(narrow.hit(8, 40, 600)));
    EXPECT_TRUE(std::holds_alternative<HitBody>(narrow.hit(7.9f, 40, 600)));
    EXPECT_TRUE(std::holds_alternative<HitLengthGrip>(narrow.hit(35, 40, 600)));
    EXPECT_TRUE(std::holds_alternative<HitBody>(narrow.hit(34.9f, 40, 600)));
}

TEST(TimelineGeometry, HoldsWinOnTheRulerInListOrder) {
    auto t = timeline_of({s(2), s(2)});
    t.holds = {{0, 0, s(1)}, {1, 0, ms(1100)}};  // 60 and 66 px at 60 px/s
    // 63 is 3 px from both holds, so distance cannot decide and the first in the list wins. At 80
    // the nearer hold is 14 px away, and the ruler answers.
    const auto hit = t.hit(63, 5, 600);
    ASSERT_TRUE(std::holds_alternative<HitHold>(hit));
    EXPECT_EQ(std::get<HitHold>(hit).clip, 0u);
    EXPECT_TRUE(std::holds_alternative<HitRuler>(t.hit(80, 5, 600)));
}

TEST(TimelineGeometry, SnapRoundsHalvesUpAndInsertionUsesMidpoints) {
    EXPECT_EQ(snap(ms(1249), ms(100)), ms(1200));
    EXPECT_EQ(snap(ms(1250), ms(100)), ms(1300));
    // A step of zero means no snapping: the time comes back as it was.
    EXPECT_EQ(snap(Duration::from_nanos(7), Duration::zero()), Duration::from_nanos(7));
    const auto t = timeline_of({s(2), s(2), s(2)});
    // The midpoints lie at 1, 3 and 5 s. The index is the number of midpoints at or before the
    // time, so it runs from 0 to the clip count.
    EXPECT_EQ(t.insertion_index(Duration::zero()), 0u);
    EXPECT_EQ(t.insertion_index(s(1)), 1u) << "a time on a midpoint is not before it";
    EXPECT_EQ(t.insertion_index(s(5)), 3u);
}

// Events in widget coordinates on a 600 x 100 widget at the window's origin.
struct Driver {
    Timeline t;
    TimelineState state;
    Rect bounds{0, 0, 600, 100};
    std::vector<TimelineMessage> sent;
    TimelineAnswer last;
    // The timeline and bounds are read afresh on each call, so a test can change them between two
    // events. Messages pile up in sent, while last holds just the newest answer. Mouse events
    // leave the finger at 0.
    void event(K kind, std::optional<std::pair<float, float>> at = std::nullopt,
               uint64_t finger = 0) {
        last = update(t, state, {kind, at, finger, {}}, bounds, bounds);
        sent.insert(sent.end(), last.messages.begin(), last.messages.end());
    }
    void drag(float x0, float x1, float y = 40) {
        event(K::CursorMoved, {{x0, y}});
        event(K::LeftPressed, {{x0, y}});
        event(K::CursorMoved, {{x1, y}});
        event(K::LeftReleased, {{x1, y}});
    }
    // A press also sends a selection, so tests that count edits filter the messages first.
    std::vector<TimelineEdit> edits() const {
        std::vector<TimelineEdit> out;
        for (const auto& m : sent)
            if (const auto* e = std::get_if<TimelineEdit>(&m)) out.push_back(*e);
        return out;
    }
};

TEST(TimelineGestures, TrimsAndReordersSendOneEditOnRelease) {
    const auto clip = [](size_t c, Duration d, bool media_in) {
        return media_in ? app::SequenceEdit(app::SequenceEditSetSourceIn{c, d})
                        : app::SequenceEdit(app::SequenceEditSetLength{c, d});
    };
    struct Row {
        const char* name;
        std::vector<Duration> lengths;
        float from, to;
        std::optional<app::SequenceEdit> want;
    };
    // A media-in drag of 15 px is 250 ms, which snaps up to 300 ms. Dragging 111 px to the left
    // would go below zero, and the edit stops at zero, whereas a drag of no pixels sends no edit.
    // Both short reorders end inside clip 0's own span of 0 to 120 px. Dropping at 310 passes
    // three midpoints (60, 180 and 300), yet the target is 2, because the index counts the places
    // after the dragged clip has left its own.
    const Row rows[] = {
        // 60 px/s: 30 px more on clip 0's right grip is half a second.
        {"length grip", {s(2), s(2), s(2)}, 118, 148, clip(0, ms(2500), false)},
        {"media-in grip", {s(2), s(2), s(2)}, 121, 136, clip(1, ms(300), true)},
        {"media-in never negative", {s(2), s(2), s(2)}, 121, 10, clip(1, Duration::zero(), true)},
        {"zero delta", {s(2), s(2), s(2)}, 118, 118, std::nullopt},
        {"reorder of 3 px", {s(2), s(2), s(2)}, 60, 63, std::nullopt},
        {"reorder over its own first half", {s(2), s(2), s(2)}, 20, 24, std::nullopt},
        // Four 2 s clips at 600 px: 60 px/s; clip 2's midpoint is at 300.
        {"past clip 2's midpoint",
         {s(2), s(2), s(2), s(2)},
         60,
         310,
         app::SequenceEditMoveClip{0, 2}},
        {"to the front", {s(2), s(2), s(2), s(2)}, 300, 20, app::SequenceEditMoveClip{2, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Driver d{timeline_of(r.lengths)};
        d.drag(r.from, r.to);
        const auto edits = d.edits();
        if (!r.want) {
            EXPECT_TRUE(edits.empty());
            continue;
        }
        ASSERT_EQ(edits.size(), 1u);
        EXPECT_EQ(edits[0].edit, *r.want);
        EXPECT_EQ(edits[0].layer, base::LayerIndex(3));
        EXPECT_FALSE(d.state.gesture);
    }
}

TEST(TimelineGestures, PressesSelectAndTheRulerSeeks) {
    Driver d{timeline_of({s(2), s(2)})};
    d.t.holds = {{0, 0, s(1)}};
    // 121 lies in clip 1's media-in grip: a press on a grip selects the clip just as one on its
    // body does.
    d.event(K::CursorMoved, {{121, 40}});
    d.event(K::LeftPressed, {{121, 40}});
    EXPECT_EQ(d.sent.back(), TimelineMessage(TimelineSelect{app::TimelineSelectionClip{1}}));
    d.event(K::LeftReleased, {{121, 40}});
    // The hold sits at 60 px, so a press 2 px beside it still finds it.
    d.event(K::LeftPressed, {{62, 5}});
    EXPECT_EQ(d.sent.back(), TimelineMessage(TimelineSelect{app::TimelineSelectionHold{0, 0}}));
    d.event(K::LeftReleased, {{62, 5}});
    // The two clips end at 240 px, so 400 is empty track, and a press there clears the selection.
    d.event(K::LeftPressed, {{400, 60}});
    EXPECT_EQ(d.sent.back(), TimelineMessage(TimelineSelect{app::TimelineSelectionNone{}}));
    d.event(K::LeftReleased, {{400, 60}});
    // The ruler away from holds seeks on press and on every move, snapped.
    d.event(K::LeftPressed, {{200, 5}});
    // 200 px is 3.33 s, snapped to 3.3 s.
    EXPECT_EQ(d.sent.back(), TimelineMessage(TimelineSetCursor{ms(3300)}));
    // A seek goes on outside the widget; left of the start it is held at zero.
    d.event(K::CursorMoved, {{-30, 5}});
    EXPECT_EQ(d.sent.back(), TimelineMessage(TimelineSetCursor{Duration::zero()}));
    d.event(K::LeftReleased, {{-30, 5}});
    // Releases without a move in between leave the sequence untouched, even after a press on a
    // grip.
    EXPECT_TRUE(d.edits().empty());
}

TEST(TimelineGestures, AbandonedDragsSendNothing) {
    struct Row {
        const char* name;
        void (*interrupt)(Driver&);
    };
    // A new width of 500 lowers the fitted scale from 60 to 50 px/s and the zoom raises it to 80,
    // so the pixels dragged so far would no longer stand for the same time.
    const Row rows[] = {
        {"the sequence edited elsewhere",
         [](Driver& d) {
             // The replacement has the same paths and lengths as before, and the drag must end all
             // the same.
             d.t.owner.sequence = sequence_of({s(2), s(2)});
         }},
        {"the dock resized", [](Driver& d) { d.bounds.width = 500; }},
        {"the zoom changed", [](Driver& d) { d.t.zoom = 80.0f; }},
        {"released outside the window", [](Driver& d) { d.event(K::CursorLeft); }},
        {"the window lost focus", [](Driver& d) { d.event(K::WindowUnfocused); }},
        {"a library drag began", [](Driver& d) { d.t.library_drag_active = true; }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Driver d{timeline_of({s(2), s(2)})};
        d.event(K::CursorMoved, {{118, 40}});
        d.event(K::LeftPressed, {{118, 40}});
        d.event(K::CursorMoved, {{160, 40}});
        // Without a running gesture here, the checks below would pass for the wrong reason.
        ASSERT_TRUE(d.state.gesture);
        r.interrupt(d);
        // Four of the interruptions only change data, so the gesture can end no earlier than the
        // next event.
        d.event(K::CursorMoved, {{170, 40}});
        d.event(K::LeftReleased, {{170, 40}});
        EXPECT_TRUE(d.edits().empty());
        EXPECT_FALSE(d.state.gesture);
    }
}

TEST(TimelineGestures, AnotherPointerCannotStealTheGesture) {
    Driver d{timeline_of({s(2), s(2)})};
    // Finger 7 takes clip 0's length grip and drags it 30 px, half a second.
    d.event(K::FingerPressed, {{118, 40}}, 7);
    d.event(K::FingerMoved, {{148, 40}}, 7);
    d.event(K::LeftPressed, {{300, 40}});
    // The mouse press is captured although it starts nothing.
    EXPECT_TRUE(d.last.captured);
    d.event(K::LeftReleased, {{300, 40}});
    EXPECT_TRUE(d.edits().empty()) << "the mouse release belongs to no gesture";
    // Only the finger that began the trim completes it, with its own 30 px.
    d.event(K::FingerLifted, {{148, 40}}, 7);
    ASSERT_EQ(d.edits().size(), 1u);
    EXPECT_EQ(d.edits()[0].edit, app::SequenceEdit(app::SequenceEditSetLength{0, ms(2500)}));
}

TEST(TimelineGestures, ALibraryDragReportsInsertionPointsOnce) {
    Driver d{timeline_of({s(2), s(2)})};
    d.t.library_drag_active = true;
    d.event(K::CursorMoved, {{10, 40}});
    d.event(K::CursorMoved, {{20, 40}});
    d.event(K::CursorMoved, {{200, 40}});
    d.event(K::CursorMoved, {{700, 40}});
    d.event(K::LeftPressed, {{60, 40}});
    // 10 and 20 px both lie before the first midpoint at 60 px, so index 0 is reported once. 200
    // px is past the second midpoint at 180 and gives 2. 700 is outside the 600 px widget and
    // clears the target.
    const DropTarget at0{base::LayerIndex(3), d.t.owner.cell, 0};
    const DropTarget at2{base::LayerIndex(3), d.t.owner.cell, 2};
    const std::vector<TimelineMessage> want = {TimelineDropHovered{at0}, TimelineDropHovered{at2},
                                               TimelineDropHovered{std::nullopt}};
    EXPECT_EQ(d.sent, want) << "no gesture starts during a library drag";
    EXPECT_FALSE(d.state.gesture);
}

TEST(TimelineGestures, TrimPreviewShowsThePendingEdit) {
    Driver d{timeline_of({s(2), s(2)})};
    d.event(K::LeftPressed, {{118, 40}});
    d.event(K::CursorMoved, {{148, 40}});
    // The preview applies the pending trim to what it returns; the clips themselves wait for the
    // edit sent on release.
    const auto shown = d.t.previewed(d.state.gesture);
    EXPECT_EQ(shown[0].length, ms(2500));
    EXPECT_EQ(shown[1].length, s(2));
    EXPECT_EQ(d.t.clips[0].length, s(2)) << "the timeline itself is unchanged";
}

TEST(TimelinePlayhead, RedrawsAtTheNextPixelAtMost50MsApartAndNotOffScreen) {
    Timeline t = timeline_of({s(10)});
    const Instant start = Instant::from_offset(s(100));
    t.clock = app::PlayheadClock{app::RunningPlayhead{start, s(10)}, Duration::zero()};
    const Rect bounds{0, 0, 600, 100};  // 60 px/s: a pixel every 16.7 ms
    // The second rectangle is the visible area. Here it equals the widget's bounds, while further
    // down it starts at y 500, below the widget's end at 100, so nothing of the playhead can be
    // seen.
    const auto next = next_playhead_redraw(t, start, bounds, bounds);
    ASSERT_TRUE(next);
    EXPECT_NEAR((*next - start).as_secs_f64(), 1.0 / 60, 1e-6);
    t.zoom = 5.0f;  // a pixel every 200 ms: capped at 50 ms
    EXPECT_EQ(next_playhead_redraw(t, start, bounds, bounds), start + ms(50));
    const Rect away{0, 500, 600, 100};
    EXPECT_FALSE(next_playhead_redraw(t, start, bounds, away));
    t.clock->running.reset();  // stopped: no clock to follow
    EXPECT_FALSE(next_playhead_redraw(t, start, bounds, bounds));
}

TEST(PlayheadReadout, PositionLimitAndTenthRedraws) {
    const Instant start = Instant::from_offset(s(100));
    PlayheadReadout none{std::nullopt, Duration::zero(), Duration::zero()};
    EXPECT_EQ(none.text(std::nullopt), "00:00.0 / 00:00.0");
    EXPECT_FALSE(none.next_redraw(start, true));

    // The clock starts at 1 s and may run to 3 s; the resting cursor is at 9 s and the total is 6
    // s.
    PlayheadReadout r{app::PlayheadClock{app::RunningPlayhead{start, s(3)}, s(1)}, s(9), s(6)};
    EXPECT_EQ(r.text(std::nullopt), "00:01.0 / 00:06.0") << "before any redraw: the start";
    // 1 s plus 950 ms is 1.95 s, which is cut to 1.9.
    EXPECT_EQ(r.text(start + ms(950)), "00:01.9 / 00:06.0");
    EXPECT_EQ(r.text(start + s(60)), "00:03.0 / 00:06.0") << "stops at its limit";
    EXPECT_EQ(r.layout_text(), "00:09.0 / 00:06.0") << "measured on the later cursor";
    // The next change of text is at position 2.0, one second after the start. Exactly on a tenth,
    // the redraw is due at the following one, so it never asks for the present instant again.
    EXPECT_EQ(r.next_redraw(start + ms(950), true), start + s(1));
    EXPECT_EQ(r.next_redraw(start + s(1), true), start + ms(1100));
    EXPECT_FALSE(r.next_redraw(start + s(1), false));
    EXPECT_FALSE(r.next_redraw(start + s(60), true)) << "nothing past the limit";
}

}  // namespace
}  // namespace vantrel::ui::shell::timeline
