#pragma once
// Carries a drag of a Sources entry across the whole window: follows the
// pointer that started it, reports moves, ends with a drop or a cancel, and
// keeps every other pointer away from the content meanwhile.

#include <cstdint>
#include <optional>

#include "ui/element/element.h"

namespace vantrel::ui::kit {

using element::DragSignal;
using element::InputEvent;
using element::Point;

class LibraryDragGesture {
  public:
    enum class Pointer : uint8_t { None, Mouse, Finger };
    enum class Publish : uint8_t { Nothing, Moved, Released, Canceled };

    // Tree reconciliation: the state's own drag flag wins.
    void reconcile(bool dragging);

    // Before the content sees `e`. Returns what the content gets instead:
    // nothing, or a finger-lost standing in for another finger's lift.
    struct Screen {
        bool deliver = true;
        std::optional<InputEvent> replacement;
        bool captured = false;
    };
    Screen screen(const InputEvent& e) const;

    // The content's message signals, in order, while handling `e`.
    void content_signal(DragSignal s, const InputEvent& e);

    // After the content: what the surface publishes for `e`. `visible_contains`
    // tells whether the surface's visible area holds the event's position.
    Publish after(const InputEvent& e, bool visible_contains);

    bool active() const { return active_; }
    Pointer pointer() const { return pointer_; }
    Point position() const { return position_; }

  private:
    bool from_followed(const InputEvent& e) const;
    bool active_ = false;
    Pointer pointer_ = Pointer::None;
    uint64_t finger_ = 0;
    Point position_;
};

}  // namespace vantrel::ui::kit
