/*
 * Finds controls in a screenshot by colour and brightness alone. A flood fill boxes the
 * accent-coloured areas, and a column scan splits a band of rows into runs of bright pixels. The
 * tab finders pick among the accent boxes by position. The dock layout then measures its other
 * tabs from the lit one, and the header search starts from that layout, so it needs a layout taken
 * from the same picture.
 */
#include "dock_places.h"

#include <algorithm>

namespace vantrel::e2e {

std::vector<Box4> areas_of(const Image& img, Rgb colour, int tolerance, int min_width,
                           int min_height) {
    std::vector<uint8_t> seen(size_t(img.width) * size_t(img.height), 0);
    auto near = [&](int x, int y) {
        return img.at(x, y).max_channel_distance(colour) <= tolerance;
    };
    std::vector<Box4> out;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const size_t i = size_t(y) * size_t(img.width) + size_t(x);
            if (seen[i] || !near(x, y)) continue;
            Box4 b{x, y, x + 1, y + 1};
            // Pixels are marked when pushed, not when popped, so none enters the stack twice.
            seen[i] = 1;
            stack.assign(1, {x, y});
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                // The far edges are exclusive, hence the + 1: a lone pixel at x = 5 gives x0 = 5,
                // x1 = 6.
                b = {std::min(b.x0, px), std::min(b.y0, py), std::max(b.x1, px + 1),
                     std::max(b.y1, py + 1)};
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int nx = px + dx, ny = py + dy;
                    if (nx < 0 || ny < 0 || nx >= img.width || ny >= img.height) continue;
                    const size_t j = size_t(ny) * size_t(img.width) + size_t(nx);
                    if (seen[j] || !near(nx, ny)) continue;
                    seen[j] = 1;
                    stack.emplace_back(nx, ny);
                }
            }
            if (b.width() >= min_width && b.height() >= min_height) out.push_back(b);
        }
    return out;
}

std::vector<std::pair<int, int>> ink_runs(const Image& img, int y0, int y1, int x0, int x1,
                                          int gap) {
    std::vector<std::pair<int, int>> runs;
    int start = -1, last = -1;
    for (int x = x0; x < x1; ++x) {
        bool ink = false;
        for (int y = y0; y < y1 && !ink; ++y) {
            const Rgb c = img.at(x, y);
            ink = std::max({c.r, c.g, c.b}) > 100;
        }
        if (!ink) continue;
        // With a gap of 14 and ink last seen at column 20, ink at 34 continues the run and ink at
        // 35 starts a new one.
        if (start >= 0 && x - last > gap) {
            runs.emplace_back(start, last + 1);
            start = -1;
        }
        if (start < 0) start = x;
        last = x;
    }
    if (start >= 0) runs.emplace_back(start, last + 1);
    return runs;
}

std::optional<Box4> sources_tab(const Image& shot) {
    std::vector<Box4> lit;
    for (auto& b : areas_of(shot, ACCENT, 8, 30, 16))
        if (b.x0 < 60) lit.push_back(b);
    std::sort(lit.begin(), lit.end(), [](const Box4& a, const Box4& b) { return a.y0 < b.y0; });
    if (lit.empty()) return std::nullopt;
    // A lowest box starting at row 730 under one ending at 700 is 30 rows away, so the upper one
    // is returned.
    if (lit.size() >= 2 && lit.back().y0 - lit[lit.size() - 2].y1 < 40) return lit[lit.size() - 2];
    return lit.back();
}

std::optional<DockLayout> dock_layout(const Image& shot, int below) {
    std::optional<Box4> first;
    // On equal top rows the strict comparison keeps the leftmost box, which the scan yields first.
    for (const auto& b : areas_of(shot, ACCENT, 8, 40, 18))
        if (b.y0 > below && (!first || b.y0 < first->y0)) first = b;
    if (!first) return std::nullopt;
    DockLayout d;
    d.layer_fx = *first;
    d.y = first->cy();
    d.tab[0] = first->cx();
    // Starting past the lit segment keeps its own fill from counting as a run.
    const auto runs = ink_runs(shot, first->y0 + 3, first->y1 - 3, first->x1 + 2, shot.width);
    if (runs.size() < 5) return std::nullopt;
    for (size_t i = 0; i < 5; ++i) d.tab[i + 1] = (runs[i].first + runs[i].second) / 2;
    return d;
}

std::vector<int> header_buttons(const Image& shot, const DockLayout& d, size_t count) {
    const auto runs =
        ink_runs(shot, d.layer_fx.y0 + 3, d.layer_fx.y1 - 3, d.tab[5] + 40, shot.width - 12);
    std::vector<int> out;
    // Seven runs with a count of 5 start at index 2; with fewer runs than asked, all are returned
    // and the result is shorter.
    for (size_t i = runs.size() >= count ? runs.size() - count : 0; i < runs.size(); ++i)
        out.push_back((runs[i].first + runs[i].second) / 2);
    return out;
}

}  // namespace vantrel::e2e
