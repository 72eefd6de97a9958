#include "ui/kit/mapping_gesture.h"

namespace vantrel::ui::kit {

using element::EventKind;

namespace {

bool is_press(const InputEvent& e) {
    return e.kind == EventKind::MousePressed || e.kind == EventKind::FingerPressed;
}
bool is_end(const InputEvent& e) {
    return e.kind == EventKind::MouseReleased || e.kind == EventKind::FingerLifted ||
           e.kind == EventKind::FingerLost;
}

}  // namespace

void MappingGestureHold::reconcile(uint64_t gesture_id) {
    if (gesture_id == gesture_id_) return;
    gesture_id_ = gesture_id;
    held_.reset();
}

std::vector<Message> MappingGestureHold::handle(const InputEvent& e, bool inside,
                                                std::vector<Message> content,
                                                const element::MappingGestureSurface& surface) {
    std::vector<Message> out;
    bool ended_now = false;
    auto end_held = [&] {
        if (held_ && held_->claimed) {
            out.push_back(surface.on_end);
            ended_now = true;
        }
        held_.reset();
    };
    // A press while a drag is still held: its release was lost, so it ends here.
    if (is_press(e)) {
        end_held();
        if (inside) held_ = Held{.finger = e.is_touch(), .finger_id = e.finger};
    }
    const bool matches =
        held_ && (held_->finger ? e.is_touch() && e.finger == held_->finger_id : e.is_mouse());
    const bool ends = held_ && ((matches && is_end(e)) || e.is_cancellation());
    const bool rewriting = matches && !is_end(e) && surface.rewrite;
    // A release that still edits belongs to the drag too.
    const bool last_edit = matches && is_end(e) && surface.rewrite;
    for (auto& m : content) {
        std::optional<Message> edit;
        if (rewriting || last_edit) edit = surface.rewrite(m);
        if (!edit) {
            out.push_back(std::move(m));
            continue;
        }
        if (!held_->claimed) {
            held_->claimed = true;
            // Closes an earlier run of this id first: this drag is a step of its own.
            if (!ended_now) out.push_back(surface.on_end);
        }
        out.push_back(std::move(*edit));
    }
    if (ends) end_held();
    return out;
}

}  // namespace vantrel::ui::kit
