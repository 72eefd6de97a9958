// The real program started as a show: `--template show.json --play
// --open-output=screen` with four ffmpeg clips, on a private desktop whose
// `xrandr` reports the output display only after a while (the wait path).
// The output window must cover the display and show the program; Ctrl+Q
// ends the program with status 0 and no crash-recovery marker left; a
// template save that fails keeps the program open with its message.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/diagnostics/recovery_store.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `xrandr --query` of a desktop whose display is connected once `flag` exists.
void write_xrandr_stand_in(const fs::path& script, const fs::path& flag) {
    std::ofstream(script)
        << "#!/bin/sh\n"
           "echo 'Screen 0: minimum 1 x 1, current 1920 x 1080, maximum 1920 x 1080'\n"
           "if [ -e '"
        << flag.string()
        << "' ]; then\n"
           "  echo 'screen connected primary 1920x1080+0+0 0mm x 0mm'\n"
           "  echo '   1920x1080     60.00*'\n"
           "else\n"
           "  echo 'screen disconnected (normal left inverted right x axis y axis)'\n"
           "fi\n";
    fs::permissions(script, fs::perms::owner_all);
}

// The program runs `/usr/bin/xrandr` when it exists: the stand-in takes its
// place in a mount namespace of this test process (and so of its children).
bool use_stand_in_xrandr(const fs::path& script) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount(script.c_str(), "/usr/bin/xrandr", nullptr, MS_BIND, nullptr) == 0;
}

void make_clip(const fs::path& path, const std::string& colour) {
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=" + colour +
        ":size=320x180:rate=25 -t 4 -pix_fmt yuv420p -c:v libx264 -preset ultrafast " +
        path.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Four layers, each with its clip.
void write_template(const fs::path& path, const std::vector<fs::path>& clips) {
    std::ofstream out(path);
    out << R"({"version":3,"preset":{"layers":[)";
    for (size_t i = 0; i < clips.size(); ++i) {
        if (i) out << ",";
        out << R"({"video_path":")" << clips[i].string() << R"("})";
    }
    out << "]}}";
}

struct Show {
    base::test_support::TempDir dir;
    fs::path show = dir / "show" / "show.json";
    void make() {
        fs::create_directories(show.parent_path());
        std::vector<fs::path> clips;
        for (const char* colour : {"red", "green", "blue", "yellow"}) {
            clips.push_back(dir / (std::string(colour) + ".mp4"));
            make_clip(clips.back(), colour);
        }
        write_template(show, clips);
    }
};

TEST(LaunchShow, PlaysATemplateOntoAnOutputDisplayThatAppearsLateAndCtrlQExitsCleanly) {
    Show s;
    s.make();
    const fs::path flag = s.dir / "display-connected";
    const fs::path script = s.dir / "xrandr";
    write_xrandr_stand_in(script, flag);
    if (!use_stand_in_xrandr(script))
        GTEST_SKIP() << "no private mount namespace for the stand-in xrandr";
    ShowRun run({"--template", s.show.string(), "--play", "--open-output=screen"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    // Waiting for the display: no output window yet.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(run.find_window("^Vantrel Output$", 0s).empty())
        << "the output opened before its display was connected";
    std::ofstream(flag) << "1";
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    EXPECT_NE(run.on_display("xdotool getwindowgeometry " + output + " 2>/dev/null")
                  .find("Geometry: 1920x1080"),
              std::string::npos);
    // Covered, and the clips play: the program, not black and not the status card.
    const Image shot = run.wait_for(output, [](const Image& i) {
        return i.width == 1920 && i.at(960, 540).max_channel_distance({0, 0, 0}) > 20;
    });
    ShowRun::keep(shot, "output-window.png");
    EXPECT_GT(shot.at(960, 540).max_channel_distance({0, 0, 0}), 20)
        << to_string(shot.at(960, 540));
    ASSERT_TRUE(run.wait_for_log("presented its first frame")) << run.log();

    run.key(control, "ctrl+q");
    EXPECT_EQ(run.wait_exit(30s), std::optional(0)) << run.log();
    const std::string log = run.log();
    EXPECT_NE(log.find("Waiting for display screen"), std::string::npos) << log;
    for (int layer = 1; layer <= 4; ++layer)
        EXPECT_NE(log.find("decoder load complete for layer " + std::to_string(layer)),
                  std::string::npos)
            << log;
    // A clean exit leaves no crash-recovery marker behind (the lock file may stay; its lock is
    // gone).
    bool store_seen = false;
    for (const auto& e : fs::recursive_directory_iterator(run.home() / "data")) {
        const std::string name = e.path().filename().string();
        store_seen = store_seen || name == "crash.session.lock";
        EXPECT_NE(name, "crash.session.json") << e.path();
        EXPECT_NE(name, "crash.session.recovering.json") << e.path();
    }
    EXPECT_TRUE(store_seen) << "the run never owned a crash-recovery store";
}

// The control window is placed away from the output's display from a list of
// the displays; a listing that hangs is given up, said in the log, and the
// window opens all the same.
TEST(LaunchShow, AHangingDisplayListIsLoggedAndTheControlWindowOpens) {
    base::test_support::TempDir dir;
    const fs::path script = dir / "xrandr";
    std::ofstream(script) << "#!/bin/sh\nsleep 30\n";
    fs::permissions(script, fs::perms::owner_all);
    if (!use_stand_in_xrandr(script))
        GTEST_SKIP() << "no private mount namespace for the stand-in xrandr";
    ShowRun run({"--open-output=screen"});
    ASSERT_TRUE(run.started()) << "no private display";
    EXPECT_FALSE(run.control_window().empty()) << run.log();
    EXPECT_TRUE(run.wait_for_log("Could not list displays before opening the control window: "))
        << run.log();
}

// A failed save keeps the program open; the operator's next exit goes
// through and keeps the show in the crash-recovery session, which may be its
// only copy, for the next start.
TEST(LaunchShow, AFailingTemplateSaveKeepsTheProgramOpenAndAnExitAfterItKeepsTheShow) {
    Show s;
    s.make();
    ShowRun run({"--template", s.show.string()});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("decoder load complete for layer 1")) << run.log();
    // The template's folder becomes a file: its save cannot succeed.
    fs::rename(s.show.parent_path(), s.dir / "moved");
    std::ofstream(s.show.parent_path()) << "not a folder";
    run.key(control, "ctrl+s");
    ASSERT_TRUE(run.wait_for_log("Template save failed")) << run.log();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(run.wait_exit(0s)) << "a failed save ended the program\n" << run.log();
    ShowRun::keep(run.grab_screen(), "save-failed.png");
    run.key(control, "ctrl+q");
    EXPECT_EQ(run.wait_exit(30s), std::optional(0)) << "the exit after a failed save\n"
                                                    << run.log();
    const auto paths = core::diagnostics::RecoveryPaths::in(run.data_dir());
    EXPECT_TRUE(fs::exists(paths.session)) << "the show's session went with the exit";
    EXPECT_TRUE(fs::exists(paths.kept)) << "the session was not kept for the next start";
}

}  // namespace
}  // namespace vantrel::e2e
