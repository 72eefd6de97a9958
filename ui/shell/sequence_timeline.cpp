/*
 * Turns pointer events over a row of clips into messages that set the cursor, select, edit or
 * report a drop target. update() is the entry: it drops a gesture that no longer fits the
 * timeline, routes the event to the library drag or to the pointer gestures, then works out the
 * cursor shape. A press stores an OwnedGesture in TimelineState, moves change it, and a release
 * yields at most one edit. The Timeline is only read; edits leave as messages, and previewed()
 * draws a pending trim on a copy. Pixels and time are converted through scale() and time_at().
 */
#include "ui/shell/sequence_timeline.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace vantrel::ui::shell::timeline {

namespace app = core::app;

// For example, 75.98 s gives "01:15.9". Two digits are a minimum, so 6000 s gives "100:00.0".
std::string clock_label(Duration d) {
    const uint64_t secs = d.as_secs();
    const uint64_t tenths = (d.as_nanos_u64() % 1'000'000'000) / 100'000'000;
    return fmt::format("{:02}:{:02}.{}", secs / 60, secs % 60, tenths);
}

// Markers come out in clip order, then hold order, and carry both indices so that a hit can name
// the hold it selects.
std::vector<HoldMarker> hold_markers(const app::Sequence& sequence) {
    std::vector<HoldMarker> out;
    for (size_t c = 0; c < sequence.clip_count(); ++c) {
        const Duration start = sequence.clip_start(c);
        const auto& holds = sequence.clips()[c].holds;
        for (size_t h = 0; h < holds.size(); ++h) out.push_back({c, h, start + holds[h]});
    }
    return out;
}

// Rectangles that only touch do not intersect, so a returned rectangle has a positive width and
// height.
std::optional<Rect> Rect::intersection(const Rect& o) const {
    const float left = std::max(x, o.x), top = std::max(y, o.y);
    const float right = std::min(x + width, o.x + o.width);
    const float bottom = std::min(y + height, o.y + o.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return Rect{left, top, right - left, bottom - top};
}

Duration Timeline::duration() const {
    Duration total;
    for (const auto& c : clips) total += c.length;
    return total;
}

// An index past the end gives the total duration.
Duration Timeline::clip_start(size_t i) const {
    Duration start;
    for (size_t k = 0; k < i && k < clips.size(); ++k) start += clips[k].length;
    return start;
}

// Without a zoom, 500 px over a 4 s total gives 500 / 10 = 50 px per second, leaving room after
// the last clip. The 10 s floor also keeps an empty timeline from dividing by zero, and the 1 px
// floor keeps the result positive.
float Timeline::scale(float width) const {
    if (zoom) return *zoom;
    const double total = duration().as_secs_f64();
    const double span = total <= 10.0 ? 10.0 : total;
    return static_cast<float>(std::max(width, 1.0f) / span);
}

std::optional<float> Timeline::fixed_width() const {
    if (!zoom) return std::nullopt;
    return std::max(*zoom * static_cast<float>(std::max(duration().as_secs_f64(), 10.0)), 1.0f);
}

// The negated comparisons also send NaN to zero, which a plain "x <= 0" would let through.
Duration time_at(float x, float scale) {
    if (!(scale > 0.0f) || !(x > 0.0f)) return Duration::zero();
    return Duration::from_secs_f64_saturating(static_cast<double>(x) / scale);
}

// Works in 128 bits so that adding half a grid cannot overflow. On a 100 ms grid, 250 ms becomes
// 300 and then stays 300, while 249 ms becomes 299 and falls to 200. A result beyond 64 bits of
// nanoseconds gives the maximum duration.
Duration snap(Duration t, Duration grid) {
    const unsigned __int128 g = std::max<unsigned __int128>(grid.as_nanos(), 1);
    const unsigned __int128 n = t.as_nanos() + g / 2;
    const unsigned __int128 snapped = n - n % g;
    if (snapped > static_cast<unsigned __int128>(UINT64_MAX)) return Duration::max();
    return Duration::from_nanos(static_cast<uint64_t>(snapped));
}

// At 20 px per second the unit is 64 / 20 = 3.2 s and the decade 1, so the step is 5 s. At 6 px
// per second the unit is about 10.7 s and the decade 10, so the step is 20 s. The tiny floor on
// the scale avoids a division by zero.
Duration ruler_step(float scale) {
    const double unit = std::max(64.0 / std::max(static_cast<double>(scale), 1e-9), 1.0);
    const double decade = std::pow(10.0, std::floor(std::log10(unit)));
    for (const double k : {1.0, 2.0, 5.0, 10.0}) {
        if (k * decade >= unit) return Duration::from_secs_f64_saturating(k * decade);
    }
    return Duration::from_secs_f64_saturating(10.0 * decade);
}

// Holds are tested before the ruler they lie on, and the first in list order within reach wins.
// The band between the ruler and the clips hits nothing.
TimelineHit Timeline::hit(float x, float y, float width) const {
    const float s = scale(width);
    if (y < RULER_BOTTOM) {
        for (const auto& h : holds) {
            if (std::abs(x - static_cast<float>(h.time.as_secs_f64()) * s) <= HOLD_HIT_PX)
                return HitHold{h.clip, h.hold};
        }
        return HitRuler{time_at(x, s)};
    }
    if (y >= CLIP_TOP && y < CLIP_BOTTOM) {
        Duration start;
        for (size_t i = 0; i < clips.size(); ++i) {
            const Duration end = start + clips[i].length;
            const float left = static_cast<float>(start.as_secs_f64()) * s;
            const float right = static_cast<float>(end.as_secs_f64()) * s;
            // The left edge is inclusive and the right one exclusive, so a shared boundary belongs
            // to the later clip and a clip of zero length cannot be hit.
            if (left <= x && x < right) {
                // Each grip takes at most a third of the clip, so a body stays between them: a 60
                // px clip has 7 px grips, a 9 px clip 3 px ones.
                const float grip = std::min((right - left) / 3.0f, 7.0f);
                if (x >= right - grip) return HitLengthGrip{i};
                if (x < left + grip) return HitMediaInGrip{i};
                return HitBody{i};
            }
            start = end;
        }
    }
    return HitNothing{};
}

// With clips of 4 s and 2 s the midpoints lie at 2 s and 5 s: 1 s gives index 0, exactly 2 s gives
// 1, and 5.5 s gives 2.
size_t Timeline::insertion_index(Duration t) const {
    Duration start;
    for (size_t i = 0; i < clips.size(); ++i) {
        const Duration half = *clips[i].length.checked_div(2);
        if (start + half > t) return i;
        start += clips[i].length;
    }
    return clips.size();
}

// The scale is compared exactly. Without a zoom, a resize changes it and ends the gesture, because
// the stored pixel offsets would otherwise stand for different times. A new sequence handle in the
// owner ends it too.
bool Timeline::current_gesture(const OwnedGesture& g, float width) const {
    return g.owner == owner && g.zoom == zoom && g.grid == resolved_grid() &&
           !library_drag_active && g.scale == scale(width);
}

namespace {

// The edit a trim gesture stands for: the side's value moved by the delta at
// the press's scale, never negative, snapped. None without a pending trim.
std::optional<app::SequenceEdit> trim_edit(const OwnedGesture& g,
                                           const std::vector<TimelineClip>& clips) {
    // A press that has not moved has a zero delta and so stays a plain selection.
    if (g.kind != GestureKind::Trim || g.delta == 0.0f || g.clip >= clips.size())
        return std::nullopt;
    const auto& clip = clips[g.clip];
    const Duration base = g.side == TrimSide::MediaIn ? clip.source_in : clip.length;
    // The resulting value is snapped, not the delta: a 4 s length dragged by -33 px at 50 px per
    // second is 3.34 s, which becomes 3.3 s on a 100 ms grid.
    const double secs = base.as_secs_f64() + static_cast<double>(g.delta) / g.scale;
    const Duration value = snap(Duration::from_secs_f64_saturating(std::max(secs, 0.0)), g.grid);
    if (g.side == TrimSide::MediaIn) return app::SequenceEditSetSourceIn{g.clip, value};
    return app::SequenceEditSetLength{g.clip, value};
}

}  // namespace

// Runs the pending trim through the sequence's own edited(), so the drawing shows the edit's
// result and not the raw pointer offset. Only length and source_in are taken over; labels and
// fades stay. If there is no edit, no result or a different clip count, the clips come back
// unchanged.
std::vector<TimelineClip> Timeline::previewed(const std::optional<OwnedGesture>& g) const {
    const auto edit = g ? trim_edit(*g, clips) : std::nullopt;
    if (!edit || !owner.sequence) return clips;
    const auto edited = owner.sequence->edited(*edit);
    if (!edited || edited->clip_count() != clips.size()) return clips;
    auto out = clips;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].length = edited->clips()[i].length;
        out[i].source_in = edited->clips()[i].source_in;
    }
    return out;
}

// A current gesture decides the shape wherever the pointer is, even outside the widget. Otherwise
// the shape follows what lies under the position.
CursorShape Timeline::interaction(const TimelineState& state,
                                  std::optional<std::pair<float, float>> at, float width) const {
    if (state.gesture && current_gesture(*state.gesture, width)) {
        switch (state.gesture->kind) {
            case GestureKind::Seek:
            case GestureKind::Trim:
                return CursorShape::ResizeHorizontal;
            case GestureKind::Reorder:
                return CursorShape::Grabbing;
            case GestureKind::Passive:
                return CursorShape::Pointing;
        }
    }
    if (!at) return CursorShape::Default;
    struct Shape {
        CursorShape operator()(const HitRuler&) const { return CursorShape::ResizeHorizontal; }
        CursorShape operator()(const HitHold&) const { return CursorShape::Pointing; }
        CursorShape operator()(const HitMediaInGrip&) const {
            return CursorShape::ResizeHorizontal;
        }
        CursorShape operator()(const HitLengthGrip&) const { return CursorShape::ResizeHorizontal; }
        CursorShape operator()(const HitBody&) const { return CursorShape::Grab; }
        CursorShape operator()(const HitNothing&) const { return CursorShape::Default; }
    };
    return std::visit(Shape{}, hit(at->first, at->second, width));
}

namespace {

// The working state of a single update() call. It holds references to that call's arguments, so it
// must not outlive it, and it collects the answer in out.
struct Context {
    const Timeline& t;
    TimelineState& state;
    const TimelineEvent& event;
    const Rect& bounds;
    std::optional<Rect> visible;
    TimelineAnswer out;

    float width() const { return bounds.width; }
    // Tests the visible part, so a point within the bounds but scrolled out of the viewport counts
    // as outside.
    bool inside() const {
        return event.at && visible && visible->contains(event.at->first, event.at->second);
    }
    // This and local_y() read event.at unchecked; callers must first test it, directly or through
    // inside().
    float local_x() const { return event.at->first - bounds.x; }
    float local_y() const { return event.at->second - bounds.y; }
    void send(TimelineMessage m) { out.messages.push_back(std::move(m)); }
    void capture_redraw() {
        out.captured = true;
        out.redraw = true;
    }
    void drop_gesture() {
        if (state.gesture) {
            state.gesture.reset();
            capture_redraw();
        }
    }
    Pointer pointer() const {
        using K = TimelineEvent::Kind;
        const bool finger = event.kind == K::FingerPressed || event.kind == K::FingerMoved ||
                            event.kind == K::FingerLifted || event.kind == K::FingerLost;
        return finger ? Pointer{event.finger} : Pointer::mouse();
    }

    // A press outside the visible part, or while a gesture is held, is left uncaptured and changes
    // nothing. Otherwise zoom, grid, scale and owner are frozen into the gesture, which lets
    // current_gesture() notice later changes.
    void begin() {
        if (state.gesture || !inside()) return;
        const float s = t.scale(width());
        OwnedGesture g{.pointer = pointer(),
                       .zoom = t.zoom,
                       .grid = t.resolved_grid(),
                       .press_x = local_x(),
                       .owner = t.owner,
                       .scale = s};
        struct Begin {
            Context& c;
            OwnedGesture& g;
            void operator()(const HitRuler& h) const {
                c.send(TimelineSetCursor{snap(h.time, g.grid)});
                g.kind = GestureKind::Seek;
            }
            void operator()(const HitHold& h) const {
                c.send(TimelineSelect{app::TimelineSelectionHold{h.clip, h.hold}});
                // A passive gesture does nothing further, but it still owns the pointer, so the
                // moves and the release that follow are captured.
                g.kind = GestureKind::Passive;
            }
            void trim(size_t clip, TrimSide side) const {
                c.send(TimelineSelect{app::TimelineSelectionClip{clip}});
                g.kind = GestureKind::Trim;
                g.side = side;
                g.clip = clip;
            }
            void operator()(const HitMediaInGrip& h) const { trim(h.clip, TrimSide::MediaIn); }
            void operator()(const HitLengthGrip& h) const { trim(h.clip, TrimSide::Length); }
            void operator()(const HitBody& h) const {
                c.send(TimelineSelect{app::TimelineSelectionClip{h.clip}});
                g.kind = GestureKind::Reorder;
                g.clip = h.clip;
                g.target = h.clip;
            }
            void operator()(const HitNothing&) const {
                c.send(TimelineSelect{app::TimelineSelectionNone{}});
                g.kind = GestureKind::Passive;
            }
        };
        std::visit(Begin{*this, g}, t.hit(local_x(), local_y(), width()));
        state.gesture = std::move(g);
        capture_redraw();
    }

    // There is no inside() test, so a drag goes on beyond the widget; left of it, time_at() yields
    // zero. Times use the scale of the press.
    void move() {
        if (!state.gesture || !(state.gesture->pointer == pointer())) return;
        auto& g = *state.gesture;
        const float x = local_x();
        switch (g.kind) {
            case GestureKind::Seek:
                send(TimelineSetCursor{snap(time_at(x, g.scale), g.grid)});
                break;
            case GestureKind::Reorder:
                // Once the threshold is passed, moved stays set, so dragging back near the press
                // point still updates the target.
                if (g.moved || std::abs(x - g.press_x) >= REORDER_START_PX) {
                    g.moved = true;
                    g.target = t.insertion_index(time_at(x, g.scale));
                }
                break;
            case GestureKind::Trim:
                // Measured from the press and not summed up, so returning to the press point
                // cancels the trim.
                g.delta = x - g.press_x;
                break;
            case GestureKind::Passive:
                break;
        }
        capture_redraw();
    }

    // The gesture is copied and cleared before anything is sent. The release position is not read:
    // the last move has already set the delta or target.
    void finish() {
        if (!state.gesture || !(state.gesture->pointer == pointer())) return;
        const OwnedGesture g = *state.gesture;
        state.gesture.reset();
        capture_redraw();
        const auto& o = g.owner;
        if (auto edit = trim_edit(g, t.clips)) {
            send(TimelineEdit{o.layer, o.cell, std::move(*edit)});
        } else if (g.kind == GestureKind::Reorder && g.moved) {
            // The target counts positions with the dragged clip still in place, and taking it out
            // shifts the later ones down by one. Dragging clip 1 to target 3 moves it to index 2;
            // targets 1 and 2 both give index 1, so no edit is sent.
            const size_t to = g.target > g.clip ? g.target - 1 : g.target;
            if (to != g.clip)
                send(TimelineEdit{o.layer, o.cell, app::SequenceEditMoveClip{g.clip, to}});
        }
    }

    // Events here are not captured. A release only forgets the pointer; the last drop target stays
    // until update() runs with no library drag active.
    void library_drag() {
        using K = TimelineEvent::Kind;
        if (event.kind == K::LeftReleased || event.kind == K::FingerLifted) {
            state.drag_pointer.reset();
            return;
        }
        if (event.kind != K::CursorMoved && event.kind != K::FingerMoved) return;
        state.drag_pointer = pointer();
        std::optional<DropTarget> target;
        if (inside()) {
            target = DropTarget{t.owner.layer, t.owner.cell,
                                t.insertion_index(time_at(local_x(), t.scale(width())))};
        }
        // Sent only on a change, which includes a single message without a target when the pointer
        // leaves.
        if (target != state.last_drop) {
            state.last_drop = target;
            send(TimelineDropHovered{target});
            out.redraw = true;
        }
    }

    void pointer_event() {
        using K = TimelineEvent::Kind;
        // Another pointer while one owns the gesture is swallowed.
        const bool owned_by_other = state.gesture && !(state.gesture->pointer == pointer());
        switch (event.kind) {
            case K::CursorLeft:
                // Ends the gesture whichever pointer owns it, without an edit.
                drop_gesture();
                return;
            case K::WindowUnfocused:
                drop_gesture();
                return;
            case K::CursorMoved:
            case K::FingerMoved:
                if (owned_by_other) {
                    out.captured = true;
                } else if (event.at) {
                    move();
                } else {
                    // Local coordinates need a position, so an event without one cancels the
                    // gesture; the release below does the same and sends no edit.
                    drop_gesture();
                }
                return;
            case K::LeftPressed:
            case K::FingerPressed:
                if (owned_by_other) {
                    out.captured = true;
                } else {
                    begin();
                }
                return;
            case K::LeftReleased:
            case K::FingerLifted:
                if (owned_by_other) {
                    out.captured = true;
                } else if (event.at) {
                    finish();
                } else {
                    drop_gesture();
                }
                return;
            case K::FingerLost:
                if (owned_by_other) {
                    out.captured = true;
                } else {
                    drop_gesture();
                }
                return;
            case K::RedrawRequested:
                return;
        }
    }
};

}  // namespace

std::optional<Instant> next_playhead_redraw(const Timeline& t, Instant now, const Rect& bounds,
                                            const Rect& viewport) {
    if (!t.clock) return std::nullopt;
    const auto visible = bounds.intersection(viewport);
    if (!visible || visible->width < 1.0f || visible->height < 1.0f) return std::nullopt;
    const float s = t.scale(bounds.width);
    const double p = t.clock->position_at(now).as_secs_f64();
    const float left = visible->x - bounds.x;
    const float right = left + visible->width;
    // The next whole pixel after the playhead: 2.03 s at 50 px per second is pixel 101.5, so the
    // wake is for pixel 102 at 2.04 s. A playhead still left of the visible part waits for the
    // pixel just before its edge.
    const float next_x = std::max(std::floor(static_cast<float>(p) * s) + 1.0f, left - 1.0f);
    if (next_x > right + 1.0f) return std::nullopt;
    const auto at = t.clock->instant_at(time_at(next_x, s));
    if (!at) return std::nullopt;
    return std::min(*at, now + MAX_PLAYHEAD_REDRAW_GAP);
}

TimelineAnswer update(const Timeline& t, TimelineState& state, const TimelineEvent& event,
                      const Rect& bounds, const Rect& viewport) {
    Context c{t, state, event, bounds, bounds.intersection(viewport), {}};
    if (event.kind == TimelineEvent::Kind::RedrawRequested) {
        state.redraw_at = event.now;
        c.out.redraw_at = next_playhead_redraw(t, event.now, bounds, viewport);
    }
    // Must come before the event is routed; otherwise a release could send an edit based on a
    // sequence or scale that has since changed.
    if (state.gesture && !t.current_gesture(*state.gesture, bounds.width)) {
        state.gesture.reset();
        c.out.redraw = true;
    }
    if (t.library_drag_active) {
        c.library_drag();
    } else {
        // Forgetting the last target makes the next drag report its first target even if it is the
        // same one.
        state.drag_pointer.reset();
        state.last_drop.reset();
        c.pointer_event();
    }
    std::optional<std::pair<float, float>> local;
    if (event.at && c.inside()) local = {c.local_x(), c.local_y()};
    const CursorShape shape = t.interaction(state, local, bounds.width);
    if (shape != state.last_cursor) {
        state.last_cursor = shape;
        c.out.redraw = true;
    }
    // A member is not moved implicitly on return, so without std::move the messages would be
    // copied.
    return std::move(c.out);
}

// Without a clock this is the edit cursor; with a clock but no redraw yet, it is the position
// stored in the clock.
Duration PlayheadReadout::position(std::optional<Instant> redraw_at) const {
    if (!clock) return cursor;
    if (!redraw_at) return clock->position;
    return clock->position_at(*redraw_at);
}

std::string PlayheadReadout::text(std::optional<Instant> redraw_at) const {
    return clock_label(position(redraw_at)) + " / " + clock_label(total);
}

std::string PlayheadReadout::layout_text() const {
    return clock_label(std::max(cursor, total)) + " / " + clock_label(total);
}

// A position of 1.234 s gives 12 whole tenths, so the next redraw is at 1.3 s. Adding one after
// the division means that exactly 1.3 s leads to 1.4 s and not to the same instant again.
std::optional<Instant> PlayheadReadout::next_redraw(Instant now, bool on_screen) const {
    if (!on_screen || !clock) return std::nullopt;
    constexpr uint64_t TENTH = 100'000'000;
    const uint64_t p = position(now).as_nanos_u64();
    const uint64_t next = (p / TENTH + 1) * TENTH;
    return clock->instant_at(Duration::from_nanos(next));
}

}  // namespace vantrel::ui::shell::timeline
