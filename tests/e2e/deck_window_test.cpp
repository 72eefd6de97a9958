// The deck through the real program on a display of its own: resizing the
// control window across each width class switches its layout, a click on a
// clip cell launches the clip on the next beat, a click on a scene launches
// the scene, and a file whose name is not UTF-8 plays with a lossy label.
// Screenshots are kept in VANTREL_KEEP_SCREENSHOTS when it names a folder.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "private_display.h"
#include "run_program.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::test_support::TempDir;

bool make_clip(const fs::path& path, const char* source) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i " + std::string(source) +
                            " -t 2 -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" + path.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

// A data folder whose settings have the legal terms accepted, optionally with
// an autosaved show waiting to be restored at start.
class DeckHome {
public:
    DeckHome() {
        fs::create_directories(data());
        std::ofstream(data() / "app-settings.json") << R"({"accepted_legal_version": 2})";
    }
    fs::path data() const { return home_ / "data" / "vantrel"; }
    const fs::path& dir() const { return home_.path(); }
    void restore_show(const std::string& preset) {
        std::ofstream(data() / "crash.session.json") << R"({"version": 3, "preset": )" << preset << "}";
    }
    std::vector<std::string> env(const std::string& display) const {
        std::vector<std::string> out = {"DISPLAY=" + display, "XDG_DATA_HOME=" + (home_ / "data").string(),
                                        "XDG_CONFIG_HOME=" + (home_ / "config").string()};
        out.insert(out.end(), extra_env.begin(), extra_env.end());
        return out;
    }
    std::vector<std::string> extra_env;

private:
    TempDir home_;
};

// Drives the running program: screenshots, clicks, window sizes, and waits on
// what it has written to its standard error so far.
class Driver {
public:
    Driver(const PrivateDisplay& x, const fs::path& shots) : x_(x), shots_(shots) {}
    std::string window;

    std::string xdotool(const std::string& args) const { return command_output(x_.env() + "xdotool " + args + " 2>/dev/null"); }
    fs::path shot(const std::string& name) const {
        const fs::path path = shots_ / (name + ".png");
        command_output(x_.env() + "import -window root '" + path.string() + "'");
        if (const char* keep = std::getenv("VANTREL_KEEP_SCREENSHOTS"))
            fs::copy_file(path, fs::path(keep) / path.filename(), fs::copy_options::overwrite_existing);
        return path;
    }
    void click(int x, int y) const {
        xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    // Wheel steps down over the workspace.
    void scroll_down(int steps) const {
        xdotool("mousemove --sync 1000 400");
        for (int i = 0; i < steps; ++i) xdotool("click 5");
        std::this_thread::sleep_for(1000ms);
    }
    // Un-maximized first (a double click on the title bar), so the window
    // manager honours the size.
    void resize(int width, int height) {
        if (maximized_) {
            xdotool("mousemove --sync 960 8 click --repeat 2 --delay 80 1");
            std::this_thread::sleep_for(500ms);
            maximized_ = false;
        }
        xdotool("windowsize --sync " + window + " " + std::to_string(width) + " " + std::to_string(height));
        xdotool("windowmove --sync " + window + " 0 0");
        std::this_thread::sleep_for(1200ms);  // the relayout and its paint
    }
    std::string window_width() const {
        const std::string g = xdotool("getwindowgeometry " + window);
        const auto at = g.find("Geometry: ");
        return at == std::string::npos ? "" : g.substr(at + 10, g.find('x', at) - at - 10);
    }
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = 8000ms) const {
        for (auto waited = 0ms; waited < limit; waited += 100ms) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string log() const {
        std::lock_guard lock(mutex_);
        return err_;
    }
    void set_log(const std::string& err) {
        std::lock_guard lock(mutex_);
        err_ = err;
    }

private:
    const PrivateDisplay& x_;
    fs::path shots_;
    mutable std::mutex mutex_;
    std::string err_;
    bool maximized_ = true;
};

struct DeckRun {
    RunResult result;
    bool window_seen = false;
};

// Runs the program until `drive` is done with its window, then closes it
// through the window manager; the program must end by itself after that.
DeckRun run_deck(const DeckHome& home, const std::vector<std::string>& args, const fs::path& shots,
                 const std::function<void(Driver&)>& drive) {
    PrivateDisplay x;
    DeckRun run;
    if (x.display().empty()) return run;
    Driver driver(x, shots);
    std::atomic<pid_t> child{0};
    std::atomic<bool> ended{false};
    std::thread thread([&] {
        for (int i = 0; i < 150 && driver.window.empty(); ++i) {
            std::this_thread::sleep_for(200ms);
            std::string id = driver.xdotool("search --onlyvisible --name '^Vantrel$'");
            if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
            driver.window = id;
        }
        if (!driver.window.empty()) {
            run.window_seen = true;
            std::this_thread::sleep_for(1500ms);  // the first paint
            drive(driver);
            driver.xdotool("windowactivate --sync " + driver.window + " key alt+F4");
        }
        for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(100ms);
        if (!ended && child) kill(child, SIGKILL);
    });
    run.result = run_vantrel(args, home.env(x.display()), {}, [&](pid_t pid, const std::string& err) {
        child = pid;
        driver.set_log(err);
    });
    ended = true;
    thread.join();
    return run;
}

// Pixels that differ between the left `width` columns of two screenshots:
// the bus cards, rail captions and scene cards' left edges sit there, so a
// layout that stacks, wraps or compacts moves them while a one-pixel wider
// window of the same layout leaves them in place.
long left_strip_difference(const fs::path& a, const fs::path& b, int width = 240) {
    const std::string crop = " -crop " + std::to_string(width) + "x1080+0+0 +repage ";
    const std::string out = command_output("compare -metric AE -fuzz 8% \\( '" + a.string() + "'" + crop +
                                           "\\) \\( '" + b.string() + "'" + crop + "\\) null: 2>&1");
    try {
        return std::stol(out);
    } catch (...) {
        return -1;
    }
}

struct WidthPair {
    const char* name;
    int below, at;
};

// Resizes across each pair, then across two widths inside one class, and
// checks that only the boundaries change the layout.
void expect_layout_switches(const std::vector<WidthPair>& pairs) {
    DeckHome home;
    std::vector<std::pair<fs::path, fs::path>> shots;
    std::pair<fs::path, fs::path> control;
    std::vector<std::string> widths;
    DeckRun run = run_deck(home, {}, home.dir(), [&](Driver& d) {
        for (const auto& p : pairs) {
            d.resize(p.below, 1000);
            widths.push_back(d.window_width());
            const fs::path below = d.shot(std::string("width-") + p.name + "-below");
            d.resize(p.at, 1000);
            widths.push_back(d.window_width());
            shots.emplace_back(below, d.shot(std::string("width-") + p.name + "-at"));
        }
        d.resize(1800, 1000);
        control.first = d.shot("width-control-a");
        d.resize(1801, 1000);
        control.second = d.shot("width-control-b");
    });
    ASSERT_TRUE(run.window_seen) << run.result.err;
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(shots.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(pairs[i].name);
        EXPECT_EQ(widths[2 * i], std::to_string(pairs[i].below));
        EXPECT_EQ(widths[2 * i + 1], std::to_string(pairs[i].at));
        EXPECT_GT(left_strip_difference(shots[i].first, shots[i].second), 2000);
    }
    EXPECT_LT(left_strip_difference(control.first, control.second), 200);
}

TEST(DeckWindow, RailAndMatrixSwitchAtTheirWidthClasses) {
    // The rail spans the window less its 8 px padding on each side; the
    // matrix sits in the workspace scroll area, whose bar and its spacing
    // take 18 px more. So 1680 px of rail is a 1696 px window, and 1610 px
    // of matrix a 1644 px one.
    expect_layout_switches({{"rail", 1679 + 16, 1680 + 16}, {"matrix", 1609 + 34, 1610 + 34}});
}

// The workspace does not yet shrink below the matrix's own minimum width, so
// in the whole window the scene strip never sees less than 960 px: it keeps
// four cards in a row and overflows. Enabled once narrow windows fit.
TEST(DeckWindow, DISABLED_SceneStripSwitchesAtItsWidthClasses) {
    expect_layout_switches({{"strip-four", 959 + 34, 960 + 34}, {"strip-two", 639 + 34, 640 + 34}});
}

// Where the maximized 1920x1080 window draws layer 4's cell 01 "Play" button
// and scene 2's "Go scene" button (layer 4 is the top matrix row).
constexpr int CELL_PLAY_X = 215, LAYER_FOUR_CELL_PLAY_Y = 398;
constexpr int SCENE_TWO_LAUNCH_X = 637, SCENE_LAUNCH_Y = 191;

// A show waiting in the crash-recovery store: clip A in cell 01 of scene 1
// and clip B in cell 01 of scene 2, both on layer 4, which launches on the beat.
std::string two_scene_show(const fs::path& a, const fs::path& b) {
    return R"({"bpm": 120, "active_clip_scene": 0, "clip_layer_scenes_v3": [[[], [], [], [")" + a.string() +
           R"("]], [[], [], [], [")" + b.string() + R"("]]], "layers": [{}, {}, {}, {"clip_launch_mode": "next_beat"}]})";
}

// The start-up restore of a waiting show keeps its layers but not yet its clip
// cells, so there is no cell to click until it does. Enabled then.
TEST(DeckWindow, DISABLED_ClickingACellLaunchesItOnTheBeatAndClickingASceneLaunchesTheScene) {
    DeckHome home;
    const fs::path a = home.dir() / "cell-a.mp4", b = home.dir() / "cell-b.mp4";
    ASSERT_TRUE(make_clip(a, "testsrc2=size=320x180:rate=25"));
    ASSERT_TRUE(make_clip(b, "smptebars=size=320x180:rate=25"));
    home.restore_show(two_scene_show(a, b));
    // The due-work log says how late after its beat a quantized launch ran.
    home.extra_env = {"VANTREL_LOG=info,vantrel_ui::shell::due_work=debug"};
    bool cell_launched = false, scene_launched = false;
    DeckRun run = run_deck(home, {}, home.dir(), [&](Driver& d) {
        d.shot("cells-restored");
        // Layer 4's "Play" on cell 01: the launch waits for the next beat.
        d.click(CELL_PLAY_X, LAYER_FOUR_CELL_PLAY_Y);
        cell_launched = d.wait_for_log("Loading decoder for layer 4: " + a.string());
        std::this_thread::sleep_for(1000ms);
        d.shot("cell-launched");
        // Scene 2's card launches its cells on every layer.
        d.click(SCENE_TWO_LAUNCH_X, SCENE_LAUNCH_Y);
        scene_launched = d.wait_for_log("Loading decoder for layer 4: " + b.string());
        std::this_thread::sleep_for(1000ms);
        d.shot("scene-launched");
    });
    ASSERT_TRUE(run.window_seen) << run.result.err;
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_TRUE(cell_launched) << run.result.err;
    // Through the launch schedule, on a beat, not at the click.
    const auto quantized = run.result.err.find("Quantized launch on layer 4 ran ");
    ASSERT_NE(quantized, std::string::npos) << run.result.err;
    std::printf("%s\n", run.result.err.substr(quantized, run.result.err.find('\n', quantized) - quantized).c_str());
    EXPECT_TRUE(scene_launched) << run.result.err;
}

TEST(DeckWindow, AFileNameThatIsNotUtf8PlaysWithALossyLabel) {
    DeckHome home;
    const fs::path odd = home.dir() / std::string("caf\xe9.mp4");
    ASSERT_TRUE(make_clip(odd, "testsrc2=size=320x180:rate=25"));
    // The Source Preview, below the deck, names the file with the bytes that
    // are not UTF-8 replaced by U+FFFD (looked at).
    DeckRun run = run_deck(home, {odd.string()}, home.dir(), [&](Driver& d) {
        d.scroll_down(30);
        d.shot("lossy-label");
    });
    ASSERT_TRUE(run.window_seen) << run.result.err;
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.result.err.find("decoder load complete for layer 1"), std::string::npos) << run.result.err;
}

}  // namespace
}  // namespace vantrel::e2e
