#pragma once
// Layer geometry on the canvas: the projective map of a layer's corner quad, the
// inverse bilinear map, the Catmull-Rom mesh-warp surface, the round trip between
// canvas points and layer UV, and the tessellation the compositor draws. These
// work on a quad and a mesh record; the layer-level operations build on them.
//
// Canvas: x right, y up, -1..1. Corners: 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right. UV (0, 0) at corner 0, u right, v down.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/app/mapping_records.h"

namespace vantrel::core::app {

using Quad = std::array<Point2, 4>;

inline constexpr Quad DEFAULT_CORNERS = {Point2{-1.0f, 1.0f}, Point2{1.0f, 1.0f},
                                         Point2{-1.0f, -1.0f}, Point2{1.0f, -1.0f}};

// A disabled mesh becomes the default; an enabled one keeps a 2..8 grid and finite,
// clamped offsets (all zero when their count does not fit the grid).
LayerMeshWarp sanitized(const LayerMeshWarp& mesh);
// Enabled, `columns` x `rows` (each clamped 2..8), zero offsets.
LayerMeshWarp identity_mesh(uint8_t columns, uint8_t rows);

struct MeshWarpVertex {
    Point2 position;  // canvas
    Point2 uv;        // grid parameter
    bool operator==(const MeshWarpVertex&) const = default;
};
struct MeshWarpTriangle {
    std::array<MeshWarpVertex, 3> vertices;
    bool operator==(const MeshWarpTriangle&) const = default;
};

struct MeshWarpPointInfo {
    uint32_t column = 0;
    uint32_t row = 0;
    Point2 position;  // base plus offset, canvas
    Point2 base;      // undeformed position on the quad
    Point2 offset;
    Point2 uv;  // grid parameter
    bool deformed = false;
    bool operator==(const MeshWarpPointInfo&) const = default;
};

struct MeshWarpBounds {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool operator==(const MeshWarpBounds&) const = default;
};

// The projective map sending the unit square's corners to a quad's corners.
class ProjectiveMap {
  public:
    static std::optional<ProjectiveMap> from_corners(const Quad& corners);
    // Canvas point of a UV point; the homogeneous divide may give non-finite values.
    Point2 apply(Point2 uv) const;
    // UV of a canvas point; nothing near the horizon or on the far side.
    std::optional<Point2> uv(Point2 point) const;

  private:
    double a_, b_, c_, d_, e_, f_, g_, h_;
};

namespace mesh_warp {

std::optional<Point2> inverse_bilinear(Point2 point, const Quad& quad);
// Requires a sanitised mesh (at least one column and row).
Point2 mesh_offset_catmull_rom(const LayerMeshWarp& mesh, float u, float v);
// lerp(lerp(c0, c1, u), lerp(c2, c3, u), v), non-finite components as 0.
Point2 bilinear_point(const Quad& corners, Point2 uv);
// bilinear_point plus the mesh offset at the same parameter.
Point2 mesh_surface_point(const Quad& corners, const LayerMeshWarp& mesh, Point2 g);

// Layer UV -> canvas, and its inverse. The mesh is sanitised here.
std::optional<Point2> uv_to_canvas(const Quad& corners, const LayerMeshWarp& mesh, Point2 uv);
std::optional<Point2> canvas_to_uv(const Quad& corners, const LayerMeshWarp& mesh, Point2 point,
                                   Point2 start_uv);

// min(128 / cells, 32), 1 beyond 128 cells.
uint32_t mesh_warp_subdivisions_per_cell(uint32_t points);
// Nothing while the sanitised mesh is off.
std::optional<std::vector<MeshWarpTriangle>> tessellated_triangles(const Quad& corners,
                                                                   const LayerMeshWarp& mesh);

std::optional<MeshWarpPointInfo> point_info(const Quad& corners, const LayerMeshWarp& mesh,
                                            uint32_t column, uint32_t row);
std::vector<MeshWarpPointInfo> points(const Quad& corners, const LayerMeshWarp& mesh);
std::optional<MeshWarpPointInfo> focused_point(const Quad& corners, const LayerMeshWarp& mesh);
MeshWarpBounds bounds(const Quad& corners, const LayerMeshWarp& mesh);
size_t deformed_point_count(const LayerMeshWarp& mesh);
// The range a typed absolute coordinate may take; nothing when none fits.
std::optional<std::array<float, 2>> mesh_warp_point_axis_bounds(float base);

// The mesh resampled to a new grid (bilinear over the old offsets); nothing when the
// mesh is disabled or the result equals it.
std::optional<LayerMeshWarp> resized(const LayerMeshWarp& mesh, uint8_t columns, uint8_t rows);
// Non-finite becomes 0, else clamped to -2..2.
float sanitize_mesh_coord(float value);

}  // namespace mesh_warp

// Keeps the tessellation of one layer and recomputes it only when the corners or
// the mesh change, so drawing a frame never re-tessellates an unchanged mesh.
class MeshWarpTessellation {
  public:
    // The triangles for this quad and mesh; nothing while the mesh is off.
    const std::vector<MeshWarpTriangle>* triangles(const Quad& corners, const LayerMeshWarp& mesh);
    uint64_t computations() const { return computations_; }

  private:
    bool valid_ = false;
    Quad corners_{};
    LayerMeshWarp mesh_;
    std::optional<std::vector<MeshWarpTriangle>> triangles_;
    uint64_t computations_ = 0;
};

}  // namespace vantrel::core::app
