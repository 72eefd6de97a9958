// The shared whole-program harness itself: a wait on the program's windows
// ends once the program has ended, whether or not the window is still there,
// so a program that dies mid-check fails its test with its log instead of
// holding it until the test runner's limit.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "show_harness.h"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ShowHarness, AWaitOnTheWindowOfAProgramThatEndedReturnsBeforeItsLimit) {
    // Grabs must read the run's own display, not whatever the test runs under.
    ::unsetenv("DISPLAY");
    ShowRun run({"--version"});
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.wait_exit(60s), std::optional(0)) << run.log();
    // The screen's root window stands for a window that outlives the program.
    const std::string info = run.on_display("xwininfo -root");
    const auto id = info.find("Window id: ");
    ASSERT_NE(id, std::string::npos) << info;
    const std::string root = info.substr(id + 11, info.find(' ', id + 11) - id - 11);
    struct Case {
        const char* what;
        std::string window;
        bool shot;  // whether the last grab holds a picture
    };
    const Case cases[] = {
        {"a window that is gone", "0x7fffff0", false},
        {"a window that is still there", root, true},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const Image last = run.wait_for(
            c.window, [](const Image&) { return false; }, 600s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 300s) << c.what;
        EXPECT_EQ(!last.empty(), c.shot) << c.what;
    }
    // A grab of a window that is gone gives nothing rather than waiting.
    EXPECT_TRUE(run.grab("0x7fffff0").empty());
}

}  // namespace
}  // namespace vantrel::e2e
