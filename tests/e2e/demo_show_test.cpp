// The demo show as an operator runs it: `vantrel --template DEMO --play
// --open-output` on a desktop of its own, driven with the mouse and keys, with
// each check read from the pixels of the output and control windows.
//
// The demo's output: layers 1 (bus A, blue) and 2 (bus B, orange, HAP Q) fill
// the canvas, layer 3 (green, HAP R) and layer 4 (magenta) are boxes on the
// right; every clip has a test tile moving along its middle.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/preset/mod.h"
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

Rgb mean(const Image& i, Box b) { return i.mean(b.x0, b.y0, b.x1, b.y1); }

class DemoShow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { demo_ = demo_template(); }

    void start(std::vector<std::string> args = {}) {
        if (args.empty()) args = {"--template", demo_.string(), "--play", "--open-output"};
        run_ = std::make_unique<ShowRun>(args);
        ASSERT_TRUE(run_->started()) << "no private display";
        control_ = run_->control_window();
        ASSERT_FALSE(control_.empty()) << run_->log();
        output_ = run_->output_window();
        ASSERT_FALSE(output_.empty()) << "no output window\n" << run_->log();
    }

    // The output once its background satisfies `is`, and the other layers play.
    Image output_with_background(bool (*is)(const Rgb&), std::chrono::seconds wait = 60s) {
        return run_->wait_for(output_, [&](const Image& i) { return is(mean(i, BACKGROUND)); }, wait);
    }

    std::string describe(const Image& i) const {
        return "background " + to_string(mean(i, BACKGROUND)) + ", top box " + to_string(mean(i, TOP_BOX)) +
               ", bottom box " + to_string(mean(i, BOTTOM_BOX)) + "\n" + run_->log();
    }

    static fs::path demo_;
    std::unique_ptr<ShowRun> run_;
    std::string control_, output_;
};

fs::path DemoShow::demo_;

// DISABLED until `--template`, `--play` and `--open-output` reach the program.
TEST_F(DemoShow, DISABLED_StartsWithFourLayersPlayingOnTheOutput) {
    start();
    const Image first = output_with_background(looks_blue);
    ShowRun::keep(first, "demo-output.png");
    EXPECT_TRUE(looks_blue(mean(first, BACKGROUND))) << describe(first);
    EXPECT_TRUE(looks_green(mean(first, TOP_BOX))) << describe(first);
    EXPECT_TRUE(looks_magenta(mean(first, BOTTOM_BOX))) << describe(first);
    // Playing: the tile moves.
    const Image later = run_->wait_for(output_, [&](const Image& i) {
        return i.changed_share(first, TILE_ROW.x0, TILE_ROW.y0, TILE_ROW.x1, TILE_ROW.y1) > 0.05;
    });
    EXPECT_GT(later.changed_share(first, TILE_ROW.x0, TILE_ROW.y0, TILE_ROW.x1, TILE_ROW.y1), 0.05)
        << "the output does not move";
    const Image control = run_->grab(control_);
    ShowRun::keep(control, "demo-control.png");
    EXPECT_FALSE(control.empty());
}

}  // namespace
}  // namespace vantrel::e2e
