#pragma once
// Carrying media into the show as a hand does: a folder brought from a file
// manager onto the Sources dock, a listed clip dragged onto a cell, and the
// places on the control window those drags start and end at.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "show_harness.h"

namespace vantrel::e2e {

// The folder carried from a file manager (the drag source program) onto the
// Sources dock of `shown`, the control window as last grabbed; false when the
// drag source never showed.
bool drop_folder(ShowRun& run, const std::string& control, const Image& shown,
                 const std::filesystem::path& folder);

// The bounding box of the pixels `match` accepts inside the window's lower
// left quarter (where the Sources dock lists the folder).
std::optional<std::array<int, 4>> dock_bounds_of(const Image& shot,
                                                 const std::function<bool(const Rgb&)>& match);

// A drag inside one window: pressed, carried in steps (the cells under the
// way learn of the drag as it passes), released.
void drag_within(ShowRun& run, const std::string& window, std::pair<int, int> from,
                 std::pair<int, int> to);

// The "Play" button of a top-row clip cell that shows a picture.
std::optional<std::pair<int, int>> picture_cell_play_button(const Image& control, size_t slot);

// A top-row cell that shows a picture wears the fill of the layer's playing cell.
bool picture_cell_plays(const Image& control, size_t slot);

// How many pixels `match` accepts on a top-row cell's card and the picture below it.
long cell_picture_pixels(const Image& control, size_t slot,
                         const std::function<bool(const Rgb&)>& match);

}  // namespace vantrel::e2e
