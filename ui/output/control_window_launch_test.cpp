#include "ui/output/control_window_launch.h"

#include <gtest/gtest.h>

#include "base/perf/log_capture_for_test.h"

namespace vantrel::ui::output {
namespace {

using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;

TEST(ControlWindowLaunch, OpensOnAnotherDisplayThanTheNamedOutput) {
    const std::vector<OutputMonitorInfo> monitors = {{"HDMI-1|1920x1080|1920,0", "", false},
                                                     {"eDP-1|1920x1080|0,0", "", true},
                                                     {"DP-2|1920x1080|0,0", "", false},
                                                     {"DP-2|1280x720|3840,0", "", false}};
    struct Case {
        const char* name;
        std::optional<std::string_view> output;
        std::optional<PhysicalPoint> at;
    };
    const std::vector<Case> cases = {
        {"output by name on the right", "HDMI-1", PhysicalPoint{48, 48}},
        {"output by exact id on the primary", "eDP-1|1920x1080|0,0", PhysicalPoint{1968, 48}},
        {"a name two displays share", "DP-2", std::nullopt},
        {"an exact id among a shared name", "DP-2|1280x720|3840,0", PhysicalPoint{48, 48}},
        {"an unknown display", "VGA-1", std::nullopt},
        {"no output named", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launch_control_window_position(monitors, c.output), c.at) << c.name;
}

TEST(ControlWindowLaunch, SaysWhereItOpens) {
    LogCapture log;
    ScopedLogCapture scoped(log);
    const std::vector<OutputMonitorInfo> monitors = {{"LEFT|960x1080|0,0", "", true},
                                                     {"RIGHT|960x1080|960,0", "", false}};
    EXPECT_EQ(launch_control_window_position(monitors, "RIGHT"), (PhysicalPoint{48, 48}));
    // Every display is the output's: it opens as usual, without a line.
    const std::vector<OutputMonitorInfo> one = {{"screen|1920x1080|0,0", "", true}};
    EXPECT_EQ(launch_control_window_position(one, "screen"), std::nullopt);
    EXPECT_EQ(log.messages("vantrel_ui::ui::iced_standalone_entry"),
              (std::vector<std::string>{"Opening the control window at physical (48,48), off "
                                        "output display RIGHT|960x1080|960,0"}));
}

}  // namespace
}  // namespace vantrel::ui::output
