#pragma once
// The dock's draggable top edge: height rules and the drag state machine.
// The grab band reaches 8 px above the frame's top edge and 6 px into it.

#include <cstdint>
#include <optional>

#include "ui/element/input_event.h"

namespace vantrel::ui::kit {

inline constexpr float DOCK_BAND_ABOVE = 8;
inline constexpr float DOCK_BAND_BELOW = 6;
inline constexpr float DOCK_MIN_HEIGHT = 160;
inline constexpr float DOCK_DEFAULT_CAP = 420;
inline constexpr float DOCK_RESERVED = 200;

float dock_max_height(float available);
// The open dock's height for the stored height (absent: never resized).
float dock_open_height(std::optional<uint16_t> stored, float available);
// The band relative to the frame's top edge: above by 8, up to (not at) 6 below.
bool in_dock_band(float y, float frame_top);

class DockResizeDrag {
  public:
    struct Outcome {
        std::optional<uint16_t> resized;
        bool ended = false;  // send the end message
        bool captured = false;
        bool redraw = false;
    };

    // `frame_top` and `frame_bottom` in the same coordinates as the event;
    // `inside_width` tells whether the event's x lies within the frame.
    Outcome update(const element::InputEvent& e, bool open, float frame_top, float frame_bottom,
                   float available, bool inside_width);
    bool dragging() const { return active_; }
    bool hovered() const { return hovered_; }

  private:
    bool active_ = false;
    bool by_finger_ = false;
    uint64_t finger_ = 0;
    float grab_offset_ = 0;
    std::optional<uint16_t> published_;
    bool hovered_ = false;
};

}  // namespace vantrel::ui::kit
