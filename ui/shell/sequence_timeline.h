#pragma once
// The sequence editor's timeline: geometry, hit testing, snapping and the
// pointer gestures that become editor controls and sequence edits. Qt-free:
// the widget feeds it plain pointer events and paints what it answers.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/clip_index.h"
#include "core/app/sequence.h"
#include "core/app/sequence_runtime.h"

namespace vantrel::ui::shell::timeline {

using base::Duration;
using base::Instant;

// "mm:ss.t": whole minutes (never wrapped into hours), seconds, tenths truncated.
std::string clock_label(Duration d);

inline constexpr float RULER_BOTTOM = 22.0f;
inline constexpr float CLIP_TOP = 28.0f;
inline constexpr float CLIP_BOTTOM = 86.0f;
inline constexpr float HOLD_HIT_PX = 10.0f;
inline constexpr float REORDER_START_PX = 4.0f;
inline constexpr Duration DEFAULT_SNAP = Duration::from_millis(100);
inline constexpr Duration MAX_PLAYHEAD_REDRAW_GAP = Duration::from_millis(50);

struct TimelineClip {
    std::string label;
    Duration length;
    Duration source_in;
    Duration fade;
    bool operator==(const TimelineClip&) const = default;
};

struct HoldMarker {
    size_t clip = 0;
    size_t hold = 0;
    Duration time;
    bool operator==(const HoldMarker&) const = default;
};

// Every hold as a timeline time: the clip's start plus the hold's offset.
std::vector<HoldMarker> hold_markers(const core::app::Sequence& sequence);

// The cell a timeline edits; the sequence handle stands for its revision.
struct TimelineOwner {
    base::LayerIndex layer{};
    core::app::ClipCellRef cell{};
    core::app::SharedSequence sequence;
    // The same cell and the very same sequence value, not an equal copy.
    bool operator==(const TimelineOwner& o) const {
        return layer == o.layer && cell == o.cell && sequence == o.sequence;
    }
};

struct DropTarget {
    base::LayerIndex layer{};
    core::app::ClipCellRef cell{};
    size_t index = 0;
    bool operator==(const DropTarget&) const = default;
};

struct HitRuler {
    Duration time;
};
struct HitHold {
    size_t clip = 0, hold = 0;
};
struct HitMediaInGrip {
    size_t clip = 0;
};
struct HitLengthGrip {
    size_t clip = 0;
};
struct HitBody {
    size_t clip = 0;
};
struct HitNothing {};
using TimelineHit =
    std::variant<HitRuler, HitHold, HitMediaInGrip, HitLengthGrip, HitBody, HitNothing>;

// The mouse, or one finger.
struct Pointer {
    std::optional<uint64_t> finger;
    static Pointer mouse() { return {}; }
    bool operator==(const Pointer&) const = default;
};

enum class GestureKind : uint8_t { Seek, Passive, Reorder, Trim };
enum class TrimSide : uint8_t { MediaIn, Length };

struct OwnedGesture {
    Pointer pointer;
    std::optional<float> zoom;
    Duration grid;  // resolved: DEFAULT_SNAP when the timeline has none
    GestureKind kind = GestureKind::Passive;
    TrimSide side = TrimSide::Length;
    size_t clip = 0;
    float press_x = 0.0f;
    float delta = 0.0f;  // Trim
    bool moved = false;  // Reorder
    size_t target = 0;   // Reorder
    TimelineOwner owner;
    float scale = 0.0f;
};

enum class CursorShape : uint8_t { Default, ResizeHorizontal, Grabbing, Grab, Pointing };

struct TimelineState {
    std::optional<DropTarget> last_drop;
    std::optional<Pointer> drag_pointer;
    std::optional<OwnedGesture> gesture;
    std::optional<Instant> redraw_at;
    CursorShape last_cursor = CursorShape::Default;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool contains(float px, float py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
    std::optional<Rect> intersection(const Rect& o) const;
};

struct Timeline {
    std::optional<size_t> drop_index;
    core::app::TimelineSelection selection;
    std::vector<TimelineClip> clips;
    std::vector<HoldMarker> holds;
    std::optional<float> zoom;
    Duration cursor;
    std::optional<Duration> grid;
    std::optional<core::app::PlayheadClock> clock;
    TimelineOwner owner;
    bool held = false;
    bool library_drag_active = false;

    Duration duration() const;
    Duration clip_start(size_t i) const;
    // Pixels per second for `width`: the zoom, else the width over the total
    // (over 10 s when the total is 10 s or less).
    float scale(float width) const;
    // A fixed width with a zoom; none means the widget fills the width.
    std::optional<float> fixed_width() const;
    TimelineHit hit(float x, float y, float width) const;
    Duration resolved_grid() const { return grid.value_or(DEFAULT_SNAP); }
    // The first clip whose midpoint is strictly later than `t`, or the count.
    size_t insertion_index(Duration t) const;
    // Still the gesture of this timeline: same owner, zoom, grid and scale, no
    // library drag.
    bool current_gesture(const OwnedGesture& g, float width) const;
    // The clips as drawn: a trim under way previews its edit.
    std::vector<TimelineClip> previewed(const std::optional<OwnedGesture>& g) const;
    CursorShape interaction(const TimelineState& state, std::optional<std::pair<float, float>> at,
                            float width) const;
};

// Nearest multiple of `grid`, halves up; a zero grid counts as 1 ns.
Duration snap(Duration t, Duration grid);
// Seconds at pixel `x` for `scale`, never negative.
Duration time_at(float x, float scale);
// The ruler's tick step: the first of R, 2R, 5R, 10R at least max(64 / scale, 1) s.
Duration ruler_step(float scale);

// What the timeline says in answer to an event.
struct TimelineSetCursor {
    Duration time;
    bool operator==(const TimelineSetCursor&) const = default;
};
struct TimelineSelect {
    core::app::TimelineSelection selection;
    bool operator==(const TimelineSelect&) const = default;
};
struct TimelineEdit {
    base::LayerIndex layer{};
    core::app::ClipCellRef cell{};
    core::app::SequenceEdit edit;
    bool operator==(const TimelineEdit&) const = default;
};
struct TimelineDropHovered {
    std::optional<DropTarget> target;
    bool operator==(const TimelineDropHovered&) const = default;
};
using TimelineMessage =
    std::variant<TimelineSetCursor, TimelineSelect, TimelineEdit, TimelineDropHovered>;

struct TimelineEvent {
    enum class Kind : uint8_t {
        RedrawRequested,
        CursorMoved,
        CursorLeft,
        LeftPressed,
        LeftReleased,
        FingerPressed,
        FingerMoved,
        FingerLifted,
        FingerLost,
        WindowUnfocused,
    };
    Kind kind = Kind::CursorMoved;
    // Window coordinates; none when the cursor is unavailable.
    std::optional<std::pair<float, float>> at;
    uint64_t finger = 0;
    Instant now;
};

struct TimelineAnswer {
    std::vector<TimelineMessage> messages;
    bool captured = false;
    bool redraw = false;
    std::optional<Instant> redraw_at;
};

// One event through the timeline: `bounds` is the widget's, `viewport` what
// of the window shows it (both in window coordinates).
TimelineAnswer update(const Timeline& timeline, TimelineState& state, const TimelineEvent& event,
                      const Rect& bounds, const Rect& viewport);

// When the playhead reaches the next whole pixel, at most 50 ms on; none off
// screen or when the clock stops short of it.
std::optional<Instant> next_playhead_redraw(const Timeline& timeline, Instant now,
                                            const Rect& bounds, const Rect& viewport);

// The sequence readout beside the toolbar.
struct PlayheadReadout {
    std::optional<core::app::PlayheadClock> clock;
    Duration cursor;
    Duration total;

    Duration position(std::optional<Instant> redraw_at) const;
    std::string text(std::optional<Instant> redraw_at) const;
    // The text its width is measured on, so the width stays while the clock runs.
    std::string layout_text() const;
    // The instant of the next tenth, when a clock runs towards a limit.
    std::optional<Instant> next_redraw(Instant now, bool on_screen) const;
};

}  // namespace vantrel::ui::shell::timeline
