// A kill in the first seconds after a start that restored a session leaves
// only the restore marker. The next start shows the recovery gate with its way
// out; the operator takes it in the window, and the workspace runs again:
// autosave writes the session and `--template` opens unless a show came back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "core/preset/template_file.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_show(const fs::path& path, float bpm, const fs::path& clip) {
    std::ofstream(path) << R"({"version":3,"preset":{"bpm":)" << bpm
                        << R"(,"layers":[{"video_path":")" << clip.string() << R"("}]}})";
}

std::optional<float> bpm_of(const fs::path& path) {
    auto loaded = core::preset::Preset::load(path);
    if (!loaded) return std::nullopt;
    return loaded->wire().bpm;
}

template <class F>
bool wait_until(F done, std::chrono::seconds wait) {
    const auto deadline = vantrel::testing::deadline(wait);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    return done();
}

TEST(RecoveryGate, AnUnfinishedRestoreIsSettledInTheWindowAndTheShowRunsOn) {
    struct Case {
        const char* name;
        const char* file;
        size_t button;      // left to right: Set aside, Restore session, Exit Vantrel
        float session_bpm;  // what autosave writes afterwards
        bool template_opened;
    } cases[] = {
        {"set aside", "set-aside", 0, 121.0f, true},
        {"restore session", "restore", 1, 97.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::test_support::TempDir home;
        const fs::path data = home / "data" / "vantrel";
        write_test_settings(home / "data", /*accept_legal=*/true);
        const fs::path marker = data / "crash.session.recovering.json";
        write_show(marker, 97.0f, home / "restored.mp4");
        const fs::path show = home / "show.json";
        write_show(show, 121.0f, home / "template.mp4");

        ShowRun run({"--template", show.string(), "--autosave-interval", "200"}, home.path());
        if (!run.started()) GTEST_SKIP() << "no private X server";
        const std::string window = run.control_window();
        ASSERT_FALSE(window.empty()) << run.log();
        const Image gate =
            run.wait_for(window, [](const Image& i) { return gate_buttons(i).size() == 3; });
        ShowRun::keep(gate, std::string("recovery-gate-") + c.file + ".png");
        const auto buttons = gate_buttons(gate);
        ASSERT_EQ(buttons.size(), 3u) << "the gate offers Set aside, Restore session and Exit\n"
                                      << run.log();
        // Blocked: nothing is written behind the gate.
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(fs::exists(data / "crash.session.json"));

        run.click(window, buttons[c.button].first, buttons[c.button].second);
        const Image after =
            run.wait_for(window, [](const Image& i) { return gate_buttons(i).empty(); });
        ShowRun::keep(after, std::string("recovery-gate-after-") + c.file + ".png");
        EXPECT_TRUE(gate_buttons(after).empty()) << "the gate stayed";
        // Where the dialog stood, the workspace's matrix now is.
        EXPECT_GT(after.changed_share(gate, 0.38, 0.41, 0.62, 0.59, 10), 0.5)
            << "the workspace replaced the gate";

        EXPECT_TRUE(
            wait_until([&] { return bpm_of(data / "crash.session.json") == c.session_bpm; }, 30s))
            << "autosave did not write the show\n"
            << run.log();
        EXPECT_FALSE(fs::exists(marker)) << "the marker was neither retired nor set aside";
        EXPECT_EQ(bpm_of(data / "crash.session.failed.json").has_value(), c.template_opened)
            << "a set-aside session is kept as a failed copy";
        // The template's show is what autosave wrote after a set-aside; a restored show keeps its
        // place.
        const bool dropped =
            run.log().find("Restored the crashed session instead of opening") != std::string::npos;
        EXPECT_EQ(dropped, !c.template_opened) << run.log();
        EXPECT_NE(run.log().find("A previous session restore did not finish"), std::string::npos);
    }
}

}  // namespace
}  // namespace vantrel::e2e
