// The output window's settings as the operator changes them in the real
// program: the present policy picked under Output > Presentation Mode reaches
// the swapchain of the next output window, and Output Setup's Calibration tab
// reads the output display's signal range back and shows the answer.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "show_harness.h"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;

// The control window side by side with the output (1260 x 1000 at the left):
// the menu bar's Output tab and its popup's rows, in window pixels.
constexpr int kOutputMenuX = 258, kMenuBarY = 18;
constexpr int kMenuRowX = 360;
constexpr int kReopenRowY = 85, kPresentationRowY = 154, kOpenSetupRowY = 223;
// The Presentation Mode submenu beside the popup: Default, Low latency, Smooth.
constexpr int kSubmenuRowX = 600, kLowLatencyRowY = 188;
// Output Setup's Calibration tab.
constexpr int kCalibrationTabX = 501, kTabsY = 331;

void step(ShowRun& run, const std::string& control, int x, int y, const std::string& name) {
    run.click(control, x, y);
    std::this_thread::sleep_for(400ms);
    ShowRun::keep(run.grab(control), name);
}

TEST(OutputSettings, PresentPolicyReachesTheSwapchainOfTheReopenedOutput) {
    ShowRun run({"--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run.log();
    // The first window opens with the Default policy.
    ASSERT_TRUE(run.wait_for_log("Window swapchain")) << run.log();
    EXPECT_NE(run.log().find("present mode configured (fifo), maximum frame latency 2"),
              std::string::npos)
        << run.log();
    run.side_by_side(control, output);

    step(run, control, kOutputMenuX, kMenuBarY, "policy-1-menu.png");
    step(run, control, kMenuRowX, kPresentationRowY, "policy-2-submenu.png");
    step(run, control, kSubmenuRowX, kLowLatencyRowY, "policy-3-picked.png");
    const size_t before_reopen = run.log().size();
    step(run, control, kOutputMenuX, kMenuBarY, "policy-4-menu.png");
    step(run, control, kMenuRowX, kReopenRowY, "policy-5-reopened.png");
    const auto line = run.wait_for_log_line("Window swapchain", before_reopen, 30s);
    ASSERT_TRUE(line) << run.log().substr(before_reopen);
    EXPECT_NE(line->find("present mode immediate, maximum frame latency 1 (vsync off"),
              std::string::npos)
        << *line;
}

TEST(OutputSettings, CalibrationTabShowsTheOutputDisplaysRangeAnswer) {
    ShowRun run({"--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run.log();
    run.side_by_side(control, output);
    step(run, control, kOutputMenuX, kMenuBarY, "range-1-menu.png");
    step(run, control, kMenuRowX, kOpenSetupRowY, "range-2-setup.png");
    const size_t before = run.log().size();
    step(run, control, kCalibrationTabX, kTabsY, "range-3-calibration.png");
    // The tab asks for the range of the display the output is on, once; this
    // machine's driver cannot say, and the block shows that in place of the
    // Full and Limited buttons.
    const auto asked = run.wait_for_log_line("Reading the output range of display", before, 20s);
    ASSERT_TRUE(asked) << run.log().substr(before);
    EXPECT_NE(asked->find("display screen (request 1)"), std::string::npos) << *asked;
    const auto answered = run.wait_for_log_line("Output range request 1 answered", before, 20s);
    ASSERT_TRUE(answered) << run.log().substr(before);
    EXPECT_NE(answered->find("needs an NVIDIA GPU"), std::string::npos) << *answered;
    std::this_thread::sleep_for(500ms);
    ShowRun::keep(run.grab(control), "range-4-answer.png");
    // Searched from the end of the asked line itself, wherever it stands.
    const std::string log = run.log();
    const size_t asked_at = log.find(*asked, before);
    ASSERT_NE(asked_at, std::string::npos);
    EXPECT_EQ(log.find("Reading the output range", asked_at + asked->size()), std::string::npos)
        << "read back once";
}

}  // namespace
}  // namespace vantrel::e2e
