/*
 * Decides, from one finger's press and what follows it, whether the child or the enclosing scroll
 * area gets the gesture. A press that starts inside is stored in finger_ and origin_ instead of
 * being delivered, and update then takes phase_ from Pending to Scrolling, Forwarding or back to
 * Idle. That state spans calls, so events have to arrive in order, and to_child has to be
 * delivered in order for a replayed press to precede the event that released it.
 */
#include "ui/kit/touch_scroll_gate.h"

#include <cmath>

namespace vantrel::ui::kit {

using element::EventKind;

InputEvent TouchScrollGate::replayed_press() const {
    return InputEvent{.kind = EventKind::FingerPressed, .position = origin_, .finger = finger_};
}

TouchScrollGate::Outcome TouchScrollGate::update(const InputEvent& e, bool inside) {
    Outcome out;
    if (e.is_cancellation()) {
        // In Forwarding the child already holds a replayed press, so it gets a FingerLost before
        // the cancellation. In the other phases the held press has not been replayed.
        if (phase_ == Phase::Forwarding)
            out.to_child.push_back(
                InputEvent{.kind = EventKind::FingerLost, .position = origin_, .finger = finger_});
        phase_ = Phase::Idle;
        out.to_child.push_back(e);
        return out;
    }
    if (!e.is_touch()) {
        out.to_child.push_back(e);
        return out;
    }
    if (phase_ == Phase::Idle) {
        if (e.kind == EventKind::FingerPressed && inside) {
            phase_ = Phase::Pending;
            finger_ = e.finger;
            origin_ = e.position;
        } else {
            out.to_child.push_back(e);
        }
        return out;
    }
    if (e.finger != finger_) return out;  // a second finger reaches nothing
    if (e.kind == EventKind::FingerPressed) {
        out.to_child.push_back(e);
        return out;
    }
    switch (phase_) {
        case Phase::Pending:
            if (e.kind == EventKind::FingerMoved) {
                float dx = std::fabs(e.position.x - origin_.x),
                      dy = std::fabs(e.position.y - origin_.y);
                // Both axes must stay under the slop of 8 for the gesture to remain undecided: (3,
                // 7) waits, (5, 9) scrolls, (9, 4) replays the press, and a tie such as (8, 8)
                // scrolls.
                if (dx < TOUCH_TAP_SLOP && dy < TOUCH_TAP_SLOP) {
                    out.captured = true;
                } else if (dy >= dx) {
                    phase_ = Phase::Scrolling;
                    out.scrolls = true;
                } else {
                    out.to_child = {replayed_press(), e};
                    out.captured = true;
                    phase_ = Phase::Forwarding;
                }
            } else if (e.kind == EventKind::FingerLifted) {
                out.to_child = {replayed_press(), e};
                phase_ = Phase::Idle;
            } else {
                phase_ = Phase::Idle;  // lost: the held press is dropped
            }
            break;
        case Phase::Scrolling:
            if (e.kind == EventKind::FingerMoved)
                out.scrolls = true;
            else
                phase_ = Phase::Idle;
            break;
        case Phase::Forwarding:
            out.to_child.push_back(e);
            if (e.kind == EventKind::FingerMoved)
                out.captured = true;
            else
                phase_ = Phase::Idle;
            break;
        case Phase::Idle:
            break;
    }
    return out;
}

}  // namespace vantrel::ui::kit
