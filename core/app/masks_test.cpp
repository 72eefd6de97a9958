/*
 * Checks mask validation, loading from a JSON array, direct edits of a set, and how edit plans
 * move the selection. Small builders supply masks with a chosen point count, and the plan tests
 * pass lambdas in place of the canvas to UV map. Within a test, later steps often build on the set
 * and selection left by earlier ones, so their order matters.
 */
#include "core/app/masks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace vantrel::core::app {
namespace {

using nlohmann::ordered_json;

PolygonMask square() {
    return mask_set::new_mask(false);
}
// The coordinates lie inside both owners' ranges, so with these masks it is the point count that
// decides validity.
PolygonMask with_points(size_t n) {
    PolygonMask m;
    for (size_t i = 0; i < n; ++i) m.points.push_back({0.1f * float(i % 10), 0.5f});
    return m;
}

TEST(Masks, ReadingValidatesAndKeepsFirstFour) {
    PolygonMask bad = with_points(2);
    std::vector<std::optional<PolygonMask>> five(5, square());
    EXPECT_EQ(mask_set::create(five, false).size(), 4u);
    // The two-point mask and the empty optional are skipped, and the rest keep their order. The
    // counts 3 and 16 are the inclusive limits.
    auto picked = mask_set::create({bad, with_points(3), std::nullopt, with_points(16)}, false);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].points.size(), 3u);
    EXPECT_EQ(picked[1].points.size(), 16u);
    EXPECT_TRUE(mask_set::create({with_points(17)}, false).empty());

    // The same kind of overshoot clamps to 0..1 for a layer and to -1..1 for the output, and
    // feather is held within 0 to 0.2.
    PolygonMask far{{{1.5f, -0.2f}, {0.5f, 0.5f}, {0, 1}}, true, false, 0.5f};
    auto layer = mask_set::validated(far, false);
    EXPECT_EQ(layer->points[0], (Point2{1.0f, 0.0f}));
    EXPECT_EQ(layer->feather, 0.2f);
    PolygonMask out{{{1.5f, -1.2f}, {0, 0}, {0, 1}}, true, false, -0.1f};
    auto output = mask_set::validated(out, true);
    EXPECT_EQ(output->points[0], (Point2{1.0f, -1.0f}));
    EXPECT_EQ(output->feather, 0.0f);
    // A NaN feather is repaired to 0, whereas an infinite coordinate rejects the whole mask.
    PolygonMask nan_feather = square();
    nan_feather.feather = NAN;
    EXPECT_EQ(mask_set::validated(nan_feather, false)->feather, 0.0f);
    PolygonMask inf = square();
    inf.points[1][1] = INFINITY;
    EXPECT_FALSE(mask_set::validated(inf, false));
}

TEST(Masks, FromTemplateArray) {
    // The first element parses but fails validation, because 1e39 becomes infinite. The second
    // fails parsing, because "yes" is not a boolean. The last two remain as set[0] and set[1].
    auto set = mask_set::from_json(ordered_json::parse(R"([
        {"points":[[0,0],[1,0],[1e39,1]]},
        {"points":[[0,0],[1,0],[1,1]],"enabled":"yes"},
        {"points":[[0,0],[1,0],[1,1]],"unknown":3},
        {"points":[[0,0],[1,0],[1,1]],"feather":0.5,"enabled":false}
    ])"),
                                   false);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_TRUE(set[0].enabled);
    EXPECT_FALSE(set[0].invert);
    EXPECT_EQ(set[0].feather, 0.0f);
    EXPECT_FALSE(set[1].enabled);
    EXPECT_EQ(set[1].feather, 0.2f);
    EXPECT_TRUE(mask_set::from_json(ordered_json::parse("{}"), false).empty());
}

TEST(Masks, SetEdits) {
    MaskSet set;
    EXPECT_TRUE(mask_set::add(set, true));
    EXPECT_EQ(set[0],
              (PolygonMask{
                  {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}}, true, true, 0.0f}));
    // Three more adds bring the set to its limit of four; the copy then shows that a refused add
    // changes nothing.
    for (int i = 0; i < 3; ++i) mask_set::add(set, true);
    const MaskSet full = set;
    EXPECT_FALSE(mask_set::add(set, true));
    EXPECT_EQ(set, full);

    MaskSet layer{square()};
    EXPECT_EQ(layer[0].points, (std::vector<Point2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    // (2, 2) is clamped to the corner (1, 1). The next three calls, with a NaN, a missing point
    // and a missing mask, must leave that value alone.
    mask_set::set_point(layer, false, 0, 1, {2, 2});
    EXPECT_EQ(layer[0].points[1], (Point2{1, 1}));
    mask_set::set_point(layer, false, 0, 1, {NAN, 0.5f});
    mask_set::set_point(layer, false, 0, 9, {0.5f, 0.5f});
    mask_set::set_point(layer, false, 3, 0, {0.5f, 0.5f});
    EXPECT_EQ(layer[0].points[1], (Point2{1, 1}));

    MaskSet sq{square()};
    // Inserting after the last point uses the closing edge from (0, 1) to (0, 0), so the midpoint
    // lands at the end.
    EXPECT_TRUE(mask_set::insert_point(sq, 0, 3));
    EXPECT_EQ(sq[0].points.back(), (Point2{0, 0.5f}));
    MaskSet sixteen{with_points(16)};
    EXPECT_FALSE(mask_set::insert_point(sixteen, 0, 2));
    MaskSet tri{with_points(3)};
    // Removing from a triangle is refused, while removing the fifth point below restores the
    // original square.
    mask_set::remove_point(tri, 0, 0);
    EXPECT_EQ(tri[0].points.size(), 3u);
    mask_set::remove_point(sq, 0, 4);
    EXPECT_EQ(sq[0], square());

    MaskSet p{square()};
    EXPECT_FALSE(mask_set::set_param(p, 0, MaskParamFeather{NAN}));
    // 0.3 is stored as 0.2, so the later 0.25, which clamps to the same value, reports no change.
    EXPECT_TRUE(mask_set::set_param(p, 0, MaskParamFeather{0.3f}));
    EXPECT_EQ(p[0].feather, 0.2f);
    EXPECT_FALSE(mask_set::set_param(p, 0, MaskParamFeather{0.25f}));
    EXPECT_TRUE(mask_set::set_param(p, 0, MaskParamInvert{true}));
    EXPECT_FALSE(mask_set::set_param(p, 5, MaskParamEnabled{false}));
}

TEST(Masks, PlanSelectionRules) {
    // Treats canvas and UV coordinates as equal; the edits applied through it here do not consult
    // it.
    auto identity = [](Point2 c, Point2) -> std::optional<Point2> { return c; };
    auto apply = [&](MaskSet& set, std::optional<MaskSelection>& sel, const MaskRuntimeEdit& e,
                     bool output = false) {
        mask_runtime::apply_mask_edit(set, output, sel, e, identity);
    };

    MaskSet set{square(), square(), square()};
    std::optional<MaskSelection> sel = MaskSelection{1, 2};
    apply(set, sel, MaskEditDelete{1});
    EXPECT_EQ(sel, (MaskSelection{1, 0}));  // the next mask
    // Deleting an earlier mask lowers the selected mask index by one and keeps point 3.
    sel = MaskSelection{1, 3};
    apply(set, sel, MaskEditDelete{0});
    EXPECT_EQ(sel, (MaskSelection{0, 3}));
    apply(set, sel, MaskEditDelete{0});
    EXPECT_EQ(sel, std::nullopt);  // the set is empty now
    set = {square(), square()};
    sel = MaskSelection{1, 1};
    apply(set, sel, MaskEditDelete{1});
    EXPECT_EQ(sel, (MaskSelection{0, 0}));  // deleted the last one: reconciled onto the new last
    apply(set, sel, MaskEditClear{});
    EXPECT_EQ(sel, std::nullopt);

    apply(set, sel, MaskEditAdd{});
    EXPECT_EQ(sel, (MaskSelection{0, 0}));
    // The midpoint goes in at index 4, after point 3, and becomes the selected point.
    apply(set, sel, MaskEditInsertPoint{0, 3});
    EXPECT_EQ(sel, (MaskSelection{0, 4}));
    // The edit targets the selected mask, so point 4 stays selected.
    apply(set, sel, MaskEditSetParam{0, MaskParamInvert{true}});
    EXPECT_EQ(sel, (MaskSelection{0, 4}));
    apply(set, sel, MaskEditSetPointAxis{0, 2, 2, 0.3f});  // axis 2: nothing changes
    EXPECT_EQ(set[0].points[2], (Point2{1, 1}));
    EXPECT_EQ(sel, (MaskSelection{0, 2}));
    // 7 clamps to 1, the value y already had, so the point looks unchanged.
    apply(set, sel, MaskEditSetPointAxis{0, 2, 1, 7.0f});
    EXPECT_EQ(set[0].points[2], (Point2{1, 1}));
    apply(set, sel, MaskEditSetPointAxis{0, 2, 0, 0.25f});
    EXPECT_EQ(set[0].points[2], (Point2{0.25f, 1}));
    // Mask 3 does not exist, so selecting it leaves the selection as it was.
    apply(set, sel, MaskEditSelectPoint{3, 0});
    EXPECT_EQ(sel, (MaskSelection{0, 2}));
    // Five points become four, and the stored index 4 is limited to 3.
    apply(set, sel, MaskEditRemovePoint{0, 4});
    EXPECT_EQ(sel, (MaskSelection{0, 3}));  // index 4 no longer exists

    // A layer point drag goes through the canvas -> UV map; no UV, no change.
    auto none = [](Point2, Point2) -> std::optional<Point2> { return std::nullopt; };
    // Maps canvas to UV with y flipped: (0.5, 0.5) gives 0.5 * 0.5 + 0.5 = 0.75 and 0.5 - 0.5 *
    // 0.5 = 0.25.
    auto half = [](Point2 c, Point2) -> std::optional<Point2> {
        return Point2{c[0] * 0.5f + 0.5f, 0.5f - c[1] * 0.5f};
    };
    MaskSet layer{square()};
    std::optional<MaskSelection> ls;
    // With no UV the mask is untouched, yet the selection still moves to the dragged point.
    mask_runtime::apply_mask_edit(layer, false, ls, MaskEditSetPointPosition{0, 0, {0.5f, 0.5f}},
                                  none);
    EXPECT_EQ(layer[0], square());
    EXPECT_EQ(ls, (MaskSelection{0, 0}));
    mask_runtime::apply_mask_edit(layer, false, ls, MaskEditSetPointPosition{0, 0, {0.5f, 0.5f}},
                                  half);
    EXPECT_EQ(layer[0].points[0], (Point2{0.75f, 0.25f}));
    MaskSet out{mask_set::new_mask(true)};
    // The output point moves even though the map returns nothing, which shows the map is bypassed;
    // -3 is then clamped to -1.
    mask_runtime::apply_mask_edit(out, true, ls, MaskEditSetPointPosition{0, 0, {-3, 0.25f}}, none);
    EXPECT_EQ(out[0].points[0], (Point2{-1, 0.25f}));
}

}  // namespace
}  // namespace vantrel::core::app
