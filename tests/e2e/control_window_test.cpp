// The real program on a display of its own with a window manager: `vantrel`
// and `vantrel CLIP` open the control window maximized (screenshot checked),
// the clip lands on layer 1, and the window manager's close request ends the
// program through the clean exit with status 0.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/testing/temp_dir.h"
#include "run_program.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const std::string& display) {
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// An X server and a window manager of the test's own, so maximizing and close
// requests behave as on a desktop without touching the shared test display.
class PrivateDisplay {
public:
    PrivateDisplay() {
        // A free display number well away from the ones test runners pick.
        for (int n = 150 + getpid() % 50; n < 400 && display_.empty(); n += 7) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            const std::string name = ":" + std::to_string(n);
            xvfb_ = spawn({"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, "");
            for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(100ms);
            if (!fs::exists(socket)) {
                kill(xvfb_, SIGTERM);
                waitpid(xvfb_, nullptr, 0);
                xvfb_ = -1;
                continue;
            }
            display_ = name;
        }
        if (display_.empty()) return;
        wm_ = spawn({"openbox"}, display_);
        std::this_thread::sleep_for(500ms);  // the window manager takes the screen
    }
    ~PrivateDisplay() {
        for (pid_t p : {wm_, xvfb_}) {
            if (p <= 0) continue;
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t xvfb_ = -1, wm_ = -1;
    std::string display_;
};

std::string command_output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

struct WindowRun {
    RunResult result;
    std::string window_id;
    std::string geometry;
    std::string corner_pixel;
};

// Waits for the control window, photographs the screen, then asks the window
// manager to close it; the program must end by itself after that. `operate`
// runs between the photograph and the close, with the display's env prefix.
WindowRun run_with_window(const std::vector<std::string>& args, const fs::path& shot,
                          const std::function<void(const std::string&)>& operate = {},
                          const std::vector<std::string>& extra_env = {}) {
    PrivateDisplay x;
    WindowRun run;
    if (x.display().empty()) return run;
    const std::string env = "DISPLAY=" + x.display() + " ";
    std::atomic<pid_t> child{0};
    std::atomic<bool> ended{false};
    std::thread driver([&] {
        for (int i = 0; i < 150 && run.window_id.empty(); ++i) {
            std::this_thread::sleep_for(200ms);
            run.window_id = command_output(env + "xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null");
        }
        std::this_thread::sleep_for(1500ms);  // the first paint
        run.geometry = command_output(env + "xdotool search --onlyvisible --name '^Vantrel$' getwindowgeometry 2>/dev/null");
        command_output(env + "import -window root " + shot.string());
        run.corner_pixel = command_output("convert " + shot.string() + " -format '%[pixel:p{1900,1060}]' info: 2>/dev/null");
        if (operate) operate(env);
        command_output(env + "xdotool search --onlyvisible --name '^Vantrel$' windowactivate --sync key alt+F4 2>/dev/null");
        // A program that does not end is stopped, and the test fails on its status.
        for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(100ms);
        if (!ended && child) kill(child, SIGKILL);
    });
    std::vector<std::string> vars = extra_env;
    vars.push_back("DISPLAY=" + x.display());
    run.result = run_vantrel(args, vars, {}, [&](pid_t pid, const std::string&) { child = pid; });
    ended = true;
    driver.join();
    return run;
}

TEST(ControlWindow, OpensMaximizedAndClosesThroughTheCleanExit) {
    base::test_support::TempDir dir;
    const fs::path shot = dir / "control-window.png";
    WindowRun run = run_with_window({}, shot);
    ASSERT_FALSE(run.window_id.empty()) << run.result.err;
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err.find("Error:"), std::string::npos) << run.result.err;
    // Maximized on the 1920x1080 screen, below the title bar.
    EXPECT_NE(run.geometry.find("Geometry: 1920x"), std::string::npos) << run.geometry;
    EXPECT_TRUE(fs::exists(shot));
    // The view's dark base fills the window to its far corner.
    EXPECT_NE(run.corner_pixel.find("(25,25,25)"), std::string::npos) << run.corner_pixel;
    if (const char* keep = std::getenv("VANTREL_KEEP_SCREENSHOTS"))
        fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing);
}

TEST(ControlWindow, ClipFromTheCommandLineLoadsOnLayerOne) {
    base::test_support::TempDir dir;
    const fs::path clip = dir / "clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=25 -t 2 "
                           "-pix_fmt yuv420p -c:v libx264 -preset ultrafast " + clip.string())
                              .c_str()),
              0);
    WindowRun run = run_with_window({clip.string()}, dir / "with-clip.png");
    ASSERT_FALSE(run.window_id.empty()) << run.result.err;
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.result.err.find("Loading decoder for layer 1: " + clip.string()), std::string::npos)
        << run.result.err;
    EXPECT_NE(run.result.err.find("decoder load complete for layer 1"), std::string::npos) << run.result.err;
}

}  // namespace
}  // namespace vantrel::e2e

namespace vantrel::e2e {
namespace {

// Pixels of the testsrc2 picture's yellow bar: nothing else in the window is
// that colour, so their count says the program is on screen.
long yellow_pixels(const fs::path& shot) {
    const std::string out = command_output("convert " + shot.string() +
                                           " -fill black +opaque 'rgb(255,255,0)' -fill white -opaque 'rgb(255,255,0)'"
                                           " -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null");
    return out.empty() ? -1 : std::stol(out);
}

long differing_pixels(const fs::path& a, const fs::path& b) {
    const std::string out = command_output("compare -metric AE " + a.string() + " " + b.string() + " null: 2>&1");
    return out.empty() ? -1 : std::stol(out);
}

TEST(ControlWindow, OutputMonitorPlaysTheClipAndTheProgramExitsCleanly) {
    base::test_support::TempDir dir;
    const fs::path clip = dir / "monitor.mp4";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 20 "
                           "-pix_fmt yuv420p -c:v libx264 -preset ultrafast " + clip.string())
                              .c_str()),
              0);
    // Terms accepted before, so the workspace opens at once.
    fs::create_directories(dir / "data" / "vantrel");
    std::ofstream(dir / "data" / "vantrel" / "app-settings.json") << R"({"accepted_legal_version": 2})";
    const fs::path first = dir / "monitor-1.png", second = dir / "monitor-2.png";
    WindowRun run = run_with_window(
        {clip.string()}, dir / "start.png",
        [&](const std::string& env) {
            // The monitor sits below the matrix in the workspace's scroll.
            command_output(env + "xdotool mousemove 1000 500");
            for (int i = 0; i < 15; ++i) command_output(env + "xdotool click 5");
            std::this_thread::sleep_for(1s);
            command_output(env + "import -window root " + first.string());
            std::this_thread::sleep_for(1s);
            command_output(env + "import -window root " + second.string());
        },
        {"XDG_DATA_HOME=" + (dir / "data").string()});
    ASSERT_FALSE(run.window_id.empty()) << run.result.err;
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err.find("double free"), std::string::npos) << run.result.err;
    EXPECT_GT(yellow_pixels(first), 5000) << "the program is drawn in the monitor";
    EXPECT_GT(yellow_pixels(second), 5000);
    // The clip moves between the two photographs (more than the time readout).
    EXPECT_GT(differing_pixels(first, second), 20000);
    if (const char* keep = std::getenv("VANTREL_KEEP_SCREENSHOTS"))
        fs::copy_file(second, fs::path(keep) / "control-window-monitor.png", fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace vantrel::e2e
