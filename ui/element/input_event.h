#pragma once
// Pointer and window events as the Qt-free interaction state machines see them.

#include <cstdint>

#include "ui/element/geometry.h"

namespace vantrel::ui::element {

enum class EventKind : uint8_t {
    MouseMoved,
    MousePressed,   // left button
    MouseReleased,  // left button
    CursorLeft,     // the mouse pointer left the window
    WindowUnfocused,
    FingerPressed,
    FingerMoved,
    FingerLifted,
    FingerLost,
    Other,
};

struct InputEvent {
    EventKind kind = EventKind::Other;
    Point position;
    uint64_t finger = 0;
    bool shift = false;

    bool is_touch() const {
        return kind == EventKind::FingerPressed || kind == EventKind::FingerMoved ||
               kind == EventKind::FingerLifted || kind == EventKind::FingerLost;
    }
    bool is_mouse() const {
        return kind == EventKind::MouseMoved || kind == EventKind::MousePressed ||
               kind == EventKind::MouseReleased;
    }
    bool is_cancellation() const {
        return kind == EventKind::CursorLeft || kind == EventKind::WindowUnfocused;
    }
    bool operator==(const InputEvent&) const = default;
};

}  // namespace vantrel::ui::element
