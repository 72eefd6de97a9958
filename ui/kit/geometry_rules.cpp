/*
 * Computes widget boxes, visible hit areas and ghost positions as pure functions of their
 * arguments.
 */
#include "ui/kit/geometry_rules.h"

#include <algorithm>
#include <cmath>

namespace vantrel::ui::kit {

AspectBox aspect_fit_box(float W, float H, float aspect, float max_height) {
    float cap = std::min(H, max_height);
    float w = std::min(cap * aspect, W);
    float h = aspect > 0 ? w / aspect : 0;
    // Infinite W would give an infinite offset, so an unbounded width gets 0 and the widget
    // shrinks to the box.
    float offset = W - w > 0 && std::isfinite(W) ? (W - w) / 2 : 0;
    return {w, h, offset, std::isfinite(W) ? W : w};
}

bool hit_area_captures(Rect bounds, Rect viewport, Point pointer) {
    Rect visible = bounds.intersect(viewport);
    return visible.has_area() && visible.contains(pointer);
}

Point ghost_position(Point p, Rect vp, Size card, float offset, float margin) {
    float x = p.x + offset;
    x = std::min(x, vp.x + vp.width - card.width - margin);
    // Clamping left after right lets the left margin win when both cannot hold.
    x = std::max(x, vp.x + margin);
    float y = p.y + offset;
    y = std::min(y, vp.y + vp.height - card.height - margin);
    y = std::max(y, vp.y + margin);
    return {x, y};
}

}  // namespace vantrel::ui::kit
