/*
 * Finds places on screenshots of the control window by colour, works the window with xdotool, and
 * judges the result on the output picture. The two windows differ in size, so a corner found in
 * monitor pixels is turned into fractions of the canvas before the output is sampled.
 * layer3_corner_drag supplies the end points for a drag and the CornerDrag whose clear() describes
 * the picture before it and pinned() the one after. Searches that find nothing return an empty
 * optional.
 */
#include "demo_places.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vantrel::e2e {

using namespace std::chrono_literals;

Rgb beside(const Image& i, double x, double y, int dx, int dy) {
    // The sample starts a little away from the point, so a soft edge there does not tint the mean.
    // With x = 0.6 and dx = -1 the ends are 0.588 and 0.56, which is why min and max sort them
    // below.
    const double ax = x + dx * 0.012, bx = x + dx * 0.04, ay = y + dy * 0.02, by = y + dy * 0.07;
    return i.mean(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by));
}

// The box must lie inside the picture, as nothing is clamped. Rows are copied whole at three bytes
// a pixel: in a picture 100 wide, a box at (10, 2) starts at byte (2 * 100 + 10) * 3 = 630.
Image cut(const Image& i, const Box4& b) {
    Image out{b.width(), b.height(), {}};
    out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(
            i.rgb.begin() + ptrdiff_t((size_t(b.y0 + y) * size_t(i.width) + size_t(b.x0)) * 3),
            size_t(out.width) * 3, out.rgb.begin() + ptrdiff_t(size_t(y) * size_t(out.width) * 3));
    return out;
}

std::optional<Box4> monitor_canvas(const Image& control, int dock_top) {
    // Starts at (0, 0), so bounds found in the cut are window coordinates already and need no
    // offset.
    const Box4 area{0, 0, control.width * 3 / 5, dock_top};
    const auto box = cut(control, area).bounds_of(looks_blue, 20000);
    if (!box) return std::nullopt;
    return Box4{(*box)[0], (*box)[1], (*box)[2], (*box)[3]};
}

void press_drag(ShowRun& run, const std::string& window, std::pair<int, int> from,
                std::pair<int, int> to, int steps) {
    auto at = [&](int x, int y) {
        return "mousemove --sync --window " + window + " " + std::to_string(x) + " " +
               std::to_string(y);
    };
    const auto [fx, fy] = from;
    const auto [tx, ty] = to;
    run.on_display("xdotool windowactivate --sync " + window + " " + at(fx, fy) +
                   " mousedown 1 2>/dev/null");
    // Counts from 1 so the last move lands exactly on the target: 100 to 180 in 8 steps visits
    // 110, 120 and so on to 180. Multiplying before dividing keeps rounding from adding up.
    for (int i = 1; i <= steps; ++i)
        run.on_display("xdotool " + at(fx + (tx - fx) * i / steps, fy + (ty - fy) * i / steps) +
                       " 2>/dev/null");
    run.on_display("xdotool mouseup 1 2>/dev/null");
    std::this_thread::sleep_for(400ms);
}

std::optional<LayerTab> open_layer_tab(ShowRun& run, const std::string& control,
                                       const std::string& layer_key) {
    run.key(control, layer_key);
    std::this_thread::sleep_for(400ms);  // the selection, before its tab is opened
    std::optional<Box4> sources;
    // The predicate stores what it finds, so the places come from the last picture tried and stay
    // empty if the wait runs out.
    run.wait_for(control, [&](const Image& i) { return (sources = sources_tab(i)).has_value(); });
    if (!sources) return std::nullopt;
    run.click(control, sources->x1 + 32, sources->cy());  // the Layer tab beside it
    std::optional<DockLayout> dock;
    run.wait_for(control, [&](const Image& i) {
        return (dock = dock_layout(i, sources->y1 + 4)).has_value();
    });
    if (!dock) return std::nullopt;
    return LayerTab{*sources, *dock};
}

// Before the drag the new point is still within the box, so even the sample outside the future
// corner has to be green.
bool CornerDrag::clear(const Image& i) const {
    return looks_green(beside(i, fx(old_x), fy(old_y), 1, 1)) &&
           looks_green(beside(i, fx(new_x), fy(new_y), -1, -1));
}

// The third sample must stay green, or a layer that vanished altogether would pass as pinned.
bool CornerDrag::pinned(const Image& i) const {
    return !looks_green(beside(i, fx(old_x), fy(old_y), 1, 1)) &&
           !looks_green(beside(i, fx(new_x), fy(new_y), -1, -1)) &&
           looks_green(beside(i, fx(new_x), fy(new_y), 1, 1));
}

std::string CornerDrag::describe(const Image& i) const {
    return "inside the old corner " + to_string(beside(i, fx(old_x), fy(old_y), 1, 1)) +
           ", outside the new one " + to_string(beside(i, fx(new_x), fy(new_y), -1, -1)) +
           ", inside it " + to_string(beside(i, fx(new_x), fy(new_y), 1, 1));
}

std::optional<CornerDrag> layer3_corner_drag(const Image& control, int dock_top, std::string& why) {
    const auto canvas = monitor_canvas(control, dock_top);
    if (!canvas) {
        why = "no Output Monitor picture above the dock";
        return std::nullopt;
    }
    // The widest green area on the monitor (a hairline edge is no box); the
    // Source Preview right of it shows layer 3's whole picture, wider still.
    std::optional<Box4> green;
    // On equal widths the first area found stays.
    for (const auto& b : areas_of(control, Rgb{32, 176, 64}, 40, 60, 40))
        if (b.x0 >= canvas->x0 && b.x1 <= canvas->x1 && b.y1 <= canvas->y1 &&
            (!green || b.width() > green->width()))
            green = b;
    if (!green) {
        why = "no layer 3 on the Output Monitor";
        return std::nullopt;
    }
    CornerDrag d{*canvas, *green, green->x0, green->y0, green->x0 + 80, green->y0 + 60};
    // The target must fall inside the box: one from y 100 to 150 would put it at 160 and is
    // refused.
    if (d.new_y >= green->y1) {
        why = "layer 3 is too small on the monitor";
        return std::nullopt;
    }
    return d;
}

}  // namespace vantrel::e2e
