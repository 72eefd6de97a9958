// Both windows of the real program carry its icon, as the window manager and
// the task bar read it.

#include <gtest/gtest.h>

#include <string>

#include "show_harness.h"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;

TEST(WindowIcon, ControlAndOutputWindowsCarryTheProgramIcon) {
    ShowRun run({"--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run.log();
    for (const auto& [name, window] :
         {std::pair{"control", control}, std::pair{"output", output}}) {
        // The window manager gives a window without an icon one of its own, so
        // the pixels tell ours apart: 48 x 48, with the mark's light stroke
        // (ARGB 0xff40d0e8) and its dark square (0xff181c28).
        const std::string icon =
            run.on_display("xprop -notype -id " + window + " 32c _NET_WM_ICON");
        EXPECT_NE(icon.find("_NET_WM_ICON = 48, 48, "), std::string::npos)
            << name << ": " << icon.substr(0, 200);
        EXPECT_NE(icon.find(" 4282437864"), std::string::npos) << name;
        EXPECT_NE(icon.find(" 4279770152"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace vantrel::e2e
