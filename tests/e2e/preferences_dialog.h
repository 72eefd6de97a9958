#pragma once
// The Preferences dialog as the whole-program tests reach it: opened from the
// Help menu on its About tab, its texts read off the pixels, its buttons
// pressed by caption and its toggles found beside their labels.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "screen_text.h"
#include "show_harness.h"

namespace vantrel::e2e {

// The dialog's 680 x 560 frame in the middle of the maximized control window,
// with a margin.
std::array<int, 4> dialog_box(const Image& control);
ScreenText dialog_text(const Image& control);

// Help > About Vantrel: the dialog on its About tab.
void open_about(ShowRun& run, const std::string& control);

// Waits until what the dialog shows passes `ok` (or shows `phrase`); what it
// showed last.
ScreenText wait_for_text(ShowRun& run, const std::string& control,
                         const std::function<bool(const ScreenText&)>& ok,
                         std::chrono::seconds wait = std::chrono::seconds(20));
ScreenText wait_for_text(ShowRun& run, const std::string& control, std::string_view phrase,
                         std::chrono::seconds wait = std::chrono::seconds(20));

// The gain label at the end of the Sensitivity row reads `gain` ("32") with
// one decimal and the multiplication sign; Tesseract may drop the ".0" or read
// the sign as an x, and may read the slider itself as letters.
bool gain_shown(const ScreenText& t, std::string_view gain);

// Presses what the dialog shows as `caption`; false when it shows no such text.
bool press(ShowRun& run, const std::string& control, std::string_view caption);

// Where a control sits: just right of its label in a plain row, or in the
// control column 198 pixels from the label's start in the Control section's
// setting rows. A toggle is 44 x 26 pixels around the label's middle.
enum class Row { Plain, Setting };
std::optional<std::array<int, 4>> toggle_beside(const ScreenText& t, std::string_view label,
                                                Row row = Row::Plain);
std::pair<int, int> centre(const std::array<int, 4>& b);
// A toggle that is on wears the accent (green) outline; one that is off does not.
bool drawn_on(const Image& i, const std::array<int, 4>& b);

}  // namespace vantrel::e2e
