/*
 * Checks how a layer's fit mode, transform, corner pin and mesh warp become canvas positions, and
 * how edits are clamped, refused or reported as changes. Canvas positions run from -1 to 1 on both
 * axes with y up, whatever the pixel size. The early tests call the geometry functions directly,
 * while the last one sends edits through runtime plans that share one selection. Several tests
 * apply a chain of edits to the same layer, so an expected value often depends on the steps above
 * it and reordering them breaks it.
 */
#include "core/app/layer_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vantrel::core::app {
namespace {

using base::LayerIndex;

// Compares corner by corner so that a failure names the corner. The default tolerance leaves room
// for expected values rounded to four decimals, such as 0.3164 for 0.31640625.
void expect_quad_near(const Quad& got, const Quad& want, float tol = 1e-4f) {
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i][0], want[i][0], tol) << "corner " << i;
        EXPECT_NEAR(got[i][1], want[i][1], tol) << "corner " << i;
    }
}

// Takes half extents around the origin, so rect(1, 1) is the whole canvas. The corner order is top
// left, top right, bottom left, bottom right, and the corner indices in the tests below follow it.
Quad rect(float w, float h) {
    return {Point2{-w, h}, Point2{w, h}, Point2{-w, -h}, Point2{w, -h}};
}

TEST(LayerGeometry, FitModes) {
    LayerModel portrait;
    portrait.source_dimensions = std::pair<uint32_t, uint32_t>{1080, 1920};
    // Source aspect over canvas aspect: 0.5625 / 1.7778 = 0.3164. A portrait source that fills the
    // height of a 16:9 canvas covers about 32% of its width.
    const float r = 0.5625f / (1920.0f / 1080.0f);
    struct Case {
        LayerFitMode mode;
        uint32_t cw, ch;
        Quad want;
    };
    // A 0 x 0 canvas gives the same quad as 1920 x 1080. Cover keeps the full width and lets the
    // height run past the canvas, to 3.16. In the last row the capped width makes the canvas
    // aspect 1.6384 rather than 2, so the half width is 0.3433.
    const Case cases[] = {
        {LayerFitMode::Contain, 1920, 1080, rect(r, 1)},
        {LayerFitMode::Contain, 0, 0, rect(r, 1)},
        {LayerFitMode::Cover, 1920, 1080, rect(1, 1 / r)},
        {LayerFitMode::Stretch, 1920, 1080, rect(1, 1)},
        // 10000 x 5000 counts as 8192 x 5000.
        {LayerFitMode::Contain, 10000, 5000, rect(0.5625f / (8192.0f / 5000.0f), 1)},
    };
    for (const auto& c : cases) {
        portrait.fit_mode = c.mode;
        expect_quad_near(model::layer_local_quad(portrait, c.cw, c.ch), c.want);
    }
    EXPECT_NEAR(r, 0.3164f, 1e-4);
    EXPECT_NEAR(1 / r, 3.1605f, 1e-4);
    // Without source dimensions there is no aspect to keep, so the quad fills the canvas.
    LayerModel unknown;
    expect_quad_near(model::layer_local_quad(unknown, 1920, 1080), rect(1, 1));
    // Scale (2, 0.5) on a square source into 16:9: contain keeps the aspect in local units.
    LayerModel scaled;
    scaled.source_dimensions = std::pair<uint32_t, uint32_t>{100, 100};
    scaled.transform.scale = {2.0f, 0.5f};
    const float rs = 1.0f / (16.0f / 9.0f);
    // Contain alone gives a half width of 0.5625; the factor 0.5 / 2 makes it 0.1406. Once the
    // transform scales that by (2, 0.5), the layer measures 0.28125 by 0.5, which is square again
    // on a 16:9 canvas.
    expect_quad_near(model::layer_local_quad(scaled, 1920, 1080), rect(rs * 0.5f / 2.0f, 1));
}

TEST(LayerGeometry, PlacementRoundTripsWithRotation) {
    // Position, uneven scale and rotation are all set, so the inverse must undo them in exactly
    // the reverse order to get the point back.
    LayerTransform t{{0.3f, -0.2f}, {0.7f, 1.3f}, 37.0f};
    const float aspect = 16.0f / 9.0f;
    for (Point2 p : {Point2{0, 0}, Point2{1, 1}, Point2{-0.4f, 0.9f}}) {
        Point2 c = model::place_layer_point(t, p, aspect);
        Point2 back = model::unplace_layer_point(t, c, aspect);
        EXPECT_NEAR(back[0], p[0], 1e-5);
        EXPECT_NEAR(back[1], p[1], 1e-5);
    }
    // A quarter turn in pixel-true space: local +x goes up by the aspect.
    LayerTransform quarter{{0, 0}, {1, 1}, 90.0f};
    Point2 up = model::place_layer_point(quarter, {0.5f, 0}, aspect);
    EXPECT_NEAR(up[0], 0, 1e-6);
    // On a 1920 x 1080 canvas x = 0.5 is 480 pixels. Turned upwards, those 480 pixels are 0.889 of
    // the 540 pixel half height.
    EXPECT_NEAR(up[1], 0.5f * aspect, 1e-6);
}

TEST(LayerGeometry, CanvasChangeRefitsEveryLayer) {
    AppModel app;
    for (auto& l : app.layers) l.source_dimensions = std::pair<uint32_t, uint32_t>{1080, 1920};
    // The model already starts at 1920 x 1080, so this is no change and no refit runs, even though
    // the source dimensions were just assigned directly.
    EXPECT_FALSE(set_composition_canvas(app, CompositionCanvas{1920, 1080}));
    EXPECT_EQ(layer_corners(app.layers[0]), DEFAULT_CORNERS);  // untouched
    // Canvas and source now have the same 9:16 aspect, so contain fills the canvas.
    EXPECT_TRUE(set_composition_canvas(app, CompositionCanvas{1080, 1920}));
    expect_quad_near(layer_corners(app.layers[3]), rect(1, 1));
    // A zero size is stored as 1920 x 1080. That differs from the portrait canvas set before, so
    // it counts as a change and the layers are fitted again.
    EXPECT_TRUE(set_composition_canvas(app, CompositionCanvas{0, 0}));
    EXPECT_EQ(app.composition_canvas, (CompositionCanvas{1920, 1080}));
    expect_quad_near(layer_corners(app.layers[1]), rect(0.3164f, 1));

    LayerModel l;
    // The canvas size comes first, then the source size. Swapping the pairs would give a wide quad
    // instead of the narrow 0.3164 one.
    model::apply_source_dimensions_to_layer(l, 1920, 1080, 1080, 1920);
    expect_quad_near(layer_corners(l), rect(0.3164f, 1));
    l.uniforms.corners_01[0] = 5;  // not refreshed when the dimensions are the same
    model::apply_source_dimensions_to_layer(l, 1920, 1080, 1080, 1920);
    EXPECT_EQ(l.uniforms.corners_01[0], 5);
}

TEST(LayerGeometry, ManualCornerClampsAndPins) {
    LayerModel l;
    // Corner 1 is the top right one, and its x of 3 stops at the limit of 2. The first manual move
    // creates a pin holding all four corners, so the untouched corner 0 is in it at (-1, 1).
    EXPECT_TRUE(model::apply_manual_warp_corner_position(l, 1, {3, 0}, 1920, 1080));
    EXPECT_EQ(layer_corners(l)[1], (Point2{2, 0}));
    ASSERT_TRUE(l.corner_pin);
    EXPECT_EQ((*l.corner_pin)[0], (Point2{-1, 1}));

    LayerModel outside;
    // This corner already lies past the limit of 2. A further move outwards stops at its present
    // 2.5 instead of pulling it back to 2.
    outside.corner_pin = Quad{Point2{-1, 1}, Point2{2.5f, 1}, Point2{-1, -1}, Point2{1, -1}};
    model::refresh_layer_corners(outside, 1920, 1080);
    EXPECT_TRUE(model::apply_manual_warp_corner_position(outside, 1, {3, 0.5f}, 1920, 1080));
    EXPECT_NEAR(layer_corners(outside)[1][0], 2.5f, 1e-6);

    LayerModel tiny;
    // In float, -1 + 1e-8 rounds to -1, so the corner would not move. Such an edit must not create
    // a pin, and neither may a corner index of 4 or a NaN coordinate.
    EXPECT_FALSE(model::apply_manual_warp_corner_position(tiny, 0, {-1 + 1e-8f, 1}, 1920, 1080));
    EXPECT_FALSE(tiny.corner_pin);
    EXPECT_FALSE(model::apply_manual_warp_corner_position(tiny, 4, {0, 0}, 1920, 1080));
    EXPECT_FALSE(model::apply_manual_warp_corner_position(tiny, 0, {NAN, 0}, 1920, 1080));

    // The pin is stored in local space and follows the transform.
    LayerModel moved;
    model::apply_manual_warp_corner_position(moved, 3, {0.5f, -0.5f}, 1920, 1080);
    apply_transform_param(moved, LayerTransformParam::PositionX, 0.25f, false, 1920, 1080);
    // With scale 1 and no rotation the pinned x of 0.5 just shifts by the new position: 0.5 + 0.25
    // = 0.75.
    EXPECT_NEAR(layer_corners(moved)[3][0], 0.75f, 1e-6);
}

TEST(LayerGeometry, TransformParamsClampAndLock) {
    LayerModel l;
    // The flag after the value is the uniform scale lock: when set, the clamped value 2 goes to
    // both axes. The next call has it off, so ScaleY drops to its minimum of 0.05 and ScaleX stays
    // at 2.
    apply_transform_param(l, LayerTransformParam::ScaleX, 5.0f, true, 1920, 1080);
    EXPECT_EQ(l.transform.scale, (Point2{2, 2}));
    apply_transform_param(l, LayerTransformParam::ScaleY, 0.0f, false, 1920, 1080);
    EXPECT_EQ(l.transform.scale, (Point2{2, 0.05f}));
    // Rotation is clamped, not wrapped: 500 degrees becomes 180, not 140.
    apply_transform_param(l, LayerTransformParam::RotationDegrees, 500.0f, false, 1920, 1080);
    EXPECT_EQ(l.transform.rotation_degrees, 180.0f);
    apply_transform_param(l, LayerTransformParam::PositionY, -9.0f, false, 1920, 1080);
    EXPECT_EQ(l.transform.position[1], -2.0f);
    // A placement is a centre followed by a scale, which acts as half the size. The top left cell
    // of a 3 x 3 grid is centred at -2/3 with a scale of 1/3, so it spans x from -1 to -1/3.
    EXPECT_EQ(anchor_placement(LayerAnchor::TopLeft),
              (LayerPlacement{{-2.0f / 3, 2.0f / 3}, {1.0f / 3, 1.0f / 3}}));
    EXPECT_EQ(anchor_placement(LayerAnchor::BottomHalf), (LayerPlacement{{0, -0.5f}, {1, 0.5f}}));
    EXPECT_EQ(anchor_placement(LayerAnchor::LeftColumn),
              (LayerPlacement{{-2.0f / 3, 0}, {1.0f / 3, 1}}));
}

TEST(LayerGeometry, LayerMaskPointRoundTripOnRandomLayers) {
    // The fixed seed repeats the same sequence on each run, so a trial number printed by a failure
    // leads back to the same layer.
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(0, 1);
    for (int trial = 0; trial < 200; ++trial) {
        LayerModel l;
        // Position within 0.5 of the centre, scale from 0.3 to 1.3, rotation within 45 degrees
        // either way.
        l.transform = {
            {u(rng) - 0.5f, u(rng) - 0.5f}, {0.3f + u(rng), 0.3f + u(rng)}, (u(rng) - 0.5f) * 90};
        l.source_dimensions = std::pair<uint32_t, uint32_t>{640 + trial, 480};
        model::refresh_layer_corners(l, 1920, 1080);
        for (size_t c = 0; c < 4; ++c) {
            // Each corner is read just before it is moved, by at most 0.15 per axis, so the layer
            // becomes an irregular but still moderate quad.
            Point2 p = layer_corners(l)[c];
            model::apply_manual_warp_corner_position(
                l, c, {p[0] + (u(rng) - 0.5f) * 0.3f, p[1] + (u(rng) - 0.5f) * 0.3f}, 1920, 1080);
        }
        // Odd trials add a mesh with its centre point nudged, even ones stay with the pinned quad,
        // so both mappings go through the round trip.
        if (trial % 2) {
            enable_layer_mesh_warp(l, 3, 3);
            mesh_warp::nudge_mesh_warp_point_axis(l, 1, 1, 0, 0.02f);
        }
        const Point2 uv{0.05f + 0.9f * u(rng), 0.05f + 0.9f * u(rng)};
        auto canvas = mesh_warp::layer_uv_to_canvas(l, uv);
        ASSERT_TRUE(canvas);
        auto back = canvas_to_layer_uv(l, *canvas, {0.5f, 0.5f});
        ASSERT_TRUE(back) << trial;
        // The recovered uv is judged by where it lands on the canvas, not by comparing it with the
        // starting uv.
        auto again = mesh_warp::layer_uv_to_canvas(l, *back);
        EXPECT_LT(std::hypot((*again)[0] - (*canvas)[0], (*again)[1] - (*canvas)[1]), 1e-4)
            << trial;
    }
}

TEST(LayerGeometry, MeshEdits) {
    LayerModel l;
    EXPECT_FALSE(apply_mesh_warp_point(l, 0, 0, {0.5f, 0.5f}));  // disabled
    EXPECT_FALSE(mesh_warp::nudge_mesh_warp_point_axis(l, 0, 0, 0, 0.1f));
    EXPECT_TRUE(enable_layer_mesh_warp(l, 3, 3));
    EXPECT_FALSE(enable_layer_mesh_warp(l, 3, 3));
    EXPECT_TRUE(apply_mesh_warp_point(l, 1, 1, {0.25f, 3.0f}));
    // Offsets are stored row by row, so in a 3 x 3 mesh point (1, 1) is index 4. Its base position
    // is the origin, which makes the offset equal to the requested position, with y cut from 3 to
    // 2.
    EXPECT_EQ(l.mesh_warp.offsets[4], (Point2{0.25f, 2.0f}));
    EXPECT_TRUE(
        apply_mesh_warp_point_axis(l, 2, 0, 1, -5.0f));  // base y 1 -> coord -2 -> offset -3 -> -2
    EXPECT_EQ(l.mesh_warp.offsets[2], (Point2{0, -2}));
    // Column 3 is past the end of a 3 x 3 mesh and axis 2 does not exist; both are refused.
    EXPECT_FALSE(apply_mesh_warp_point_axis(l, 3, 0, 0, 0.0f));
    EXPECT_FALSE(apply_mesh_warp_point_axis(l, 0, 0, 2, 0.0f));
    EXPECT_FALSE(mesh_warp::nudge_mesh_warp_point_axis(l, 0, 0, 0, NAN));
    EXPECT_FALSE(mesh_warp::nudge_mesh_warp_point_axis(l, 0, 0, 2, 0.1f));
    // A nudge adds to the offset already there: 0.25 + 0.5 = 0.75.
    EXPECT_TRUE(mesh_warp::nudge_mesh_warp_point_axis(l, 1, 1, 0, 0.5f));
    EXPECT_EQ(l.mesh_warp.offsets[4][0], 0.75f);
    EXPECT_TRUE(reset_mesh_warp_point(l, 1, 1));
    EXPECT_EQ(l.mesh_warp.offsets[4], (Point2{0, 0}));
    // The centre was just reset, so the one point still displaced is (2, 0).
    EXPECT_EQ(mesh_warp_deformed_point_count_sanitized(l), 1u);
    // The same call returned false on an unedited mesh above; here it is a change because an edit
    // is lost.
    EXPECT_TRUE(enable_layer_mesh_warp(l, 3, 3));  // drops the edits
    EXPECT_EQ(mesh_warp_deformed_point_count_sanitized(l), 0u);
    // The surface is cut into 64 x 64 cells of two triangles, 8192 in all, rather than into the
    // cells of the 3 x 3 mesh.
    EXPECT_EQ(layer_mesh_warp_tessellated_triangles(l)->size(), 2u * 64 * 64);
    EXPECT_TRUE(clear_layer_mesh_warp(l));
    EXPECT_FALSE(clear_layer_mesh_warp(l));
    EXPECT_FALSE(layer_mesh_warp_tessellated_triangles(l));
}

TEST(LayerGeometry, PlanSelectionsAndResolutionRemap) {
    AppModel app;
    LayerMappingSelection sel;
    // Each call goes through the same app and selection, so the steps below build on one another.
    auto apply = [&](transform_runtime::PreviewTransformEdit e, size_t layer = 0) {
        return transform_runtime::apply_transform_preview_runtime_plan(
            app, &sel, PreviewTransformRuntimePlan{LayerIndex(layer), std::move(e)});
    };
    EXPECT_FALSE(apply(transform_runtime::ResetLayerTransform{}, 9));
    EXPECT_TRUE(apply(transform_runtime::EnableLayerMeshWarp{5, 5}));
    // The result tells whether the layer changed, not whether the selection did: this returns
    // false although the selected point moves to (4, 4).
    EXPECT_FALSE(apply(transform_runtime::SelectLayerMeshWarpPoint{4, 4}));
    EXPECT_EQ(sel.mesh_point, (MeshWarpSelectedPoint{4, 4}));
    // Going from 5 to 3 columns keeps the selection at the same relative place: column 4 becomes
    // (4 x 2 + 2) / 4 = 2 in integer division, while row 4 stays.
    apply(transform_runtime::SetLayerMeshWarpResolution{3, 5});
    EXPECT_EQ(sel.mesh_point, (MeshWarpSelectedPoint{2, 4}));
    apply(transform_runtime::SetLayerMeshWarpResolution{5, 5});
    apply(transform_runtime::SelectLayerMeshWarpPoint{1, 0});
    apply(transform_runtime::SetLayerMeshWarpResolution{3, 5});
    EXPECT_EQ(sel.mesh_point, (MeshWarpSelectedPoint{1, 0}));  // ((2 x 1) + 2) / 4
    // A point outside the 3 x 5 mesh leaves the selection as it was.
    apply(transform_runtime::SelectLayerMeshWarpPoint{7, 7});
    EXPECT_EQ(sel.mesh_point, (MeshWarpSelectedPoint{1, 0}));
    apply(transform_runtime::EnableLayerMeshWarp{2, 2});
    EXPECT_EQ(sel.mesh_point, (MeshWarpSelectedPoint{1, 0}));
    apply(transform_runtime::SelectLayerMeshWarpPoint{1, 1});
    apply(transform_runtime::SetLayerMeshWarpResolution{2, 2});  // unchanged size keeps it
    EXPECT_EQ(sel.mesh_point, (MeshWarpSelectedPoint{1, 1}));

    // The lock lives in the selection, not in the layer, hence the false. The ScaleY edit that
    // follows reads it and sets both axes.
    EXPECT_FALSE(apply(transform_runtime::SetLayerUniformScaleLock{true}));
    EXPECT_TRUE(sel.uniform_scale_lock);
    EXPECT_TRUE(
        apply(transform_runtime::SetLayerTransformParam{LayerTransformParam::ScaleY, 0.5f}));
    EXPECT_EQ(app.layers[0].transform.scale, (Point2{0.5f, 0.5f}));
    // Moving a corner also selects it.
    EXPECT_TRUE(apply(transform_runtime::SetLayerWarpCorner{2, 0, -0.9f}));
    EXPECT_EQ(sel.corner, 2);
    ASSERT_TRUE(app.layers[0].corner_pin);
    EXPECT_TRUE(apply(transform_runtime::SetLayerTransformAnchor{LayerAnchor::TopRightQuadrant}));
    EXPECT_TRUE(app.layers[0].corner_pin);  // kept
    EXPECT_TRUE(apply(transform_runtime::ResetLayerWarp{}));
    EXPECT_FALSE(app.layers[0].corner_pin);
    // The anchor put the centre at (0.5, 0.5) with a scale of 0.5, so without the pin the layer
    // spans 0 to 1 on both axes.
    expect_quad_near(layer_corners(app.layers[0]),
                     {Point2{0, 1}, Point2{1, 1}, Point2{0, 0}, Point2{1, 0}});
    EXPECT_FALSE(apply(transform_runtime::SelectLayerWarpCorner{7}));
    EXPECT_EQ(sel.corner, 2);
    EXPECT_TRUE(apply(transform_runtime::ResetLayerTransform{}));
    EXPECT_EQ(app.layers[0].transform, LayerTransform{});
}

}  // namespace
}  // namespace vantrel::core::app
