/*
 * Maps points between a layer's UV and the canvas, with or without a grid of offsets, and cuts the
 * warped surface into triangles. Two layouts of the corner quad are in play: a projective one that
 * defines UV, and a bilinear one that carries the mesh grid and its spline. uv_to_canvas goes from
 * the first to the second and adds the spline offset; canvas_to_uv undoes this with a Newton
 * search. Functions given a raw mesh pass it through sanitized before reading its offsets, and the
 * spline helpers count on that. Only the tessellation cache at the end keeps state between calls.
 */
#include "core/app/mesh_warp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantrel::core::app {

namespace {

float finite_or_zero(double v) {
    float f = static_cast<float>(v);
    return std::isfinite(f) ? f : 0.0f;
}

bool finite(Point2 p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

// Infinity becomes 0, not the limit it exceeds, so 3 gives 2 but infinity gives 0.
float clamp_offset(float v) {
    return std::isfinite(v) ? std::clamp(v, -2.0f, 2.0f) : 0.0f;
}

uint8_t clamp_dim(uint8_t v) {
    return std::clamp(v, MESH_MIN_DIM, MESH_MAX_DIM);
}

double cross(double ax, double ay, double bx, double by) {
    return ax * by - ay * bx;
}

// Offsets are stored row by row: column 1 of row 2 in a 3-column grid is entry 7. A column outside
// the grid would land in a neighbouring row, so callers clamp both indices first.
Point2 offset_at(const LayerMeshWarp& mesh, int column, int row) {
    size_t i = static_cast<size_t>(row) * mesh.columns + static_cast<size_t>(column);
    return i < mesh.offsets.size() ? mesh.offsets[i] : Point2{0.0f, 0.0f};
}

// Runs from p1 at t = 0 to p2 at t = 1; p0 and p3 only shape the slopes. With four equal values
// the t terms cancel, which keeps the offset constant far outside the grid.
double catmull_rom(double p0, double p1, double p2, double p3, double t) {
    return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

Point2 grid_parameter(const LayerMeshWarp& mesh, uint32_t column, uint32_t row) {
    return {static_cast<float>(column) / static_cast<float>(mesh.columns - 1),
            static_cast<float>(row) / static_cast<float>(mesh.rows - 1)};
}

// Compares bytes, not values: a NaN matches the same NaN, where == would not, and 0.0 differs from
// -0.0. The tessellation cache needs this to settle on non-finite input.
bool same_bits(const void* a, const void* b, size_t n) {
    return std::memcmp(a, b, n) == 0;
}

}  // namespace

LayerMeshWarp sanitized(const LayerMeshWarp& mesh) {
    if (!mesh.enabled) return LayerMeshWarp{};
    LayerMeshWarp out;
    out.enabled = true;
    out.columns = clamp_dim(mesh.columns);
    out.rows = clamp_dim(mesh.rows);
    size_t count = static_cast<size_t>(out.columns) * out.rows;
    out.offsets.assign(count, Point2{0.0f, 0.0f});
    // A list of the wrong length is dropped whole: with another row width, a partial copy could
    // put offsets on the wrong points.
    if (mesh.offsets.size() == count) {
        for (size_t i = 0; i < count; ++i) {
            out.offsets[i] = {clamp_offset(mesh.offsets[i][0]), clamp_offset(mesh.offsets[i][1])};
        }
    }
    return out;
}

LayerMeshWarp identity_mesh(uint8_t columns, uint8_t rows) {
    LayerMeshWarp out;
    out.enabled = true;
    out.columns = clamp_dim(columns);
    out.rows = clamp_dim(rows);
    out.offsets.assign(static_cast<size_t>(out.columns) * out.rows, Point2{0.0f, 0.0f});
    return out;
}

// ---- Projective map -----------------------------------------------------------

std::optional<ProjectiveMap> ProjectiveMap::from_corners(const Quad& c) {
    const double x0 = c[0][0], y0 = c[0][1], x1 = c[1][0], y1 = c[1][1];
    const double x2 = c[2][0], y2 = c[2][1], x3 = c[3][0], y3 = c[3][1];
    // (sx, sy) measures how far the quad is from a parallelogram. It is zero when corners 0 and 3
    // add up to the same point as corners 1 and 2, and then no perspective terms are needed.
    const double sx = x0 - x1 + x3 - x2;
    const double sy = y0 - y1 + y3 - y2;
    const double dx1 = x1 - x3, dy1 = y1 - y3;  // corner1 - corner3
    const double dx2 = x2 - x3, dy2 = y2 - y3;  // corner2 - corner3
    const double det = dx1 * dy2 - dx2 * dy1;
    // A collapsed parallelogram would give an affine map with no inverse; refuse it
    // like any other degenerate quad.
    if (std::abs(det) <= 1e-6) return std::nullopt;
    ProjectiveMap m;
    if (std::abs(sx) <= 1e-6 && std::abs(sy) <= 1e-6) {
        m.a_ = x1 - x0;
        m.b_ = x2 - x0;
        m.c_ = x0;
        m.d_ = y1 - y0;
        m.e_ = y2 - y0;
        m.f_ = y0;
        m.g_ = 0;
        m.h_ = 0;
    } else {
        // g_ and h_ are solved so that UV (1, 1) lands on corner 3. Adding g_ * x1 to a_ cancels
        // the divisor at u = 1: (a_ + c_) / (g_ + 1) is x1 again. Corners (0, 0), (2, 0), (0.5,
        // 1), (1.5, 1) give det = -1, g_ = 0 and h_ = 1.
        m.g_ = (sx * dy2 - dx2 * sy) / det;
        m.h_ = (dx1 * sy - sx * dy1) / det;
        m.a_ = x1 - x0 + m.g_ * x1;
        m.b_ = x2 - x0 + m.h_ * x2;
        m.c_ = x0;
        m.d_ = y1 - y0 + m.g_ * y1;
        m.e_ = y2 - y0 + m.h_ * y2;
        m.f_ = y0;
    }
    return m;
}

// For the trapezoid traced in from_corners, UV (0.5, 0.5) has w = 1.5 and lands on (1, 0.667),
// while the bilinear centre is (1, 0.5). The two layouts are therefore not interchangeable.
Point2 ProjectiveMap::apply(Point2 uv) const {
    const double u = uv[0], v = uv[1];
    const double w = g_ * u + h_ * v + 1.0;
    return {static_cast<float>((a_ * u + b_ * v + c_) / w),
            static_cast<float>((d_ * u + e_ * v + f_) / w)};
}

std::optional<Point2> ProjectiveMap::uv(Point2 point) const {
    const double x = point[0], y = point[1];
    // Adjugate of [[a b c] [d e f] [g h 1]].
    const double A = e_ - f_ * h_, B = c_ * h_ - b_, C = b_ * f_ - c_ * e_;
    const double D = f_ * g_ - d_, E = a_ - c_ * g_, F = c_ * d_ - a_ * f_;
    const double G = d_ * h_ - e_ * g_, H = b_ * g_ - a_ * h_, I = a_ * e_ - b_ * d_;
    const double w = G * x + H * y + I;
    if (std::abs(w) <= 1e-6) return std::nullopt;
    // adj * p = det * (u, v, 1) / w', so the forward homogeneous term w' has the
    // sign of det * w; a negative w' is a point behind the projection.
    const double det = a_ * A + b_ * D + c_ * G;
    if (det * w <= 0) return std::nullopt;
    Point2 out{static_cast<float>((A * x + B * y + C) / w),
               static_cast<float>((D * x + E * y + F) / w)};
    if (!finite(out)) return std::nullopt;
    return out;
}

namespace mesh_warp {

// Solves q = t*u + f*v + e*u*v, with q, t and f measured from corner 0 and e the departure from a
// parallelogram. Taking the cross product with t + e*v removes u and leaves k2*v*v + k1*v + k0 =
// 0.
std::optional<Point2> inverse_bilinear(Point2 point, const Quad& c) {
    const double qx = point[0] - c[0][0], qy = point[1] - c[0][1];
    const double tx = c[1][0] - c[0][0], ty = c[1][1] - c[0][1];
    const double fx = c[2][0] - c[0][0], fy = c[2][1] - c[0][1];
    const double ex = double(c[0][0]) - c[1][0] + c[3][0] - c[2][0];
    const double ey = double(c[0][1]) - c[1][1] + c[3][1] - c[2][1];
    const double k2 = cross(ex, ey, fx, fy);
    const double k1 = cross(qx, qy, ex, ey) + cross(tx, ty, fx, fy);
    const double k0 = cross(qx, qy, tx, ty);
    double candidates[2];
    int count = 0;
    // Without a square term the equation is linear, and the quadratic formula would divide by
    // nearly zero. For the unit square and point (2, 0.5), k1 = 1 and k0 = -0.5 give v = 0.5, then
    // u = 2.
    if (std::abs(k2) < 1e-6) {
        if (std::abs(k1) < 1e-9) return std::nullopt;
        candidates[count++] = -k0 / k1;
    } else {
        const double disc = k1 * k1 - 4 * k2 * k0;
        if (disc < 0) return std::nullopt;
        const double root = std::sqrt(disc);
        candidates[count++] = (-k1 - root) / (2 * k2);
        candidates[count++] = (-k1 + root) / (2 * k2);
    }
    std::optional<Point2> first;
    for (int i = 0; i < count; ++i) {
        const double v = candidates[i];
        const double bx = tx + ex * v, by = ty + ey * v;
        // u is taken from the larger component of t + e*v, so a vertical or horizontal edge does
        // not cause a division by nearly zero. If both are tiny, u is undetermined and the root is
        // skipped.
        const bool use_y = std::abs(bx) < std::abs(by);
        const double b = use_y ? by : bx;
        if (std::abs(b) <= 1e-9) continue;
        const double u = use_y ? (qy - fy * v) / b : (qx - fx * v) / b;
        if (!std::isfinite(u) || !std::isfinite(v)) continue;
        Point2 uv{static_cast<float>(u), static_cast<float>(v)};
        // A root inside the unit square wins, with 1e-4 of slack for rounding at the edges.
        // Otherwise the first usable root is returned, so callers must expect values outside 0..1.
        if (u >= -1e-4 && u <= 1.0001 && v >= -1e-4 && v <= 1.0001) return uv;
        if (!first) first = uv;
    }
    return first;
}

Point2 mesh_offset_catmull_rom(const LayerMeshWarp& mesh, float u, float v) {
    const int columns = mesh.columns, rows = mesh.rows;
    const double gx = (columns - 1) * double(u), gy = (rows - 1) * double(v);
    const double fi = std::floor(gx), fj = std::floor(gy);
    if (!std::isfinite(fi) || !std::isfinite(fj)) return {0.0f, 0.0f};
    const double tx = gx - fi, ty = gy - fj;
    // Clamp before converting so far-out parameters stay defined.
    const int i = static_cast<int>(std::clamp(fi, -2.0, double(columns) + 2));
    const int j = static_cast<int>(std::clamp(fj, -2.0, double(rows) + 2));
    double rx[4], ry[4];
    for (int k = 0; k < 4; ++k) {
        // Repeats the edge rows and columns where the four-point window hangs over the grid. At u
        // = 1 the cell index is the last column with tx = 0, so the result is that column's own
        // offset.
        const int row = std::clamp(j - 1 + k, 0, rows - 1);
        Point2 p[4];
        for (int m = 0; m < 4; ++m)
            p[m] = offset_at(mesh, std::clamp(i - 1 + m, 0, columns - 1), row);
        rx[k] = catmull_rom(p[0][0], p[1][0], p[2][0], p[3][0], tx);
        ry[k] = catmull_rom(p[0][1], p[1][1], p[2][1], p[3][1], tx);
    }
    return {static_cast<float>(catmull_rom(rx[0], rx[1], rx[2], rx[3], ty)),
            static_cast<float>(catmull_rom(ry[0], ry[1], ry[2], ry[3], ty))};
}

Point2 bilinear_point(const Quad& c, Point2 uv) {
    const double u = uv[0], v = uv[1];
    auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
    const double x = lerp(lerp(c[0][0], c[1][0], u), lerp(c[2][0], c[3][0], u), v);
    const double y = lerp(lerp(c[0][1], c[1][1], u), lerp(c[2][1], c[3][1], u), v);
    return {finite_or_zero(x), finite_or_zero(y)};
}

// The sum is made in float and may be non-finite; callers that return the point apply
// finite_or_zero. tessellated_triangles repeats this arithmetic by hand, so a change here needs
// the same change there.
Point2 mesh_surface_point(const Quad& corners, const LayerMeshWarp& mesh, Point2 g) {
    Point2 base = bilinear_point(corners, g);
    Point2 off = mesh_offset_catmull_rom(mesh, g[0], g[1]);
    return {base[0] + off[0], base[1] + off[1]};
}

std::optional<Point2> uv_to_canvas(const Quad& corners, const LayerMeshWarp& raw_mesh, Point2 uv) {
    auto map = ProjectiveMap::from_corners(corners);
    if (!map) return std::nullopt;
    Point2 p = map->apply(uv);
    if (!finite(p)) return std::nullopt;
    if (!raw_mesh.enabled) return p;
    LayerMeshWarp mesh = sanitized(raw_mesh);
    // The mesh grid is laid out bilinearly, so the projective point must become a grid parameter
    // before its offset can be read. With zero offsets an inside point comes back unchanged, up to
    // rounding.
    auto sr = inverse_bilinear(p, corners);
    if (!sr) return std::nullopt;
    Point2 g{std::clamp((*sr)[0], 0.0f, 1.0f), std::clamp((*sr)[1], 0.0f, 1.0f)};
    Point2 out = mesh_surface_point(corners, mesh, g);
    return Point2{finite_or_zero(out[0]), finite_or_zero(out[1])};
}

std::optional<Point2> canvas_to_uv(const Quad& corners, const LayerMeshWarp& raw_mesh, Point2 point,
                                   Point2 start_uv) {
    auto map = ProjectiveMap::from_corners(corners);
    if (!map) return std::nullopt;
    std::optional<Point2> uv;
    if (!raw_mesh.enabled) {
        uv = map->uv(point);
    } else {
        const LayerMeshWarp mesh = sanitized(raw_mesh);
        auto distance = [&](Point2 g) {
            Point2 s = mesh_surface_point(corners, mesh, g);
            return std::hypot(double(s[0]) - point[0], double(s[1]) - point[1]);
        };
        auto clamp01 = [](Point2 g) {
            return Point2{std::clamp(g[0], 0.0f, 1.0f), std::clamp(g[1], 0.0f, 1.0f)};
        };
        std::optional<Point2> starts[2];
        Point2 projected = map->apply(start_uv);
        // Two starting guesses: the grid parameter of start_uv first, so the caller's hint leads,
        // then that of the target point itself, as if the mesh had no offsets.
        if (finite(projected)) starts[0] = inverse_bilinear(projected, corners);
        starts[1] = inverse_bilinear(point, corners);
        std::optional<Point2> accepted;
        for (auto& start : starts) {
            if (!start || !finite(*start)) continue;
            Point2 g = clamp01(*start);
            bool gave_up = false;
            // Newton iteration: a step measures the miss on the canvas, estimates how the surface
            // moves with g, and corrects g. Eight steps bound the work; the distance test after
            // the loop decides on success.
            for (int step = 0; step < 8; ++step) {
                Point2 s = mesh_surface_point(corners, mesh, g);
                const double rx = double(point[0]) - s[0], ry = double(point[1]) - s[1];
                if (std::hypot(rx, ry) <= 1e-5) break;
                constexpr float H = 0.001f;
                // These samples may lie just outside 0..1, up to 1.001, which the surface
                // functions accept. The divisor 0.002 below is twice H, so the two must change
                // together.
                Point2 su0 = mesh_surface_point(corners, mesh, {g[0] - H, g[1]});
                Point2 su1 = mesh_surface_point(corners, mesh, {g[0] + H, g[1]});
                Point2 sv0 = mesh_surface_point(corners, mesh, {g[0], g[1] - H});
                Point2 sv1 = mesh_surface_point(corners, mesh, {g[0], g[1] + H});
                const double jxu = (double(su1[0]) - su0[0]) / 0.002;
                const double jyu = (double(su1[1]) - su0[1]) / 0.002;
                const double jxv = (double(sv1[0]) - sv0[0]) / 0.002;
                const double jyv = (double(sv1[1]) - sv0[1]) / 0.002;
                const double det = jxu * jyv - jxv * jyu;
                // The surface has locally collapsed to a line or a point, so no step can be solved
                // for. This start is abandoned and the next one, if there is one, is tried.
                if (std::abs(det) <= 1e-9) {
                    gave_up = true;
                    break;
                }
                const double du = (rx * jyv - jxv * ry) / det;
                const double dv = (jxu * ry - rx * jyu) / det;
                g = clamp01({static_cast<float>(g[0] + du), static_cast<float>(g[1] + dv)});
            }
            // Accepts a miss of 0.001, looser than the 1e-5 that ends the loop early, so a search
            // that stops near enough still counts. A point farther than that from the surface ends
            // in nothing.
            if (!gave_up && distance(g) <= 0.001) {
                accepted = g;
                break;
            }
        }
        if (!accepted) return std::nullopt;
        // g names a point on the undeformed quad, and the projective inverse of that point is the
        // layer UV. Returning g itself would give a different answer on a quad with perspective.
        uv = map->uv(bilinear_point(corners, *accepted));
    }
    if (!uv) return std::nullopt;
    // With the mesh off, a point outside the quad is not refused but clamped: on the default
    // corners (1.5, 0) maps to (1.25, 0.5) and comes back as (1, 0.5).
    return Point2{std::clamp((*uv)[0], 0.0f, 1.0f), std::clamp((*uv)[1], 0.0f, 1.0f)};
}

// The zero check keeps points - 1 from wrapping around. Division rounds down, so 8 points make 7
// cells of 18 steps, 126 in all.
uint32_t mesh_warp_subdivisions_per_cell(uint32_t points) {
    const uint32_t cells = std::max<uint32_t>(points > 0 ? points - 1 : 0, 1);
    if (cells > 128) return 1;
    return std::min<uint32_t>(128 / cells, 32);
}

std::optional<std::vector<MeshWarpTriangle>> tessellated_triangles(const Quad& corners,
                                                                   const LayerMeshWarp& raw_mesh) {
    if (!raw_mesh.enabled) return std::nullopt;
    const LayerMeshWarp mesh = sanitized(raw_mesh);
    const uint32_t across = mesh_warp_subdivisions_per_cell(mesh.columns) * (mesh.columns - 1u);
    const uint32_t down = mesh_warp_subdivisions_per_cell(mesh.rows) * (mesh.rows - 1u);
    const size_t width = across + 1;
    // The spline is separable: interpolate every grid row along x once per vertex
    // column, then each vertex only combines four of those along y. Same arithmetic,
    // in the same order, as mesh_offset_catmull_rom.
    const int columns = mesh.columns, rows = mesh.rows;
    std::vector<double> along_x(static_cast<size_t>(rows) * width * 2);
    auto ax = [&](int row, size_t j, int k) -> double& {
        return along_x[(static_cast<size_t>(row) * width + j) * 2 + static_cast<size_t>(k)];
    };
    std::vector<float> us(width);
    for (size_t j = 0; j < width; ++j) {
        // Rounded to float because mesh_offset_catmull_rom takes its parameter as float; otherwise
        // vertices could differ from it in the last bits. The last entry is exactly 1, so i stays
        // within the grid and only its neighbours need clamping.
        us[j] = static_cast<float>(j) / static_cast<float>(across);
        const double gx = (columns - 1) * double(us[j]);
        const double fi = std::floor(gx);
        const double tx = gx - fi;
        const int i = static_cast<int>(fi);
        for (int row = 0; row < rows; ++row) {
            Point2 p[4];
            for (int m = 0; m < 4; ++m)
                p[m] = offset_at(mesh, std::clamp(i - 1 + m, 0, columns - 1), row);
            ax(row, j, 0) = catmull_rom(p[0][0], p[1][0], p[2][0], p[3][0], tx);
            ax(row, j, 1) = catmull_rom(p[0][1], p[1][1], p[2][1], p[3][1], tx);
        }
    }
    std::vector<MeshWarpVertex> grid;
    grid.reserve(width * (down + 1));
    for (uint32_t i = 0; i <= down; ++i) {
        const float v = static_cast<float>(i) / static_cast<float>(down);
        const double gy = (rows - 1) * double(v);
        const double fj = std::floor(gy);
        const double ty = gy - fj;
        const int jr = static_cast<int>(fj);
        int r[4];
        for (int k = 0; k < 4; ++k) r[k] = std::clamp(jr - 1 + k, 0, rows - 1);
        for (size_t j = 0; j < width; ++j) {
            const Point2 uv{us[j], v};
            const Point2 off{static_cast<float>(catmull_rom(ax(r[0], j, 0), ax(r[1], j, 0),
                                                            ax(r[2], j, 0), ax(r[3], j, 0), ty)),
                             static_cast<float>(catmull_rom(ax(r[0], j, 1), ax(r[1], j, 1),
                                                            ax(r[2], j, 1), ax(r[3], j, 1), ty))};
            const Point2 base = bilinear_point(corners, uv);
            const Point2 p{base[0] + off[0], base[1] + off[1]};
            grid.push_back({{finite_or_zero(p[0]), finite_or_zero(p[1])}, uv});
        }
    }
    auto at = [&](uint32_t i, uint32_t j) -> const MeshWarpVertex& { return grid[i * width + j]; };
    std::vector<MeshWarpTriangle> out;
    out.reserve(static_cast<size_t>(across) * down * 2);
    for (uint32_t i = 0; i < down; ++i) {
        for (uint32_t j = 0; j < across; ++j) {
            // Splits the cell along the diagonal from bottom-left to top-right. Both triangles
            // turn the same way, counter-clockwise on the default corners, where y points up.
            out.push_back({{at(i, j), at(i + 1, j), at(i, j + 1)}});
            out.push_back({{at(i, j + 1), at(i + 1, j), at(i + 1, j + 1)}});
        }
    }
    return out;
}

std::optional<MeshWarpPointInfo> point_info(const Quad& corners, const LayerMeshWarp& raw_mesh,
                                            uint32_t column, uint32_t row) {
    if (!raw_mesh.enabled) return std::nullopt;
    const LayerMeshWarp mesh = sanitized(raw_mesh);
    if (column >= mesh.columns || row >= mesh.rows) return std::nullopt;
    MeshWarpPointInfo info;
    info.column = column;
    info.row = row;
    info.uv = grid_parameter(mesh, column, row);
    info.base = bilinear_point(corners, info.uv);
    info.offset = mesh.offsets[size_t(row) * mesh.columns + column];
    // The spline passes through its control points, so base plus the stored offset is already the
    // surface point, up to rounding.
    info.position = {finite_or_zero(double(info.base[0]) + info.offset[0]),
                     finite_or_zero(double(info.base[1]) + info.offset[1])};
    info.deformed = std::abs(info.offset[0]) > 1e-4f || std::abs(info.offset[1]) > 1e-4f;
    return info;
}

std::vector<MeshWarpPointInfo> points(const Quad& corners, const LayerMeshWarp& raw_mesh) {
    std::vector<MeshWarpPointInfo> out;
    if (!raw_mesh.enabled) return out;
    const LayerMeshWarp mesh = sanitized(raw_mesh);
    out.reserve(mesh.offsets.size());
    for (uint32_t r = 0; r < mesh.rows; ++r) {
        // The dereference holds because point_info returns nothing only for a disabled mesh or an
        // index outside the clamped grid, and neither can occur here.
        for (uint32_t c = 0; c < mesh.columns; ++c) out.push_back(*point_info(corners, mesh, c, r));
    }
    return out;
}

std::optional<MeshWarpPointInfo> focused_point(const Quad& corners, const LayerMeshWarp& raw_mesh) {
    if (!raw_mesh.enabled) return std::nullopt;
    const LayerMeshWarp mesh = sanitized(raw_mesh);
    std::optional<MeshWarpPointInfo> best;
    float best_len = -1.0f;
    for (const auto& p : points(corners, mesh)) {
        if (!p.deformed) continue;
        float len = p.offset[0] * p.offset[0] + p.offset[1] * p.offset[1];
        // The strict comparison keeps the first of equal lengths in row order. Starting from -1
        // lets the first deformed point win.
        if (len > best_len) {
            best_len = len;
            best = p;
        }
    }
    if (best) return best;
    return point_info(corners, mesh, mesh.columns / 2u, mesh.rows / 2u);
}

MeshWarpBounds bounds(const Quad& corners, const LayerMeshWarp& raw_mesh) {
    auto all = points(corners, raw_mesh);
    if (all.empty()) {
        // With the mesh off the control points are the quad's corners.
        MeshWarpBounds b{corners[0][0], corners[0][1], corners[0][0], corners[0][1]};
        for (const auto& c : corners) {
            b.min_x = std::min(b.min_x, c[0]);
            b.min_y = std::min(b.min_y, c[1]);
            b.max_x = std::max(b.max_x, c[0]);
            b.max_y = std::max(b.max_y, c[1]);
        }
        return b;
    }
    // Starts from a real point, not from zeros, so the box of a layer away from the origin is not
    // stretched to include it. Control points alone count, not the spline between them.
    MeshWarpBounds b{all[0].position[0], all[0].position[1], all[0].position[0],
                     all[0].position[1]};
    for (const auto& p : all) {
        b.min_x = std::min(b.min_x, p.position[0]);
        b.min_y = std::min(b.min_y, p.position[1]);
        b.max_x = std::max(b.max_x, p.position[0]);
        b.max_y = std::max(b.max_y, p.position[1]);
    }
    return b;
}

size_t deformed_point_count(const LayerMeshWarp& raw_mesh) {
    if (!raw_mesh.enabled) return 0;
    const LayerMeshWarp mesh = sanitized(raw_mesh);
    return static_cast<size_t>(
        std::count_if(mesh.offsets.begin(), mesh.offsets.end(),
                      [](Point2 o) { return std::abs(o[0]) > 1e-4f || std::abs(o[1]) > 1e-4f; }));
}

std::optional<std::array<float, 2>> mesh_warp_point_axis_bounds(float base) {
    if (!std::isfinite(base)) return std::nullopt;
    // Intersects the reach of an offset, base plus or minus 2, with -2..2 for the coordinate
    // itself. Base 0.5 gives -1.5..2; base 5 gives 3 and 2, an empty range.
    float lo = std::max(base - 2.0f, -2.0f);
    float hi = std::min(base + 2.0f, 2.0f);
    if (lo > hi) return std::nullopt;
    return std::array<float, 2>{lo, hi};
}

std::optional<LayerMeshWarp> resized(const LayerMeshWarp& raw_mesh, uint8_t columns, uint8_t rows) {
    if (!raw_mesh.enabled) return std::nullopt;
    const LayerMeshWarp old = sanitized(raw_mesh);
    LayerMeshWarp out = identity_mesh(columns, rows);
    for (uint32_t r = 0; r < out.rows; ++r) {
        for (uint32_t c = 0; c < out.columns; ++c) {
            // Finds the new point's place on the old grid: going from 3 to 5 columns, column 1
            // lands at 2 * 0.25 = 0.5, midway between old columns 0 and 1. identity_mesh has made
            // the new size at least 2, so the divisor is not zero.
            const double gx = (old.columns - 1) * (double(c) / (out.columns - 1));
            const double gy = (old.rows - 1) * (double(r) / (out.rows - 1));
            const int i0 = std::clamp(static_cast<int>(std::floor(gx)), 0, old.columns - 1);
            const int j0 = std::clamp(static_cast<int>(std::floor(gy)), 0, old.rows - 1);
            const int i1 = std::min(i0 + 1, old.columns - 1);
            const int j1 = std::min(j0 + 1, old.rows - 1);
            const double tx = gx - i0, ty = gy - j0;
            Point2 p00 = offset_at(old, i0, j0), p10 = offset_at(old, i1, j0);
            Point2 p01 = offset_at(old, i0, j1), p11 = offset_at(old, i1, j1);
            Point2& dst = out.offsets[size_t(r) * out.columns + c];
            for (int k = 0; k < 2; ++k) {
                double top = p00[k] + (p10[k] - double(p00[k])) * tx;
                double bottom = p01[k] + (p11[k] - double(p01[k])) * tx;
                dst[k] = clamp_offset(static_cast<float>(top + (bottom - top) * ty));
            }
        }
    }
    if (out == old) return std::nullopt;
    return out;
}

float sanitize_mesh_coord(float value) {
    return clamp_offset(value);
}

}  // namespace mesh_warp

const std::vector<MeshWarpTriangle>* MeshWarpTessellation::triangles(const Quad& corners,
                                                                     const LayerMeshWarp& mesh) {
    // valid_ comes first because a fresh object holds defaults, not an earlier result. The raw
    // inputs are the key, so changing an offset from 3 to 4 recomputes though both clamp to 2. The
    // empty check avoids handing memcmp a null pointer.
    const bool same = valid_ && same_bits(corners.data(), corners_.data(), sizeof(Quad)) &&
                      mesh.enabled == mesh_.enabled && mesh.columns == mesh_.columns &&
                      mesh.rows == mesh_.rows && mesh.offsets.size() == mesh_.offsets.size() &&
                      (mesh.offsets.empty() || same_bits(mesh.offsets.data(), mesh_.offsets.data(),
                                                         mesh.offsets.size() * sizeof(Point2)));
    if (!same) {
        corners_ = corners;
        mesh_ = mesh;
        triangles_ = mesh_warp::tessellated_triangles(corners, mesh);
        // Set even when the result is nothing, so a disabled mesh is remembered too.
        valid_ = true;
        ++computations_;
    }
    // The pointer refers to this object's own storage and holds until a call with changed inputs
    // replaces triangles_ or the object goes away.
    return triangles_ ? &*triangles_ : nullptr;
}

}  // namespace vantrel::core::app
