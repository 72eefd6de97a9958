#pragma once
// Holds a finger-down on the controls back until the finger shows whether it
// scrolls (mostly vertical) or works the control (sideways, or a tap), then
// drops or replays the held press. Mouse and keyboard pass through.

#include <cstdint>
#include <vector>

#include "ui/element/input_event.h"

namespace vantrel::ui::kit {

using element::InputEvent;
using element::Point;

inline constexpr float TOUCH_TAP_SLOP = 8;

class TouchScrollGate {
  public:
    enum class Phase : uint8_t { Idle, Pending, Scrolling, Forwarding };

    struct Outcome {
        std::vector<InputEvent> to_child;  // in delivery order
        bool captured = false;
        // Left for the enclosing scroll area (a vertical finger gesture).
        bool scrolls = false;
    };

    // `inside` tells whether the event's position lies in the gate's bounds and
    // the visible viewport; it matters only for a finger-down while idle.
    Outcome update(const InputEvent& event, bool inside);
    Phase phase() const { return phase_; }
    uint64_t finger() const { return finger_; }
    Point origin() const { return origin_; }

  private:
    InputEvent replayed_press() const;
    Phase phase_ = Phase::Idle;
    uint64_t finger_ = 0;
    Point origin_;
};

}  // namespace vantrel::ui::kit
