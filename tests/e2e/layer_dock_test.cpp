// The selected-layer dock as an operator uses it on the demo show: layer 2's
// effects, blend and transform edited from the dock, undone and redone,
// copied onto layer 3, reset, saved and opened again, each read from the
// pixels of the output window beside the control window.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "control_operator.h"
#include "core/preset/template_file.h"
#include "core/settings/app_settings.h"
#include "dock_places.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Boxes of the output (fractions).
struct Frac {
    double x0, y0, x1, y1;
};
constexpr Frac LEFT{0.04, 0.06, 0.30, 0.30};   // layers 1 and 2 only
constexpr Frac RIGHT{0.54, 0.06, 0.62, 0.30};  // right of centre, above the tile row
Rgb mean(const Image& i, Frac b) {
    return i.mean(b.x0, b.y0, b.x1, b.y1);
}

using Operator = ControlOperator;

constexpr Rgb MUTED{168, 168, 168};  // a slider's handle at its default
constexpr Rgb PANEL{37, 34, 39};     // the dock's fill

// A slider's handle (at its default value) of at least `size` pixels, the
// first below `y`, and its rail's ends on that row.
struct Rail {
    Box4 handle;
    int left = 0, right = 0;
    // Where the handle sits for the share `t` (0..1) of the range.
    int at(double t) const {
        const int r = handle.width() / 2;
        return left + r + int(t * double(right - left - 2 * r));
    }
};
std::optional<Rail> rail_below(const Image& shot, int y, int size, int index = 0) {
    std::vector<Box4> handles;
    for (const auto& b : areas_of(shot, MUTED, 14, size, size))
        if (b.y0 > y && b.width() <= size + 4) handles.push_back(b);
    if (handles.size() <= size_t(index)) return std::nullopt;
    Rail r{handles[size_t(index)]};
    const int cy = r.handle.cy();
    auto end_from = [&](int x, int dir) {
        int quiet = 0;
        for (; x > 0 && x < shot.width - 1; x += dir) {
            quiet = shot.at(x, cy).max_channel_distance(PANEL) <= 3 ? quiet + 1 : 0;
            if (quiet == 3) return x - 2 * dir;
        }
        return x;
    };
    r.left = end_from(r.handle.x0 - 1, -1);
    r.right = end_from(r.handle.x1, 1) + 1;
    return r;
}

// The run of ink (a button's label) `index` places right of `x` on the row.
std::optional<int> label_right_of(const Image& shot, const Box4& row, int x, size_t index) {
    const auto runs = ink_runs(shot, row.y0 + 3, row.y1 - 3, x, shot.width - 12);
    if (runs.size() <= index) return std::nullopt;
    return (runs[index].first + runs[index].second) / 2;
}

TEST(LayerDock, EditsLayerTwoFromTheDockAndKeepsThemInTheSavedShow) {
    const DemoShowCopy copy("layer-dock");
    const fs::path& show = copy.path;
    auto run = std::make_unique<ShowRun>(
        std::vector<std::string>{"--template", show.string(), "--play", "--open-output"}, true,
        tall_dock);
    ASSERT_TRUE(run->started()) << "no private display";
    std::string control = run->control_window();
    std::string output = run->output_window();
    ASSERT_FALSE(output.empty()) << run->log();
    run->side_by_side(control, output);
    Operator op(*run, control, output);
    auto left_is = [&](bool (*is)(const Rgb&)) {
        return op.output_when([&](const Image& i) { return is(mean(i, LEFT)); });
    };
    auto describe = [](const Image& i) {
        return "left " + to_string(mean(i, LEFT)) + ", right " + to_string(mean(i, RIGHT));
    };

    op.key("3");  // crossfader to B: layer 2 (orange) alone under the boxes
    Image shown = op.output_when([](const Image& i) { return looks_orange(mean(i, LEFT)); }, 60s);
    ASSERT_TRUE(looks_orange(mean(shown, LEFT))) << describe(shown);
    const Rgb bright = mean(shown, LEFT);
    op.key("9");  // select layer 2

    Image shot = op.control();
    const auto sources = sources_tab(shot);
    ASSERT_TRUE(sources) << "no dock tabs on the control window";
    op.click(sources->x1 + 32, sources->cy());  // its Layer tab, named after layer 2
    shot = op.control_when(
        [&](const Image& i) { return dock_layout(i, sources->y1 + 4).has_value(); });
    ShowRun::keep(shot, "layer-dock-fx.png");
    const auto dock = dock_layout(shot, sources->y1 + 4);
    ASSERT_TRUE(dock) << "the Layer tab does not show Layer FX in front";

    // Layer FX: the Opacity slider (prominent, at its default 100%) and the blend buttons.
    std::optional<Box4> normal;
    for (const auto& b : areas_of(shot, ACCENT, 8, 60, 18))
        if (b.y0 > dock->layer_fx.y1 + 4 && (!normal || b.y0 < normal->y0)) normal = b;
    ASSERT_TRUE(normal) << "no Normal blend button in front";
    const auto opacity = rail_below(shot, dock->layer_fx.y1, 13);
    ASSERT_TRUE(opacity && opacity->handle.y1 < normal->y0) << "no Opacity slider";
    op.drag(opacity->handle.cx(), opacity->handle.cy(), opacity->at(0.3), opacity->handle.cy());
    shown = op.output_when([&](const Image& i) {
        const Rgb c = mean(i, LEFT);
        return c.r < bright.r * 6 / 10 && c.r > 20;
    });
    ShowRun::keep(shown, "layer-dock-opacity-output.png");
    EXPECT_LT(mean(shown, LEFT).r, bright.r * 6 / 10)
        << "opacity did not darken: " << describe(shown);
    EXPECT_GT(mean(shown, LEFT).r, 20) << describe(shown);
    const Rgb dimmed = mean(shown, LEFT);

    // Another blend mode changes the output's pixels (Mask, below Screen: over
    // nothing it leaves black); Normal brings them back.
    const auto screen = label_right_of(shot, *normal, normal->x1 + 2, 1);
    ASSERT_TRUE(screen);
    op.click(*screen, normal->cy() + normal->height() + 4);
    auto differs = [&](const Image& i) { return mean(i, LEFT).max_channel_distance(dimmed) > 12; };
    shown = op.output_when(differs);
    ShowRun::keep(shown, "layer-dock-blend-output.png");
    EXPECT_TRUE(differs(shown)) << "the blend mode changed nothing: " << describe(shown);
    op.click(normal->cx(), normal->cy());
    shown = op.output_when([&](const Image& i) { return !differs(i); });
    EXPECT_FALSE(differs(shown)) << describe(shown);

    // The opacity back at 100%.
    op.drag(opacity->at(0.3), opacity->handle.cy(), opacity->right + 20, opacity->handle.cy());
    shown = op.output_when(
        [&](const Image& i) { return mean(i, LEFT).max_channel_distance(bright) <= 12; });
    EXPECT_LE(mean(shown, LEFT).max_channel_distance(bright), 12) << describe(shown);

    // Transform: Pos X to +1 moves layer 2 right by half the canvas.
    op.click(dock->tab[2], dock->y);
    shot = op.control_when(
        [&](const Image& i) { return rail_below(i, dock->layer_fx.y1, 10).has_value(); });
    ShowRun::keep(shot, "layer-dock-transform.png");
    const auto pos_x = rail_below(shot, dock->layer_fx.y1, 10);
    ASSERT_TRUE(pos_x) << "no Pos X slider";
    // A drag of the slider in many moves is one step of the mapping history:
    // the one Undo below takes it all back.
    op.drag(pos_x->handle.cx(), pos_x->handle.cy(), pos_x->at(0.75), pos_x->handle.cy(), 10);
    auto moved = [&](const Image& i) {
        return looks_black(mean(i, LEFT)) && looks_orange(mean(i, RIGHT));
    };
    shown = op.output_when(moved);
    ShowRun::keep(shown, "layer-dock-moved-output.png");
    EXPECT_TRUE(moved(shown)) << "layer 2 did not move right: " << describe(shown);

    // The Output Monitor shows it moved too: with the dock collapsed the
    // workspace scrolls to the monitor, whose picture (left of the Source
    // Preview) is orange only on its right half.
    shot = op.control();
    const auto collapse =
        ink_runs(shot, sources->y0 + 3, sources->y1 - 3, shot.width / 2, shot.width - 12);
    ASSERT_FALSE(collapse.empty());
    op.click((collapse.back().first + collapse.back().second) / 2, sources->cy());
    run->scroll(control, shot.width / 2, 300, 40);
    auto monitor_half = [](const Image& i) {
        Image left{i.width * 3 / 5, i.height, {}};
        left.rgb.resize(size_t(left.width) * size_t(left.height) * 3);
        for (int y = 0; y < left.height; ++y)
            std::copy_n(i.rgb.begin() + (ptrdiff_t(y) * i.width * 3), size_t(left.width) * 3,
                        left.rgb.begin() + (ptrdiff_t(y) * left.width * 3));
        const auto box = left.bounds_of(looks_orange, 2000);
        if (!box) return false;
        const double aspect = double((*box)[2] - (*box)[0]) / double((*box)[3] - (*box)[1]);
        return aspect > 0.7 && aspect < 1.1;  // half of 16:9
    };
    shot = run->wait_for(control, monitor_half, 20s);
    ShowRun::keep(shot, "layer-dock-monitor.png");
    EXPECT_TRUE(monitor_half(shot)) << "the Output Monitor does not show layer 2 moved";
    // The collapsed dock's header sits at the window's foot: its Expand button.
    std::optional<Box4> tabs;
    for (auto& b : areas_of(shot, ACCENT, 8, 30, 16))
        if (b.x0 < 200 && (!tabs || b.y0 > tabs->y0)) tabs = b;
    ASSERT_TRUE(tabs);
    const auto expand = ink_runs(shot, tabs->y0 + 3, tabs->y1 - 3, shot.width / 2, shot.width - 12);
    ASSERT_FALSE(expand.empty());
    run->scroll(control, shot.width / 2, 300, -40);
    op.click((expand.back().first + expand.back().second) / 2, tabs->cy());

    // Undo returns it, Redo moves it again.
    shot = op.control_when([&](const Image& i) { return header_buttons(i, *dock, 5).size() == 5; });
    ShowRun::keep(shot, "layer-dock-moved.png");
    auto buttons = header_buttons(shot, *dock, 5);  // Copy, Paste, Undo, Redo, Reset transform
    ASSERT_EQ(buttons.size(), 5u);
    op.click(buttons[2], dock->y);
    shown = left_is(looks_orange);
    EXPECT_TRUE(looks_orange(mean(shown, LEFT))) << "Undo did not return it: " << describe(shown);
    op.click(buttons[3], dock->y);
    shown = op.output_when(moved);
    EXPECT_TRUE(moved(shown)) << "Redo did not move it again: " << describe(shown);

    // Copy on layer 2, Paste on layer 3 (green, drawn over layer 2): it takes the same place.
    op.click(buttons[0], dock->y);
    op.key("0");
    op.click(buttons[1], dock->y);
    auto green_right = [&](const Image& i) {
        return looks_black(mean(i, LEFT)) && looks_green(mean(i, RIGHT));
    };
    shown = op.output_when(green_right);
    ShowRun::keep(shown, "layer-dock-pasted-output.png");
    EXPECT_TRUE(green_right(shown))
        << "layer 3 did not take layer 2's transform: " << describe(shown);

    // Reset transform: layer 3 fills the canvas at its default place; Undo puts it back.
    op.click(buttons[4], dock->y);
    shown = left_is(looks_green);
    EXPECT_TRUE(looks_green(mean(shown, LEFT))) << "the reset left layer 3: " << describe(shown);
    op.click(buttons[2], dock->y);
    shown = op.output_when(green_right);
    EXPECT_TRUE(green_right(shown)) << describe(shown);

    // Saved and opened again, the edits are there.
    const auto before = fs::last_write_time(show);
    op.key("ctrl+s");
    for (int i = 0; i < 100 && fs::last_write_time(show) == before; ++i)
        std::this_thread::sleep_for(100ms);
    auto preset = core::preset::Preset::load(show);
    ASSERT_TRUE(preset.has_value());
    ASSERT_GE(preset->wire().layers.size(), 3u);
    for (size_t layer : {1, 2}) {
        const auto& t = preset->wire().layers[layer].transform;
        EXPECT_NEAR(t.position[0], 1.0f, 0.05f) << "layer " << layer + 1;
        EXPECT_NEAR(t.position[1], 0.0f, 1e-4f) << "layer " << layer + 1;
        EXPECT_EQ(t.scale, (std::array<float, 2>{1.0f, 1.0f})) << "layer " << layer + 1;
    }
    EXPECT_EQ(preset->wire().layers[1].uniforms.amounts[0], 1.0f) << "layer 2's opacity";
    run->close_control(control);
    ASSERT_EQ(run->wait_exit(30s), std::optional(0)) << run->log();

    run = std::make_unique<ShowRun>(
        std::vector<std::string>{"--template", show.string(), "--play", "--open-output"}, true,
        tall_dock);
    control = run->control_window();
    output = run->output_window();
    ASSERT_FALSE(output.empty()) << run->log();
    run->side_by_side(control, output);
    shown = run->wait_for(
        output, [](const Image& i) { return looks_green(mean(i, RIGHT)); }, 60s);
    ShowRun::keep(shown, "layer-dock-reopened-output.png");
    EXPECT_TRUE(looks_green(mean(shown, RIGHT)))
        << "the reopened show lost layer 3's place: " << describe(shown);
    EXPECT_FALSE(looks_green(mean(shown, LEFT))) << describe(shown);
}

}  // namespace
}  // namespace vantrel::e2e
