// A launch without a reachable display fails with a message instead of the
// toolkit aborting the process.

#include "ui/wiring/standalone_launch.h"

#include <gtest/gtest.h>

namespace vantrel::ui::wiring {
namespace {

TEST(StandaloneLaunch, DisplayReachability) {
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        std::optional<std::string> why;
    };
    const std::string no_x = "no display server reachable: DISPLAY is not set";
    const std::string no_wayland = "no display server reachable: WAYLAND_DISPLAY is not set";
    const std::vector<Case> cases = {
        {nullptr, ":0", nullptr, std::nullopt},
        {nullptr, nullptr, nullptr, no_x},
        {nullptr, "", nullptr, no_x},
        {"xcb", nullptr, "wayland-0", no_x},
        {nullptr, nullptr, "wayland-0", std::nullopt},  // the toolkit picks Wayland
        {"wayland", ":0", nullptr, no_wayland},
        {"wayland", nullptr, "wayland-0", std::nullopt},
        {"offscreen", nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_unreachable(c.platform, c.display, c.wayland), c.why)
            << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-");
}

}  // namespace
}  // namespace vantrel::ui::wiring
