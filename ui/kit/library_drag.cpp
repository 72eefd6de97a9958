#include "ui/kit/library_drag.h"

namespace vantrel::ui::kit {

using element::EventKind;

void LibraryDragGesture::reconcile(bool dragging) {
    if (!dragging) {
        active_ = false;
        pointer_ = Pointer::None;
    } else if (!active_) {
        active_ = true;
        pointer_ = Pointer::None;
    }
}

bool LibraryDragGesture::from_followed(const InputEvent& e) const {
    if (pointer_ == Pointer::Mouse) return e.is_mouse();
    if (pointer_ == Pointer::Finger) return e.is_touch() && e.finger == finger_;
    return false;
}

LibraryDragGesture::Screen LibraryDragGesture::screen(const InputEvent& e) const {
    Screen s;
    if (!active_ || pointer_ == Pointer::None || e.is_cancellation() || from_followed(e)) return s;
    bool has_pointer = e.is_mouse() || e.is_touch();
    if (!has_pointer) return s;
    s.captured = true;
    s.deliver = false;
    if (e.kind == EventKind::FingerLifted || e.kind == EventKind::FingerLost) {
        s.replacement =
            InputEvent{.kind = EventKind::FingerLost, .position = position_, .finger = e.finger};
    }
    return s;
}

void LibraryDragGesture::content_signal(DragSignal s, const InputEvent& e) {
    if (s == DragSignal::Started) {
        active_ = true;
        if (e.is_mouse())
            pointer_ = Pointer::Mouse;
        else if (e.is_touch()) {
            pointer_ = Pointer::Finger;
            finger_ = e.finger;
        } else {
            pointer_ = Pointer::None;
        }
        position_ = e.position;
    } else if (s == DragSignal::Released || s == DragSignal::Canceled) {
        active_ = false;
        pointer_ = Pointer::None;
    }
}

LibraryDragGesture::Publish LibraryDragGesture::after(const InputEvent& e, bool visible_contains) {
    if (!active_ || pointer_ == Pointer::None) return Publish::Nothing;
    if (!e.is_cancellation() && !from_followed(e)) return Publish::Nothing;
    auto end = [&](Publish p) {
        active_ = false;
        pointer_ = Pointer::None;
        return p;
    };
    switch (e.kind) {
        case EventKind::MouseMoved:
        case EventKind::FingerMoved:
            position_ = e.position;
            return Publish::Moved;
        case EventKind::MouseReleased:
        case EventKind::FingerLifted:
            position_ = e.position;
            return end(visible_contains ? Publish::Released : Publish::Canceled);
        case EventKind::FingerLost:
        case EventKind::CursorLeft:
        case EventKind::WindowUnfocused:
            return end(Publish::Canceled);
        default:
            return Publish::Nothing;
    }
}

}  // namespace vantrel::ui::kit
