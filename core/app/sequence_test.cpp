/*
 * Builds short sequences with clip() and seq(), then checks how they are sanitised, measured,
 * relinked, edited and played. An edit hands back its result as a new optional sequence, so one
 * starting sequence can serve several independent expectations. The playhead tests feed time in by
 * hand through advance(), which stops at a hold until go() is called. take_due_cut() then reports
 * a clip change once and consumes it, so the order of these calls is part of what is tested.
 */
#include "core/app/sequence.h"

#include <gtest/gtest.h>

#include "base/testing/duration_print.h"

namespace vantrel::core::app {
namespace {

using base::Duration;
using base::Instant;

Duration s(double secs) {
    return Duration::from_secs_f64_saturating(secs);
}
Duration ms(uint64_t m) {
    return Duration::from_millis(m);
}

// The holds, in-point and fade are assigned after construction, so a test can hand sanitized()
// values that are unsorted, repeated or too large.
SequenceClip clip(const char* path, double length_s, std::vector<Duration> holds = {},
                  double source_in_s = 0, double fade_s = 0) {
    SequenceClip c = SequenceClip::with_media_length(path, s(length_s));
    c.holds = std::move(holds);
    c.source_in = s(source_in_s);
    c.fade = s(fade_s);
    return c;
}

// Dereferences the result of create() without a check, so the list must hold at least one clip; an
// empty one yields nullopt.
Sequence seq(std::vector<SequenceClip> clips) {
    return *Sequence::create(std::move(clips));
}

TEST(Sequence, CreateLimitsAndSanitising) {
    EXPECT_FALSE(Sequence::create({}));
    // Too many clips are cut down to the limit, whereas an empty list is refused.
    std::vector<SequenceClip> many(300, clip("/a.mov", 1));
    EXPECT_EQ(Sequence::create(many)->clip_count(), MAX_SEQUENCE_CLIPS);

    struct Case {
        SequenceClip in;
        Duration length, fade;
        std::vector<Duration> holds;
    };
    // The holds run from 7.0 s down to 0.1 s, so the result shows whether sorting comes before the
    // cut to 64 entries. Sorting first keeps 0.1 to 6.4 s; cutting first would keep 0.7 to 7.0 s.
    std::vector<Duration> seventy;
    for (int i = 70; i > 0; --i) seventy.push_back(ms(static_cast<uint64_t>(i) * 100));
    std::vector<Duration> first64;
    for (int i = 1; i <= 64; ++i) first64.push_back(ms(static_cast<uint64_t>(i) * 100));
    // Zero length rises to 100 ms. A fade is limited by both the clip length and 2 s: 5 s on a 1 s
    // clip becomes 1 s, while 3 s on a 10 s clip becomes 2 s. Holds are sorted, repeats are merged
    // and those past the end are dropped, but a hold exactly at the end stays.
    const Case cases[] = {
        {clip("/a", 0), ms(100), {}, {}},
        {clip("/a", 30 * 3600), MAX_CLIP_LENGTH, {}, {}},
        {clip("/a", 1, {}, 0, 5), s(1), s(1), {}},
        {clip("/a", 10, {}, 0, 3), s(10), s(2), {}},
        {clip("/a", 10, {s(5), s(1), s(5), s(12)}), s(10), {}, {s(1), s(5)}},
        {clip("/a", 10, {s(10)}), s(10), {}, {s(10)}},
        {clip("/a", 10, seventy), s(10), {}, first64},
    };
    for (const auto& c : cases) {
        auto out = sanitized(c.in);
        EXPECT_EQ(out.length, c.length);
        EXPECT_EQ(out.fade, c.fade);
        EXPECT_EQ(out.holds, c.holds);
    }
    EXPECT_EQ(SequenceClip::with_media_length("/a", std::nullopt).length, DEFAULT_CLIP_LENGTH);
    EXPECT_EQ(SequenceClip::create("/a").media, absolute_media_reference("/a"));
}

TEST(Sequence, GeometryAndHoldLookup) {
    // Clips of 5 s and 3 s; holds at 2 s and 5 s (end) of clip 0 and 0 s of clip 1.
    Sequence q = seq({clip("/a", 5, {s(2), s(5)}), clip("/b", 3, {s(0), s(1)})});
    EXPECT_EQ(q.duration(), s(8));
    EXPECT_EQ(q.clip_start(0), s(0));
    EXPECT_EQ(q.clip_start(1), s(5));
    // An index past the last clip gives the end of the sequence, here 5 + 3 = 8 s.
    EXPECT_EQ(q.clip_start(9), s(8));
    EXPECT_EQ(q.clip_at(s(0)), 0u);
    EXPECT_EQ(q.clip_at(s(4.999)), 0u);
    // A shared boundary belongs to the later clip. The last clip has no successor, so it also
    // answers for its own end and for times beyond it.
    EXPECT_EQ(q.clip_at(s(5)), 1u);
    EXPECT_EQ(q.clip_at(s(8)), 1u);
    EXPECT_EQ(q.clip_at(s(100)), 1u);
    std::vector<Duration> times(q.hold_times().begin(), q.hold_times().end());
    // Clip-relative holds become sequence times. The end of clip 0 and the start of clip 1 both
    // land on 5 s, and the two entries are kept rather than merged.
    EXPECT_EQ(times, (std::vector<Duration>{s(2), s(5), s(5), s(6)}));
    // The first argument is an exclusive lower bound, with nullopt meaning no lower bound. The
    // flag decides whether a hold exactly on the upper bound counts.
    EXPECT_EQ(q.first_hold_in(std::nullopt, s(2), true), s(2));
    EXPECT_EQ(q.first_hold_in(std::nullopt, s(2), false), std::nullopt);
    EXPECT_EQ(q.first_hold_in(s(2), s(8), true), s(5));
    // Searching from 5 s skips both holds at that time, so a playhead that has left the boundary
    // is not caught there twice.
    EXPECT_EQ(q.first_hold_in(s(5), s(8), true), s(6));
    EXPECT_EQ(q.first_hold_in(s(6), s(8), true), std::nullopt);
    // Paths are compared in normalised form, so trailing or doubled slashes do not prevent a
    // match.
    EXPECT_TRUE(q.contains_path("/b//"));
    EXPECT_FALSE(q.contains_path("/c"));
    EXPECT_EQ(q.first_path(), "/a");
}

TEST(Sequence, RelinkRepointsMatchingClips) {
    SequenceClip lib = clip("/old/a.mov", 4);
    // Gives the clip a library-relative reference, so the test can show that relinking replaces
    // the reference along with the path.
    lib.media = library_relative_media_reference("l", "a.mov");
    Sequence q = seq({lib, clip("/keep.mov", 4), clip("/old//a.mov", 2)});
    // Two pairs name the same old path, and the first one wins. The third clip spells that path
    // with a double slash and is still matched, keeping its 2 s length.
    Sequence r = q.relinked_paths({{"/old/a.mov", "/new/a.mov"}, {"/old/a.mov", "/other.mov"}});
    EXPECT_EQ(r.clips()[0].path, "/new/a.mov");
    EXPECT_EQ(r.clips()[0].media, absolute_media_reference("/new/a.mov"));
    EXPECT_EQ(r.clips()[1], q.clips()[1]);
    EXPECT_EQ(r.clips()[2].path, "/new/a.mov");
    EXPECT_EQ(r.clips()[2].length, s(2));
}

TEST(Sequence, StructuralEdits) {
    Sequence three = seq({clip("/a", 1), clip("/b", 2), clip("/c", 3)});
    // Reads through the optional directly, so it may be used just for edits that yield a sequence.
    auto paths = [](const std::optional<Sequence>& q) {
        std::vector<std::string> out;
        for (const auto& c : q->clips()) out.push_back(c.path.string());
        return out;
    };
    // A destination past the end is clamped, so the clip moves to the back instead of the edit
    // being ignored as it is for an out-of-range source index.
    EXPECT_EQ(paths(three.edited(SequenceEditMoveClip{0, 99})),
              (std::vector<std::string>{"/b", "/c", "/a"}));
    EXPECT_EQ(paths(three.edited(SequenceEditMoveClip{2, 0})),
              (std::vector<std::string>{"/c", "/a", "/b"}));
    EXPECT_EQ(paths(three.edited(SequenceEditInsertClip{99, "/d", std::nullopt})),
              (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
    auto inserted = three.edited(SequenceEditInsertClip{1, "/d", s(4)});
    EXPECT_EQ(paths(inserted), (std::vector<std::string>{"/a", "/d", "/b", "/c"}));
    EXPECT_EQ(inserted->clips()[1].length, s(4));
    EXPECT_EQ(three.edited(SequenceEditInsertClip{0, "/d", std::nullopt})->clips()[0].length,
              DEFAULT_CLIP_LENGTH);
    EXPECT_EQ(paths(three.edited(SequenceEditRemoveClip{1})),
              (std::vector<std::string>{"/a", "/c"}));

    // Out-of-range indices leave the sequence as it was.
    for (const SequenceEdit& e : std::initializer_list<SequenceEdit>{
             SequenceEditRemoveClip{3}, SequenceEditMoveClip{3, 0}, SequenceEditSetLength{3, s(1)},
             SequenceEditSetSourceIn{3, s(1)}, SequenceEditSetFade{3, s(1)},
             SequenceEditRemoveHold{0, 0}, SequenceEditRemoveHold{5, 0},
             SequenceEditAddHold{s(6.5)}}) {
        // An ignored edit still returns a sequence, equal to the input, which callers can tell
        // apart from nullopt. The 6.5 s hold is out of range because the clips add up to 6 s. The
        // printed index identifies the edit type that failed.
        EXPECT_EQ(three.edited(e), three) << e.index();
    }
    // Removing the sole clip would leave an empty sequence, which cannot exist, so the edit
    // returns nullopt.
    EXPECT_FALSE(seq({clip("/a", 1)}).edited(SequenceEditRemoveClip{0}));

    Sequence full = seq(std::vector<SequenceClip>(256, clip("/x", 1)));
    // Inserting at the front of a full sequence is ignored; it does not push the last clip out.
    EXPECT_EQ(full.edited(SequenceEditInsertClip{0, "/y", std::nullopt}), full);
}

TEST(Sequence, LengthFadeAndHoldEdits) {
    Sequence q = seq({clip("/a", 5, {s(1), s(4)}), clip("/b", 5)});
    // Shortening to 3 s drops the hold at 4 s, which would lie past the new end, and keeps the one
    // at 1 s.
    auto shorter = q.edited(SequenceEditSetLength{0, s(3)});
    EXPECT_EQ(shorter->clips()[0].holds, (std::vector<Duration>{s(1)}));
    EXPECT_EQ(q.edited(SequenceEditSetLength{0, Duration::zero()})->clips()[0].length, ms(100));
    EXPECT_EQ(q.edited(SequenceEditSetFade{1, s(9)})->clips()[1].fade, s(2));

    // On a boundary the hold lands at offset 0 of the later clip.
    auto boundary = q.edited(SequenceEditAddHold{s(5)});
    EXPECT_EQ(boundary->clips()[1].holds, (std::vector<Duration>{s(0)}));
    EXPECT_EQ(boundary->clips()[0].holds, q.clips()[0].holds);
    EXPECT_EQ(q.edited(SequenceEditAddHold{s(4)}), q);  // duplicate
    // The new hold is placed in time order, not appended, so hold indices after it shift by one.
    EXPECT_EQ(q.edited(SequenceEditAddHold{s(2)})->clips()[0].holds,
              (std::vector<Duration>{s(1), s(2), s(4)}));
    EXPECT_EQ(q.edited(SequenceEditAddHold{s(11)}), q);
    // The arguments are the clip index and then the hold's index within that clip, so this removes
    // the hold at 4 s.
    EXPECT_EQ(q.edited(SequenceEditRemoveHold{0, 1})->clips()[0].holds,
              (std::vector<Duration>{s(1)}));
}

TEST(Sequence, LeftTrimKeepsMediaEndAndPictures) {
    // The clip shows media from 2 s to 2 + 8 = 10 s. That media end must stay put while the
    // in-point moves.
    Sequence q = seq({clip("/a", 8, {s(0), s(1), s(4)}, 2)});
    // Moving the in-point from 2 s to 5 s trims 3 s, so the length falls from 8 s to 5 s. The hold
    // at 4 s moves to 1 s and stays on the same picture; the hold at 0 stays on the clip's start,
    // and the one at 1 s lay in the trimmed part.
    auto t = q.edited(SequenceEditSetSourceIn{0, s(5)});
    const auto& c = t->clips()[0];
    EXPECT_EQ(c.source_in, s(5));
    EXPECT_EQ(c.length, s(5));
    EXPECT_EQ(c.holds, (std::vector<Duration>{s(0), s(1)}));
    // The in-point stops at 9.9 s so that the 100 ms minimum length still fits before the media
    // end at 10 s.
    auto far = q.edited(SequenceEditSetSourceIn{0, s(20)});
    EXPECT_EQ(far->clips()[0].source_in, s(9.9));
    EXPECT_EQ(far->clips()[0].length, ms(100));
    // Trimming back out (earlier in-point) lengthens the clip and shifts holds later.
    auto back = q.edited(SequenceEditSetSourceIn{0, s(1)});
    EXPECT_EQ(back->clips()[0].length, s(9));
    EXPECT_EQ(back->clips()[0].holds, (std::vector<Duration>{s(0), s(2), s(5)}));
}

TEST(SequencePlayhead, StartLocateAndHolds) {
    Sequence q = seq({clip("/a", 5, {s(2)}), clip("/b", 5, {}, 1, 0.5)});
    auto p = SequencePlayhead::at_start(q);
    EXPECT_FALSE(p.held);
    // The step is cut short at the 2 s hold and the remaining second is discarded. It is not saved
    // up: after go(), a 1 s step leads to 3 s, not 4 s.
    p.advance(q, s(3), false);
    EXPECT_TRUE(p.held);
    EXPECT_EQ(p.position, s(2));
    p.advance(q, s(1), false);
    EXPECT_EQ(p.position, s(2));
    p.go();
    p.advance(q, s(1), false);
    EXPECT_FALSE(p.held);
    EXPECT_EQ(p.position, s(3));
    EXPECT_EQ(p.take_due_cut(q), std::nullopt);
    p.advance(q, s(2), false);
    // The cut names the clip, then where its media starts and how long it fades. Taking it clears
    // it, so the second call returns nothing.
    EXPECT_EQ(p.take_due_cut(q), (SequenceCut{1, {s(1), s(0.5)}}));
    EXPECT_EQ(p.take_due_cut(q), std::nullopt);
    p.advance(q, s(10), false);
    EXPECT_TRUE(p.ended);
    EXPECT_EQ(p.position, s(10));
    EXPECT_EQ(p.take_due_cut(q), std::nullopt);
    EXPECT_EQ(p.next_transition_in(q, false, s(1.5)), std::nullopt);

    auto held = SequencePlayhead::at_start(seq({clip("/a", 5, {s(0)})}));
    EXPECT_TRUE(held.held);

    // Located inside clip 1: cut into it at in-point + offset, even if it shows already.
    auto l = SequencePlayhead::located(q, s(8));
    // Pretends clip 1 is already showing, so that just the relocation can make a cut due. The
    // media position is the 1 s in-point plus 8 - 5 = 3 s into the clip.
    l.clip = 1;
    EXPECT_EQ(l.take_due_cut(q), (SequenceCut{1, {s(4), s(0.5)}}));
    EXPECT_FALSE(l.relocated);
    // Locating onto a hold does not stop there, unlike at_start() on a hold at 0; the playhead
    // runs on at the next step.
    auto on_hold = SequencePlayhead::located(q, s(2));
    EXPECT_FALSE(on_hold.held);
    on_hold.advance(q, s(1), false);
    EXPECT_EQ(on_hold.position, s(3));
    EXPECT_EQ(SequencePlayhead::located(q, s(50)).position, s(10));
}

TEST(SequencePlayhead, LoopingWrapsAndCutsBack) {
    Sequence one = seq({clip("/a", 4, {}, 1)});
    auto p = SequencePlayhead::at_start(one);
    p.advance(one, s(5), true);
    EXPECT_TRUE(p.wrapped);
    EXPECT_EQ(p.position, s(1));
    // After a wrap the clip starts at its in-point of 1 s, although the playhead is already 1 s
    // into the loop. The offset is added just after a relocation.
    EXPECT_EQ(p.take_due_cut(one), (SequenceCut{0, {s(1), s(0)}}));
    EXPECT_FALSE(p.wrapped);
    p.advance(one, s(12.5), true);
    EXPECT_EQ(p.position, ms(1500));  // 1 + 12.5 = 13.5 -> overshoot 9.5 mod 4
    auto once = SequencePlayhead::at_start(one);
    once.advance(one, s(5), false);
    EXPECT_TRUE(once.ended);
    EXPECT_EQ(once.take_due_cut(one), std::nullopt);

    // A hold at 0 on a looping sequence: held at 0 with wrapped set after the wrap.
    Sequence two = seq({clip("/a", 3, {s(0)}), clip("/b", 3)});
    auto h = SequencePlayhead::at_start(two);
    h.go();
    h.advance(two, s(4), true);
    EXPECT_EQ(h.take_due_cut(two), (SequenceCut{1, {s(0), s(0)}}));
    // The step from 4 s reaches 7 s, one second past the end, but the hold at 0 catches it and the
    // extra second is dropped.
    h.advance(two, s(3), true);
    EXPECT_TRUE(h.held);
    EXPECT_TRUE(h.wrapped);
    EXPECT_EQ(h.position, s(0));
    EXPECT_EQ(h.take_due_cut(two), std::nullopt);  // the last clip keeps showing
    EXPECT_EQ(h.upcoming_cut(two, true, s(1.5)), (SequenceCut{0, {s(0), s(0)}}));
    // The wrap is still pending, so releasing the hold makes the cut back to clip 0 due without
    // any further advance.
    h.go();
    EXPECT_EQ(h.take_due_cut(two), (SequenceCut{0, {s(0), s(0)}}));
}

TEST(SequencePlayhead, HeldOnBoundaryWaitsForGo) {
    Sequence q = seq({clip("/a", 3), clip("/b", 3), clip("/c", 3, {s(0)})});
    auto p = SequencePlayhead::at_start(q);
    p.advance(q, s(4), false);
    EXPECT_EQ(p.take_due_cut(q)->clip, 1u);
    // Clip 2 has its hold at offset 0, so the playhead stops at 6 s, on the boundary itself. The
    // cut can be preloaded while held, but it falls due after go().
    p.advance(q, s(5), false);
    EXPECT_TRUE(p.held);
    EXPECT_EQ(p.position, s(6));
    EXPECT_EQ(p.take_due_cut(q), std::nullopt);
    EXPECT_EQ(p.upcoming_cut(q, false, s(1.5))->clip, 2u);
    EXPECT_EQ(p.next_transition_in(q, false, s(1.5)), std::nullopt);
    p.go();
    EXPECT_EQ(p.take_due_cut(q)->clip, 2u);
}

TEST(SequencePlayhead, UpcomingCutAndNextTransition) {
    Sequence q = seq({clip("/a", 5), clip("/b", 5)});
    const Duration lead = s(1.5);
    auto p = SequencePlayhead::at_start(q);
    // With a lead time, the next transition is the moment preloading may begin: 5 - 1.5 = 3.5 s.
    // Without one it is the cut itself.
    EXPECT_EQ(p.next_transition_in(q, false, lead), s(3.5));
    EXPECT_EQ(p.next_transition_in(q, false, std::nullopt), s(5));
    p.advance(q, s(3.4), false);
    EXPECT_EQ(p.upcoming_cut(q, false, lead), std::nullopt);
    // Brings the playhead to 3.5 s, exactly the lead time before the cut, which already counts as
    // inside the window. From here the next transition is the cut, 1.5 s away.
    p.advance(q, ms(100), false);
    EXPECT_EQ(p.upcoming_cut(q, false, lead)->clip, 1u);
    EXPECT_EQ(p.next_transition_in(q, false, lead), s(1.5));
    p.advance(q, s(1.5), false);
    EXPECT_EQ(p.take_due_cut(q)->clip, 1u);
    EXPECT_EQ(p.upcoming_cut(q, false, lead), std::nullopt);  // no next clip, no loop
    EXPECT_EQ(p.upcoming_cut(q, true, lead), std::nullopt);   // loop cut is 5 s away
    EXPECT_EQ(p.next_transition_in(q, true, lead), s(3.5));
    // Without looping, the end at 10 s has no following clip to preload, so no lead is subtracted.
    EXPECT_EQ(p.next_transition_in(q, false, lead), s(5));

    // A hold before the cut suppresses the preload and is the next transition.
    Sequence h = seq({clip("/a", 5, {s(4.5)}), clip("/b", 5)});
    auto ph = SequencePlayhead::located(h, s(4));
    // Takes the cut that locating made due, leaving the upcoming one to be examined alone.
    ph.take_due_cut(h);
    EXPECT_EQ(ph.upcoming_cut(h, false, lead), std::nullopt);
    EXPECT_EQ(ph.next_transition_in(h, false, lead), ms(500));

    auto end = SequencePlayhead::located(q, s(10));
    end.take_due_cut(q);
    // A playhead placed at the end has not yet ended, so the end is reported as due at once.
    EXPECT_EQ(end.next_transition_in(q, false, lead), Duration::zero());
}

TEST(SequencePlayhead, ClockReadout) {
    Sequence q = seq({clip("/a", 5, {s(3)}), clip("/b", 5)});
    const Instant t0 = Instant::from_offset(s(100));
    auto p = SequencePlayhead::located(q, s(1));
    auto c = p.clock(q, t0, ms(500), true);
    ASSERT_TRUE(c.running);
    // With 0.5 s pending, the clock's start is moved back to 99.5 s, where the position was 1 s.
    // At t0 it therefore reads 1.5 s.
    EXPECT_EQ(c.running->started, Instant::from_offset(s(99.5)));
    EXPECT_EQ(c.running->until, s(3));
    EXPECT_EQ(c.position_at(t0), s(1.5));
    // Readings are held between the starting position and the next hold, both for late instants
    // and for ones before the start.
    EXPECT_EQ(c.position_at(t0 + s(10)), s(3));
    EXPECT_EQ(c.position_at(Instant::from_offset(s(1))), s(1));
    EXPECT_EQ(c.instant_at(s(1)), std::nullopt);
    // The hold lies 2 s after the starting position, so it is reached at 99.5 + 2 = 101.5 s.
    // Positions past the hold have no instant, because the clock stops there.
    EXPECT_EQ(c.instant_at(s(3)), Instant::from_offset(s(101.5)));
    EXPECT_EQ(c.instant_at(s(3.1)), std::nullopt);

    auto stopped = p.clock(q, t0, s(4), false);
    EXPECT_FALSE(stopped.running);
    EXPECT_EQ(stopped.position, s(3));  // position + pending, capped at the hold
    EXPECT_EQ(stopped.instant_at(s(2)), std::nullopt);
    // An instant before the clock's origin cannot start a running clock.
    auto early = p.clock(q, Instant::from_offset(s(1)), s(2), true);
    EXPECT_FALSE(early.running);
}

}  // namespace
}  // namespace vantrel::core::app
