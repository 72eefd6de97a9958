// The real program on a display of its own with a window manager: `vantrel`
// and `vantrel CLIP` open the control window maximized (screenshot checked),
// the clip lands on layer 1, the window manager's close request ends the
// program through the clean exit with status 0, and the Source Preview shows
// the selected layer while the output beside it keeps showing that layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "base/testing/temp_dir.h"
#include "demo_places.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WindowRun {
    std::optional<int> status;
    std::string log;
    std::string window_id;
    std::string geometry;
    Image screen;
};

// Waits for the control window, photographs the screen, then asks the window
// manager to close it; the program must end by itself after that (one that
// does not is stopped, and the test fails on its status). `operate` runs
// between the photograph and the close.
WindowRun run_with_window(const std::vector<std::string>& args, bool accept_legal = false,
                          const std::function<void(ShowRun&, const std::string&)>& operate = {}) {
    ShowRun show(args, accept_legal);
    WindowRun run;
    if (!show.started()) return run;
    run.window_id = show.control_window(30s);
    if (!run.window_id.empty()) {
        // The first paint reaches the window's far corner (the bare screen is black).
        eventually(
            [&] {
                run.screen = show.grab_screen();
                return !run.screen.empty() &&
                       to_string(run.screen.at(run.screen.width - 20, run.screen.height - 20)) !=
                           "(0,0,0)";
            },
            30s);
        run.geometry =
            show.on_display("xdotool getwindowgeometry " + run.window_id + " 2>/dev/null");
        if (operate) operate(show, run.window_id);
        show.close_control(run.window_id);
    }
    run.status = show.wait_exit(30s);
    run.log = show.log();
    return run;
}

TEST(ControlWindow, OpensMaximizedAndClosesThroughTheCleanExit) {
    WindowRun run = run_with_window({});
    ASSERT_FALSE(run.window_id.empty()) << run.log;
    EXPECT_EQ(run.status, std::optional(0)) << run.log;
    EXPECT_EQ(run.log.find("Error:"), std::string::npos) << run.log;
    // Maximized on the 1920x1080 screen, below the title bar.
    EXPECT_NE(run.geometry.find("Geometry: 1920x"), std::string::npos) << run.geometry;
    ASSERT_FALSE(run.screen.empty());
    // The view's dark base fills the window to its far corner.
    EXPECT_EQ(to_string(run.screen.at(1900, 1060)), "(25,25,25)");
    ShowRun::keep(run.screen, "control-window.png");
}

TEST(ControlWindow, ClipFromTheCommandLineLoadsOnLayerOne) {
    base::test_support::TempDir dir;
    const fs::path clip = dir / "clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                           "testsrc2=size=320x180:rate=25 -t 2 "
                           "-pix_fmt yuv420p -c:v libx264 -preset ultrafast " +
                           clip.string())
                              .c_str()),
              0);
    WindowRun run = run_with_window({clip.string()}, false, [](ShowRun& show, const std::string&) {
        show.wait_for_log("decoder load complete for layer 1", 60s);
    });
    ASSERT_FALSE(run.window_id.empty()) << run.log;
    EXPECT_EQ(run.status, std::optional(0)) << run.log;
    EXPECT_NE(run.log.find("Loading decoder for layer 1: " + clip.string()), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("decoder load complete for layer 1"), std::string::npos) << run.log;
}

// Pixels of the testsrc2 picture's yellow bar: nothing else in the window is
// that colour, so their count says the program is on screen.
long yellow_pixels(const Image& shot) {
    return shot.count([](const Rgb& c) { return c.r == 255 && c.g == 255 && c.b == 0; });
}

long differing_pixels(const Image& a, const Image& b) {
    return long(a.changed_share(b, 0, 0, 1, 1, 0) * double(a.width) * double(a.height) + 0.5);
}

TEST(ControlWindow, OutputMonitorPlaysTheClipAndTheProgramExitsCleanly) {
    base::test_support::TempDir dir;
    const fs::path clip = dir / "monitor.mp4";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                           "testsrc2=size=640x360:rate=25 -t 20 "
                           "-pix_fmt yuv420p -c:v libx264 -preset ultrafast " +
                           clip.string())
                              .c_str()),
              0);
    Image first, second;
    // Terms accepted before, so the workspace opens at once.
    WindowRun run =
        run_with_window({clip.string()}, true, [&](ShowRun& show, const std::string& window) {
            // The monitor sits below the matrix in the workspace's scroll.
            show.scroll(window, 1000, 500, 15);
            // The first frame can take a while on a loaded machine.
            first =
                show.wait_for(window, [](const Image& shot) { return yellow_pixels(shot) > 5000; });
            second = show.wait_for(window, [&](const Image& shot) {
                return yellow_pixels(shot) > 5000 && differing_pixels(first, shot) > 20000;
            });
        });
    ASSERT_FALSE(run.window_id.empty()) << run.log;
    EXPECT_EQ(run.status, std::optional(0)) << run.log;
    EXPECT_EQ(run.log.find("double free"), std::string::npos) << run.log;
    EXPECT_GT(yellow_pixels(first), 5000) << "the program is drawn in the monitor";
    EXPECT_GT(yellow_pixels(second), 5000);
    // The clip moves between the two photographs (more than the time readout).
    EXPECT_GT(differing_pixels(first, second), 20000);
    ShowRun::keep(second, "control-window-monitor.png");
}

// The pixels that `match` takes among the shot's columns from `x0` (a
// fraction) to its right edge: the monitor takes the left three fifths of the
// workspace, the Source Preview the rest.
long pixels_right_of(const Image& shot, double x0, const std::function<bool(const Rgb&)>& match) {
    long n = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = int(shot.width * x0); x < shot.width; ++x) n += match(shot.at(x, y));
    return n;
}

bool testsrc_yellow(const Rgb& c) {
    return c.r == 255 && c.g == 255 && c.b == 0;
}

// The Source Preview, right of the Output Monitor under the matrix, shows the
// selected layer's own picture, not only its file's name.
TEST(ControlWindow, SourcePreviewShowsTheSelectedLayersPicture) {
    base::test_support::TempDir dir;
    const fs::path clip = dir / "source.mp4";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                           "testsrc2=size=640x360:rate=25 -t 20 "
                           "-pix_fmt yuv420p -c:v libx264 -preset ultrafast " +
                           clip.string())
                              .c_str()),
              0);
    Image shown;
    WindowRun run =
        run_with_window({clip.string()}, true, [&](ShowRun& show, const std::string& window) {
            show.scroll(window, 1000, 500, 30);
            shown = show.wait_for(window, [](const Image& shot) {
                return pixels_right_of(shot, 0.62, testsrc_yellow) > 2000;
            });
        });
    ASSERT_FALSE(run.window_id.empty()) << run.log;
    EXPECT_EQ(run.status, std::optional(0)) << run.log;
    ShowRun::keep(shown, "control-window-source-preview.png");
    // The monitor takes the left three fifths; the clip's yellow bar right of
    // it is the Source Preview's.
    EXPECT_GT(pixels_right_of(shown, 0.62, testsrc_yellow), 2000)
        << "no picture in the Source Preview";
}

// A still larger than the Source Preview shows there at the colour the Output
// Monitor shows it, in a control window narrow enough that the preview draws
// the picture smaller than the size it was first made for.
TEST(ControlWindow, TheSourcePreviewShowsAStillAtTheMonitorsColour) {
    base::test_support::TempDir dir;
    const fs::path still = dir / "red.png";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                           "color=c=0xd02020:s=640x360 -frames:v 1 '" +
                           still.string() + "'")
                              .c_str()),
              0);
    ShowRun run({still.string()});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    run.on_display("wmctrl -i -r " + control + " -b remove,maximized_vert,maximized_horz");
    run.on_display("xdotool windowsize " + control + " 1100 1000");
    run.scroll(control, 500, 500, 30);
    // The still's red as the monitor (left of 0.57 of the window) shows it.
    auto red = [](const Rgb& c) { return looks_red(c) && c.r > 150; };
    std::optional<Rgb> monitor;
    auto reads_alike = [&](const Image& i) {
        long n = 0, r = 0, g = 0, b = 0;
        for (int y = 0; y < i.height; ++y)
            for (int x = 0; x < int(i.width * 0.57); ++x)
                if (const Rgb c = i.at(x, y); red(c)) ++n, r += c.r, g += c.g, b += c.b;
        if (n < 20000) return false;
        monitor = Rgb{int(r / n), int(g / n), int(b / n)};
        return pixels_right_of(i, 0.62, [&](const Rgb& c) {
                   return c.max_channel_distance(*monitor) <= 12;
               }) > 10000;
    };
    const Image shown = run.wait_for(control, reads_alike, 60s);
    ShowRun::keep(shown, "control-window-source-preview-still.png");
    ASSERT_TRUE(monitor) << "the monitor shows no red still";
    EXPECT_TRUE(reads_alike(shown))
        << "the Source Preview's still is not the monitor's " << to_string(*monitor)
        << "; reds right of the monitor: " << pixels_right_of(shown, 0.62, red) << " pixels";
}

// The Source Preview reads the selected layer's frame slot beside the output:
// while it shows the layer, every picture the output window presents still
// has that layer, for a HAP layer and for an H.264 one.
TEST(ControlWindow, TheOutputKeepsTheLayerTheSourcePreviewShows) {
    const DemoShowCopy copy("source-preview");
    ShowRun run({"--template", copy.path.string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    run.side_by_side(control, output);
    struct Case {
        const char* key;  // selects the layer
        const char* layer;
        Frac box;  // of the output, inside the layer's picture
        bool (*looks)(const Rgb&);
    };
    const Case cases[] = {
        {"0", "layer 3 (HAP R)", LAYER3_INSIDE, looks_green},
        {"minus", "layer 4 (H.264)", LAYER4_BOX, looks_magenta},
    };
    const Image playing = run.wait_for(
        output,
        [&](const Image& i) {
            return std::ranges::all_of(cases,
                                       [&](const Case& c) { return c.looks(mean(i, c.box)); });
        },
        60s);
    for (const Case& c : cases)
        ASSERT_TRUE(c.looks(mean(playing, c.box))) << c.layer << " never reached the output";
    // The workspace down to the monitor and the Source Preview.
    run.scroll(control, 630, 500, 30);
    // The Source Preview's picture of the layer, not the monitor's small box of it.
    auto previewed = [](const Case& c) {
        return [&c](const Image& i) { return pixels_right_of(i, 0.62, c.looks) > 20000; };
    };
    for (const Case& c : cases) {
        run.key(control, c.key);
        const Image preview = run.wait_for(control, previewed(c));
        ShowRun::keep(preview, std::string("source-preview-") + c.key + ".png");
        ASSERT_TRUE(previewed(c)(preview)) << "the Source Preview never showed " << c.layer;
        // Pictures the output presents one after another while the preview draws.
        for (int n = 0; n < 8; ++n) {
            const Image shown = run.grab(output);
            EXPECT_TRUE(c.looks(mean(shown, c.box)))
                << c.layer << " left the output at its picture " << n << ": "
                << to_string(mean(shown, c.box));
        }
        EXPECT_TRUE(previewed(c)(run.grab(control))) << "the Source Preview lost " << c.layer;
    }
}

}  // namespace
}  // namespace vantrel::e2e
