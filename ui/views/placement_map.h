#pragma once
// The Transform tab's map of the composition canvas with the selected layer's
// placed outline on it. Draws only: no input, no state.

#include <array>
#include <cstdint>

#include "core/app/mapping_records.h"
#include "ui/element/element.h"

namespace vantrel::ui::views {

class PlacementMap final : public element::CanvasProgram {
  public:
    PlacementMap(std::array<core::app::Point2, 4> corners, uint32_t canvas_width,
                 uint32_t canvas_height)
        : corners_(corners), canvas_width_(canvas_width), canvas_height_(canvas_height) {}
    // The canvas fitted into `size` and centred (the rectangle the map fills).
    element::Rect fitted_canvas(element::Size size) const;
    void draw(const std::any& state, element::Size size, element::DisplayList& out) const override;

  private:
    std::array<core::app::Point2, 4> corners_;  // TL, TR, BL, BR; canvas units, y up
    uint32_t canvas_width_, canvas_height_;
};

}  // namespace vantrel::ui::views
