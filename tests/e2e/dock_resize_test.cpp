// The Sources dock's top edge as an operator drags it on the demo show: the
// dock grows while the drag goes on, stays so for the session, and the height
// it was left at is saved when the drag ends.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "control_operator.h"
#include "core/settings/app_settings.h"
#include "dock_places.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;

TEST(DockResize, DraggingTheTopEdgeResizesTheDockAndSavesItsHeight) {
    ShowRun run({"--template", demo_template().string(), "--play"}, true, tall_dock);
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    ControlOperator op(run, control, control);

    Image shot = op.control_when([](const Image& i) { return sources_tab(i).has_value(); });
    const auto before = sources_tab(shot);
    ASSERT_TRUE(before) << "no dock tabs on the control window";
    // The grab band runs a few pixels either side of the frame's top edge,
    // just above the tab strip.
    const int rise = 120;
    op.drag(before->cx(), before->y0 - 4, before->cx(), before->y0 - 4 - rise, 12, 30ms);
    const auto moved_up = [&](const Image& i) {
        const auto tab = sources_tab(i);
        return tab && tab->y0 < before->y0 - rise / 2;
    };
    shot = op.control_when(moved_up);
    ShowRun::keep(shot, "dock-resized.png");
    const auto after = sources_tab(shot);
    ASSERT_TRUE(after) << "no dock tabs after the drag";
    EXPECT_TRUE(moved_up(shot)) << "the dock's tabs stayed at y=" << after->y0 << " (were at "
                                << before->y0 << ")";

    const auto settings = core::settings::AppSettings::path_in(run.data_dir());
    const auto saved = [&]() -> std::optional<uint16_t> {
        const auto h = core::settings::AppSettings::load_from(settings).dock_height;
        return h && *h > 560 ? h : std::nullopt;
    };
    ASSERT_TRUE(eventually([&] { return saved().has_value(); }, 20s))
        << "the dragged height was not saved";
    EXPECT_NEAR(*saved(), 560 + (before->y0 - after->y0), 8);
}

}  // namespace
}  // namespace vantrel::e2e
