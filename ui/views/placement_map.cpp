/*
 * Draws a layer's four placed corners as a translucent quad over a miniature of the composition
 * canvas. placement_map copies the corners and canvas size into a canvas program, so the drawing
 * keeps no reference to the view state. draw then fits the canvas into the size it is given and
 * sends the corners through that same fit.
 */
#include "ui/views/placement_map.h"

#include "ui/view_model/view_model.h"
#include "ui/views/mapping_overlays.h"

namespace vantrel::ui::views {

using namespace element;

void PlacementMap::draw(const std::any&, Size size, DisplayList& out) const {
    // The mapping overlays' fit with no margin: the overall mirror plays no part.
    const auto fit = fit_canvas(size, 0, width, height);
    const Rect r = fit.fitted;
    const Stroke thin{.color = Color::rgb8(230, 230, 230, 0.28f), .width = 1};
    out.fill(Path().rectangle(r), Color::rgb8(25, 25, 25));
    for (float third : {1.0f / 3.0f, 2.0f / 3.0f}) {
        const float x = r.x + r.width * third, y = r.y + r.height * third;
        out.stroke(Path().move_to({x, r.y}).line_to({x, r.y + r.height}), thin);
        out.stroke(Path().move_to({r.x, y}).line_to({r.x + r.width, y}), thin);
    }
    // Corners are stored row by row, so index 3 is visited before 2; in plain index order the
    // outline would cross itself like a bow tie.
    Path quad;
    quad.move_to(canvas_to_pixel(fit, corners[0], {}))
        .line_to(canvas_to_pixel(fit, corners[1], {}))
        .line_to(canvas_to_pixel(fit, corners[3], {}))
        .line_to(canvas_to_pixel(fit, corners[2], {}))
        .close();
    out.fill(quad, Color::rgb8(108, 204, 174, 0.45f));
    out.stroke(quad, Stroke{.color = Color::rgb8(108, 204, 174), .width = 1.5f});
    out.stroke(Path().rectangle(r), thin);
}

Element placement_map(const view_model::IcedDeckTransformState& transform) {
    auto map = std::make_shared<PlacementMap>();
    map->corners = transform.corners;
    map->width = transform.canvas.width;
    map->height = transform.canvas.height;
    return Canvas{.program = std::move(map), .width = fixed(192), .height = fixed(108)};
}

}  // namespace vantrel::ui::views
