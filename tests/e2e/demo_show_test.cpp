// The demo show as an operator runs it: `vantrel --template DEMO --play
// --open-output` on a desktop of its own, driven with the mouse and keys, with
// each check read from the pixels of the output and control windows.
//
// The demo's output: layers 1 (bus A, blue) and 2 (bus B, orange, HAP Q) fill
// the canvas, layer 3 (green, HAP R) and layer 4 (magenta) are boxes on the
// right; every clip has a test tile moving along its middle. Layer 4 also has
// a yellow clip in cell 2 and a red one in cell 3; its cells 4 to 8 are empty.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/preset/template_file.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Boxes of the output (fractions) away from the moving tiles.
struct Box {
    double x0, y0, x1, y1;
};
constexpr Box BACKGROUND{0.04, 0.06, 0.30, 0.30};  // layers 1 and 2
constexpr Box TOP_BOX{0.66, 0.10, 0.90, 0.18};     // layer 3
constexpr Box BOTTOM_BOX{0.66, 0.60, 0.90, 0.68};  // layer 4
constexpr Box TILE_ROW{0.0, 0.44, 0.55, 0.56};     // the background clip's moving tile

Rgb mean(const Image& i, Box b) {
    return i.mean(b.x0, b.y0, b.x1, b.y1);
}

// The matrix rows shown whole on the control window, top to bottom, as pixel
// rows (top, bottom): bands of lines that cross at least four empty cells (the
// demo's rows all have four or more), as tall as a whole cell card.
std::vector<std::pair<int, int>> whole_matrix_rows(const Image& control) {
    const Rgb fill{29, 26, 32};  // an empty cell's card
    auto crossing = [&](int y) {
        int runs = 0, start = -1;
        for (int x = 0; x <= control.width; ++x) {
            const bool in = x < control.width && control.at(x, y).max_channel_distance(fill) <= 3;
            if (in && start < 0) start = x;
            if (!in && start >= 0) {
                runs += x - start >= 100;
                start = -1;
            }
        }
        return runs >= 4;
    };
    std::vector<std::pair<int, int>> bands;
    int top = -1;
    for (int y = 0; y <= control.height; ++y) {
        const bool in = y < control.height && crossing(y);
        if (in && top < 0) top = y;
        if (!in && top >= 0) {
            bands.emplace_back(top, y);
            top = -1;
        }
    }
    int tallest = 0;
    for (auto [t, b] : bands) tallest = std::max(tallest, b - t);
    // A card cut at the fold or under the dock is shorter than a whole one.
    std::erase_if(
        bands, [&](auto band) { return band.second - band.first < tallest - 4 || tallest < 150; });
    return bands;
}

// The Output Monitor's picture on the control window: the box of the demo's
// blue background in the left column (the Source Preview of layer 1 on the
// right is blue too).
std::optional<std::array<int, 4>> output_monitor_picture(const Image& control) {
    Image left{control.width * 3 / 5, control.height, {}};
    left.rgb.resize(size_t(left.width) * size_t(left.height) * 3);
    for (int y = 0; y < left.height; ++y)
        std::copy_n(control.rgb.begin() + (ptrdiff_t(y) * control.width * 3),
                    size_t(left.width) * 3, left.rgb.begin() + (ptrdiff_t(y) * left.width * 3));
    return left.bounds_of(looks_blue, 2000);
}

// The checks share one running show, each leaving it as it found it (the
// crossfader at A, Blackout and Freeze off, layer 4 on its first clip); after a
// failed check the next one starts the program again.
class DemoShow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        demo_ = demo_template();
        // At 30 BPM a beat lasts 2 s: long enough to tell a launch that waits
        // for the beat from one that does not.
        auto preset = core::preset::Preset::load(demo_);
        ASSERT_TRUE(preset.has_value()) << demo_;
        preset->wire().bpm = 30.0f;
        // Scene 2's saved look puts the crossfader at B (the demo saves the crossfader at A for
        // each).
        auto& looks = preset->wire().scene_mix_snapshots_v1;
        looks.resize(4);
        looks[1] = core::preset::SceneMixSnapshotPreset{
            .layers = {}, .solo_layer = std::nullopt, .crossfader = 1.0f};
        slow_demo_ =
            fs::temp_directory_path() / ("vantrel-e2e-demo-" + std::to_string(getpid()) + ".json");
        ASSERT_TRUE(preset->save(slow_demo_).has_value());
    }
    static void TearDownTestSuite() {
        run_.reset();
        std::error_code ec;
        fs::remove(slow_demo_, ec);
        if (!saved_copy_.empty()) fs::remove(saved_copy_, ec);
    }
    void SetUp() override {
        if (!run_ || restart_ || run_->wait_exit(0s)) {
            ASSERT_NO_FATAL_FAILURE(start(slow_demo_));
        }
    }
    void TearDown() override { restart_ = restart_ || HasFailure(); }

    static void start(const fs::path& show) {
        restart_ = true;
        run_.reset();
        run_ = std::make_unique<ShowRun>(
            std::vector<std::string>{"--template", show.string(), "--play", "--open-output"});
        ASSERT_TRUE(run_->started()) << "no private display";
        control_ = run_->control_window();
        ASSERT_FALSE(control_.empty()) << log_tail();
        output_ = run_->output_window();
        ASSERT_FALSE(output_.empty()) << "no output window\n" << log_tail();
        const Image first = output_with_background(looks_blue);
        ASSERT_TRUE(looks_magenta(mean(first, BOTTOM_BOX))) << "the show does not play\n"
                                                            << describe(first);
        restart_ = false;
    }

    // The output once its background (or layer 4's box) satisfies `is`.
    static Image output_with_background(bool (*is)(const Rgb&), std::chrono::seconds wait = 60s) {
        return run_->wait_for(
            output_, [&](const Image& i) { return is(mean(i, BACKGROUND)); }, wait);
    }
    static Image output_with_bottom_box(bool (*is)(const Rgb&), std::chrono::seconds wait = 30s) {
        return run_->wait_for(
            output_, [&](const Image& i) { return is(mean(i, BOTTOM_BOX)); }, wait);
    }

    // The end of the program's log, for failure messages.
    static std::string log_tail() {
        const std::string log = run_->log();
        return log.size() > 4000 ? "..." + log.substr(log.size() - 4000) : log;
    }

    static std::string describe(const Image& i) {
        return "background " + to_string(mean(i, BACKGROUND)) + ", top box " +
               to_string(mean(i, TOP_BOX)) + ", bottom box " + to_string(mean(i, BOTTOM_BOX)) +
               "\n" + log_tail();
    }

    // Layer 4 launches on the next beat: `launch(slot)` plays its yellow clip
    // (slot 2), then half a beat later its red one (slot 3). Each shows on the
    // output while the other layers play on, and the second launch starts on
    // the beat grid of the first (one that did not wait would start half a beat
    // off); the layer's first clip is launched again at the end.
    static void launches_on_the_beat(const std::function<void(size_t)>& launch) {
        const std::string loading = "Loading decoder for layer 4: ";
        const fs::path dir = demo_.parent_path();
        size_t from = run_->log().size();
        launch(2);
        const auto yellow =
            run_->wait_for_log_line(loading + (dir / "l4-yellow.mp4").string(), from, 30s, &from);
        ASSERT_TRUE(yellow.has_value()) << "slot 2 did not launch\n" << log_tail();
        Image shown = output_with_bottom_box(looks_yellow);
        EXPECT_TRUE(looks_yellow(mean(shown, BOTTOM_BOX))) << describe(shown);
        EXPECT_TRUE(looks_blue(mean(shown, BACKGROUND)))
            << "the other layers keep playing: " << describe(shown);
        EXPECT_TRUE(looks_green(mean(shown, TOP_BOX))) << describe(shown);

        const auto beat = log_line_time(*yellow);
        ASSERT_TRUE(beat.has_value()) << *yellow;
        std::this_thread::sleep_until(next_mid_beat(*beat));
        const auto pressed = std::chrono::system_clock::now();
        launch(3);
        const auto red =
            run_->wait_for_log_line(loading + (dir / "l4-red.mp4").string(), from, 30s, &from);
        ASSERT_TRUE(red.has_value()) << "slot 3 did not launch\n" << log_tail();
        const auto started = log_line_time(*red);
        ASSERT_TRUE(started.has_value()) << *red;
        EXPECT_LE(off_the_beat(*beat, *started), 400ms)
            << "launched "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*started - pressed).count()
            << " ms after the press, off the beat";
        EXPECT_GE(*started, pressed - 100ms) << "launched before the press";
        shown = output_with_bottom_box(looks_red);
        EXPECT_TRUE(looks_red(mean(shown, BOTTOM_BOX))) << describe(shown);

        launch(1);
        shown = output_with_bottom_box(looks_magenta);
        EXPECT_TRUE(looks_magenta(mean(shown, BOTTOM_BOX))) << describe(shown);
    }

    using SystemTime = std::chrono::system_clock::time_point;
    // How far `t` lies from the nearest beat of the 30 BPM grid through `beat`.
    static std::chrono::milliseconds off_the_beat(SystemTime beat, SystemTime t) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - beat).count();
        const auto phase = ((ms % 2000) + 2000) % 2000;
        return std::chrono::milliseconds(std::min(phase, 2000 - phase));
    }
    // The next instant 0.8 s past a beat of that grid, at least a moment from now.
    static SystemTime next_mid_beat(SystemTime beat) {
        auto t = beat + 800ms;
        while (t < std::chrono::system_clock::now() + 300ms) t += 2s;
        return t;
    }

    static inline fs::path demo_, slow_demo_, saved_copy_;
    static inline std::unique_ptr<ShowRun> run_;
    static inline std::string control_, output_;
    static inline bool restart_ = false;
};

// A cell shows its clip's name as its title and the detail line the media
// library writes beside it: the demo's cells carry a resolution there (which
// the cell leaves blank), never the name a second time.
TEST(DemoTemplate, CellsCarryADetailLineThatIsNotTheirName) {
    auto preset = core::preset::Preset::load(demo_template());
    ASSERT_TRUE(preset.has_value());
    const auto& paths = preset->wire().clip_cell_references_v6;
    const auto& details = preset->wire().clip_cell_layer_detail_labels_v3;
    size_t cells = 0;
    for (size_t scene = 0; scene < paths.size(); ++scene)
        for (size_t layer = 0; layer < paths[scene].size(); ++layer)
            for (size_t slot = 0; slot < paths[scene][layer].size(); ++slot) {
                const auto& ref = paths[scene][layer][slot];
                const auto* absolute =
                    ref ? std::get_if<core::app::MediaReferenceAbsolute>(&*ref) : nullptr;
                if (!absolute) continue;
                const fs::path* clip = &absolute->path;
                ++cells;
                SCOPED_TRACE(clip->string());
                ASSERT_LT(scene, details.size());
                ASSERT_LT(layer, details[scene].size());
                ASSERT_LT(slot, details[scene][layer].size());
                const std::string& detail = details[scene][layer][slot];
                EXPECT_FALSE(detail.empty());
                EXPECT_NE(detail, clip->stem().string());
                EXPECT_EQ(detail.find(clip->stem().string()), std::string::npos);
            }
    EXPECT_EQ(cells, 12u);
}

// With the legal terms accepted in its settings the program opens on the
// workspace: the matrix's top row shows its eight cells where the harness
// finds them.
TEST(DemoHarness, AcceptedTermsOpenTheWorkspaceWithItsClipMatrix) {
    const fs::path clip = demo_template().parent_path() / "l1-blue.mp4";
    ShowRun run({clip.string()});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("decoder load complete for layer 1")) << run.log();
    const Image shot =
        run.wait_for(control, [](const Image& i) { return top_row_cell(i, 8).has_value(); });
    ShowRun::keep(shot, "control-workspace.png");
    std::vector<int> xs;
    for (size_t slot = 1; slot <= 8; ++slot) {
        const auto at = top_row_cell(shot, slot);
        ASSERT_TRUE(at.has_value()) << "slot " << slot;
        xs.push_back(at->first);
    }
    // Eight cells left to right across the window, evenly spaced.
    EXPECT_GT(xs.front(), 0);
    EXPECT_LT(xs.back(), shot.width);
    for (size_t i = 2; i < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], xs[1] - xs[0], 2);
}

TEST_F(DemoShow, StartsWithFourLayersPlayingOnTheOutput) {
    const Image first = output_with_background(looks_blue);
    ShowRun::keep(first, "demo-output.png");
    EXPECT_TRUE(looks_blue(mean(first, BACKGROUND))) << describe(first);
    EXPECT_TRUE(looks_green(mean(first, TOP_BOX))) << describe(first);  // HAP R
    EXPECT_TRUE(looks_magenta(mean(first, BOTTOM_BOX))) << describe(first);
    // Playing: the tile moves.
    const Image later = run_->wait_for(output_, [&](const Image& i) {
        return i.changed_share(first, TILE_ROW.x0, TILE_ROW.y0, TILE_ROW.x1, TILE_ROW.y1) > 0.05;
    });
    EXPECT_GT(later.changed_share(first, TILE_ROW.x0, TILE_ROW.y0, TILE_ROW.x1, TILE_ROW.y1), 0.05)
        << "the output does not move";
    // Raising a window can take a moment while the other one covers the screen.
    const Image control =
        run_->wait_for(control_, [](const Image& i) { return top_row_cell(i, 8).has_value(); });
    ShowRun::keep(control, "demo-control.png");
    ASSERT_FALSE(control.empty());
    EXPECT_TRUE(top_row_cell(control, 8).has_value()) << "no clip matrix on the control window";
    EXPECT_TRUE(top_row_cell_plays(control, 1)) << "layer 4's first cell does not show as playing";
}

TEST_F(DemoShow, BlackoutBlanksTheOutputUntilReleased) {
    run_->key(control_, "F9");
    auto all_black = [](const Image& i) {
        return looks_black(mean(i, BACKGROUND)) && looks_black(mean(i, TOP_BOX)) &&
               looks_black(mean(i, BOTTOM_BOX)) && looks_black(i.mean(0, 0, 1, 1));
    };
    Image shown = run_->wait_for(output_, all_black);
    EXPECT_TRUE(all_black(shown)) << describe(shown);
    run_->key(control_, "F9");
    shown = output_with_background(looks_blue);
    EXPECT_TRUE(looks_blue(mean(shown, BACKGROUND))) << describe(shown);
    EXPECT_TRUE(looks_green(mean(shown, TOP_BOX))) << describe(shown);
}

// Read beside the control window: the output holds still under Freeze while
// the control window's Output Monitor (where its pixels show the program's
// blue) moves on.
TEST_F(DemoShow, FreezeHoldsTheOutputWhileTheMonitorMovesOn) {
    run_->side_by_side(control_, output_);
    // Beside it, the output still plays (so the looks below are of a moving picture).
    const Image live = output_with_background(looks_blue);
    ShowRun::keep(live, "demo-output-beside.png");
    const Image moving = run_->wait_for(output_, [&](const Image& i) {
        return i.changed_share(live, TILE_ROW.x0, TILE_ROW.y0, TILE_ROW.x1, TILE_ROW.y1) > 0.05;
    });
    ASSERT_GT(moving.changed_share(live, TILE_ROW.x0, TILE_ROW.y0, TILE_ROW.x1, TILE_ROW.y1), 0.05)
        << "the output does not play beside the control window";

    run_->key(control_, "F10");
    // Frozen: two looks a second apart show the same tile, and so does one 1.5 s later.
    Image held;
    Image again = run_->wait_for(output_, [&](const Image& i) {
        const bool same = !held.empty() && i.changed_share(held, TILE_ROW.x0, TILE_ROW.y0,
                                                           TILE_ROW.x1, TILE_ROW.y1) < 0.005;
        if (!same) {
            held = i;
            std::this_thread::sleep_for(1s);
        }
        return same;
    });
    ASSERT_FALSE(held.empty());
    EXPECT_LT(again.changed_share(held, TILE_ROW.x0, TILE_ROW.y0, TILE_ROW.x1, TILE_ROW.y1), 0.005)
        << "the frozen output still moves";
    std::this_thread::sleep_for(1500ms);
    const Image later = run_->grab(output_);
    ShowRun::keep(later, "demo-output-frozen.png");
    EXPECT_LT(later.changed_share(again, 0, 0, 1, 1), 0.005) << "the frozen output still moves";
    EXPECT_TRUE(looks_blue(mean(again, BACKGROUND)))
        << "Freeze is not Blackout: " << describe(again);

    // The monitor sits below the matrix in the workspace's scroll: go to its end.
    run_->scroll(control_, 1000, 500, 40);
    const Image control = run_->wait_for(
        control_, [](const Image& i) { return i.bounds_of(looks_blue, 2000).has_value(); });
    const auto monitor = control.bounds_of(looks_blue, 2000);
    ShowRun::keep(control, "demo-control-frozen.png");
    EXPECT_TRUE(monitor.has_value()) << "no program picture on the control window";
    if (monitor) {
        const double x0 = double((*monitor)[0]) / control.width,
                     x1 = double((*monitor)[2]) / control.width;
        const double y0 = double((*monitor)[1]) / control.height,
                     y1 = double((*monitor)[3]) / control.height;
        const Image moved = run_->wait_for(control_, [&](const Image& i) {
            return i.changed_share(control, x0, y0, x1, y1, 30) > 0.002;
        });
        EXPECT_GT(moved.changed_share(control, x0, y0, x1, y1, 30), 0.002)
            << "the monitor stopped with the output";
    }
    run_->scroll(control_, 1000, 500, -40);

    run_->key(control_, "F10");
    const Image thawed = run_->wait_for(output_, [&](const Image& i) {
        return i.changed_share(again, TILE_ROW.x0, TILE_ROW.y0, TILE_ROW.x1, TILE_ROW.y1) > 0.05;
    });
    EXPECT_GT(thawed.changed_share(again, TILE_ROW.x0, TILE_ROW.y0, TILE_ROW.x1, TILE_ROW.y1), 0.05)
        << "the output stays frozen after Freeze is released";
    run_->output_full_screen(control_, output_);
}

// The output takes the keyboard whenever it is activated (with one display it
// covers the control window): the operator's keys work there all the same.
TEST_F(DemoShow, KeysPressedOnTheOutputWindowRunTheirShortcuts) {
    run_->side_by_side(control_, output_);
    auto all_black = [](const Image& i) {
        return looks_black(mean(i, BACKGROUND)) && looks_black(mean(i, TOP_BOX)) &&
               looks_black(mean(i, BOTTOM_BOX));
    };
    run_->key(output_, "F9");
    Image shown = run_->wait_for(output_, all_black, 15s);
    ShowRun::keep(shown, "demo-output-key-blackout.png");
    EXPECT_TRUE(all_black(shown)) << "F9 on the output did not black it out: " << describe(shown);
    run_->key(output_, "F9");
    shown = output_with_background(looks_blue, 15s);
    EXPECT_TRUE(looks_blue(mean(shown, BACKGROUND))) << describe(shown);

    run_->key(output_, "3");  // crossfader to B
    shown = output_with_background(looks_orange, 15s);
    EXPECT_TRUE(looks_orange(mean(shown, BACKGROUND)))
        << "3 on the output did not move the crossfader: " << describe(shown);
    run_->key(output_, "1");
    shown = output_with_background(looks_blue, 15s);
    EXPECT_TRUE(looks_blue(mean(shown, BACKGROUND))) << describe(shown);
    run_->output_full_screen(control_, output_);
}

// Layer 1 (blue) is on bus A, layer 2 (orange, HAP Q) on bus B, the boxes on neither.
TEST_F(DemoShow, CrossfaderMovesBetweenTheBuses) {
    run_->key(control_, "3");  // crossfader to B
    Image shown = output_with_background(looks_orange);
    EXPECT_TRUE(looks_orange(mean(shown, BACKGROUND))) << describe(shown);
    EXPECT_TRUE(looks_green(mean(shown, TOP_BOX))) << describe(shown);
    EXPECT_TRUE(looks_magenta(mean(shown, BOTTOM_BOX))) << describe(shown);
    run_->key(control_, "2");  // centre: both at half
    shown = run_->wait_for(output_, [](const Image& i) {
        const Rgb c = mean(i, BACKGROUND);
        return !looks_blue(c) && !looks_orange(c) && c.r > 60 && c.b > 50;
    });
    const Rgb mid = mean(shown, BACKGROUND);
    EXPECT_TRUE(!looks_blue(mid) && !looks_orange(mid) && mid.r > 60 && mid.b > 50)
        << describe(shown);
    run_->key(control_, "1");  // back to A
    shown = output_with_background(looks_blue);
    EXPECT_TRUE(looks_blue(mean(shown, BACKGROUND))) << describe(shown);
}

// A cell's "Play" button.
TEST_F(DemoShow, ClickedCellLaunchesItsClipOnTheNextBeat) {
    const Image control = run_->wait_for(control_, [](const Image& i) {
        return top_row_play_button(i, 2) && top_row_play_button(i, 3);
    });
    ShowRun::keep(control, "demo-control-cells.png");
    std::map<size_t, std::pair<int, int>> play;
    for (size_t slot : {2, 3}) {
        const auto at = top_row_play_button(control, slot);
        ASSERT_TRUE(at.has_value()) << "no Play button on layer 4's cell " << slot;
        play[slot] = *at;
    }
    // Cell 1 plays from the start, so its button wears the active fill: it sits
    // one cell pitch left of cell 2's.
    play[1] = {2 * play[2].first - play[3].first, play[2].second};
    // Each button is found again just before its click (the row may have moved
    // since the first look: a status line, a scroll); one not found in the
    // plain fill is the active cell's, at its pitch-found place.
    launches_on_the_beat([&](size_t slot) {
        const Image now = run_->wait_for(
            control_, [&](const Image& i) { return top_row_play_button(i, slot).has_value(); }, 5s);
        const auto at = top_row_play_button(now, slot).value_or(play[slot]);
        ShowRun::keep(now, "demo-control-before-play-" + std::to_string(slot) + ".png");
        run_->click(control_, at.first, at.second);
    });
}

// Minus selects layer 4; F1 to F8 play the selected layer's cells.
TEST_F(DemoShow, CellKeysLaunchTheirClipOnTheNextBeat) {
    run_->key(control_, "minus");
    launches_on_the_beat([&](size_t slot) { run_->key(control_, "F" + std::to_string(slot)); });
}

// Clicking a cell anywhere but its buttons (here the big play sign of its
// tile) selects its layer and launches nothing; the number keys of the scenes
// show another scene in the matrix and launch nothing either: only Play, the
// cell keys and Launch start clips.
TEST_F(DemoShow, ACellsTileSelectsItsLayerAndSceneKeysLaunchNothing) {
    const std::string loading = "Loading decoder for layer 4: ";
    auto launched_since = [&](size_t from) {
        return run_->log().find(loading, from) != std::string::npos;
    };
    run_->key(control_, "8");  // layer 1, whose cell 2 is empty
    Image control =
        run_->wait_for(control_, [](const Image& i) { return top_row_card(i, 2).has_value(); });
    const auto card = top_row_card(control, 2);
    ASSERT_TRUE(card.has_value()) << "no card for layer 4's cell 2";
    // The tile is the card's top 96 px inside its 8 px padding; the sign sits in its middle.
    const int x = ((*card)[0] + (*card)[2]) / 2, y = (*card)[1] + 8 + 48;
    size_t from = run_->log().size();
    run_->click(control_, x, y);
    std::this_thread::sleep_for(4500ms);  // past two beats at 30 BPM
    EXPECT_FALSE(launched_since(from)) << "a click on the tile launched the cell\n" << log_tail();
    Image shown = output_with_bottom_box(looks_magenta, 10s);
    EXPECT_TRUE(looks_magenta(mean(shown, BOTTOM_BOX))) << describe(shown);
    // The click made layer 4 the selected layer: F2 plays its cell 2.
    run_->key(control_, "F2");
    shown = output_with_bottom_box(looks_yellow);
    EXPECT_TRUE(looks_yellow(mean(shown, BOTTOM_BOX)))
        << "F2 did not act on layer 4: " << describe(shown);
    run_->key(control_, "F1");
    shown = output_with_bottom_box(looks_magenta);
    ASSERT_TRUE(looks_magenta(mean(shown, BOTTOM_BOX))) << describe(shown);

    // 5 shows scene 2 (one clip on layer 4, so no Play under cell 2) and
    // recalls its look, the crossfader at B; it launches nothing.
    from = run_->log().size();
    run_->key(control_, "5");
    control = run_->wait_for(control_,
                             [](const Image& i) { return !top_row_play_button(i, 2).has_value(); });
    ShowRun::keep(control, "demo-scene-2-by-key.png");
    EXPECT_FALSE(top_row_play_button(control, 2).has_value()) << "the matrix does not show scene 2";
    shown = output_with_background(looks_orange, 10s);
    ShowRun::keep(shown, "demo-scene-2-look-output.png");
    EXPECT_TRUE(looks_orange(mean(shown, BACKGROUND)))
        << "scene 2's look is not recalled: " << describe(shown);
    std::this_thread::sleep_for(4500ms);
    EXPECT_FALSE(launched_since(from)) << "going to scene 2 launched a cell\n" << log_tail();
    shown = output_with_bottom_box(looks_magenta, 10s);
    EXPECT_TRUE(looks_magenta(mean(shown, BOTTOM_BOX)))
        << "layer 4 changed clip: " << describe(shown);
    // 4 goes back to scene 1 and recalls the demo's look for it, the crossfader at A.
    run_->key(control_, "4");
    control = run_->wait_for(control_,
                             [](const Image& i) { return top_row_play_button(i, 2).has_value(); });
    EXPECT_TRUE(top_row_play_button(control, 2).has_value())
        << "the matrix does not show scene 1 again";
    shown = output_with_background(looks_blue, 10s);
    EXPECT_TRUE(looks_blue(mean(shown, BACKGROUND)))
        << "scene 1's look is not recalled: " << describe(shown);
    EXPECT_FALSE(launched_since(from)) << log_tail();
}

// What a saved template holds of the deck.
struct DeckFacts {
    core::preset::Cube<std::optional<core::app::MediaReference>> cells;
    std::vector<std::string> scene_names;
    std::vector<std::optional<core::preset::CrossfaderBusPreset>> buses;
    std::vector<core::preset::LayerTransformPreset> transforms;
    std::vector<core::preset::ClipLaunchModePreset> launch_modes;
    bool operator==(const DeckFacts&) const = default;
};
DeckFacts deck_of(const fs::path& path) {
    auto preset = core::preset::Preset::load(path);
    EXPECT_TRUE(preset.has_value()) << path;
    DeckFacts d;
    if (!preset) return d;
    const auto& w = preset->wire();
    d.cells = w.clip_cell_references_v6;
    d.scene_names = w.clip_scene_names;
    for (const auto& l : w.layers) {
        d.buses.push_back(l.crossfader_bus);
        d.transforms.push_back(l.transform);
        d.launch_modes.push_back(l.clip_launch_mode);
    }
    return d;
}

TEST_F(DemoShow, SaveAsAndOpenAgainGivesTheSameDeck) {
    const fs::path saved = run_->home() / "saved show.json";
    run_->key(control_, "ctrl+shift+s");
    ASSERT_FALSE(run_->find_window("Save template as", 30s).empty()) << "no Save As dialog\n"
                                                                     << log_tail();
    run_->type(saved.string());
    run_->key(run_->find_window("Save template as", 5s), "Return");
    ASSERT_TRUE(eventually([&] { return fs::exists(saved); }, 30s)) << log_tail();
    EXPECT_EQ(deck_of(saved), deck_of(demo_));
    // The run's folder goes with it: the show opens from a copy.
    saved_copy_ =
        fs::temp_directory_path() / ("vantrel-e2e-saved-" + std::to_string(getpid()) + ".json");
    fs::copy_file(saved, saved_copy_, fs::copy_options::overwrite_existing);
    run_->close_control(control_);
    ASSERT_EQ(run_->wait_exit(30s), std::optional(0)) << log_tail();

    // Opened again, it plays the same show (and the checks after this one run on it).
    ASSERT_NO_FATAL_FAILURE(start(saved_copy_));
    const Image shown = output_with_background(looks_blue);
    EXPECT_TRUE(looks_green(mean(shown, TOP_BOX))) << describe(shown);
    EXPECT_TRUE(looks_magenta(mean(shown, BOTTOM_BOX))) << describe(shown);
}

// A file manager drops the blue clip on layer 4's first empty cell (slot 4),
// the one a drop fills once the operator has selected that layer; launched, it
// plays there.
TEST_F(DemoShow, ClipDroppedOntoAnEmptyCellPlaysWhenLaunched) {
    run_->key(control_, "minus");  // select layer 4
    const Image control = run_->wait_for(
        control_, [](const Image& i) { return top_row_play_button(i, 2).has_value(); });
    const auto cell4 = top_row_cell(control, 4);
    const auto play2 = top_row_play_button(control, 2), play3 = top_row_play_button(control, 3);
    ASSERT_TRUE(cell4.has_value() && play2.has_value() && play3.has_value())
        << "no clip matrix on the control window";
    run_->spawn_beside({VANTREL_DRAG_SOURCE, (demo_.parent_path() / "l1-blue.mp4").string()});
    const std::string source = run_->find_window("^vantrel-drag-source$", 30s);
    ASSERT_FALSE(source.empty());
    run_->drag(source, 60, 60, control_, cell4->first, cell4->second);
    // The dropped clip gives the cell its Play button.
    std::optional<std::pair<int, int>> play4;
    const Image dropped = run_->wait_for(
        control_, [&](const Image& i) { return (play4 = top_row_play_button(i, 4)).has_value(); });
    ShowRun::keep(dropped, "demo-control-dropped.png");
    ASSERT_TRUE(play4.has_value()) << "the drop did not land in cell 4\n" << log_tail();
    run_->click(control_, play4->first, play4->second);
    Image shown = output_with_bottom_box(looks_blue);
    EXPECT_TRUE(looks_blue(mean(shown, BOTTOM_BOX))) << describe(shown);
    // As an operator would, wait until the deck shows the dropped cell playing
    // before pressing the next one.
    const Image launched =
        run_->wait_for(control_, [](const Image& i) { return top_row_cell_plays(i, 4); });
    EXPECT_TRUE(top_row_cell_plays(launched, 4)) << "the deck never showed cell 4 playing";
    // Cell 1 played, so its button may still wear the active fill: one pitch left of cell 2's.
    run_->click(control_, 2 * play2->first - play3->first, play2->second);
    shown = output_with_bottom_box(looks_magenta);
    if (!looks_magenta(mean(shown, BOTTOM_BOX)))
        ShowRun::keep(run_->grab(control_), "demo-control-relaunch.png");
    EXPECT_TRUE(looks_magenta(mean(shown, BOTTOM_BOX))) << describe(shown);
}

// On a 1920x1080 screen, maximized, the scrolling workspace brings each of the
// four layer rows and the Output Monitor fully into view above the Sources dock
// (which takes its default share of the height): nothing is cut off out of reach.
TEST_F(DemoShow, EveryLayerRowAndTheOutputMonitorScrollIntoViewWhole) {
    Image shot = run_->grab(control_);
    ASSERT_EQ(shot.width, 1920) << "the control window is not maximized on the 1920x1080 screen";
    const int x = shot.width / 2, y = shot.height / 4;
    run_->scroll(control_, x, y, -40);
    // Each step moves the rows by less than a row's pitch, so a row keeps its
    // place in the list from one shot to the next.
    std::vector<int> rows;  // tops of the whole rows seen, in workspace pixels
    int offset = 0;         // how far the workspace has scrolled so far
    std::vector<int> previous;
    std::optional<std::array<int, 4>> monitor;
    for (int step = 0; step < 40; ++step) {
        shot = run_->grab(control_);
        std::vector<int> tops;
        for (auto [t, b] : whole_matrix_rows(shot)) tops.push_back(t);
        if (step > 0 && !previous.empty() && !tops.empty()) {
            // The shift that lines up the most rows of the two shots.
            int best = -1, best_matches = 0;
            for (int a : previous)
                for (int c : tops) {
                    const int d = a - c;
                    if (d < 0 || d > 220) continue;
                    int m = 0;
                    for (int a2 : previous)
                        for (int c2 : tops) m += std::abs(a2 - c2 - d) <= 2;
                    if (m > best_matches) best = d, best_matches = m;
                }
            ASSERT_GE(best, 0) << "the rows jumped by a row or more in one step";
            offset += best;
        } else if (step > 0 && !previous.empty()) {
            offset += 220;  // scrolled past the last row
        }
        for (int t : tops)
            if (std::none_of(rows.begin(), rows.end(),
                             [&](int r) { return std::abs(r - (t + offset)) <= 3; }))
                rows.push_back(t + offset);
        if (const auto m = output_monitor_picture(shot)) {
            const double aspect = double((*m)[2] - (*m)[0]) / double((*m)[3] - (*m)[1]);
            if (std::abs(aspect - 16.0 / 9.0) < 0.05) {
                monitor = m;
                ShowRun::keep(shot, "demo-control-workspace-end.png");
                break;
            }
        }
        previous = tops;
        run_->scroll(control_, x, y, 2);
    }
    run_->scroll(control_, x, y, -40);
    EXPECT_EQ(rows.size(), 4u) << "whole layer rows seen while scrolling";
    ASSERT_TRUE(monitor.has_value()) << "the Output Monitor never showed whole";
    EXPECT_GE((*monitor)[2] - (*monitor)[0], 400) << "the Output Monitor's picture is small";
}

// Last: it ends the shared show.
TEST_F(DemoShow, ClosingTheControlWindowEndsTheProgramCleanly) {
    run_->close_control(control_);
    const auto status = run_->wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the close\n" << log_tail();
    EXPECT_EQ(*status, 0) << log_tail();
    EXPECT_EQ(run_->log().find("Error:"), std::string::npos) << log_tail();
}

}  // namespace
}  // namespace vantrel::e2e
