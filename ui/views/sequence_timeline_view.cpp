/*
 * Draws a clip sequence on a canvas and turns pointer and finger events into app messages. A
 * program holds one timeline value that its methods do not change; the gesture, the cursor shape
 * and the last redraw instant live in a state object passed in with each call. Input and redraws
 * both go through tl::update, which answers with timeline messages, translated here for the app,
 * or with the instant of the next redraw. Drawing just reads, so it shows what the last update
 * left in the state. A finished edit appears once a new program is built from the changed
 * sequence.
 */
#include "ui/views/sequence_timeline_view.h"

#include <cmath>

#include <fmt/format.h>

#include "ui/values/message.h"

namespace vantrel::ui::views {

using namespace element;
namespace app = core::app;
namespace tl = shell::timeline;
using base::Duration;

namespace {

constexpr Color BACKGROUND{0.098f, 0.098f, 0.098f, 1};
constexpr Color BAND{0.180f, 0.170f, 0.191f, 1};
constexpr Color TICK{0.902f, 0.902f, 0.902f, 0.28f};
constexpr Color LABEL{0.659f, 0.659f, 0.659f, 1};
constexpr Color FADE{0.251f, 0.204f, 0.298f, 1};
constexpr Color TEAL{0.424f, 0.800f, 0.682f, 1};
constexpr Color LIGHT{0.902f, 0.902f, 0.902f, 1};
constexpr Color LAVENDER{0.680f, 0.633f, 0.735f, 1};
constexpr float BLOCK_HEIGHT = tl::CLIP_BOTTOM - tl::CLIP_TOP;

// The scale is in pixels per second and time zero is at the left edge: 2.5 s at 50 px/s is 125.
float x_of(Duration t, float scale) {
    return static_cast<float>(t.as_secs_f64()) * scale;
}

// Counts characters, not bytes, so the two-byte "·" in a caption takes one place and is not split.
std::string first_chars(const std::string& s, size_t n) {
    // Whole UTF-8 characters only.
    size_t bytes = 0, chars = 0;
    while (bytes < s.size() && chars < n) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the one-byte test
        // below, so the cast is needed.
        const auto c = static_cast<unsigned char>(s[bytes]);
        // The lead byte gives the length of the character. A string that ends inside one can push
        // the count past its end, hence the cap on return.
        bytes += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    return s.substr(0, std::min(bytes, s.size()));
}

void vertical(DisplayList& out, float x, float width, float bottom, Color c) {
    out.fill_rect(Rect{x, 0, width, bottom}, c);
}

tl::TimelineEvent::Kind event_kind(EventKind k) {
    using K = tl::TimelineEvent::Kind;
    switch (k) {
        case EventKind::MouseMoved:
            return K::CursorMoved;
        case EventKind::MousePressed:
            return K::LeftPressed;
        case EventKind::MouseReleased:
            return K::LeftReleased;
        case EventKind::CursorLeft:
            return K::CursorLeft;
        case EventKind::WindowUnfocused:
            return K::WindowUnfocused;
        case EventKind::FingerPressed:
            return K::FingerPressed;
        case EventKind::FingerMoved:
            return K::FingerMoved;
        case EventKind::FingerLifted:
            return K::FingerLifted;
        case EventKind::FingerLost:
            return K::FingerLost;
        case EventKind::Other:
            break;
    }
    // Other ends up here as a redraw, so update_in() returns before calling this for such events.
    return K::RedrawRequested;
}

}  // namespace

void TimelineProgram::draw(const std::any& state, Size size, DisplayList& out) const {
    const auto& t = timeline_;
    // Null when the state is empty or of another type. Drawing then goes on without a gesture
    // preview and with the clock's stored position.
    const auto* st = std::any_cast<tl::TimelineState>(&state);
    const float scale = t.scale(size.width);
    const float right = size.width;
    out.fill_rect(Rect{0, 0, size.width, size.height}, BACKGROUND);

    out.fill_rect(Rect{0, 0, size.width, tl::RULER_BOTTOM}, BAND);
    const Duration step = tl::ruler_step(scale);
    const float step_px = x_of(step, scale);
    // Labels closer than 64 px are left out. The test also keeps a zero step from looping forever.
    if (step_px >= 64.0f)
        for (int64_t i = 0; static_cast<float>(i) * step_px < right; ++i) {
            // Multiplied from the index and not summed up, so rounding errors do not build up
            // along the ruler.
            const float x = static_cast<float>(i) * step_px;
            out.fill_rect(Rect{x, 16, 1, 6}, TICK);
            // With a 2 s step, tick 35 is 70 seconds and reads "01:10".
            const uint64_t secs = step.as_secs() * static_cast<uint64_t>(i);
            out.text(DrawText{.content = fmt::format("{:02}:{:02}", secs / 60, secs % 60),
                              .position = Point{x + 3, 3},
                              .size = 11,
                              .color = LABEL});
        }
    if (t.grid) {
        const float grid_px = x_of(*t.grid, scale);
        if (grid_px >= 6.0f)
            for (float x = 0; x < right; x += grid_px) out.fill_rect(Rect{x, 22, 1, 6}, TICK);
    }

    // While a gesture runs, these are the clips as they would be after it, so a trim or reorder is
    // visible before it is sent.
    const auto clips = t.previewed(st ? st->gesture : std::nullopt);
    if (clips.empty())
        out.text(DrawText{.content = "Drag a clip from Sources here",
                          .position = Point{8, 36},
                          .size = 12,
                          .color = LABEL});
    const auto* selected_clip = std::get_if<app::TimelineSelectionClip>(&t.selection);
    // The sum of the lengths so far. Clips have no start of their own here: 5 s and 4 s at 50 px/s
    // cover 0 to 250 and 250 to 450.
    Duration start;
    for (size_t i = 0; i < clips.size(); ++i) {
        const auto& c = clips[i];
        const float left = x_of(start, scale);
        const float width = x_of(c.length, scale);
        start += c.length;
        const Rect block{left, tl::CLIP_TOP, width, BLOCK_HEIGHT};
        out.fill_rect(block, BAND);
        if (c.fade > Duration::zero()) {
            // Capped at the block's width, so a fade longer than its clip does not run into the
            // next block.
            const float w = std::min(x_of(c.fade, scale), width);
            out.fill(Path()
                         .move_to({left, tl::CLIP_TOP})
                         .line_to({left + w, tl::CLIP_TOP})
                         .line_to({left, tl::CLIP_BOTTOM})
                         .close(),
                     FADE);
        }
        const bool selected = selected_clip && selected_clip->clip == i;
        out.stroke(Path().rectangle(block), selected ? Stroke{.color = TEAL, .width = 2}
                                                     : Stroke{.color = TICK, .width = 1});
        // At 21 px the two handles still leave 11 px between them.
        if (selected && width >= 21.0f) {
            out.fill_rect(Rect{left + 3, tl::CLIP_TOP + 22, 2, 14}, LIGHT);
            out.fill_rect(Rect{left + width - 5, tl::CLIP_TOP + 22, 2, 14}, LIGHT);
        }
        // 12 px of padding and 7.2 px a character: a 100 px block fits 12. The lower bound of 0
        // matters because converting a negative float to size_t is undefined.
        const auto n = static_cast<size_t>(std::floor(std::max(width - 12.0f, 0.0f) / 7.2f));
        // Needs room for three characters, so blocks narrower than about 33.6 px stay without
        // text.
        if (n > 2) {
            out.text(DrawText{.content = first_chars(c.label, n),
                              .position = Point{left + 6, tl::CLIP_TOP + 6},
                              .size = 12,
                              .color = LIGHT});
            const std::string fade =
                c.fade == Duration::zero() ? "Cut" : fmt::format("Fade {} s", c.fade.as_secs_f64());
            out.text(DrawText{
                .content = first_chars(fmt::format("{} · {}", tl::clock_label(c.length), fade), n),
                .position = Point{left + 6, tl::CLIP_TOP + 40},
                .size = 11,
                .color = LABEL});
        }
    }

    const auto* selected_hold = std::get_if<app::TimelineSelectionHold>(&t.selection);
    for (const auto& h : t.holds) {
        const float x = x_of(h.time, scale);
        // Holds are numbered within their clip, so both indices must match.
        const bool selected =
            selected_hold && selected_hold->clip == h.clip && selected_hold->hold == h.hold;
        const Color c = selected ? LIGHT : LAVENDER;
        vertical(out, x, 1, tl::CLIP_BOTTOM, c);
        out.fill(Path().move_to({x, 0}).line_to({x + 10, 0}).line_to({x, 10}).close(), c);
    }

    std::optional<size_t> insert = t.drop_index;
    // A reorder in progress takes the place of a drop from outside. Until the pointer has moved, a
    // press on a block shows no marker.
    if (st && st->gesture && st->gesture->kind == tl::GestureKind::Reorder && st->gesture->moved)
        insert = st->gesture->target;
    // One pixel to the left centres the 2 px bar on the boundary. The index may equal the number
    // of clips, which means after the last one.
    if (insert) vertical(out, x_of(t.clip_start(*insert), scale) - 1, 2, tl::CLIP_BOTTOM, TEAL);

    vertical(out, x_of(t.cursor, scale), 1, size.height, LABEL);

    // Drawn last, so the playhead lies over the blocks and markers. It uses the instant of the
    // last redraw request and not the current time, which keeps it in step with the next redraw
    // computed from that same instant.
    if (t.clock) {
        const Duration p =
            st && st->redraw_at ? t.clock->position_at(*st->redraw_at) : t.clock->position;
        vertical(out, x_of(p, scale), 2, size.height, t.held ? LAVENDER : TEAL);
    }
}

namespace {

// Replaces an empty or foreign state with a fresh one. The reference points into the std::any and
// ends when that is assigned again.
tl::TimelineState& state_of(std::any& state) {
    if (auto* st = std::any_cast<tl::TimelineState>(&state)) return *st;
    state = tl::TimelineState{};
    return *std::any_cast<tl::TimelineState>(&state);
}

tl::Rect rect_of(const element::Rect& r) {
    return {r.x, r.y, r.width, r.height};
}

}  // namespace

// For callers without a frame: takes the whole canvas as visible and the current time as now.
bool TimelineProgram::update(std::any& state, const InputEvent& event, Size size,
                             std::vector<Message>& publish) const {
    const element::Rect whole{0, 0, size.width, size.height};
    return update_in(state, event, CanvasFrame{size, whole, base::Instant::now()}, publish);
}

bool TimelineProgram::update_in(std::any& state, const InputEvent& event, const CanvasFrame& frame,
                                std::vector<Message>& publish) const {
    auto& st = state_of(state);
    if (event.kind == EventKind::Other) return false;
    // These events have no place of their own. Leaving `at` empty keeps their position field, such
    // as 0,0, from being read as a pointer position.
    const bool has_position = event.kind != EventKind::CursorLeft &&
                              event.kind != EventKind::WindowUnfocused &&
                              event.kind != EventKind::FingerLost;
    tl::TimelineEvent e{.kind = event_kind(event.kind), .finger = event.finger, .now = frame.now};
    if (has_position) e.at = std::pair{event.position.x, event.position.y};
    const tl::Rect bounds{0, 0, frame.size.width, frame.size.height};
    const auto answer = tl::update(timeline_, st, e, bounds, rect_of(frame.visible));
    for (const auto& m : answer.messages)
        if (auto message = timeline_message(m)) publish.push_back(std::move(*message));
    return answer.captured;
}

// Gives the instant of the next redraw, or nullopt when none is needed. The call also updates the
// state that draw() reads, so it has to run first for a frame.
std::optional<base::Instant> TimelineProgram::redraw_requested(std::any& state,
                                                               const CanvasFrame& frame) const {
    auto& st = state_of(state);
    const tl::TimelineEvent e{.kind = tl::TimelineEvent::Kind::RedrawRequested, .now = frame.now};
    const tl::Rect bounds{0, 0, frame.size.width, frame.size.height};
    return tl::update(timeline_, st, e, bounds, rect_of(frame.visible)).redraw_at;
}

CanvasCursor TimelineProgram::cursor(const std::any& state) const {
    const auto* st = std::any_cast<tl::TimelineState>(&state);
    if (!st) return CanvasCursor::Default;
    switch (st->last_cursor) {
        case tl::CursorShape::Default:
            return CanvasCursor::Default;
        case tl::CursorShape::ResizeHorizontal:
            return CanvasCursor::ResizeHorizontal;
        case tl::CursorShape::Grabbing:
            return CanvasCursor::Grabbing;
        case tl::CursorShape::Grab:
            return CanvasCursor::Grab;
        case tl::CursorShape::Pointing:
            return CanvasCursor::Pointing;
    }
    // Reached just for a value outside the listed shapes. With no default label, a compiler can
    // warn when a shape is added.
    return CanvasCursor::Default;
}

std::optional<Message> timeline_message(const tl::TimelineMessage& m) {
    using values::IcedMessage;
    namespace msg = values::message;
    if (const auto* c = std::get_if<tl::TimelineSetCursor>(&m))
        return Message(
            IcedMessage(msg::SequenceEditor{.control = app::SequenceEditorSetCursor{c->time}}));
    if (const auto* s = std::get_if<tl::TimelineSelect>(&m))
        return Message(
            IcedMessage(msg::SequenceEditor{.control = app::SequenceEditorSelect{s->selection}}));
    // Cursor and selection go to the editor, but an edit is dispatched as an action that names its
    // layer and cell.
    if (const auto* e = std::get_if<tl::TimelineEdit>(&m))
        return Message(
            IcedMessage(msg::Dispatch{app::action::EditSequence{e->layer, e->cell, e->edit}}));
    if (const auto* d = std::get_if<tl::TimelineDropHovered>(&m)) {
        std::optional<values::SequenceDropTarget> target;
        // Without a target the message is still sent, with an empty one, so that leaving the
        // timeline clears the earlier drop place.
        if (d->target)
            target =
                values::SequenceDropTarget{d->target->layer, d->target->cell, d->target->index};
        return Message(IcedMessage(msg::LibrarySequenceDragHovered{.target = target}));
    }
    return std::nullopt;
}

Element timeline_widget(tl::Timeline timeline) {
    // Has to be read before the timeline is moved into the program on the next line.
    const auto fixed_width = timeline.fixed_width();
    Canvas canvas{.program = std::make_shared<TimelineProgram>(std::move(timeline)),
                  .width = fixed_width ? fixed(*fixed_width) : fill(),
                  .height = fixed(tl::CLIP_BOTTOM + 8)};
    // Without a fixed width the canvas fills the space it gets and needs no scrolling. A fixed
    // width may exceed that space, so the canvas goes into a horizontal scroller.
    if (!fixed_width) return canvas;
    return Scrollable{.content = std::move(canvas),
                      .direction = ScrollDirection::Horizontal,
                      .scrollbar = Scrollbar{.width = 10, .scroller_width = 10, .margin = 0},
                      .width = fill(),
                      .height = fill()};
}

}  // namespace vantrel::ui::views
