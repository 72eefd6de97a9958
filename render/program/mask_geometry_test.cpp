/*
 * Covers the packing of masks into records and the tessellation and caching of mesh warps. Mask
 * cases are compared by point count and inverted flag alone, which is enough to tell a triangle
 * from a four-corner frame and so to see which masks were kept and in what order. Cache cases
 * compare pointers: the same pointer means a hit, a different one with equal contents means the
 * list was built again.
 */
#include "render/program/mask_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/app/mesh_warp.h"

namespace vantrel::render::program {
namespace {

using core::app::PolygonMask;

// Takes invert before enabled, the reverse of the order in PolygonMask, since the tests set invert
// more often.
PolygonMask mask(std::vector<core::app::Point2> points, bool invert = false, bool enabled = true,
                 float feather = 0.0f) {
    return PolygonMask{std::move(points), enabled, invert, feather};
}
const std::vector<core::app::Point2> UV_FRAME{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
const std::vector<core::app::Point2> NDC_FRAME{{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
const std::vector<core::app::Point2> TRI{{0.1f, 0.2f}, {0.5f, 0.9f}, {0.8f, 0.3f}};

TEST(OwnerMaskUniforms, OrderingAndFullFrameMasks) {
    struct Case {
        const char* name;
        core::app::MaskSet masks;
        MaskSpace space;
        std::vector<float> counts;    // params.x of the four records
        std::vector<float> inverted;  // params.y
    };
    // In the first case the plain frame removes the shown triangle, the disabled one is skipped,
    // and the inverted triangle alone remains. In the second the feather keeps the frame from
    // counting as full, so four shown masks fill the records and both inverted ones are dropped.
    const Case cases[] = {
        {"full frame hides other shown masks",
         {mask(TRI), mask(UV_FRAME), mask(TRI, true), mask(TRI, false, false)},
         MaskSpace::LayerUv,
         {3, 0, 0, 0},
         {1, 0, 0, 0}},
        {"six masks: shown ones first",
         {mask(TRI, true), mask(TRI), mask(UV_FRAME, false, true, 0.1f), mask(TRI), mask(TRI),
          mask(TRI, true)},
         MaskSpace::LayerUv,
         {3, 4, 3, 3},
         {0, 0, 0, 0}},
        {"reordered frame corners are an ordinary mask",
         {mask({{1, 0}, {0, 0}, {1, 1}, {0, 1}}), mask(TRI, true)},
         MaskSpace::LayerUv,
         {4, 3, 0, 0},
         {0, 1, 0, 0}},
        {"the uv frame is not special in ndc",
         {mask(UV_FRAME), mask(TRI, true)},
         MaskSpace::CanvasNdc,
         {4, 3, 0, 0},
         {0, 1, 0, 0}},
        {"the ndc frame is",
         {mask(NDC_FRAME), mask(TRI)},
         MaskSpace::CanvasNdc,
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = owner_mask_uniforms(c.masks, c.space);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(records[i].params[0], c.counts[i]) << i;
            EXPECT_EQ(records[i].params[1], c.inverted[i]) << i;
        }
    }
}

TEST(OwnerMaskUniforms, RecordContents) {
    auto m = mask({{0.1f, 0.2f}, {NAN, 0.9f}, {0.8f, 0.3f}}, false, true, 0.05f);
    auto r = owner_mask_uniforms({m}, MaskSpace::LayerUv)[0];
    // The NaN x is skipped, so the x range comes from 0.1 and 0.8, while the same point's y of 0.9
    // still counts.
    EXPECT_EQ(r.bounds, (Vec4{0.1f, 0.2f, 0.8f, 0.9f}));
    EXPECT_EQ(r.params, (Vec4{3, 0, 0.05f, 0}));
    EXPECT_EQ(r.points[0][0], 0.1f);
    // Element 2 holds the NaN x and is left unchecked, as NaN never equals itself.
    EXPECT_EQ(r.points[0][3], 0.9f);
    EXPECT_EQ(r.points[1], (Vec4{0.8f, 0.3f, 0, 0}));
}

// The nudge shifts the first control point in x, and also gives each mesh its own cache key.
core::app::LayerModel warped(uint8_t columns, uint8_t rows, float nudge = 0.0f) {
    core::app::LayerModel layer;
    layer.mesh_warp = core::app::identity_mesh(columns, rows);
    layer.mesh_warp.offsets[0] = {nudge, 0};
    return layer;
}

TEST(MeshWarpVertices, TessellationSizesAndUndistortedBaseline) {
    EXPECT_FALSE(mesh_warp_vertices_for_layer(core::app::LayerModel{}));
    auto two = mesh_warp_vertices_for_layer(warped(2, 2));
    ASSERT_TRUE(two);
    // Each cell is two triangles, six vertices. Two control points a side make one span of 32
    // cells; 8×3 points make 7 spans of 18 cells across and 2 of 32 down, hence 126 × 64.
    EXPECT_EQ(two->size(), 32u * 32 * 6);
    for (const auto& v : *two) {
        ASSERT_FLOAT_EQ(v[0], v[2]);
        ASSERT_FLOAT_EQ(v[1], v[3]);
    }
    auto eight = mesh_warp_vertices_for_layer(warped(8, 3));
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->size(), 126u * 64 * 6);
    // The first grid vertex is the top-left corner, moved by its offset only when deformed.
    auto moved = mesh_warp_vertices_for_layer(warped(2, 2, 0.25f));
    EXPECT_FLOAT_EQ((*moved)[0][0], -0.75f);
    EXPECT_FLOAT_EQ((*moved)[0][2], -1.0f);
}

TEST(MeshWarpVertices, PerThreadCacheOfEight) {
    auto first = mesh_warp_vertices_for_layer(warped(3, 3, 0.01f));
    EXPECT_EQ(mesh_warp_vertices_for_layer(warped(3, 3, 0.01f)), first);
    // Seven more meshes fill the eight entries with the first one at the back; asking for it again
    // moves it to the front.
    for (int i = 0; i < 7; ++i) mesh_warp_vertices_for_layer(warped(3, 3, 0.1f + 0.01f * i));
    EXPECT_EQ(mesh_warp_vertices_for_layer(warped(3, 3, 0.01f)), first);  // refreshed, still cached
    // Eight new meshes push it out. The test still holds the old list, so its address cannot be
    // reused and the pointer comparison below is reliable.
    for (int i = 0; i < 8; ++i) mesh_warp_vertices_for_layer(warped(3, 3, 0.5f + 0.01f * i));
    auto again = mesh_warp_vertices_for_layer(warped(3, 3, 0.01f));
    EXPECT_NE(again, first);
    EXPECT_EQ(*again, *first);
    std::shared_ptr<const MeshWarpVertices> other_thread;
    std::thread([&] { other_thread = mesh_warp_vertices_for_layer(warped(3, 3, 0.01f)); }).join();
    EXPECT_NE(other_thread, again);
}

}  // namespace
}  // namespace vantrel::render::program
