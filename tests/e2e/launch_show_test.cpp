// The real program started as a show: `--template show.json --play
// --open-output=screen` with four ffmpeg clips, on a private desktop whose
// `xrandr` reports the output display only after a while (the wait path).
// The output window must cover the display and show the program; Ctrl+Q
// ends the program with status 0 and no crash-recovery marker left; a
// template save that fails keeps the program open with its message.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "private_display.h"
#include "run_program.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `xrandr --query` of a desktop whose display is connected once `flag` exists.
void write_xrandr_stand_in(const fs::path& script, const fs::path& flag) {
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo 'Screen 0: minimum 1 x 1, current 1920 x 1080, maximum 1920 x 1080'\n"
                             "if [ -e '" << flag.string() << "' ]; then\n"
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
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=" + colour +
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

void accept_legal_terms(const fs::path& data_home) {
    fs::create_directories(data_home / "vantrel");
    std::ofstream(data_home / "vantrel" / "app-settings.json") << R"({"accepted_legal_version": 2})";
}

struct Show {
    base::test_support::TempDir dir;
    fs::path data = dir / "data";
    fs::path show = dir / "show" / "show.json";
    std::vector<std::string> env(const PrivateDisplay& x) const {
        return {"DISPLAY=" + x.display(), "XDG_DATA_HOME=" + data.string(),
                "XDG_CONFIG_HOME=" + (dir / "config").string()};
    }
    void make() {
        fs::create_directories(show.parent_path());
        std::vector<fs::path> clips;
        for (const char* colour : {"red", "green", "blue", "yellow"}) {
            clips.push_back(dir / (std::string(colour) + ".mp4"));
            make_clip(clips.back(), colour);
        }
        write_template(show, clips);
        accept_legal_terms(data);
    }
};

std::string window_of(const std::string& env, const std::string& name) {
    return command_output(env + "xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | head -1");
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

TEST(LaunchShow, PlaysATemplateOntoAnOutputDisplayThatAppearsLateAndCtrlQExitsCleanly) {
    Show s;
    s.make();
    const fs::path flag = s.dir / "display-connected";
    const fs::path script = s.dir / "xrandr";
    write_xrandr_stand_in(script, flag);
    if (!use_stand_in_xrandr(script)) GTEST_SKIP() << "no private mount namespace for the stand-in xrandr";
    PrivateDisplay x;
    ASSERT_FALSE(x.display().empty());
    const std::string env = "DISPLAY=" + x.display() + " ";
    const fs::path shot = s.dir / "output-window.png";
    std::atomic<bool> ended{false};
    std::atomic<pid_t> child{0};
    std::string output_id, output_geometry, centre;
    bool waited = false;
    std::thread driver([&] {
        std::string control;
        for (int i = 0; i < 150 && control.empty(); ++i) {
            std::this_thread::sleep_for(200ms);
            control = trimmed(window_of(env, "^Vantrel$"));
        }
        // Waiting for the display: no output window yet.
        std::this_thread::sleep_for(3s);
        waited = trimmed(window_of(env, "^Vantrel Output$")).empty();
        std::ofstream(flag) << "1";
        for (int i = 0; i < 150 && output_id.empty(); ++i) {
            std::this_thread::sleep_for(200ms);
            output_id = trimmed(window_of(env, "^Vantrel Output$"));
        }
        std::this_thread::sleep_for(4s);  // covered, and the clips play
        output_geometry = command_output(env + "xdotool getwindowgeometry " + output_id + " 2>/dev/null");
        command_output(env + "import -window " + output_id + " " + shot.string());
        centre = command_output("convert " + shot.string() + " -format '%[pixel:p{960,540}]' info: 2>/dev/null");
        command_output(env + "xdotool windowactivate --sync " + control + " key ctrl+q 2>/dev/null");
        for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(100ms);
        if (!ended && child) kill(child, SIGKILL);
    });
    RunResult run = run_vantrel({"--template", s.show.string(), "--play", "--open-output=screen"}, s.env(x), {},
                                [&](pid_t pid, const std::string&) { child = pid; });
    ended = true;
    driver.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(waited) << "the output opened before its display was connected";
    EXPECT_NE(run.err.find("Waiting for display screen"), std::string::npos) << run.err;
    for (int layer = 1; layer <= 4; ++layer)
        EXPECT_NE(run.err.find("decoder load complete for layer " + std::to_string(layer)), std::string::npos)
            << run.err;
    ASSERT_FALSE(output_id.empty()) << run.err;
    EXPECT_NE(output_geometry.find("Geometry: 1920x1080"), std::string::npos) << output_geometry;
    EXPECT_NE(run.err.find("presented its first frame"), std::string::npos) << run.err;
    // The program, not black and not the status card.
    EXPECT_EQ(centre.find("(0,0,0)"), std::string::npos) << centre;
    // A clean exit leaves no crash-recovery marker behind (the lock file may stay; its lock is gone).
    bool store_seen = false;
    for (const auto& e : fs::recursive_directory_iterator(s.data)) {
        const std::string name = e.path().filename().string();
        store_seen = store_seen || name == "crash.session.lock";
        EXPECT_NE(name, "crash.session.json") << e.path();
        EXPECT_NE(name, "crash.session.recovering.json") << e.path();
    }
    EXPECT_TRUE(store_seen) << "the run never owned a crash-recovery store";
    if (const char* keep = std::getenv("VANTREL_KEEP_SCREENSHOTS"))
        fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing);
}

TEST(LaunchShow, AFailingTemplateSaveKeepsTheProgramOpenWithItsMessage) {
    Show s;
    s.make();
    PrivateDisplay x;
    ASSERT_FALSE(x.display().empty());
    const std::string env = "DISPLAY=" + x.display() + " ";
    std::atomic<bool> ended{false};
    std::atomic<pid_t> child{0};
    bool alive_after_failed_save = false;
    const fs::path shot = s.dir / "save-failed.png";
    std::thread driver([&] {
        std::string control;
        for (int i = 0; i < 150 && control.empty(); ++i) {
            std::this_thread::sleep_for(200ms);
            control = trimmed(window_of(env, "^Vantrel$"));
        }
        std::this_thread::sleep_for(2s);
        // The template's folder becomes a file: its save cannot succeed.
        fs::rename(s.show.parent_path(), s.dir / "moved");
        std::ofstream(s.show.parent_path()) << "not a folder";
        command_output(env + "xdotool windowactivate --sync " + control + " key ctrl+s 2>/dev/null");
        std::this_thread::sleep_for(3s);
        alive_after_failed_save = !ended;
        command_output(env + "import -window root " + shot.string());
        // The exit then goes through: nothing is saving any more.
        command_output(env + "xdotool windowactivate --sync " + control + " key ctrl+q 2>/dev/null");
        for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(100ms);
        if (!ended && child) kill(child, SIGKILL);
    });
    RunResult run = run_vantrel({"--template", s.show.string()}, s.env(x), {},
                                [&](pid_t pid, const std::string&) { child = pid; });
    ended = true;
    driver.join();
    EXPECT_TRUE(alive_after_failed_save) << run.err;
    EXPECT_NE(run.err.find("Template save failed"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    if (const char* keep = std::getenv("VANTREL_KEEP_SCREENSHOTS"))
        fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace vantrel::e2e
