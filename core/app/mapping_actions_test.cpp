/*
 * Checks which actions yield a transform plan or a mask plan, and where an applied mask plan puts
 * its points. The first test looks at the plans alone and expects nothing from a builder given an
 * action of another kind. The second applies plans to a default model and follows both the stored
 * points and the selection passed in.
 */
#include "core/app/mapping_actions.h"

#include <gtest/gtest.h>

namespace vantrel::core::app {
namespace {

using base::LayerIndex;

TEST(MappingActions, PlansForMappingActionsOnly) {
    auto t =
        transform_runtime::build_preview_transform_runtime_plan(action::NudgeLayerMeshWarpPoint{
            .layer = LayerIndex(2), .column = 1, .row = 2, .delta = {0.1f, 0}});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->layer, LayerIndex(2));
    EXPECT_EQ(t->edit, transform_runtime::PreviewTransformEdit(
                           transform_runtime::NudgeLayerMeshWarpPoint{1, 2, {0.1f, 0}}));
    EXPECT_FALSE(transform_runtime::build_preview_transform_runtime_plan(action::TapTempo{}));
    // A mask action gets nothing here, so a caller can try the transform builder first and the
    // mask builder after it.
    EXPECT_FALSE(transform_runtime::build_preview_transform_runtime_plan(action::AddMask{}));
    // A column beyond 32 bits stays outside the grid instead of wrapping onto it.
    auto huge =
        transform_runtime::build_preview_transform_runtime_plan(action::ResetLayerMeshWarpPoint{
            .layer = LayerIndex(0), .column = (size_t{1} << 32) + 1, .row = 0});
    // Cut to its low 32 bits, (1 << 32) + 1 would be 1, which is a real column, so 1 is the value
    // to rule out.
    EXPECT_NE(std::get<transform_runtime::ResetLayerMeshWarpPoint>(huge->edit).column, 1u);

    auto m = mask_runtime::build_mask_runtime_plan(
        action::InsertMaskPoint{.owner = MaskOwnerOutput{}, .mask = 1, .after = 2});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->edit, MaskRuntimeEdit(MaskEditInsertPoint{1, 2}));
    EXPECT_FALSE(mask_runtime::build_mask_runtime_plan(action::ResetLayerWarp{}));
}

TEST(MappingActions, LayerMaskDragLandsInLayerUv) {
    AppModel app;
    app.layers[1].masks = {mask_set::new_mask(false)};
    std::optional<MaskSelection> sel;
    const MaskOwner owner = MaskOwnerLayer{LayerIndex(1)};
    // Canvas (0, 0) is the centre, so the point lands in the middle of the layer.
    mask_runtime::apply_mask_runtime_plan(
        app, {owner, MaskEditSetPointPosition{0, 0, {0.0f, 0.0f}}}, sel);
    EXPECT_NEAR(app.layers[1].masks[0].points[0][0], 0.5f, 1e-5);
    EXPECT_NEAR(app.layers[1].masks[0].points[0][1], 0.5f, 1e-5);
    // Canvas top-left is UV (0, 0): v runs downward.
    mask_runtime::apply_mask_runtime_plan(
        app, {owner, MaskEditSetPointPosition{0, 1, {-1.0f, 1.0f}}}, sel);
    EXPECT_NEAR(app.layers[1].masks[0].points[1][0], 0.0f, 1e-5);
    EXPECT_NEAR(app.layers[1].masks[0].points[1][1], 0.0f, 1e-5);
    // The selection follows the point moved last.
    EXPECT_EQ(sel, (MaskSelection{0, 1}));
    // A layer that does not exist changes nothing.
    mask_runtime::apply_mask_runtime_plan(app, {MaskOwnerLayer{LayerIndex(9)}, MaskEditAdd{}}, sel);
    EXPECT_EQ(sel, (MaskSelection{0, 1}));
}

}  // namespace
}  // namespace vantrel::core::app
