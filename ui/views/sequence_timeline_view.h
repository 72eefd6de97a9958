#pragma once
// The sequence timeline as a canvas program: it paints what the timeline
// state machine holds and feeds it the canvas's pointer events.

#include "ui/element/element.h"
#include "ui/shell/sequence_timeline.h"

namespace vantrel::ui::views {

class TimelineProgram final : public element::CanvasProgram {
  public:
    explicit TimelineProgram(shell::timeline::Timeline timeline) : timeline_(std::move(timeline)) {}

    std::any create_state() const override { return shell::timeline::TimelineState{}; }
    void draw(const std::any& state, element::Size size, element::DisplayList& out) const override;
    bool update(std::any& state, const element::InputEvent& event, element::Size size,
                std::vector<element::Message>& publish) const override;
    bool update_in(std::any& state, const element::InputEvent& event,
                   const element::CanvasFrame& frame,
                   std::vector<element::Message>& publish) const override;
    // Stores the paint's instant (the playhead is drawn at it) and asks for
    // the paint at which the playhead reaches its next pixel.
    std::optional<base::Instant> redraw_requested(std::any& state,
                                                  const element::CanvasFrame& frame) const override;
    // A Sources drag starts over the list and moves on over the timeline.
    bool follows_window_pointer() const override { return true; }
    element::CanvasCursor cursor(const std::any& state) const override;

    const shell::timeline::Timeline& timeline() const { return timeline_; }

  private:
    shell::timeline::Timeline timeline_;
};

// The window message each timeline answer stands for; none for what the
// window does not take from a timeline.
std::optional<element::Message> timeline_message(const shell::timeline::TimelineMessage& m);

// The timeline widget: fills the width, or scrolls horizontally with a zoom.
element::Element timeline_widget(shell::timeline::Timeline timeline);

}  // namespace vantrel::ui::views
