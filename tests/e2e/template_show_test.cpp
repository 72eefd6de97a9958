// Shows opened and relinked as an operator does it, on the real program: a
// template of ffmpeg clips opened through File > Open Template's picker plays
// with its first cells shown as playing; the same template after its clips
// moved opens with the missing-media notice on screen; a folder scan from the
// notice's "Locate folder" finds the clips, asks which of an ambiguous pair to
// take, and the relinked cells play.
//
// The template (made by the demo's template writer): layer 1 plays a blue
// clip over the whole canvas, layer 4 a magenta box at the bottom right.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double BG[] = {0.04, 0.06, 0.30, 0.30};   // layer 1
constexpr double BOX[] = {0.66, 0.60, 0.90, 0.68};  // layer 4
bool dock_red(const Rgb& c) {
    return c.r > 180 && c.g < 150 && c.b < 150 && c.r - c.g > 60;
}
bool plain_button(const Rgb& c) {
    return c.max_channel_distance({38, 38, 38}) <= 1;
}
bool primary_button(const Rgb& c) {
    return c.max_channel_distance({64, 64, 64}) <= 2;
}

Rgb bg(const Image& i) {
    return i.mean(BG[0], BG[1], BG[2], BG[3]);
}
Rgb box(const Image& i) {
    return i.mean(BOX[0], BOX[1], BOX[2], BOX[3]);
}

// The lowest band of the window (the Sources dock) holds the missing-media
// panel: its red "Missing media" chip, as pixels.
std::optional<std::array<int, 4>> missing_chip(const Image& control) {
    Image dock = control;
    const int top = control.height * 62 / 100;
    std::fill(dock.rgb.begin(),
              dock.rgb.begin() + std::ptrdiff_t(size_t(top) * size_t(dock.width) * 3), 0);
    return dock.bounds_of(dock_red, 40);
}

// Runs of at least `min` pixels that `match` accepts along line y, as [x0, x1).
std::vector<std::pair<int, int>> runs(const Image& i, int y, bool (*match)(const Rgb&), int min) {
    std::vector<std::pair<int, int>> out;
    for (int x = 0, start = -1; x <= i.width; ++x) {
        const bool in = x < i.width && match(i.at(x, y));
        if (in && start < 0) start = x;
        if (!in && start >= 0) {
            if (x - start >= min) out.emplace_back(start, x);
            start = -1;
        }
    }
    return out;
}

// The last lines of a log, where a failed step's messages are.
std::string log_tail(const std::string& log, int lines = 40) {
    size_t at = log.size();
    while (lines-- > 0 && at > 0) {
        const size_t nl = log.rfind('\n', at - 1);
        at = nl == std::string::npos ? 0 : nl;
    }
    return log.substr(at);
}

// A dialog is open: the scrim darkens the menu bar's empty middle (37, 34, 39)
// to about two fifths.
bool dialog_open(const Image& i) {
    const Rgb bar = i.mean(0.3, 0.0, 0.5, 0.015);
    return bar.r < 24 && bar.g < 24 && bar.b < 24;
}

// The panel in the Locate Missing Media dialog: the scrim dims the dock's, so
// the bright chip is the dialog's.
std::optional<std::array<int, 4>> dialog_chip(const Image& i) {
    if (!dialog_open(i)) return std::nullopt;
    return i.bounds_of(dock_red, 40);
}

// The review's "Apply" button (rows y0, y1) and the left edge of the panel's
// rows: the second button under the chip, "Locate folder" being the first.
struct ApplyButton {
    int x, y0, y1;
};
std::optional<ApplyButton> review_apply(const Image& i) {
    const auto chip = dialog_chip(i);
    if (!chip) return std::nullopt;
    // The buttons' left padding lies a few pixels left of the chip's text.
    for (int x = (*chip)[0] - 4; x <= (*chip)[0]; ++x) {
        for (int y = (*chip)[3], start = -1; y < i.height; ++y) {
            const bool in = primary_button(i.at(x, y));
            if (in && start < 0) start = y;
            if (!in && start >= 0) {
                if (y - start >= 16) return ApplyButton{x, start, y};
                start = -1;
            }
        }
    }
    return std::nullopt;
}

// The candidates' buttons, one row under "Apply", as runs across a line near
// their top (above their text).
std::vector<std::pair<int, int>> candidate_buttons(const Image& i, const ApplyButton& apply) {
    return runs(i, apply.y1 + 11, plain_button, 40);
}

// The picture part of a top-row card: its preview tile (the card's first
// 96 pixels under its 8-pixel padding), sampled in the upper half of the
// centred thumbnail, above the clips' moving test tile. None without a card.
std::optional<Rgb> top_row_tile(const Image& control, size_t slot) {
    const auto card = top_row_card(control, slot);
    if (!card) return std::nullopt;
    const auto [x0, y0, x1, y1] = *card;
    const double w = control.width, h = control.height;
    const int tile_top = y0 + 8;
    return control.mean((x0 + (x1 - x0) * 0.35) / w, (tile_top + 24) / h,
                        (x0 + (x1 - x0) * 0.65) / w, (tile_top + 34) / h);
}

struct TemplateShow : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vantrel-e2e-templates-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "clips");
        const fs::path demo = demo_template().parent_path();
        fs::copy_file(demo / "l1-blue.mp4", dir / "clips" / "a.mp4");
        fs::copy_file(demo / "l4-magenta.mp4", dir / "clips" / "b.mp4");
        const std::string writer = std::string(VANTREL_BINARY_DIR) + "/bin/vantrel-demo-template";
        const std::string cmd = "'" + writer + "' '" + (dir / "show.json").string() +
                                "' --cell '1:1:1=" + (dir / "clips" / "a.mp4").string() +
                                "' --cell '1:4:1=" + (dir / "clips" / "b.mp4").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The picker titled by `title_regex`, answered with `path` typed into it;
    // it is gone after.
    static void answer_picker(ShowRun& run, const std::string& title_regex, const fs::path& path) {
        ASSERT_TRUE(run.answer_picker(title_regex, path))
            << "the picker " << title_regex << " did not show or stayed open\n"
            << log_tail(run.log());
    }
    // File > Open Template (Ctrl+O).
    static void open_template(ShowRun& run, const std::string& control, const fs::path& path) {
        run.key(control, "ctrl+o");
        answer_picker(run, "^Open template$", path);
    }
};

TEST_F(TemplateShow, OpensFromThePickerPlaysAndRelinksMovedClipsByAFolderScan) {
    ShowRun run({});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();

    // A picker opens and Escape closes it: nothing is opened.
    run.key(control, "ctrl+o");
    const std::string cancelled = run.find_window("^Open template$", 30s);
    ASSERT_FALSE(cancelled.empty()) << "no Open template dialog\n" << run.log();
    std::this_thread::sleep_for(300ms);
    run.key(cancelled, "Escape");
    for (int i = 0; i < 50 && !run.find_window("^Open template$", 0s).empty(); ++i)
        std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(run.find_window("^Open template$", 0s).empty()) << "Escape left the dialog open";
    EXPECT_EQ(run.log().find("Loading decoder for layer"), std::string::npos)
        << "a cancelled open loaded a show";

    // Opened through the picker: each layer loads its first cell, which shows as playing.
    ASSERT_NO_FATAL_FAILURE(open_template(run, control, dir / "show.json"));
    ASSERT_TRUE(run.wait_for_log("decoder load complete for layer 4", 60s)) << "the log ends:\n"
                                                                            << log_tail(run.log());
    Image shot = run.wait_for(control, [](const Image& i) { return top_row_cell_plays(i, 1); });
    ShowRun::keep(shot, "template-opened.png");
    EXPECT_TRUE(top_row_cell_plays(shot, 1)) << "layer 4's first cell does not show as playing";
    EXPECT_FALSE(missing_chip(shot)) << "nothing is missing yet";
    run.key(control, "f");  // output on
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    Image out = run.wait_for(
        output, [](const Image& i) { return looks_blue(bg(i)) && looks_magenta(box(i)); });
    EXPECT_TRUE(looks_blue(bg(out)) && looks_magenta(box(out)))
        << to_string(bg(out)) << " " << to_string(box(out));
    run.key(control, "f");  // off again: a template opens only while the output is off
    for (int i = 0; i < 50 && !run.find_window("^Vantrel Output$", 0s).empty(); ++i)
        std::this_thread::sleep_for(200ms);

    // The clips move: a.mp4 to two folders (an ambiguous pair), b.mp4 to one.
    const fs::path moved = dir / "moved";
    fs::create_directories(moved / "x");
    fs::create_directories(moved / "y");
    fs::rename(dir / "clips" / "a.mp4", moved / "x" / "a.mp4");
    fs::copy_file(moved / "x" / "a.mp4", moved / "y" / "a.mp4");
    fs::rename(dir / "clips" / "b.mp4", moved / "b.mp4");
    ASSERT_NO_FATAL_FAILURE(open_template(run, control, dir / "show.json"));
    shot = run.wait_for(control, [](const Image& i) { return missing_chip(i).has_value(); });
    ShowRun::keep(shot, "template-missing.png");
    const auto chip = missing_chip(shot);
    ASSERT_TRUE(chip) << "no missing-media notice on the control window\n" << run.log();

    // "Locate folder" sits under the chip, at its left edge.
    const auto [cx0, cy0, cx1, cy1] = *chip;
    run.click(control, cx0 + 30, cy1 + 18);
    ASSERT_NO_FATAL_FAILURE(answer_picker(run, "^Locate folder containing missing media$", moved));

    // The scan found b.mp4 and asks which a.mp4: Locate Missing Media opens
    // with "Apply 1" and, a row below, one button per candidate.
    shot = run.wait_for(
        control, [](const Image& i) { return review_apply(i).has_value(); }, 60s);
    ShowRun::keep(shot, "template-review.png");
    const auto apply = review_apply(shot);
    ASSERT_TRUE(apply) << "no relink review on screen\n" << run.log();
    const auto candidates = candidate_buttons(shot, *apply);
    ASSERT_EQ(candidates.size(), 2u) << "the ambiguous pair's two candidates";
    const int row_centre = apply->y1 + 6 + (apply->y1 - apply->y0) / 2;
    run.click(control, (candidates[1].first + candidates[1].second) / 2,
              row_centre);  // moved/y/a.mp4
    // The pair is settled; the found match still waits for its Apply.
    const auto settled = [](const Image& i) {
        const auto a = review_apply(i);
        return a && candidate_buttons(i, *a).empty();
    };
    shot = run.wait_for(control, settled);
    // Without the candidates' row the dialog shrinks and centres again, a
    // frame after its rows change: Apply is clicked where two grabs in a row
    // put it.
    for (int i = 0; i < 10 && settled(shot); ++i) {
        std::this_thread::sleep_for(400ms);
        const Image again = run.grab(control);
        const bool same = settled(again) && review_apply(again)->y0 == review_apply(shot)->y0 &&
                          review_apply(again)->x == review_apply(shot)->x;
        shot = again;
        if (same) break;
    }
    const auto apply_again = review_apply(shot);
    ASSERT_TRUE(apply_again) << run.log();
    EXPECT_TRUE(candidate_buttons(shot, *apply_again).empty())
        << "the candidates stay after the choice";
    run.click(control, apply_again->x + 10, (apply_again->y0 + apply_again->y1) / 2);
    shot = run.wait_for(control, [](const Image& i) { return dialog_open(i) && !dialog_chip(i); });
    ShowRun::keep(shot, "template-relinked.png");
    EXPECT_TRUE(dialog_open(shot) && !dialog_chip(shot)) << "the dialog still shows missing media";
    run.key(control, "Escape");
    shot = run.wait_for(control, [](const Image& i) { return !missing_chip(i); });
    EXPECT_FALSE(missing_chip(shot)) << "media still missing after the relink";

    // The relinked cells play: layer 1 (key 8) and layer 4 (key minus), each its cell 1.
    size_t from = run.log().size();
    run.key(control, "8 F1");
    EXPECT_TRUE(
        run.wait_for_log_line("Loading decoder for layer 1: " + (moved / "y" / "a.mp4").string(),
                              from, 30s)
            .has_value())
        << run.log().substr(from);
    run.key(control, "minus F1");
    EXPECT_TRUE(run.wait_for_log_line("Loading decoder for layer 4: " + (moved / "b.mp4").string(),
                                      from, 30s)
                    .has_value())
        << run.log().substr(from);
    run.key(control, "f");
    const std::string relinked_output = run.output_window();
    ASSERT_FALSE(relinked_output.empty()) << run.log();
    out = run.wait_for(relinked_output,
                       [](const Image& i) { return looks_blue(bg(i)) && looks_magenta(box(i)); });
    EXPECT_TRUE(looks_blue(bg(out)) && looks_magenta(box(out)))
        << to_string(bg(out)) << " " << to_string(box(out));

    run.key(control, "ctrl+q");
    EXPECT_EQ(run.wait_exit(30s), std::optional(0)) << run.log();
}

// The cells of a show opened from a file show their clips' pictures, not
// the placeholder: the demo show given at start-up (layer 4: magenta,
// yellow, red), then another template opened from the picker that puts a
// blue clip where the yellow one was.
TEST_F(TemplateShow, CellsOfOpenedShowsShowTheirClipsPictures) {
    const std::string writer = std::string(VANTREL_BINARY_DIR) + "/bin/vantrel-demo-template";
    const std::string cmd = "'" + writer + "' '" + (dir / "swapped.json").string() +
                            "' --cell '1:4:1=" + (dir / "clips" / "b.mp4").string() +
                            "' --cell '1:4:2=" + (dir / "clips" / "a.mp4").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ShowRun run({"--template", demo_template().string()});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();

    struct Expect {
        size_t slot;
        bool (*looks)(const Rgb&);
        const char* colour;
    };
    const auto pictured = [](const Image& i, const std::vector<Expect>& cells) {
        return std::all_of(cells.begin(), cells.end(), [&](const Expect& e) {
            const auto tile = top_row_tile(i, e.slot);
            return tile && e.looks(*tile);
        });
    };
    const auto check = [&](const std::vector<Expect>& cells, const char* shot_name) {
        const Image shot = run.wait_for(
            control, [&](const Image& i) { return pictured(i, cells); }, 60s);
        ShowRun::keep(shot, shot_name);
        for (const auto& e : cells) {
            const auto tile = top_row_tile(shot, e.slot);
            ASSERT_TRUE(tile) << "no top row on the control window";
            EXPECT_TRUE(e.looks(*tile))
                << "cell " << e.slot << " of layer 4 shows " << to_string(*tile) << ", not its "
                << e.colour << " clip's picture";
        }
    };
    ASSERT_NO_FATAL_FAILURE(
        check({{1, looks_magenta, "magenta"}, {2, looks_yellow, "yellow"}, {3, looks_red, "red"}},
              "opened-demo-cells.png"));

    ASSERT_NO_FATAL_FAILURE(open_template(run, control, dir / "swapped.json"));
    ASSERT_TRUE(
        run.wait_for_log("Loading decoder for layer 4: " + (dir / "clips" / "b.mp4").string(), 60s))
        << run.log();
    ASSERT_NO_FATAL_FAILURE(check({{1, looks_magenta, "magenta"}, {2, looks_blue, "blue"}},
                                  "opened-swapped-cells.png"));

    run.key(control, "ctrl+q");
    EXPECT_EQ(run.wait_exit(30s), std::optional(0)) << run.log();
}

// A show of four layers whose media folder moved, relinked from Locate
// folder, saved under a new name and opened again with --play: every layer
// plays its clip on the output. The layers hold their own media files (layer
// 2 and 3 the prepared HAP ones), which the relink repairs with the cells; the
// relinked cells get their clips' pictures back at once.
TEST_F(TemplateShow, ARelinkedShowSavedAndOpenedAgainPlaysEveryLayer) {
    const fs::path demo = demo_template().parent_path();
    const fs::path media = dir / "media";
    fs::create_directories(media / "prepared");
    const std::vector<std::pair<std::string, std::string>> cells = {
        {"1:1:1", "l1-blue.mp4"},
        {"1:2:1", "prepared/l2-orange.hapq.mov"},
        {"1:3:1", "prepared/l3-green.hapr.mov"},
        {"1:4:1", "l4-magenta.mp4"},
    };
    const std::string writer = std::string(VANTREL_BINARY_DIR) + "/bin/vantrel-demo-template";
    std::string cmd = "'" + writer + "' '" + (dir / "four.json").string() + "'";
    for (const auto& [cell, file] : cells) {
        fs::copy_file(demo / file, media / file);
        cmd += " --cell '" + cell + "=" + (media / file).string() + "'";
    }
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const fs::path moved = dir / "moved";
    fs::create_directories(moved);
    fs::rename(media, moved / "media");
    const fs::path saved = dir / "relinked.json";

    {
        ShowRun run({"--template", (dir / "four.json").string()});
        ASSERT_TRUE(run.started()) << "no private display";
        const std::string control = run.control_window();
        ASSERT_FALSE(control.empty()) << run.log();
        Image shot = run.wait_for(
            control, [](const Image& i) { return missing_chip(i).has_value(); }, 60s);
        const auto chip = missing_chip(shot);
        ASSERT_TRUE(chip) << "no missing-media notice on the control window\n" << run.log();
        run.click(control, (*chip)[0] + 30, (*chip)[3] + 18);  // Locate folder
        ASSERT_NO_FATAL_FAILURE(
            answer_picker(run, "^Locate folder containing missing media$", moved));
        // Every clip has one match: the relink applies at once and the dialog
        // it opens shows nothing missing.
        shot = run.wait_for(
            control, [](const Image& i) { return dialog_open(i) && !dialog_chip(i); }, 60s);
        ShowRun::keep(shot, "four-relinked.png");
        ASSERT_TRUE(dialog_open(shot) && !dialog_chip(shot)) << "the relink left media missing\n"
                                                             << log_tail(run.log());
        run.key(control, "Escape");
        shot = run.wait_for(
            control,
            [](const Image& i) {
                const auto tile = top_row_tile(i, 1);
                return !missing_chip(i) && tile && looks_magenta(*tile);
            },
            60s);
        ShowRun::keep(shot, "four-relinked-cells.png");
        const auto tile = top_row_tile(shot, 1);
        ASSERT_TRUE(tile) << "no top row on the control window";
        EXPECT_TRUE(looks_magenta(*tile))
            << "layer 4's relinked cell shows " << to_string(*tile) << ", not its clip's picture";

        run.key(control, "ctrl+shift+s");
        ASSERT_FALSE(run.find_window("Save template as", 30s).empty()) << "no Save As dialog\n"
                                                                       << log_tail(run.log());
        run.type(saved.string());
        run.key(run.find_window("Save template as", 5s), "Return");
        ASSERT_TRUE(eventually([&] { return fs::exists(saved); }, 30s)) << log_tail(run.log());
        run.key(control, "ctrl+q");
        ASSERT_EQ(run.wait_exit(30s), std::optional(0)) << log_tail(run.log());
    }

    ShowRun run({"--template", saved.string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run.log();
    constexpr double TOP[] = {0.66, 0.10, 0.90, 0.18};  // layer 3
    const auto top = [&](const Image& i) { return i.mean(TOP[0], TOP[1], TOP[2], TOP[3]); };
    Image out = run.wait_for(
        output,
        [&](const Image& i) {
            return looks_blue(bg(i)) && looks_green(top(i)) && looks_magenta(box(i));
        },
        60s);
    ShowRun::keep(out, "four-reopened.png");
    EXPECT_TRUE(looks_blue(bg(out)) && looks_green(top(out)) && looks_magenta(box(out)))
        << "layers 1, 3 and 4: " << to_string(bg(out)) << " " << to_string(top(out)) << " "
        << to_string(box(out)) << "\n"
        << log_tail(run.log());
    run.key(control, "3");  // crossfader to B: layer 2
    out = run.wait_for(
        output, [](const Image& i) { return looks_orange(bg(i)); }, 30s);
    EXPECT_TRUE(looks_orange(bg(out))) << "layer 2: " << to_string(bg(out));
    EXPECT_EQ(run.log().find("decoder load failed"), std::string::npos) << log_tail(run.log());
    run.key(control, "ctrl+q");
    EXPECT_EQ(run.wait_exit(30s), std::optional(0)) << log_tail(run.log());
}

}  // namespace
}  // namespace vantrel::e2e
