#pragma once
// One pointer drag over a mapping editor as one run of edits, without the
// controls inside knowing: the surface that wraps them feeds every pointer
// event and the messages its content sent for it, and publishes what this
// answers instead.

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/element/element.h"

namespace vantrel::ui::kit {

using element::InputEvent;
using element::Message;

class MappingGestureHold {
  public:
    // A rebuild under another id drops a held drag without a word: the run it
    // was recorded under is over (an undo, a tab switch).
    void reconcile(uint64_t gesture_id);

    // `inside`: the press lies in the surface's visible area. `content`: what
    // the content sent while handling `e`, in order. Returns the messages to
    // publish: the content's, the held drag's edits rewritten, with the run's
    // end before its first edit (closing any earlier run of this id) and
    // after its last.
    std::vector<Message> handle(const InputEvent& e, bool inside, std::vector<Message> content,
                                const element::MappingGestureSurface& surface);

    bool held() const { return held_.has_value(); }

  private:
    struct Held {
        bool finger = false;
        uint64_t finger_id = 0;
        bool claimed = false;
    };
    std::optional<Held> held_;
    uint64_t gesture_id_ = 0;
};

}  // namespace vantrel::ui::kit
