/*
 * Calls draw directly on a 192 x 108 surface and reads back the recorded display list. The checks
 * go by position in that list: 0 is the canvas fill, 1 to 4 the thirds, 5 and 6 the quad, 7 the
 * frame, so a new drawing order breaks them.
 */
#include "ui/views/placement_map.h"

#include <gtest/gtest.h>

namespace vantrel::ui::views {
namespace {

using namespace element;

// The fitted canvas rectangle is the first fill.
Rect canvas_rect(const DisplayList& list) {
    const auto& fill = std::get<FillPath>(list.ops.front());
    const auto& s = fill.path.segments();
    // Width is the x step from point 0 to point 1, height the y step from point 0 to the opposite
    // corner, point 2.
    return {s[0].p[0].x, s[0].p[0].y, s[1].p[0].x - s[0].p[0].x, s[2].p[0].y - s[0].p[0].y};
}

TEST(PlacementMap, FitsTheCanvasAndDrawsThirdsQuadAndFrameInOrder) {
    struct Case {
        uint32_t w, h;
        Rect fitted;
    };
    // 1080 x 1920 is bound by height: 108 x 1080 / 1920 = 60.75 wide, leaving (192 - 60.75) / 2 =
    // 65.625 at the left. For 10000 x 4000 the expected 93.75 is 192 x 4000 / 8192; the raw ratio
    // would give 76.8.
    const std::vector<Case> cases = {
        {1920, 1080, {0, 0, 192, 108}},
        {1080, 1920, {65.625f, 0, 60.75f, 108}},
        {0, 0, {0, 0, 192, 108}},
        {10000, 4000, {0, 7.125f, 192, 93.75f}},
    };
    for (const auto& c : cases) {
        PlacementMap map;
        map.width = c.w;
        map.height = c.h;
        map.corners = {core::app::Point2{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        DisplayList list;
        map.draw({}, {192, 108}, list);
        // Fill, four thirds, the quad's fill and outline, the frame.
        ASSERT_EQ(list.ops.size(), 8u) << c.w << "x" << c.h;
        const Rect r = canvas_rect(list);
        EXPECT_NEAR(r.x, c.fitted.x, 1e-3);
        EXPECT_NEAR(r.y, c.fitted.y, 1e-3);
        EXPECT_NEAR(r.width, c.fitted.width, 1e-3);
        EXPECT_NEAR(r.height, c.fitted.height, 1e-3);
        EXPECT_TRUE(std::holds_alternative<StrokePath>(list.ops.back()));
    }
}

TEST(PlacementMap, TheThirdsAndAFullCanvasLayer) {
    PlacementMap map;
    map.width = 1920;
    map.height = 1080;
    map.corners = {core::app::Point2{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    DisplayList list;
    map.draw({}, {192, 108}, list);
    const auto x = [&](size_t op) {
        return std::get<StrokePath>(list.ops[op]).path.segments()[0].p[0];
    };
    // Vertical and horizontal lines alternate, the first third before the second: x 64, y 36, x
    // 128, y 72.
    EXPECT_NEAR(x(1).x, 64, 1e-3);
    EXPECT_NEAR(x(2).y, 36, 1e-3);
    EXPECT_NEAR(x(3).x, 128, 1e-3);
    EXPECT_NEAR(x(4).y, 72, 1e-3);
    // The quad runs top-left, top-right, bottom-right, bottom-left: on the frame.
    const auto& quad = std::get<FillPath>(list.ops[5]).path.segments();
    ASSERT_GE(quad.size(), 4u);
    EXPECT_EQ(quad[0].p[0], (Point{0, 0}));
    EXPECT_EQ(quad[1].p[0], (Point{192, 0}));
    EXPECT_EQ(quad[2].p[0], (Point{192, 108}));
    EXPECT_EQ(quad[3].p[0], (Point{0, 108}));
}

}  // namespace
}  // namespace vantrel::ui::views
