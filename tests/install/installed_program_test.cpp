// The program as a user gets it, installed into a prefix of its own by
// `cmake --install` and from the Debian package, then started there with the
// source tree and the build folder hidden: it must carry its Vulkan trace layer,
// its desktop entry, its icons and the Quick Start's still, and the still the
// Quick Start loads must show on the output.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "screen_text.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// A command's standard output and error together, and whether it succeeded.
struct Ran {
    bool ok = false;
    std::string out;
};
Ran run_command(const std::string& cmd) {
    Ran r;
    r.out = command_bytes(cmd + " 2>&1; echo \"exit=$?\"");
    r.ok = r.out.ends_with("exit=0\n");
    return r;
}

// Paths below the prefix every install lays out.
const std::vector<std::string> INSTALLED = {
    "bin/vantrel",
    "bin/vantrel-camera-capture",
    "lib/vantrel/libvantrel_vk_allocation_trace.so",
    "lib/vantrel/vantrel_allocation_trace_layer.json",
    "share/vantrel/samples/vantrel-welcome.png",
    "share/applications/vantrel.desktop",
};
constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

void expect_layout(const fs::path& prefix) {
    for (const auto& f : INSTALLED)
        EXPECT_TRUE(fs::is_regular_file(prefix / f)) << "missing " << (prefix / f);
    const auto desktop = run_command("desktop-file-validate " +
                                     quoted(prefix / "share/applications/vantrel.desktop"));
    EXPECT_TRUE(desktop.ok) << desktop.out;
    for (int size : ICON_SIZES) {
        const auto icon = prefix / "share/icons/hicolor" /
                          (std::to_string(size) + "x" + std::to_string(size)) / "apps/vantrel.png";
        const auto dims = run_command("identify -format '%wx%h' " + quoted(icon));
        EXPECT_EQ(dims.out, std::to_string(size) + "x" + std::to_string(size) + "exit=0\n") << icon;
    }
}

std::string mapped_files(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    return {std::istreambuf_iterator<char>(maps), {}};
}

// The bottom of the still is a row of six colour bars.
Rgb bar(const Image& out, int i) {
    return out.mean((i + 0.3) / 6.0, 0.88, (i + 0.7) / 6.0, 0.97);
}
bool looks_cyan(const Rgb& c) {
    return c.g > 150 && c.b > 150 && c.r < 90;
}
bool shows_the_still(const Image& out) {
    return !out.empty() && looks_red(bar(out, 0)) && looks_yellow(bar(out, 1)) &&
           looks_green(bar(out, 2)) && looks_cyan(bar(out, 3)) && looks_blue(bar(out, 4)) &&
           looks_magenta(bar(out, 5));
}

// Starts what lies under `prefix` as a user would, with the trace on, and
// checks that it found its own layer and sample and nothing of the tree.
void start_and_load_the_sample(const fs::path& prefix) {
    setenv("VANTREL_INSTALLED_PREFIX", prefix.c_str(), 1);
    ShowRun run({"--gpu-alloc-trace", "--perf-log", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run.log();
    run.side_by_side(control, output);

    const std::string layer = (prefix / "lib/vantrel/libvantrel_vk_allocation_trace.so").string();
    EXPECT_TRUE(
        eventually([&] { return mapped_files(run.pid()).find(layer) != std::string::npos; }, 60s))
        << "the trace layer was not loaded from " << layer << "\n"
        << mapped_files(run.pid());
    EXPECT_TRUE(run.wait_for_log("gpu memory block allocated", 60s)) << run.log();
    EXPECT_EQ(run.log().find("cannot see Vulkan allocations"), std::string::npos) << run.log();
    const std::string maps = mapped_files(run.pid());
    EXPECT_EQ(maps.find(VANTREL_SOURCE_DIR), std::string::npos) << maps;
    EXPECT_EQ(maps.find(VANTREL_BINARY_DIR), std::string::npos) << maps;

    // Help > Quick Start > Quick Start Guide…, found by their captions.
    // A press that reached the window before it took input is given again.
    ScreenText menu;
    for (int press = 0; press < 3 && !menu.shows("Quick Start"); ++press) {
        run.click(control, 316, 16);
        run.wait_for(
            control,
            [&](const Image& i) {
                menu = ScreenText::read(i, std::array<int, 4>{0, 0, 900, 400});
                return menu.shows("Quick Start");
            },
            15s);
    }
    const auto submenu = menu.bounds("Quick Start");
    ASSERT_TRUE(submenu) << menu.text();
    const int row = ((*submenu)[1] + (*submenu)[3]) / 2;
    run.click(control, ((*submenu)[0] + (*submenu)[2]) / 2, row);
    // The submenu opens beside the menu at its row, where Tesseract may merge
    // the two captions: its first item is the "Guide…" word right of the
    // menu's "Quick Start" ("User Guide" is the menu's own).
    std::optional<std::pair<int, int>> guide;
    run.wait_for(control, [&](const Image& i) {
        const auto items = ScreenText::read(i, std::array<int, 4>{0, 0, 1200, 500});
        for (const auto& line : items.lines())
            for (const auto& w : line)
                if (w.text.starts_with("Guide") && w.x0 > (*submenu)[2] &&
                    std::abs((w.y0 + w.y1) / 2 - row) < 60)
                    guide = std::pair{(w.x0 + w.x1) / 2, (w.y0 + w.y1) / 2};
        return guide.has_value();
    });
    ASSERT_TRUE(guide) << "no Quick Start Guide item";
    run.click(control, guide->first, guide->second);

    // The dialog is 680 pixels wide and as tall as its text, in the window's middle.
    ScreenText dialog;
    run.wait_for(control, [&](const Image& i) {
        const int cx = i.width / 2, cy = i.height / 2;
        dialog = ScreenText::read(i, std::array<int, 4>{cx - 350, cy - 170, cx + 350, cy + 170});
        return dialog.shows("Open samples");
    });
    EXPECT_TRUE(dialog.shows("Sample: vantrel-welcome.png")) << dialog.text();
    // Tesseract does not read the primary button's caption on its fill: the
    // button is the row's first, about 90 pixels wide, 8 left of "Open samples".
    const auto open = dialog.bounds("Open samples");
    ASSERT_TRUE(open) << dialog.text();
    run.click(control, (*open)[0] - 60, ((*open)[1] + (*open)[3]) / 2);
    const Image shown = run.wait_for(output, shows_the_still, 60s);
    ShowRun::keep(shown, "installed-quick-start-sample.png");
    EXPECT_TRUE(shows_the_still(shown))
        << "the bars: " << to_string(bar(shown, 0)) << " " << to_string(bar(shown, 1)) << " "
        << to_string(bar(shown, 2)) << " " << to_string(bar(shown, 3)) << " "
        << to_string(bar(shown, 4)) << " " << to_string(bar(shown, 5)) << "\n"
        << run.log();
}

class InstalledProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto check = run_command(VANTREL_EXE " --check");
        if (!check.ok) GTEST_SKIP() << "no mount namespace to hide the tree in: " << check.out;
    }
    base::test_support::TempDir dir{"vantrel-installed"};
};

TEST_F(InstalledProgram, CmakeInstallGivesAProgramThatStartsFromItsPrefixAlone) {
    const fs::path prefix = dir / "prefix";
    const auto install = run_command(std::string(VANTREL_CMAKE) + " --install " +
                                     quoted(VANTREL_BINARY_DIR) + " --prefix " + quoted(prefix));
    ASSERT_TRUE(install.ok) << install.out;
    expect_layout(prefix);
    start_and_load_the_sample(prefix);
}

TEST_F(InstalledProgram, TheDebianPackageHoldsTheInstallUnderUsrAndStartsFromIt) {
    const auto pack = run_command("cd " + quoted(VANTREL_BINARY_DIR) + " && " +
                                  std::string(VANTREL_CPACK) + " -G DEB -B " + quoted(dir.path()));
    ASSERT_TRUE(pack.ok) << pack.out;
    std::vector<fs::path> debs;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".deb") debs.push_back(e.path());
    ASSERT_EQ(debs.size(), 1u) << pack.out;
    // The libraries it links, found by dpkg-shlibdeps, and what it loads by name.
    const auto depends = run_command("dpkg-deb -f " + quoted(debs[0]) + " Depends");
    for (const char* package : {"libqt6widgets6", "libgstreamer1.0-0", "libvulkan1", "libavformat",
                                "qt6-qpa-plugins", "gstreamer1.0-plugins-good"})
        EXPECT_NE(depends.out.find(package), std::string::npos) << package << ": " << depends.out;
    const fs::path root = dir / "root";
    const auto unpack = run_command("dpkg-deb -x " + quoted(debs[0]) + " " + quoted(root));
    ASSERT_TRUE(unpack.ok) << unpack.out;
    expect_layout(root / "usr");
    start_and_load_the_sample(root / "usr");
}

}  // namespace
}  // namespace vantrel::e2e
