/*
 * Works out the dock's height limits and turns a drag of its top edge into heights in whole
 * pixels. A press in the band around the edge starts a drag, which then belongs to the mouse or to
 * one finger until that pointer ends it. Results leave through Outcome; the object itself keeps
 * just the drag and hover state.
 */
#include "ui/kit/dock_resize.h"

#include <algorithm>
#include <cmath>

namespace vantrel::ui::kit {

using element::EventKind;

float dock_max_height(float available) {
    // The minimum wins when space is short, which also keeps the clamp bounds below in order.
    return std::max(available - DOCK_RESERVED, DOCK_MIN_HEIGHT);
}

float dock_open_height(std::optional<uint16_t> stored, float available) {
    float h = stored ? std::clamp(static_cast<float>(*stored), DOCK_MIN_HEIGHT,
                                  dock_max_height(available))
                     : std::min(0.4f * available, DOCK_DEFAULT_CAP);
    // The minimum height may exceed the space there is, so the result is capped once more.
    return std::min(h, available);
}

bool in_dock_band(float y, float frame_top) {
    return y >= frame_top - DOCK_BAND_ABOVE && y < frame_top + DOCK_BAND_BELOW;
}

DockResizeDrag::Outcome DockResizeDrag::update(const element::InputEvent& e, bool open,
                                               float frame_top, float frame_bottom, float available,
                                               bool inside_width) {
    Outcome out;
    if (active_) {
        bool own = by_finger_
                       ? (e.is_touch() && e.finger == finger_)
                       : (e.kind == EventKind::MouseMoved || e.kind == EventKind::MouseReleased ||
                          e.kind == EventKind::CursorLeft);
        if (own) {
            if (e.kind == EventKind::MouseMoved || e.kind == EventKind::FingerMoved) {
                // The grab offset stops the edge jumping to the pointer. With the frame from 500
                // to 800, a press at 497 stores -3, and 800 - 497 - 3 gives the present height,
                // 300.
                float h = std::clamp(frame_bottom - e.position.y + grab_offset_, DOCK_MIN_HEIGHT,
                                     dock_max_height(available));
                auto px = static_cast<uint16_t>(std::clamp(std::round(h), 0.0f, 65535.0f));
                if (published_ != px) {
                    published_ = px;
                    out.resized = px;
                }
                out.captured = out.redraw = true;
                return out;
            }
            // A repeated press of the same finger does not end the drag.
            if (e.kind != EventKind::FingerPressed) {
                // A press released without a move published nothing, so it does not count as a
                // resize.
                out.ended = published_.has_value();
                active_ = false;
                published_.reset();
                out.redraw = true;
                return out;
            }
        }
    } else if (open && inside_width && in_dock_band(e.position.y, frame_top) &&
               (e.kind == EventKind::MousePressed || e.kind == EventKind::FingerPressed)) {
        active_ = true;
        by_finger_ = e.kind == EventKind::FingerPressed;
        finger_ = e.finger;
        grab_offset_ = e.position.y - frame_top;
        published_.reset();
        out.captured = out.redraw = true;
        return out;
    }
    if (e.kind == EventKind::MouseMoved) {
        bool h = open && inside_width && in_dock_band(e.position.y, frame_top);
        if (h != hovered_) out.redraw = true;
        hovered_ = h;
    }
    return out;
}

}  // namespace vantrel::ui::kit
