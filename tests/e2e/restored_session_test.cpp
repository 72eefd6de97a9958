// What the operator meets after the program went down and came back: the
// restored deck marks the cells its layers play, on screen and in the OSC
// feedback a controller on 127.0.0.1 reads; Ctrl+Q on a restored show that was
// never saved, or on a show changed since it was saved, keeps it for the next
// start, which says so; and a crash's record
// is offered on the next start, its details and the support report reached by
// clicks.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/testing/temp_dir.h"
#include "core/settings/app_settings.h"
#include "osc_peer.h"
#include "screen_text.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::test_support::read_file;
using base::test_support::TempDir;

// The session a killed run leaves: layer 1 plays its slot-1 clip (blue), layer
// 4 its slot-1 clip (magenta), and layer 4 has a second, idle clip in slot 2.
void write_session(const fs::path& data) {
    const fs::path media = demo_template().parent_path();
    const std::string writer = std::string(VANTREL_BINARY_DIR) + "/bin/vantrel-demo-template";
    const std::string cmd = "'" + writer + "' '" + (data / "crash.session.json").string() +
                            "' --cell '1:1:1=" + (media / "l1-blue.mp4").string() +
                            "' --cell '1:4:1=" + (media / "l4-magenta.mp4").string() +
                            "' --cell '1:4:2=" + (media / "l4-yellow.mp4").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// OSC in on `port`, feedback to 127.0.0.1:`feedback_port` whether or not a
// controller has spoken yet.
void osc_with_feedback_to_localhost(const fs::path& data, uint16_t port, uint16_t feedback_port) {
    ASSERT_TRUE(enable_osc(data, port, feedback_port));
    const fs::path path = core::settings::AppSettings::path_in(data);
    auto settings = core::settings::AppSettings::load_from(path);
    settings.osc.feedback_host = core::control_inputs::Ipv4Address{127, 0, 0, 1};
    ASSERT_TRUE(settings.save_to(path).has_value());
}

// The control window once it shows `phrase`, read as a person reads it.
std::optional<std::pair<int, int>> wait_for_words(ShowRun& run, const std::string& control,
                                                  const std::string& phrase,
                                                  std::chrono::seconds wait = 60s) {
    std::optional<std::pair<int, int>> at;
    run.wait_for(
        control,
        [&](const Image& i) {
            at = ScreenText::read(i).where(phrase);
            return at.has_value();
        },
        wait);
    return at;
}

// Clicks the words and waits for what the click opens. A banner can still move
// between the read that found its button and the click (the deck settles under
// it on a loaded machine), so a click that opened nothing is aimed again at
// where the words are now.
std::optional<std::pair<int, int>> click_words_until(ShowRun& run, const std::string& control,
                                                     const std::string& button,
                                                     const std::string& opens) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto at = wait_for_words(run, control, button, 30s);
        if (!at) return std::nullopt;
        run.click(control, at->first, at->second);
        if (const auto opened = wait_for_words(run, control, opens, 20s)) return opened;
    }
    return std::nullopt;
}

TEST(RestoredSession, TheDeckMarksThePlayingCellsAndTheFeedbackLightsThem) {
    const uint16_t port = free_udp_port();
    const uint16_t feedback_port = free_udp_port();
    ASSERT_NE(port, feedback_port);
    Oscdump dump(feedback_port);
    ShowRun run({}, true, [&](const fs::path& data) {
        write_session(data);
        osc_with_feedback_to_localhost(data, port, feedback_port);
    });
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("decoder load complete for layer 4", 60s)) << run.log();

    // The controller's pads of the playing cells light; the idle one stays dark.
    EXPECT_TRUE(dump.wait_for("/control/clip/1/1 f 1.000000", 0, 60s).has_value())
        << "layer 1's playing cell is not lit\n"
        << dump.text().substr(0, 4000);
    EXPECT_TRUE(dump.wait_for("/control/clip/4/1 f 1.000000", 0, 30s).has_value())
        << "layer 4's playing cell is not lit\n"
        << dump.text().substr(0, 4000);
    EXPECT_EQ(dump.count("/control/clip/4/2 f 1.000000"), 0u) << dump.text().substr(0, 4000);

    // On the deck: layer 4's slot 1 wears the playing cell's fill, slot 2 does not.
    const Image shown = run.wait_for(
        control, [](const Image& i) { return top_row_cell_plays(i, 1); }, 60s);
    ShowRun::keep(shown, "restored-deck-marks.png");
    EXPECT_TRUE(top_row_cell_plays(shown, 1)) << "layer 4's playing cell is not marked";
    EXPECT_FALSE(top_row_cell_plays(shown, 2)) << "an idle cell is marked playing";
}

TEST(RestoredSession, CtrlQOnARestoredShowNeverSavedKeepsItForTheNextStart) {
    TempDir home;
    const fs::path data = home / "data" / "vantrel";
    write_test_settings(home / "data", true);
    write_session(data);
    const uint16_t port = free_udp_port();
    osc_with_feedback_to_localhost(data, port, free_udp_port());
    const std::vector<std::string> env = {"VANTREL_DIAGNOSTICS_DIR=" + (home / "diag").string()};
    {
        ShowRun run({}, home.path(), env);
        ASSERT_TRUE(run.started()) << "no private display";
        const std::string control = run.control_window();
        ASSERT_FALSE(control.empty()) << run.log();
        ASSERT_TRUE(run.wait_for_log("restored session re-witnessed", 60s)) << run.log();
        ASSERT_TRUE(run.wait_for_log("OSC listening on 127.0.0.1:" + std::to_string(port)))
            << run.log();
        // The operator changes the show and quits without saving it anywhere.
        ASSERT_TRUE(oscsend(port, "/tempo", "f 111"));
        // Taken in once the tempo field reads it (the file is checked below).
        (void)wait_for_words(run, control, "111.00", 20s);
        run.key(control, "ctrl+q");
        ASSERT_EQ(run.wait_exit(60s), std::optional(0)) << "Ctrl+Q did not quit\n" << run.log();
    }
    ASSERT_TRUE(fs::exists(data / "crash.session.json")) << "the only copy of the show is gone";
    EXPECT_NE(read_file(data / "crash.session.json").find("\"bpm\": 111"), std::string::npos)
        << "the session is not the show as the operator left it";

    // The next start brings it back and says it was kept, not crashed.
    ShowRun again({}, home.path(), env);
    ASSERT_TRUE(again.started());
    const std::string control = again.control_window();
    ASSERT_FALSE(control.empty()) << again.log();
    const auto kept = wait_for_words(again, control, "Session kept");
    ShowRun::keep(again.grab(control), "restored-session-kept.png");
    EXPECT_TRUE(kept.has_value()) << "the next start does not say the show was kept\n"
                                  << again.log();
    EXPECT_FALSE(fs::exists(data / "crash.session.kept")) << "the kept mark was not used up";
}

// The same for a show the operator changed and never saved: Ctrl+Q keeps the
// change for the next start instead of dropping it with the session.
TEST(RestoredSession, CtrlQAfterAnUnsavedChangeKeepsTheShowForTheNextStart) {
    TempDir home;
    const fs::path data = home / "data" / "vantrel";
    write_test_settings(home / "data", true);
    const uint16_t port = free_udp_port();
    osc_with_feedback_to_localhost(data, port, free_udp_port());
    const std::vector<std::string> env = {"VANTREL_DIAGNOSTICS_DIR=" + (home / "diag").string()};
    {
        ShowRun run({}, home.path(), env);
        ASSERT_TRUE(run.started()) << "no private display";
        const std::string control = run.control_window();
        ASSERT_FALSE(control.empty()) << run.log();
        ASSERT_TRUE(run.wait_for_log("OSC listening on 127.0.0.1:" + std::to_string(port)))
            << run.log();
        ASSERT_TRUE(oscsend(port, "/tempo", "f 97"));
        ASSERT_TRUE(wait_for_words(run, control, "97.00", 30s).has_value())
            << "the tempo field does not read the change";
        run.key(control, "ctrl+q");
        ASSERT_EQ(run.wait_exit(60s), std::optional(0)) << "Ctrl+Q did not quit\n" << run.log();
    }
    ASSERT_TRUE(fs::exists(data / "crash.session.json")) << "the unsaved change is gone";
    EXPECT_NE(read_file(data / "crash.session.json").find("\"bpm\": 97"), std::string::npos)
        << "the session is not the show as the operator left it";

    ShowRun again({}, home.path(), env);
    ASSERT_TRUE(again.started());
    const std::string control = again.control_window();
    ASSERT_FALSE(control.empty()) << again.log();
    const auto kept = wait_for_words(again, control, "Session kept");
    ShowRun::keep(again.grab(control), "edited-session-kept.png");
    EXPECT_TRUE(kept.has_value()) << "the next start does not offer the kept show\n" << again.log();
    EXPECT_TRUE(wait_for_words(again, control, "97.00", 30s).has_value())
        << "the kept show's tempo is not back";
}

TEST(RestoredSession, ACrashIsOfferedAtTheNextStartAndItsReportIsExportedByClicks) {
    TempDir home;
    write_test_settings(home / "data", true);
    const fs::path diag = home / "diag";
    const std::vector<std::string> env = {"VANTREL_DIAGNOSTICS_DIR=" + diag.string()};
    {
        ShowRun run({}, home.path(), env);
        ASSERT_TRUE(run.started()) << "no private display";
        ASSERT_FALSE(run.control_window().empty()) << run.log();
        ::kill(run.pid(), SIGSEGV);
        ASSERT_TRUE(run.wait_exit(60s).has_value()) << run.log();
    }
    ShowRun run({}, home.path(), env);
    ASSERT_TRUE(run.started());
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("a crash report from the previous session is available", 60s))
        << run.log();

    const auto review = wait_for_words(run, control, "Review details");
    ShowRun::keep(run.grab(control), "crash-banner.png");
    ASSERT_TRUE(review.has_value()) << "no crash banner over the deck";
    const auto exporting = click_words_until(run, control, "Review details", "Export report");
    ShowRun::keep(run.grab(control), "crash-details.png");
    ASSERT_TRUE(exporting.has_value()) << "Review details shows no Export report\n" << run.log();
    run.click(control, exporting->first, exporting->second);

    const fs::path report = diag / "crash-report.txt";
    EXPECT_TRUE(eventually([&] { return fs::exists(report); }, 30s)) << run.log();
    EXPECT_TRUE(wait_for_words(run, control, "Exported crash report", 30s).has_value())
        << "the export's outcome is not shown";
    ShowRun::keep(run.grab(control), "crash-exported.png");
    if (fs::exists(report)) {
        const std::string text = read_file(report);
        EXPECT_NE(text.find("[panic]"), std::string::npos) << text;
        EXPECT_EQ(text.find(home.path().string()), std::string::npos)
            << "the home folder is in the report: " << text;
    }
}

}  // namespace
}  // namespace vantrel::e2e
