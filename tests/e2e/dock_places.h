#pragma once
// Places on the control window found from its pixels: areas of one colour,
// runs of ink along a row, and the selected-layer dock's tab strip and header.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "show_harness.h"

namespace vantrel::e2e {

// A box of pixels (x0, y0 inclusive; x1, y1 exclusive).
struct Box4 {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// The kit's accent: a lit tab or button.
inline constexpr Rgb ACCENT{108, 204, 174};

// The bounding boxes of the 4-connected areas of pixels near `colour`, of at
// least the given size, top to bottom then left to right.
std::vector<Box4> areas_of(const Image& img, Rgb colour, int tolerance, int min_width,
                           int min_height);

// Columns of ink (text, a lit button) across a band of rows, as runs [x0, x1)
// that lie at least `gap` apart.
std::vector<std::pair<int, int>> ink_runs(const Image& img, int y0, int y1, int x0, int x1,
                                          int gap = 14);

// The dock's Sources tab: the lowest accent box at the left, or the one just
// above it when that is the lit sub-tab of the Sources page.
std::optional<Box4> sources_tab(const Image& shot);

// The Layer tab's places: its tab strip and header row.
struct DockLayout {
    Box4 layer_fx;           // the first segment of the tab strip, in front
    std::array<int, 6> tab;  // the centres of the six segments
    int y = 0;               // the middle of the header row
};
// Found below pixel row `below` while Layer FX is in front.
std::optional<DockLayout> dock_layout(const Image& shot, int below);

// The centres of the header's buttons at the right (Copy, Paste, Undo, Redo
// and the reset, as far as shown), left to right.
std::vector<int> header_buttons(const Image& shot, const DockLayout& d, size_t count);

}  // namespace vantrel::e2e
