#pragma once
// The small map of the composition canvas beside the Transform tab's rows:
// the selected layer's placed outline over the canvas and its thirds. Draws
// only; it takes no input.

#include <array>
#include <cstdint>

#include "ui/element/element.h"
#include "ui/view_model/deck_warp_state.h"

namespace vantrel::ui::view_model {
struct IcedDeckTransformState;
}

namespace vantrel::ui::shell {}

namespace vantrel::ui::views {

class PlacementMap final : public element::CanvasProgram {
  public:
    // Top-left, top-right, bottom-left, bottom-right, in canvas units.
    std::array<core::app::Point2, 4> corners{};
    uint32_t width = 0, height = 0;
    void draw(const std::any& state, element::Size size, element::DisplayList& out) const override;
};

// The 192 x 108 map for the selected layer's transform view data.
element::Element placement_map(const view_model::IcedDeckTransformState& transform);

}  // namespace vantrel::ui::views
