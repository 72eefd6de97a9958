/*
 * Checks the warp view data from the mesh view up to the collector, on small layers and masks
 * built in place. The expected values pin down the edit threshold, the fallback and clamping of
 * stale selections, the pixel mapping and the canvas limits. Changing one of those rules in the
 * view model should show up here.
 */
#include "ui/view_model/deck_warp_state.h"

#include <gtest/gtest.h>

#include "core/app/layer_geometry.h"

namespace vantrel::ui::view_model {
namespace {

using base::LayerIndex;
namespace act = core::app;

act::LayerModel meshed(uint8_t columns, uint8_t rows) {
    act::LayerModel layer;
    act::enable_layer_mesh_warp(layer, columns, rows);
    return layer;
}

TEST(DeckWarpState, MeshOffIdentityAndEdited) {
    const act::LayerModel off;
    const auto a = mesh_warp_view_data(off, std::nullopt);
    EXPECT_EQ(a.shape_mode, MeshWarpShapeMode::Off);
    EXPECT_EQ(a.shape_label, "Off");
    EXPECT_FALSE(a.bounds_label);
    EXPECT_TRUE(a.handles.empty());
    EXPECT_FALSE(a.edit_point);
    // With the mesh off the count must still match the grid size.
    EXPECT_EQ(a.point_count, static_cast<uint32_t>(a.columns) * a.rows);

    auto layer = meshed(4, 4);
    const auto identity = mesh_warp_view_data(layer, std::nullopt);
    EXPECT_EQ(identity.shape_label, "Identity");
    EXPECT_FALSE(identity.deformed);
    EXPECT_EQ(identity.handles.size(), 16u);
    // An undeformed mesh spans the whole canvas, hence 0 to 100 on both axes.
    EXPECT_EQ(identity.bounds_label, "Mesh bounds: x 0%..100%, y 0%..100%");

    // A move of 0.0001 or less does not count.
    const auto p = *act::mesh_warp::layer_mesh_warp_point_info(layer, 1, 1);
    act::apply_mesh_warp_point(layer, 1, 1, {p.position[0] + 0.00005f, p.position[1]});
    EXPECT_EQ(mesh_warp_view_data(layer, std::nullopt).shape_label, "Identity");
    // Both moves start from the position saved in p, so they do not add up: this one is 0.1 from
    // the start, well over the threshold.
    act::apply_mesh_warp_point(layer, 1, 1, {p.position[0] + 0.1f, p.position[1]});
    const auto edited = mesh_warp_view_data(layer, std::pair{1u, 1u});
    EXPECT_EQ(edited.shape_label, "1 of 16 edited");
    EXPECT_TRUE(edited.deformed);
    ASSERT_TRUE(edited.edit_point);
    EXPECT_EQ(edited.edit_point->column, 1u);
    EXPECT_TRUE(edited.edit_point->deformed);
    // Summing the bools counts the highlighted handles; exactly one may be marked.
    size_t selected = 0;
    for (const auto& h : edited.handles) selected += h.selected;
    EXPECT_EQ(selected, 1u);
}

TEST(DeckWarpState, VanishedSelectedPointFallsBackToTheFocusedOne) {
    const auto layer = meshed(3, 3);
    // A 3x3 mesh has columns and rows 0 to 2, so (7, 7) cannot match.
    const auto view = mesh_warp_view_data(layer, std::pair{7u, 7u});
    const auto focused = act::mesh_warp::layer_mesh_warp_focused_point(layer);
    // Compared with the focused point instead of a fixed answer, so the test holds whether or not
    // core reports one.
    ASSERT_EQ(view.edit_point.has_value(), focused.has_value());
    if (focused) {
        EXPECT_EQ(view.edit_point->column, focused->column);
        EXPECT_EQ(view.edit_point->row, focused->row);
    }
}

TEST(DeckWarpState, MaskSelectionIsLimitedAndOutlinesFollowTheMap) {
    const act::PolygonMask square{{{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}}};
    const act::PolygonMask tri{{{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.0f, -0.5f}}};
    const act::MaskSet two{square, tri};
    // Both parts are too large: mask 5 is limited to 1, the triangle, and point 9 to its last
    // point, 2.
    const auto limited = owner_masks_view_data(two, act::MaskSelection{5, 9}, {});
    EXPECT_EQ(limited.selection, (act::MaskSelection{1, 2}));
    EXPECT_EQ(limited.handles.size(), 3u);
    const auto defaulted = owner_masks_view_data(two, std::nullopt, {});
    EXPECT_EQ(defaulted.selection, (act::MaskSelection{0, 0}));
    EXPECT_EQ(defaulted.outlines[1], tri.points);  // output masks: the points as they are
    // With no masks the requested selection is discarded and the result equals a
    // default-constructed one.
    EXPECT_EQ(owner_masks_view_data({}, act::MaskSelection{0, 0}, {}), OwnerMasksViewData{});

    act::LayerModel plain;
    EXPECT_EQ(MaskCanvasMap{&plain}.outline(square.points).size(), 4u);
    const auto warped = meshed(3, 3);
    // Four edges with 8 samples each, since the mesh is enabled even though no point has moved.
    EXPECT_EQ(MaskCanvasMap{&warped}.outline(square.points).size(), 4u * 8);
    EXPECT_TRUE(MaskCanvasMap{&plain}.outline({}).empty());
}

TEST(DeckWarpState, PreviewPixelsMapThroughTheFittedCanvas) {
    // The canvas is scaled by 400/1920 to 400x225, leaving bands of (400 - 225) / 2 = 87.5 pixels
    // above and below. The 0x0 case expects the 1920x1080 fallback. The last pixel lies in the
    // upper band, so its y is 1 + 87.5 / 225 * 2, about 1.78.
    struct Case {
        Point2 pixel;
        uint32_t w, h;
        float aw, ah;
        Point2 expected;
    } cases[] = {
        {{200, 200}, 1920, 1080, 400, 400, {0, 0}},
        {{0, 87.5f}, 1920, 1080, 400, 400, {-1, 1}},
        {{400, 312.5f}, 1920, 1080, 400, 400, {1, -1}},
        {{0, 87.5f}, 0, 0, 400, 400, {-1, 1}},
        {{0, 0}, 1920, 1080, 400, 400, {-1, 1 + 87.5f / 225 * 2}},
    };
    for (const auto& c : cases) {
        const auto p = mesh_warp_preview_pixel_to_point(c.pixel, c.w, c.h, c.aw, c.ah);
        EXPECT_NEAR(p[0], c.expected[0], 1e-5);
        EXPECT_NEAR(p[1], c.expected[1], 1e-5);
    }
}

TEST(DeckWarpState, CollectorSanitizesTheCanvasAndMarksTheTestCardLayer) {
    act::AppModel model;
    model.composition_canvas = {0, 0};
    // A pin whose corners are all zero still counts as set: the mode depends on its presence, not
    // its values.
    model.layers[2].corner_pin = std::array<Point2, 4>{};
    model.output_masks = {act::PolygonMask{{{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.0f, -0.5f}}}};
    // Four selections cap the result at four states.
    const std::vector<LayerWarpSelection> selections(4);
    const auto states = collect_deck_warp_states(model, selections, std::nullopt, LayerIndex(1));
    ASSERT_EQ(states.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(states[i].canvas, (act::CompositionCanvas{1920, 1080}));
        EXPECT_EQ(states[i].test_card_visible, i == 1);
        EXPECT_EQ(states[i].mapping_mode,
                  i == 2 ? WarpMappingMode::Manual : WarpMappingMode::TransformDerived);
        // The single output mask must appear in every state, not just in one layer's.
        EXPECT_EQ(states[i].output_masks.outlines.size(), 1u);
        EXPECT_EQ(states[i].layer_outline.size(), 4u);
    }
    EXPECT_EQ(states[0].corners[0], (Point2{-1, 1}));
    EXPECT_EQ(states[0].corners[3], (Point2{1, -1}));
    // The oversized width is cut to 8192 while the height of 500 is kept, so each side is limited
    // on its own.
    model.composition_canvas = {10000, 500};
    EXPECT_EQ(collect_deck_warp_states(model, selections, std::nullopt, std::nullopt)[0].canvas,
              (act::CompositionCanvas{8192, 500}));
}

}  // namespace
}  // namespace vantrel::ui::view_model
