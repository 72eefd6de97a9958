// The performance keyboard on the real program: a show of one layer with a
// blue clip in cell 1 and a red one in cell 2 plays onto the output, and F2
// pressed on the control window (the key of cell 2 on the selected layer)
// launches the red clip there.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_clip(const fs::path& path, const std::string& colour) {
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=" + colour +
        ":size=320x180:rate=25 -t 30 -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" +
        path.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(KeyLaunch, TheKeyOfACellLaunchesItsClipOnTheOutput) {
    base::test_support::TempDir dir;
    const fs::path blue = dir / "blue.mp4", red = dir / "red.mp4", show = dir / "show.json";
    make_clip(blue, "blue");
    make_clip(red, "red");
    const std::string tool = std::string(VANTREL_BINARY_DIR) + "/bin/vantrel-demo-template";
    ASSERT_EQ(std::system(("'" + tool + "' '" + show.string() + "' --cell 1:1:1=" + blue.string() +
                           " --cell 1:1:2=" + red.string() + " >/dev/null")
                              .c_str()),
              0);

    ShowRun run({"--template", show.string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started());
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    const auto centre_is = [](bool (*looks)(const Rgb&)) {
        return [looks](const Image& i) { return !i.empty() && looks(i.mean(0.3, 0.3, 0.7, 0.7)); };
    };
    const Image before = run.wait_for(output, centre_is(looks_blue));
    ShowRun::keep(before, "key-launch-before.png");
    ASSERT_TRUE(looks_blue(before.mean(0.3, 0.3, 0.7, 0.7)))
        << to_string(before.mean(0.3, 0.3, 0.7, 0.7)) << run.log();

    run.key(control, "F2");
    const Image after = run.wait_for(output, centre_is(looks_red), 20s);
    ShowRun::keep(after, "key-launch-after.png");
    EXPECT_TRUE(looks_red(after.mean(0.3, 0.3, 0.7, 0.7)))
        << to_string(after.mean(0.3, 0.3, 0.7, 0.7)) << run.log();

    run.key(control, "ctrl+q");
    EXPECT_EQ(run.wait_exit(30s), 0) << run.log();
}

}  // namespace
}  // namespace vantrel::e2e
