#pragma once
// Where the demo show's layers sit on the output, and layer 3's corner pin as
// the Output Monitor on the control window shows it.

#include <optional>
#include <string>
#include <utility>

#include "dock_places.h"
#include "show_harness.h"

namespace vantrel::e2e {

// A box of a picture in fractions of its size (0..1).
struct Frac {
    double x0, y0, x1, y1;
};
inline Rgb mean(const Image& i, Frac b) {
    return i.mean(b.x0, b.y0, b.x1, b.y1);
}
// A small box (fractions) beside the point (x, y), towards (dx, dy).
Rgb beside(const Image& i, double x, double y, int dx, int dy);

// Layers 1 and 2 fill the canvas (the crossfader picks which shows), clear of
// the boxes of layers 3 and 4.
inline constexpr Frac BACKGROUND{0.04, 0.06, 0.30, 0.30};
// Layer 4's box at the bottom right.
inline constexpr Frac LAYER4_BOX{0.66, 0.60, 0.90, 0.68};
inline Rgb background(const Image& i) {
    return mean(i, BACKGROUND);
}
inline Rgb bottom_box(const Image& i) {
    return mean(i, LAYER4_BOX);
}
// Layer 3 is the green box at the top right, x 0.6..0.95, y 0.075..0.425, its
// clip's moving tile along its middle.
inline constexpr Frac LAYER3_TOP{0.57, 0.04, 0.98, 0.18};  // its top edge, above the tile
inline constexpr Frac LAYER3_INSIDE{0.63, 0.10, 0.92, 0.17};

// Part of a picture (pixels), the rest dropped.
Image cut(const Image& i, const Box4& b);

// The Output Monitor's picture of the canvas on the control window (layer 1,
// blue, fills it), above the dock and left of the Source Preview.
std::optional<Box4> monitor_canvas(const Image& control, int dock_top);

// A press at one point of the window, carried in `steps` and released at another.
void press_drag(ShowRun& run, const std::string& window, std::pair<int, int> from,
                std::pair<int, int> to, int steps = 8);

// The Layer tab of the dock opened for the layer the key selects: the
// Sources tab it was reached from and the tab strip's places.
struct LayerTab {
    Box4 sources;
    DockLayout dock;
};
std::optional<LayerTab> open_layer_tab(ShowRun& run, const std::string& control,
                                       const std::string& layer_key);

// Layer 3's top-left corner on the Output Monitor and the point a drag takes
// it to (80 and 60 monitor pixels into its box), with what the output shows
// before and after.
struct CornerDrag {
    Box4 canvas, box;  // the monitor's canvas and layer 3's box on it
    int old_x = 0, old_y = 0, new_x = 0, new_y = 0;
    double fx(int x) const { return double(x - canvas.x0) / canvas.width(); }
    double fy(int y) const { return double(y - canvas.y0) / canvas.height(); }
    // Both points inside layer 3's green: a baseline the moving tile is clear of.
    bool clear(const Image& output) const;
    // The corner at the new point: green only inside it.
    bool pinned(const Image& output) const;
    std::string describe(const Image& output) const;
};
// Found on a control window scrolled to the Output Monitor; `why` says what is missing.
std::optional<CornerDrag> layer3_corner_drag(const Image& control, int dock_top, std::string& why);

}  // namespace vantrel::e2e
