/*
 * Checks what the window settings are derived from: an application id from an optional string, a
 * presentation from a policy and a probe flag, and the fixed size, visibility and decoration flags
 * of the output and control windows.
 */
#include "ui/output/window_settings.h"

#include <gtest/gtest.h>

namespace vantrel::ui::output {
namespace {

TEST(WindowSettings, ApplicationIdFromFlatpak) {
    EXPECT_EQ(desktop_application_id(std::nullopt), "vantrel");
    EXPECT_EQ(desktop_application_id(""), "vantrel");
    EXPECT_EQ(desktop_application_id("org.example.Vantrel"), "org.example.Vantrel");
}

TEST(WindowSettings, OutputPresentationFollowsThePolicyUnlessAProbeRuns) {
    using P = OutputPresentPolicy;
    // The last row is the override: LowLatency alone gives Immediate with 1, but with the probe
    // set it gets Fifo with 2, the same as Smooth without one.
    struct Case {
        P policy;
        bool probe;
        WindowPresentation presentation;
    } cases[] = {
        {P::Default, false, {PresentMode::Configured, 2}},
        {P::LowLatency, false, {PresentMode::Immediate, 1}},
        {P::Smooth, false, {PresentMode::Fifo, 2}},
        {P::LowLatency, true, {PresentMode::Fifo, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_window_presentation(c.policy, c.probe), c.presentation);
    const auto output = standalone_output_window_settings(false, P::Default, false, "vantrel");
    EXPECT_EQ(output.width, 1280u);
    EXPECT_EQ(output.height, 720u);
    EXPECT_FALSE(output.decorations);
    EXPECT_FALSE(output.visible);
    const auto control = standalone_control_window_settings(false, "vantrel");
    EXPECT_TRUE(control.maximized);
    EXPECT_TRUE(control.decorations);
    EXPECT_EQ(control.presentation, (WindowPresentation{PresentMode::AutoNoVsync, 2}));
}

}  // namespace
}  // namespace vantrel::ui::output
