#include "library_drag.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace vantrel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder carried from a file manager onto the Sources dock.
bool drop_folder(ShowRun& run, const std::string& control, const Image& shown,
                 const fs::path& folder) {
    run.spawn_beside({VANTREL_DRAG_SOURCE, folder.string()});
    const std::string source = run.find_window("^vantrel-drag-source$", 30s);
    if (source.empty()) return false;
    run.drag(source, 60, 60, control, shown.width / 4, shown.height * 3 / 4);
    return true;
}

// The bounding box of the pixels `match` accepts inside the window's lower
// left quarter (where the Sources dock lists the folder).
std::optional<std::array<int, 4>> dock_bounds_of(const Image& shot,
                                                 const std::function<bool(const Rgb&)>& match) {
    int x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1, n = 0;
    for (int y = shot.height / 2; y < shot.height; ++y)
        for (int x = 0; x < shot.width / 2; ++x)
            if (match(shot.at(x, y))) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
                ++n;
            }
    if (n < 400) return std::nullopt;
    return std::array<int, 4>{x0, y0, x1, y1};
}

// A drag inside one window as a hand makes it: pressed, carried in steps
// (the cells under the way learn of the drag as it passes), released.
void drag_within(ShowRun& run, const std::string& window, std::pair<int, int> from,
                 std::pair<int, int> to) {
    const auto move = [&](int x, int y) {
        run.on_display(
            fmt::format("xdotool mousemove --sync --window {} {} {} 2>/dev/null", window, x, y));
    };
    move(from.first, from.second);
    run.on_display("xdotool mousedown 1 2>/dev/null");
    constexpr int STEPS = 20;
    for (int i = 1; i <= STEPS; ++i) {
        move(from.first + (to.first - from.first) * i / STEPS,
             from.second + (to.second - from.second) * i / STEPS);
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    move(to.first + 3, to.second + 3);
    std::this_thread::sleep_for(300ms);
    run.on_display("xdotool mouseup 1 2>/dev/null");
}

// The "Play" button of a top-row clip cell that shows a picture: the card's
// buttons sit below the picture, under the part of the row that empty cells
// share, so the search runs down the card's left side until the row ends.
std::optional<std::pair<int, int>> picture_cell_play_button(const Image& control, size_t slot) {
    const auto card = top_row_card(control, slot);
    if (!card) return std::nullopt;
    const int y1 = (*card)[3];
    return card_play_button(control, *card, y1,
                            std::min(control.height, y1 + 2 * (y1 - (*card)[1])), true);
}

long cell_picture_pixels(const Image& control, size_t slot,
                         const std::function<bool(const Rgb&)>& match) {
    const auto card = top_row_card(control, slot);
    long n = 0;
    if (card)
        for (int y = (*card)[1]; y < std::min(control.height, (*card)[3] + 200); ++y)
            for (int x = (*card)[0]; x < (*card)[2]; ++x) n += match(control.at(x, y));
    return n;
}

bool picture_cell_plays(const Image& control, size_t slot) {
    // The fill shows around the picture, the name and the buttons: a good part of the card.
    return cell_picture_pixels(control, slot, [](const Rgb& c) {
               return c.max_channel_distance({37, 52, 47}) <= 3;
           }) > 3000;
}

}  // namespace vantrel::e2e
