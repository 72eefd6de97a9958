/*
 * Checks the mesh-warp geometry against values worked out by hand, and then against itself by
 * mapping random quads from UV to canvas and back. Results that pass through divisions or a search
 * are compared with small tolerances; tessellated vertices must match the surface function
 * exactly. The tests share only a unit quad, a distance helper and a mesh builder, so they can run
 * in any order.
 */
#include "core/app/mesh_warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vantrel::core::app {
namespace {

using namespace mesh_warp;

// On this quad the bilinear UV of a point equals the point itself. Here y grows from corner 0 to
// corner 2, the opposite of the default corners.
constexpr Quad UNIT = {Point2{0, 0}, Point2{1, 0}, Point2{0, 1}, Point2{1, 1}};

double dist(Point2 a, Point2 b) {
    return std::hypot(double(a[0]) - b[0], double(a[1]) - b[1]);
}

// A given list replaces the zeros without a length check, so a test can build a mesh whose list
// does not fit its grid.
LayerMeshWarp mesh_of(uint8_t columns, uint8_t rows, std::vector<Point2> offsets = {}) {
    LayerMeshWarp m = identity_mesh(columns, rows);
    if (!offsets.empty()) m.offsets = std::move(offsets);
    return m;
}

TEST(MeshWarp, SanitizingAndIdentity) {
    LayerMeshWarp off;
    off.columns = 5;
    off.offsets = {{9, 9}};
    EXPECT_EQ(sanitized(off), LayerMeshWarp{});

    LayerMeshWarp bad;
    bad.enabled = true;
    // Clamping makes this 2 x 2, which asks for four offsets where three are given, so the 0.5
    // values vanish.
    bad.columns = 1;
    bad.rows = 2;
    bad.offsets.assign(3, Point2{0.5f, 0.5f});
    EXPECT_EQ(sanitized(bad), identity_mesh(2, 2));

    LayerMeshWarp wild = identity_mesh(2, 2);
    wild.columns = 2;
    wild.offsets = {{3, -3}, {NAN, 0.5f}, {INFINITY, 0}, {0, 0}};
    EXPECT_EQ(sanitized(wild).offsets, (std::vector<Point2>{{2, -2}, {0, 0.5f}, {0, 0}, {0, 0}}));
    EXPECT_EQ(identity_mesh(0, 20).columns, 2);
    EXPECT_EQ(identity_mesh(0, 20).rows, 8);
}

TEST(MeshWarp, ProjectiveMapAndInverse) {
    // Corners of a perspective quad land exactly where they should.
    Quad q = {Point2{-0.8f, 0.9f}, Point2{0.7f, 0.6f}, Point2{-0.9f, -0.7f}, Point2{0.95f, -0.95f}};
    auto map = ProjectiveMap::from_corners(q);
    ASSERT_TRUE(map);
    const Point2 uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_LT(dist(map->apply(uvs[i]), q[i]), 1e-6);
        auto back = map->uv(q[i]);
        ASSERT_TRUE(back);
        EXPECT_LT(dist(*back, uvs[i]), 1e-5);
    }
    // Degenerate quads have no map.
    EXPECT_FALSE(
        ProjectiveMap::from_corners({Point2{0, 0}, Point2{0, 0}, Point2{0, 0}, Point2{1, 1}}));
    EXPECT_FALSE(
        ProjectiveMap::from_corners({Point2{0, 0}, Point2{1, 0}, Point2{2, 0}, Point2{3, 0}}));
}

TEST(MeshWarp, InverseBilinear) {
    const Point2 uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        auto uv = inverse_bilinear(UNIT[i], UNIT);
        ASSERT_TRUE(uv);
        EXPECT_LT(dist(*uv, uvs[i]), 1e-6);
    }
    auto outside = inverse_bilinear({2.0f, 0.5f}, UNIT);
    ASSERT_TRUE(outside);
    EXPECT_NEAR((*outside)[0], 2.0f, 1e-6);
    EXPECT_NEAR((*outside)[1], 0.5f, 1e-6);
    // Here k2 = -1, k1 = 2.5 and k0 = -1, so the roots are v = 2 and v = 0.5. At v = 2 the slanted
    // sides meet and u cannot be solved, which drops that root; v = 0.5 leaves a width of 1.5 and
    // u = 0.75 / 1.5 = 0.5.
    Quad trapezoid = {Point2{0, 0}, Point2{2, 0}, Point2{0.5f, 1}, Point2{1.5f, 1}};
    auto mid = inverse_bilinear({1.0f, 0.5f}, trapezoid);
    ASSERT_TRUE(mid);
    EXPECT_NEAR((*mid)[0], 0.5f, 1e-6);
    EXPECT_NEAR((*mid)[1], 0.5f, 1e-6);
    EXPECT_FALSE(
        inverse_bilinear({0.5f, 0.5f}, {Point2{0, 0}, Point2{0, 0}, Point2{0, 0}, Point2{0, 0}}));
}

TEST(MeshWarp, CatmullRomCentreOffset) {
    std::vector<Point2> offsets(9, Point2{0, 0});
    // Entry 4 is column 1 of row 1, the centre. At a grid point the spline returns the stored
    // offset, so the centre gives 0.1 and the corners 0.
    offsets[4] = {0.1f, 0};
    LayerMeshWarp m = mesh_of(3, 3, offsets);
    auto centre = mesh_offset_catmull_rom(m, 0.5f, 0.5f);
    EXPECT_NEAR(centre[0], 0.1f, 1e-7);
    EXPECT_EQ(centre[1], 0.0f);
    for (Point2 corner : {Point2{0, 0}, Point2{1, 0}, Point2{0, 1}, Point2{1, 1}}) {
        auto o = mesh_offset_catmull_rom(m, corner[0], corner[1]);
        EXPECT_EQ(o[0], 0.0f);
    }
    // Halfway between the centre and an edge midpoint: weight 0.5 * (2 * 0 + 0.1 * 0.5 ...)
    // of the uniform spline with P = (0, 0.1, 0, 0) at t = 0.5 on the columns: 0.5625.
    auto half = mesh_offset_catmull_rom(m, 0.25f, 0.5f);
    EXPECT_NEAR(half[0], 0.1f * 0.5625f, 1e-7);
    // Beyond the list reads as zero, and far-out parameters stay defined.
    LayerMeshWarp short_list = mesh_of(3, 3, {{0.1f, 0}});
    // u = 40 becomes grid position 80, clamped to 5 before the conversion to int; the four
    // neighbours then all fall on the last column.
    EXPECT_TRUE(std::isfinite(mesh_offset_catmull_rom(short_list, 40.0f, -40.0f)[0]));
}

TEST(MeshWarp, TessellationCounts) {
    struct Case {
        uint32_t points, subdivisions;
    };
    // Up to 5 points the limit of 32 holds; from 6 on the result is 128 / cells rounded down, such
    // as 128 / 5 = 25.
    for (auto c : {Case{1, 32}, Case{2, 32}, Case{5, 32}, Case{6, 25}, Case{7, 21}, Case{8, 18},
                   Case{200, 1}}) {
        EXPECT_EQ(mesh_warp_subdivisions_per_cell(c.points), c.subdivisions) << c.points;
    }
    EXPECT_FALSE(tessellated_triangles(DEFAULT_CORNERS, LayerMeshWarp{}));
    auto two = tessellated_triangles(DEFAULT_CORNERS, identity_mesh(2, 2));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2048u);  // 33 x 33 vertices
    const auto& first = (*two)[0];
    EXPECT_EQ(first.vertices[0].uv, (Point2{0, 0}));
    EXPECT_EQ(first.vertices[1].uv, (Point2{0, 1.0f / 32}));
    EXPECT_EQ(first.vertices[2].uv, (Point2{1.0f / 32, 0}));
    EXPECT_EQ(first.vertices[0].position, (Point2{-1, 1}));
    EXPECT_EQ((*two)[1].vertices[2].uv, (Point2{1.0f / 32, 1.0f / 32}));
    EXPECT_EQ(two->back().vertices[2].position, (Point2{1, -1}));
    auto eight = tessellated_triangles(DEFAULT_CORNERS, identity_mesh(8, 8));
    EXPECT_EQ(eight->size(), 126u * 126u * 2u);  // 127 x 127 vertices
    auto mixed = tessellated_triangles(DEFAULT_CORNERS, identity_mesh(6, 3));
    // Six columns give 5 * 25 = 125 steps and three rows give 2 * 32 = 64, since the axes are
    // divided independently.
    EXPECT_EQ(mixed->size(), 125u * 64u * 2u);
}

TEST(MeshWarp, TessellatedVerticesLieOnTheSurface) {
    Quad q = {Point2{-0.8f, 0.9f}, Point2{0.7f, 0.6f}, Point2{-0.9f, -0.7f}, Point2{0.95f, -0.95f}};
    LayerMeshWarp m = identity_mesh(5, 4);
    for (size_t i = 0; i < m.offsets.size(); ++i) {
        // These offsets stay well within -2..2, so sanitising leaves them alone and the direct
        // call to mesh_surface_point below, which takes the mesh as given, sees the same values.
        m.offsets[i] = {0.03f * float(i % 7) - 0.1f, 0.02f * float(i % 5) - 0.04f};
    }
    auto tris = tessellated_triangles(q, m);
    ASSERT_TRUE(tris);
    // The odd stride alternates between the first and second triangle of a cell while it samples
    // the whole mesh.
    for (size_t t = 0; t < tris->size(); t += 97) {
        for (const auto& v : (*tris)[t].vertices) {
            EXPECT_EQ(v.position, mesh_surface_point(q, m, v.uv)) << t;
        }
    }
}

TEST(MeshWarp, TessellationOnlyWhenInputsChange) {
    MeshWarpTessellation cache;
    LayerMeshWarp m = identity_mesh(4, 4);
    EXPECT_EQ(cache.triangles(DEFAULT_CORNERS, m)->size(), 2u * 96 * 96);
    for (int frame = 0; frame < 10; ++frame) cache.triangles(DEFAULT_CORNERS, m);
    EXPECT_EQ(cache.computations(), 1u);
    m.offsets[5] = {0.01f, 0};
    cache.triangles(DEFAULT_CORNERS, m);
    EXPECT_EQ(cache.computations(), 2u);
    Quad moved = DEFAULT_CORNERS;
    moved[3][0] = 0.9f;
    cache.triangles(moved, m);
    cache.triangles(moved, m);
    EXPECT_EQ(cache.computations(), 3u);
    EXPECT_EQ(cache.triangles(moved, LayerMeshWarp{}), nullptr);
    // NaN inputs must not defeat the cache.
    Quad nan = moved;
    nan[0][0] = NAN;
    cache.triangles(nan, m);
    cache.triangles(nan, m);
    // The disabled mesh was the fourth computation and the first NaN quad the fifth; the second
    // NaN call matched byte for byte. Comparing with == would have made it six.
    EXPECT_EQ(cache.computations(), 5u);
}

TEST(MeshWarp, PointsFocusAndResize) {
    auto info = point_info(DEFAULT_CORNERS, mesh_of(3, 3), 1, 1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->base, (Point2{0, 0}));
    EXPECT_EQ(info->uv, (Point2{0.5f, 0.5f}));
    EXPECT_FALSE(point_info(DEFAULT_CORNERS, mesh_of(3, 3), 3, 0));
    EXPECT_FALSE(point_info(DEFAULT_CORNERS, LayerMeshWarp{}, 0, 0));
    auto f3 = focused_point(DEFAULT_CORNERS, mesh_of(3, 3));
    EXPECT_EQ(std::pair(f3->column, f3->row), std::pair(1u, 1u));
    auto f4 = focused_point(DEFAULT_CORNERS, mesh_of(4, 4));
    EXPECT_EQ(std::pair(f4->column, f4->row), std::pair(2u, 2u));
    std::vector<Point2> offs(9, Point2{0, 0});
    // Entry 2 comes first but is shorter. Entries 7 and 8 have equal lengths, so the earlier one,
    // column 1 of row 2, must be chosen.
    offs[2] = {0.1f, 0};
    offs[7] = {0, -0.3f};
    offs[8] = {0.3f, 0};
    auto deformed = focused_point(DEFAULT_CORNERS, mesh_of(3, 3, offs));
    EXPECT_EQ(std::pair(deformed->column, deformed->row), std::pair(1u, 2u));  // first of the ties
    EXPECT_EQ(deformed_point_count(mesh_of(3, 3, offs)), 3u);
    EXPECT_EQ(points(DEFAULT_CORNERS, mesh_of(3, 2)).size(), 6u);
    auto b = bounds(DEFAULT_CORNERS, mesh_of(3, 3, offs));
    // Entry 7 moves (0, -1) down to -1.3 and entry 8 moves (1, -1) right to 1.3; entry 2 reaches
    // only 1.1.
    EXPECT_EQ(b, (MeshWarpBounds{-1, -1.3f, 1.3f, 1}));

    LayerMeshWarp flat = mesh_of(2, 2, std::vector<Point2>(4, Point2{0.2f, 0}));
    auto up = resized(flat, 4, 4);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->columns, 4);
    for (Point2 o : up->offsets) {
        EXPECT_NEAR(o[0], 0.2f, 1e-7);
        EXPECT_EQ(o[1], 0.0f);
    }
    EXPECT_FALSE(resized(flat, 2, 2));
    EXPECT_FALSE(resized(LayerMeshWarp{}, 4, 4));
    EXPECT_EQ(resized(flat, 1, 99)->rows, 8);

    EXPECT_EQ(mesh_warp_point_axis_bounds(0.5f), (std::array<float, 2>{-1.5f, 2.0f}));
    EXPECT_EQ(mesh_warp_point_axis_bounds(-1.0f), (std::array<float, 2>{-2.0f, 1.0f}));
    EXPECT_FALSE(mesh_warp_point_axis_bounds(NAN));
    EXPECT_FALSE(mesh_warp_point_axis_bounds(5.0f));
}

// Random convex quads (each corner moved less than half a side) and random UV.
TEST(MeshWarp, CanvasUvRoundTripsOnRandomQuads) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto around = [&](float r) { return (unit(rng) * 2 - 1) * r; };
    int checked = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const float s = 0.3f + 0.7f * unit(rng);
        const Point2 centre{around(0.5f), around(0.5f)};
        Quad q;
        for (int i = 0; i < 4; ++i) {
            q[i] = {centre[0] + DEFAULT_CORNERS[i][0] * s + around(0.35f * s),
                    centre[1] + DEFAULT_CORNERS[i][1] * s + around(0.35f * s)};
        }
        LayerMeshWarp mesh;  // off for half the trials
        if (trial % 2 == 1) {
            mesh = identity_mesh(4, 4);
            // These offsets are small next to a cell, which is about two thirds of s wide, so the
            // surface does not fold over and a canvas point has one answer.
            for (auto& o : mesh.offsets) o = {around(0.03f * s), around(0.03f * s)};
        }
        for (int k = 0; k < 5; ++k) {
            // Keeps UV at least 0.02 from the edges, where clamping could take part in the result.
            const Point2 uv{0.02f + 0.96f * unit(rng), 0.02f + 0.96f * unit(rng)};
            auto canvas = uv_to_canvas(q, mesh, uv);
            ASSERT_TRUE(canvas) << trial;
            // The start is the centre, not the answer, so with the mesh on the search has to
            // converge by itself.
            auto back = canvas_to_uv(q, mesh, *canvas, {0.5f, 0.5f});
            ASSERT_TRUE(back) << trial;
            auto again = uv_to_canvas(q, mesh, *back);
            ASSERT_TRUE(again);
            EXPECT_LT(dist(*again, *canvas), 1e-4) << trial;
            EXPECT_LT(dist(*back, uv), 1e-4) << trial;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 1500);
}

TEST(MeshWarp, DegenerateQuadsGiveNothing) {
    Quad point = {Point2{0.2f, 0.2f}, Point2{0.2f, 0.2f}, Point2{0.2f, 0.2f}, Point2{0.2f, 0.2f}};
    // from_corners refuses this quad before the mesh is looked at, so the outcome is the same with
    // the mesh on or off.
    EXPECT_FALSE(uv_to_canvas(point, LayerMeshWarp{}, {0.5f, 0.5f}));
    EXPECT_FALSE(canvas_to_uv(point, LayerMeshWarp{}, {0.2f, 0.2f}, {0.5f, 0.5f}));
    EXPECT_FALSE(canvas_to_uv(point, identity_mesh(3, 3), {0.2f, 0.2f}, {0.5f, 0.5f}));
}

}  // namespace
}  // namespace vantrel::core::app
