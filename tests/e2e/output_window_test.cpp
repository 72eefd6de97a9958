// The projector output of the real program on its own: still images on layers
// (no video beside them) show there, the output reports the size of the
// display it was put on, and with one display, where the output
// covers the control window and holds the keyboard, the quit key pressed on
// the output still ends the program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/testing/temp_dir.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A template with `cells` ("scene:layer:slot=path") written by the demo's template writer.
void write_show(const fs::path& show, const std::vector<std::string>& cells) {
    std::string cmd = "'" + std::string(VANTREL_BINARY_DIR) + "/bin/vantrel-demo-template' '" +
                      show.string() + "'";
    for (const auto& c : cells) cmd += " --cell '" + c + "'";
    ASSERT_EQ(std::system((cmd + " >/dev/null").c_str()), 0) << cmd;
}

// One frame of a colour, as ffmpeg writes it (PNG or JPEG by the extension).
void make_still(const fs::path& path, const std::string& colour) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=" + colour +
                            ":size=640x360 -frames:v 1 '" + path.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Layer 1 fills the canvas; layer 4 is the box at the bottom right.
Rgb background(const Image& i) {
    return i.mean(0.04, 0.06, 0.30, 0.30);
}
Rgb bottom_box(const Image& i) {
    return i.mean(0.66, 0.60, 0.90, 0.68);
}

TEST(OutputWindow, StillImagesOnLayersShowOnTheOutput) {
    base::test_support::TempDir dir;
    const fs::path red = dir / "red.png", yellow = dir / "yellow.jpg", show = dir / "show.json";
    ASSERT_NO_FATAL_FAILURE(make_still(red, "0xd02020"));
    ASSERT_NO_FATAL_FAILURE(make_still(yellow, "0xe0c020"));
    ASSERT_NO_FATAL_FAILURE(
        write_show(show, {"1:1:1=" + red.string(), "1:4:1=" + yellow.string()}));

    ShowRun run({"--template", show.string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run.log();
    // Put on its display, the output says how large the display it landed on is.
    EXPECT_TRUE(
        run.wait_for_log("monitor-size diagnostic (FullscreenRequested): "
                         "containing_monitor_logical=(1920.0x1080.0)"))
        << run.log();
    run.side_by_side(control, output);
    const Image shown = run.wait_for(output, [](const Image& i) {
        return looks_red(background(i)) && looks_yellow(bottom_box(i));
    });
    ShowRun::keep(shown, "output-stills.png");
    EXPECT_TRUE(looks_red(background(shown)))
        << "the PNG on layer 1: " << to_string(background(shown)) << run.log();
    EXPECT_TRUE(looks_yellow(bottom_box(shown)))
        << "the JPEG on layer 4: " << to_string(bottom_box(shown));
}

TEST(OutputWindow, TheQuitKeyPressedOnTheFullScreenOutputEndsTheProgram) {
    base::test_support::TempDir dir;
    const fs::path clip = demo_template().parent_path() / "l1-blue.mp4", show = dir / "show.json";
    ASSERT_NO_FATAL_FAILURE(write_show(show, {"1:1:1=" + clip.string()}));

    ShowRun run({"--template", show.string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("presented its first frame")) << run.log();
    run.key(output, "ctrl+q");
    EXPECT_EQ(run.wait_exit(30s), std::optional(0)) << "Ctrl+Q on the output did nothing\n"
                                                    << run.log();
}

}  // namespace
}  // namespace vantrel::e2e
