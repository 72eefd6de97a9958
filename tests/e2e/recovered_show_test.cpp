// A show brought back by crash recovery, as the operator meets it: the program
// was killed with a show running, the next start restores it, Ctrl+S asks where
// to save it (the restored show belongs to no template yet) and saves there; a
// later save that fails says why over the deck, and Ctrl+Q then keeps the
// program open and the crash-recovery session on disk. And Ctrl+Q quits while
// the Open Template picker has the keyboard.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/testing/temp_dir.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text of a danger chip ("Template problem", "Exit blocked").
bool danger_red(const Rgb& c) {
    return c.r > 180 && c.g < 150 && c.b < 150 && c.r - c.g > 60;
}

// Danger-toned pixels in the band above the deck, where the notices stack.
std::optional<std::array<int, 4>> notice_chip(const Image& control) {
    Image top = control;
    const size_t keep = size_t(control.height * 35 / 100) * size_t(control.width) * 3;
    std::fill(top.rgb.begin() + std::ptrdiff_t(keep), top.rgb.end(), 0);
    return top.bounds_of(danger_red, 40);
}

struct RecoveredShow : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vantrel-e2e-recovered-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "clips");
        fs::copy_file(demo_template().parent_path() / "l1-blue.mp4", dir / "clips" / "a.mp4");
        // The session a killed run leaves: its last autosave, a template.
        const std::string writer = std::string(VANTREL_BINARY_DIR) + "/bin/vantrel-demo-template";
        const std::string cmd = "'" + writer + "' '" + (dir / "session.json").string() +
                                "' --cell '1:1:1=" + (dir / "clips" / "a.mp4").string() +
                                "' --cell '1:4:2=" + (dir / "clips" / "a.mp4").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void TearDown() override { fs::remove_all(dir); }
};

// The upper half of the picture in a top-row card's preview tile (under the
// card's 8-pixel padding, above the clip's moving test tile).
std::optional<Rgb> top_row_tile(const Image& control, size_t slot) {
    const auto card = top_row_card(control, slot);
    if (!card) return std::nullopt;
    const auto [x0, y0, x1, y1] = *card;
    const double w = control.width, h = control.height;
    return control.mean((x0 + (x1 - x0) * 0.35) / w, (y0 + 8 + 24) / h, (x0 + (x1 - x0) * 0.65) / w,
                        (y0 + 8 + 34) / h);
}

TEST_F(RecoveredShow, SavesWhereTheOperatorSaysAndAFailedSaveNeverLetsTheExitDropTheSession) {
    fs::path data;
    ShowRun run({"--autosave-interval", "500"}, true, [&](const fs::path& d) {
        data = d;
        fs::copy_file(dir / "session.json", d / "crash.session.json");
    });
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    // Restored, and re-witnessed by the first autosave.
    ASSERT_TRUE(run.wait_for_log("restored session re-witnessed", 60s)) << run.log();
    ASSERT_TRUE(fs::exists(data / "crash.session.json"));
    // The restored cell on layer 4 shows its blue clip's picture, not the placeholder.
    const auto blue_tile = [](const Image& i) {
        const auto tile = top_row_tile(i, 2);
        return tile && looks_blue(*tile);
    };
    Image restored = run.wait_for(control, blue_tile, 60s);
    ShowRun::keep(restored, "recovered-cells.png");
    EXPECT_TRUE(blue_tile(restored))
        << "the restored cell shows "
        << (top_row_tile(restored, 2) ? to_string(*top_row_tile(restored, 2)) : "no top row");

    // Ctrl+S: the restored show has no template, so the program asks where.
    fs::create_directories(dir / "shows");
    const fs::path saved = dir / "shows" / "show.json";
    run.key(control, "ctrl+s");
    ASSERT_TRUE(run.answer_picker("^Save template as$", saved))
        << "Ctrl+S on a restored show asked nothing, or its picker stayed open\n"
        << run.log();
    ASSERT_TRUE(eventually([&] { return fs::exists(saved); }, 30s)) << run.log();
    EXPECT_NE(base::test_support::read_file(saved).find("a.mp4"), std::string::npos)
        << "the saved template is not the restored show";
    Image shot = run.grab(control);
    ShowRun::keep(shot, "recovered-saved.png");
    EXPECT_FALSE(notice_chip(shot)) << "a successful save shows a problem";

    // The template's folder goes away: the next Ctrl+S fails, on screen, with its cause.
    fs::remove_all(dir / "shows");
    run.key(control, "ctrl+s");
    const auto failed = run.wait_for_log_line("Template save failed", 0, 30s);
    ASSERT_TRUE(failed) << run.log();
    EXPECT_NE(failed->find(saved.string()), std::string::npos) << *failed;
    EXPECT_NE(failed->find("No such file or directory"), std::string::npos)
        << "the log drops the cause: " << *failed;
    shot = run.wait_for(control, [](const Image& i) { return notice_chip(i).has_value(); });
    ShowRun::keep(shot, "recovered-save-failed.png");
    EXPECT_TRUE(notice_chip(shot)) << "the failed save is not shown on the control window";

    // Ctrl+Q does not drop the only copy: the program ends and keeps the show
    // in the session for the next start.
    run.key(control, "ctrl+q");
    ASSERT_TRUE(run.wait_exit(30s)) << "Ctrl+Q after a failed save did not end the program\n"
                                    << run.log();
    EXPECT_TRUE(fs::exists(data / "crash.session.json")) << "the crash-recovery session is gone";
    EXPECT_TRUE(fs::exists(data / "crash.session.kept")) << "the session is not marked kept";
}

TEST(PickerQuit, CtrlQQuitsWhileTheOpenTemplatePickerHasTheKeyboard) {
    ShowRun run({});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    run.key(control, "ctrl+o");
    const std::string picker = run.find_window("^Open template$", 30s);
    ASSERT_FALSE(picker.empty()) << run.log();
    std::this_thread::sleep_for(300ms);
    run.key(picker, "ctrl+q");
    EXPECT_EQ(run.wait_exit(30s), std::optional(0))
        << "Ctrl+Q did nothing while the picker was open\n"
        << run.log();
}

}  // namespace
}  // namespace vantrel::e2e
