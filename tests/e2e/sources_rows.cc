/*
 * Finds the browser's rows in a grab of the control window by colour, and works that browser with
 * real mouse input. Opening drops a folder on the window and polls grabs until the expected number
 * of rows shows. The places read from the last grab then serve the later steps, so they hold only
 * while the layout stays put.
 */
#include "sources_rows.h"

#include <algorithm>

#include "screen_text.h"

namespace vantrel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<SourcesPlaces> sources_places(const Image& shot) {
    SourcesPlaces p;
    bool found = false;
    for (const auto& b : areas_of(shot, ACCENT, 10, 30, 16))
        if (b.y0 > shot.height / 2 && b.x0 > shot.width / 2 && b.height() < 40) {
            // A later match replaces an earlier one.
            p.format_segment = b;
            found = true;
        }
    if (!found) return std::nullopt;
    // Thumbnails: testsrc2's strong colours in a column near the left edge.
    const int x = 30;
    int run_start = -1;
    // Runs one step past the last line, so a thumbnail touching the bottom edge is still closed
    // and counted.
    for (int y = p.format_segment.y1; y <= shot.height; ++y) {
        bool colourful = false;
        if (y < shot.height) {
            const Rgb c = shot.at(x, y);
            // The spread between channels, not brightness: (200, 60, 40) gives 160 and counts, any
            // grey gives 0.
            colourful = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 120;
        }
        if (colourful && run_start < 0) run_start = y;
        if (!colourful && run_start >= 0) {
            if (y - run_start > 30) p.rows.emplace_back(run_start, y);
            run_start = -1;
        }
    }
    p.thumb_right = 130;
    return p;
}

// The longest unbroken accent run on one line of the row; under 6 pixels reads as 0. `row` must be
// below `p.rows.size()`.
long progress_pixels(const Image& shot, const SourcesPlaces& p, size_t row) {
    long longest = 0;
    const auto [y0, y1] = p.rows[row];
    for (int y = y0; y < y1; ++y) {
        long run = 0;
        for (int x = p.thumb_right; x < shot.width / 3; ++x) {
            run = shot.at(x, y).max_channel_distance(ACCENT) <= 10 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest >= 6 ? longest : 0;
}

std::optional<Browser> Browser::open(ShowRun& run, const fs::path& folder, size_t rows) {
    const std::string control = run.control_window();
    if (control.empty()) return std::nullopt;
    const Image before = run.wait_for(control, [](const Image& i) { return !i.empty(); });
    run.spawn_beside({VANTREL_DRAG_SOURCE, folder.string()});
    const std::string source = run.find_window("^vantrel-drag-source$", 30s);
    if (source.empty()) return std::nullopt;
    run.drag(source, 60, 60, control, before.width / 4, before.height * 3 / 4);
    std::optional<SourcesPlaces> places;
    run.wait_for(
        control,
        [&](const Image& i) {
            places = sources_places(i);
            return places && places->rows.size() == rows;
        },
        60s);
    // The wait also returns when time runs out or the program ends, so the last reading is checked
    // again.
    if (!places || places->rows.size() != rows) return std::nullopt;
    return Browser{run, control, *places};
}

bool Browser::prepare_all() {
    // Read, not placed: the format segment beside it draws its chosen half in
    // the accent, so what lies right of the accent depends on the choice.
    std::optional<std::pair<int, int>> at;
    run.wait_for(
        control,
        [&](const Image& i) {
            const auto& seg = places.format_segment;
            at = ScreenText::read(i, std::array<int, 4>{0, std::max(0, seg.y0 - 20), i.width,
                                                        std::min(i.height, seg.y1 + 20)})
                     .where("Prepare all");
            return at.has_value();
        },
        30s);
    if (!at) return false;
    run.click(control, at->first, at->second);
    // True means the click was sent, not that anything was prepared.
    return true;
}

}  // namespace vantrel::e2e
