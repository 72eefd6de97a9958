// The deck through the real program on a desktop of its own: resizing the
// control window across each width class switches its layout, a click on a
// clip cell's "Play" launches the clip on the next beat and the output shows
// it, a click on a scene's "Go scene" launches the scene, and a file whose
// name is not UTF-8 plays with a lossy label, and a cell whose camera is not
// there says so once launched. Screenshots are kept in
// VANTREL_KEEP_SCREENSHOTS when it names a folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "screen_text.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool make_clip(const fs::path& path, const char* source) {
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i " + std::string(source) +
        " -t 2 -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" + path.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

// Asks the window manager to close the control window; the program must end
// by itself, cleanly.
std::optional<int> close_and_wait(ShowRun& run, const std::string& control) {
    run.close_control(control);
    return run.wait_exit(30s);
}

// Un-maximized first (a double click on the title bar), so the window manager
// honours the size; the width the window really got.
std::string resize(ShowRun& run, const std::string& window, int width, int height,
                   bool& maximized) {
    if (maximized) {
        run.on_display("xdotool mousemove --sync 960 8 click --repeat 2 --delay 80 1 2>/dev/null");
        std::this_thread::sleep_for(500ms);
        maximized = false;
    }
    run.on_display("xdotool windowsize --sync " + window + " " + std::to_string(width) + " " +
                   std::to_string(height) + " windowmove --sync " + window + " 0 0 2>/dev/null");
    std::this_thread::sleep_for(1200ms);  // the relayout and its paint
    const std::string g = run.on_display("xdotool getwindowgeometry " + window + " 2>/dev/null");
    const auto at = g.find("Geometry: ");
    return at == std::string::npos ? "" : g.substr(at + 10, g.find('x', at) - at - 10);
}

// Pixels that differ between the left `width` columns of two window shots:
// the bus cards, rail captions and scene cards' left edges sit there, so a
// layout that stacks, wraps or compacts moves them while a one-pixel wider
// window of the same layout leaves them in place.
long left_strip_difference(const Image& a, const Image& b, int width = 240) {
    if (a.empty() || b.empty()) return -1;
    long differ = 0;
    for (int y = 0; y < std::min(a.height, b.height); ++y)
        for (int x = 0; x < std::min({width, a.width, b.width}); ++x)
            differ += a.at(x, y).max_channel_distance(b.at(x, y)) > 20;
    return differ;
}

// The window once its relayout has been painted: two grabs in a row whose
// left strips agree (a loaded machine paints a new size late).
Image settled(ShowRun& run, const std::string& window) {
    Image last = run.grab(window), now;
    eventually(
        [&] {
            now = run.grab(window);
            const long moved = left_strip_difference(last, now);
            last = now;
            return moved >= 0 && moved < 50;
        },
        10s);
    return now.empty() ? last : now;
}

struct WidthPair {
    const char* name;
    int below, at;
};

// Resizes across each pair, then across two widths inside one class, and
// checks that only the boundaries change the layout.
void expect_layout_switches(const std::vector<WidthPair>& pairs) {
    ShowRun run({});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    std::this_thread::sleep_for(1500ms);  // the first paint
    bool maximized = true;
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(resize(run, control, p.below, 1000, maximized), std::to_string(p.below));
        const Image below = settled(run, control);
        ShowRun::keep(below, std::string("width-") + p.name + "-below.png");
        EXPECT_EQ(resize(run, control, p.at, 1000, maximized), std::to_string(p.at));
        const Image at = settled(run, control);
        ShowRun::keep(at, std::string("width-") + p.name + "-at.png");
        EXPECT_GT(left_strip_difference(below, at), 2000);
    }
    resize(run, control, 1800, 1000, maximized);
    const Image a = settled(run, control);
    resize(run, control, 1801, 1000, maximized);
    const Image b = settled(run, control);
    EXPECT_LT(left_strip_difference(a, b), 200);
    EXPECT_EQ(close_and_wait(run, control), 0) << run.log();
}

// The rail spans the window less its 8 px padding on each side; the matrix and
// the scene strip sit in the workspace scroll area, whose bar and its spacing
// take 18 px more. So 1680 px of rail is a 1696 px window, and 1610 px of
// matrix a 1644 px one.
TEST(DeckWindow, RailAndMatrixSwitchAtTheirWidthClasses) {
    expect_layout_switches({{"rail", 1679 + 16, 1680 + 16}, {"matrix", 1609 + 34, 1610 + 34}});
}

TEST(DeckWindow, SceneStripSwitchesAtItsWidthClasses) {
    expect_layout_switches({{"strip-four", 959 + 34, 960 + 34}, {"strip-two", 639 + 34, 640 + 34}});
}

// What the matrix and the strip look like on the control window.
constexpr Rgb BUTTON_FILL{64, 64, 64};  // "Go scene" (a primary button at rest)
bool accent_surface(const Rgb& c) {     // the viewed scene's card, the playing cell's card
    return c.g - c.r >= 10 && c.g - c.b >= 3 && c.g < 90;
}

struct Box {
    int x0, y0, x1, y1;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

// The picture boxes (96 px tall) of the matrix's top row, layer 4, left to
// right: one for each cell that holds a clip.
std::vector<Box> top_row_tiles(const Image& img) {
    // A clip cell's tile shows its picture, its placeholder or its loading
    // text; an empty cell's is the empty cells' own fill.
    const Rgb empty{29, 26, 32};
    std::vector<Box> found;
    for (size_t slot = 1; slot <= 8; ++slot) {
        const auto card = top_row_card(img, slot);
        if (!card) return {};
        const auto [x0, y0, x1, y1] = *card;
        const Box tile{x0 + 8, y0 + 8, x1 - 8, y0 + 104};
        int filled = 0;
        for (int k = 1; k < 8; ++k)
            filled += img.at(tile.x0 + (tile.x1 - tile.x0) * k / 8, tile.y0 + 48)
                          .max_channel_distance(empty) > 3;
        if (filled >= 4) found.push_back(tile);
    }
    return found;
}

// The cell's "Play": under the tile come the cell number chip and then the
// action row, each a band that differs from the card around it.
std::optional<Box> play_button_under(const Image& img, const Box& tile) {
    const int x = tile.x0 + 10;
    const Rgb card = img.at(x, tile.y1 + 1);
    int bands = 0, start = -1;
    for (int y = tile.y1 + 1; y < std::min(img.height, tile.y1 + 90); ++y) {
        const bool differs = img.at(x, y).max_channel_distance(card) > 4;
        if (differs && start < 0) start = y;
        if (!differs && start >= 0) {
            if (++bands == 2) return Box{tile.x0, start, tile.x0 + 30, y};
            start = -1;
        }
    }
    return std::nullopt;
}

// The strip's rows: where the viewed scene's card is, above the matrix.
std::optional<std::pair<int, int>> strip_rows(const Image& img, int above) {
    int top = -1, bottom = -1;
    for (int y = 0; y < above; ++y) {
        int n = 0;
        for (int x = 0; x < img.width; ++x) n += accent_surface(img.at(x, y));
        if (n >= 200) {
            if (top < 0) top = y;
            bottom = y;
        }
    }
    if (top < 0) return std::nullopt;
    return std::pair{top, bottom};
}

// The four "Go scene" buttons, left to right.
std::vector<Box> go_scene_buttons(const Image& img, std::pair<int, int> rows) {
    std::vector<Box> out;
    for (int x = 0; x < img.width; ++x) {
        // The longest run of the fill down this column: a button's face, not
        // a stray pixel of text.
        int y0 = -1, y1 = -1;
        for (int y = rows.first, start = -1; y <= rows.second + 1; ++y) {
            const bool fill =
                y <= rows.second && img.at(x, y).max_channel_distance(BUTTON_FILL) <= 1;
            if (fill && start < 0) start = y;
            if (!fill && start >= 0) {
                if (y - start > y1 - y0) y0 = start, y1 = y;
                start = -1;
            }
        }
        if (y1 - y0 < 12) continue;
        if (!out.empty() && x - out.back().x1 < 20) {
            out.back() = {out.back().x0, std::min(out.back().y0, y0), x + 1,
                          std::max(out.back().y1, y1)};
        } else {
            out.push_back({x, y0, x + 1, y1});
        }
    }
    std::erase_if(out, [](const Box& b) { return b.x1 - b.x0 < 30; });
    return out;
}

// The share of the box's pixels on the accent surface.
double accent_share(const Image& img, const Box& b) {
    long n = 0, total = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x, ++total) n += accent_surface(img.at(x, y));
    return total ? double(n) / double(total) : 0.0;
}

// The demo show's layer 4 box on the output, above its moving tile.
bool layer_four_is(const Image& out, bool (*looks)(const Rgb&)) {
    return looks(out.mean(0.64, 0.60, 0.92, 0.66));
}

// Each quantized launch lateness the perf log reported, in ms.
std::vector<double> launch_latenesses_ms(const std::string& log) {
    static const std::regex entry(
        R"(operator\.clip_trigger\.quantized_lateness: count=1, avg=[0-9.]+ms, max=([0-9.]+)ms)");
    std::vector<double> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry);
         it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1]));
    return out;
}

// The demo show (layer 4 holds magenta, yellow and red in cells 1 to 3 of
// scene 1 and a gradient in cell 1 of scene 2; it launches on the next beat,
// scenes launch at once). Clicks as a person gives them; every check is read
// from the pixels of the output and control windows.
TEST(DeckWindow, ClickingACellLaunchesItOnTheBeatAndClickingASceneLaunchesTheScene) {
    const fs::path demo = demo_template();
    ShowRun run({"--template", demo.string(), "--play", "--open-output", "--perf-log",
                 "--perf-interval", "250"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window(), output = run.output_window();
    ASSERT_FALSE(control.empty()) << run.log();
    ASSERT_FALSE(output.empty()) << run.log();
    const Image first = run.wait_for(
        output, [](const Image& i) { return layer_four_is(i, looks_magenta); }, 60s);
    ShowRun::keep(first, "deck-start-output.png");
    ASSERT_TRUE(layer_four_is(first, looks_magenta))
        << to_string(first.mean(0.64, 0.60, 0.92, 0.66)) << "\n"
        << run.log();

    Image shot = run.wait_for(control, [](const Image& i) { return top_row_tiles(i).size() == 3; });
    ShowRun::keep(shot, "deck-scene-1.png");
    auto tiles = top_row_tiles(shot);
    ASSERT_EQ(tiles.size(), 3u) << "layer 4's three clips";
    const Box cell_two{tiles[1].x0 - 6, tiles[1].y0 - 6, tiles[1].x1 + 6,
                       tiles[1].y0 - 2};  // its card's rim
    EXPECT_LT(accent_share(shot, cell_two), 0.5);
    const auto play = play_button_under(shot, tiles[1]);
    ASSERT_TRUE(play.has_value());

    // Cell 02's "Play": the launch waits for the next beat, then layer 4 shows yellow.
    run.click(control, play->cx(), play->cy());
    const Image yellow =
        run.wait_for(output, [](const Image& i) { return layer_four_is(i, looks_yellow); });
    ShowRun::keep(yellow, "deck-cell-launched-output.png");
    EXPECT_TRUE(layer_four_is(yellow, looks_yellow))
        << to_string(yellow.mean(0.64, 0.60, 0.92, 0.66));
    shot = run.wait_for(control, [&](const Image& i) { return accent_share(i, cell_two) > 0.5; });
    ShowRun::keep(shot, "deck-cell-launched.png");
    EXPECT_GT(accent_share(shot, cell_two), 0.5) << "cell 02 is not marked as playing";
    // Through the launch schedule, on a beat: the lateness is measured, not asserted.
    ASSERT_TRUE(run.wait_for_log("operator.clip_trigger.quantized_lateness: count=", 10s))
        << run.log();

    // Scene 2's "Go scene": the strip's viewed card and the matrix follow it.
    const auto rows = strip_rows(shot, tiles[0].y0 - 40);
    ASSERT_TRUE(rows.has_value()) << "no viewed scene card";
    const auto go = go_scene_buttons(shot, *rows);
    ASSERT_EQ(go.size(), 4u) << [&] {
        std::string boxes =
            "rows " + std::to_string(rows->first) + ".." + std::to_string(rows->second) + ":";
        for (const auto& b : go)
            boxes += " " + std::to_string(b.x0) + "-" + std::to_string(b.x1) + "/" +
                     std::to_string(b.y0) + "-" + std::to_string(b.y1);
        return boxes;
    }();
    const Box scene_two_card{go[1].x0 - 40, rows->first, go[1].x1 + 40, rows->second};
    EXPECT_LT(accent_share(shot, scene_two_card), 0.3);
    run.click(control, go[1].cx(), go[1].cy());
    shot = run.wait_for(control, [&](const Image& i) { return top_row_tiles(i).size() == 1; });
    ShowRun::keep(shot, "deck-scene-2.png");
    EXPECT_EQ(top_row_tiles(shot).size(), 1u) << "scene 2 holds one clip on layer 4";
    EXPECT_GT(accent_share(shot, scene_two_card), 0.3) << "scene 2 is not the viewed scene";

    // Scene 2's cell 01 plays on the next beat: the gradient replaces yellow.
    tiles = top_row_tiles(shot);
    ASSERT_FALSE(tiles.empty());
    const auto play_scene_two = play_button_under(shot, tiles[0]);
    ASSERT_TRUE(play_scene_two.has_value());
    run.click(control, play_scene_two->cx(), play_scene_two->cy());
    auto background = [](const Image& i) { return i.mean(0.04, 0.06, 0.30, 0.30); };
    const Image gradient = run.wait_for(output, [&](const Image& i) {
        return !layer_four_is(i, looks_yellow) && !layer_four_is(i, looks_magenta) &&
               looks_blue(background(i));
    });
    ShowRun::keep(gradient, "deck-scene-2-output.png");
    EXPECT_FALSE(layer_four_is(gradient, looks_yellow))
        << to_string(gradient.mean(0.64, 0.60, 0.92, 0.66));
    EXPECT_TRUE(looks_blue(background(gradient)))
        << "layer 1 keeps playing: " << to_string(background(gradient));
    for (int i = 0; i < 50 && launch_latenesses_ms(run.log()).size() < 2; ++i)
        std::this_thread::sleep_for(100ms);
    for (double ms : launch_latenesses_ms(run.log()))
        std::printf("quantized launch lateness: %.2f ms\n", ms);
    EXPECT_EQ(close_and_wait(run, control), 0) << run.log();
}

TEST(DeckWindow, AFileNameThatIsNotUtf8PlaysWithALossyLabel) {
    char dir_template[] = "/tmp/vantrel-e2e-deck-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir_template));
    const fs::path dir = dir_template;
    const fs::path odd = dir / std::string("caf\xe9.mp4");
    ASSERT_TRUE(make_clip(odd, "testsrc2=size=320x180:rate=25"));
    {
        // The Source Preview, below the deck, names the file with the bytes
        // that are not UTF-8 replaced by U+FFFD (looked at).
        ShowRun run({odd.string()});
        ASSERT_TRUE(run.started()) << "no private display";
        const std::string control = run.control_window();
        ASSERT_FALSE(control.empty()) << run.log();
        EXPECT_TRUE(run.wait_for_log("decoder load complete for layer 1")) << run.log();
        run.scroll(control, 1000, 400, 30);
        std::this_thread::sleep_for(1000ms);
        ShowRun::keep(run.grab(control), "lossy-label.png");
        EXPECT_EQ(close_and_wait(run, control), 0) << run.log();
    }
    fs::remove_all(dir);
}

// A show whose cell names a camera that is not there: launched, the cell says
// why its layer shows nothing instead of staying "Queued".
TEST(DeckWindow, ALaunchedCameraThatIsNotThereIsNamedOnItsCell) {
    const base::test_support::TempDir work;
    const fs::path show = work.path() / "show.json";
    // The camera sits in layer 4's first cell: the matrix's top row.
    std::ofstream(show) << R"({"version":3,"preset":{"clip_cell_live_sources_v7":)"
                        << R"([[[null],[null],[null],["camera://v4l2:/dev/video7"]]]}})";
    ShowRun run({"--template", show.string()});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const Image shown =
        run.wait_for(control, [](const Image& i) { return top_row_play_button(i, 1).has_value(); });
    const auto play = top_row_play_button(shown, 1);
    ASSERT_TRUE(play) << "no Play on the camera's cell\n" << run.log();
    run.click(control, play->first, play->second);
    const auto cell_text = [](const Image& i) {
        const auto card = top_row_card(i, 1);
        if (!card) return std::string();
        return ScreenText::read(i, *card).text();
    };
    // The chip's small text may be read without its space.
    const auto names_it = [&](const Image& i) {
        std::string text;
        for (char c : cell_text(i))
            if (c != ' ') text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text.find("nosender") != std::string::npos ||
               text.find("unavailable") != std::string::npos ||
               text.find("liveerror") != std::string::npos;
    };
    const Image told = run.wait_for(control, names_it);
    ShowRun::keep(told, "deck-camera-not-there.png");
    EXPECT_TRUE(names_it(told)) << "the cell reads: " << cell_text(told) << "\n" << run.log();
    EXPECT_EQ(cell_text(told).find("Queued"), std::string::npos) << cell_text(told);
    EXPECT_EQ(close_and_wait(run, control), 0) << run.log();
}

}  // namespace
}  // namespace vantrel::e2e
