#pragma once
// Small layout rules of the kit's custom widgets: the preview's aspect box,
// the press capture of a control's hit area and the drag ghost's placement.

#include <limits>

#include "ui/element/geometry.h"

namespace vantrel::ui::kit {

using element::Point;
using element::Rect;
using element::Size;

inline constexpr float UNBOUNDED = std::numeric_limits<float>::infinity();

struct AspectBox {
    float width;
    float height;
    float offset_x;
    float widget_width;
};
// The largest box of `aspect` within the available width and min(H, cap).
AspectBox aspect_fit_box(float available_width, float available_height, float aspect,
                         float max_height = 420);

// Whether a press at `pointer` lands in the visible part of the control.
bool hit_area_captures(Rect bounds, Rect viewport, Point pointer);

inline constexpr float GHOST_OFFSET = 18;
inline constexpr float GHOST_MARGIN = 4;
inline constexpr float GHOST_WIDTH = 136;
inline constexpr float GHOST_HEIGHT = 96;
// Top-left of the ghost card: right of and below the pointer, inside the
// viewport with a margin; the left and top margins win in a tiny viewport.
Point ghost_position(Point pointer, Rect viewport, Size card, float offset = GHOST_OFFSET,
                     float margin = GHOST_MARGIN);

}  // namespace vantrel::ui::kit
