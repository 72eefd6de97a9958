/*
 * Turns polygon masks and mesh warps into the arrays the shader program takes. Masks are filtered,
 * ordered and packed into fixed records on each call. Warps are tessellated into a triangle list,
 * which is kept in a small per-thread cache under a hash of the mesh and the layer corners.
 * Callers share the cached list through a const pointer, so a list stays alive for its holders
 * after the cache has dropped it.
 */
#include "render/program/mask_geometry.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/perf/perf.h"
#include "core/app/layer_geometry.h"
#include "core/app/mesh_warp.h"

namespace vantrel::render::program {

namespace {

// The corners must match exactly and in this order, clockwise from the top left; the same square
// with its points reordered counts as an ordinary mask. A feathered frame does not qualify either.
bool shows_everything(const core::app::PolygonMask& m, MaskSpace space) {
    using P = core::app::Point2;
    static constexpr std::array<P, 4> UV{P{0, 0}, P{1, 0}, P{1, 1}, P{0, 1}};
    static constexpr std::array<P, 4> NDC{P{-1, 1}, P{1, 1}, P{1, -1}, P{-1, -1}};
    const auto& frame = space == MaskSpace::LayerUv ? UV : NDC;
    if (!m.enabled || m.invert || m.feather != 0.0f || m.points.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        if (m.points[i] != frame[i]) return false;
    }
    return true;
}

ProgramMaskUniform pack(const core::app::PolygonMask& m, bool inverted) {
    ProgramMaskUniform r;
    const float inf = std::numeric_limits<float>::infinity();
    // Starting from an inside-out box lets the first real coordinate set both ends. A mask without
    // points keeps that empty box.
    r.bounds = {inf, inf, -inf, -inf};
    for (const auto& p : m.points) {
        // fmin/fmax skip NaN coordinates.
        r.bounds[0] = std::fmin(r.bounds[0], p[0]);
        r.bounds[1] = std::fmin(r.bounds[1], p[1]);
        r.bounds[2] = std::fmax(r.bounds[2], p[0]);
        r.bounds[3] = std::fmax(r.bounds[3], p[1]);
    }
    r.params = {static_cast<float>(m.points.size()), inverted ? 1.0f : 0.0f, m.feather, 0.0f};
    // Two points share one Vec4: point 3 lands in points[1], elements 2 and 3.
    for (size_t k = 0; k < m.points.size() && k < MASK_POINT_CAPACITY; ++k) {
        r.points[k / 2][(k % 2) * 2] = m.points[k][0];
        r.points[k / 2][(k % 2) * 2 + 1] = m.points[k][1];
    }
    return r;
}

}  // namespace

OwnerMasks owner_mask_uniforms(const core::app::MaskSet& masks, MaskSpace space) {
    OwnerMasks out{};
    size_t n = 0;
    bool everything = false;
    // The shown masks form a union, so one that covers the whole frame makes the others redundant.
    // All of them are then left out, and only inverted masks still take records.
    for (const auto& m : masks) everything = everything || shows_everything(m, space);
    if (!everything) {
        for (const auto& m : masks) {
            if (n < out.size() && m.enabled && !m.invert) out[n++] = pack(m, false);
        }
    }
    // The count n carries on from the shown masks, so inverted ones get what room is left: after
    // four shown masks none is packed. Unused records stay zeroed, with a point count of 0.
    for (const auto& m : masks) {
        if (n < out.size() && m.enabled && m.invert) out[n++] = pack(m, true);
    }
    return out;
}

namespace {

struct Fnv64 {
    uint64_t h = 0xcbf29ce484222325ull;
    void byte(uint8_t b) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    // Hashes the bit pattern, low byte first, so 0.0 and -0.0 give different keys although they
    // compare equal.
    void f32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(bits >> (8 * i)));
    }
};

struct CacheEntry {
    uint64_t key;
    std::shared_ptr<const MeshWarpVertices> vertices;
};

// Ordered from most to least recently used. Being per thread, it needs no lock.
std::vector<CacheEntry>& thread_cache() {
    thread_local std::vector<CacheEntry> cache;
    return cache;
}

}  // namespace

// The corners are hashed along with the offsets because both halves of a vertex depend on them:
// moving a layer's corners must miss the cache even when its mesh is unchanged.
uint64_t mesh_warp_cache_key(const core::app::LayerModel& layer) {
    const auto mesh = core::app::sanitized(layer.mesh_warp);
    Fnv64 h;
    h.byte(1);
    h.byte(mesh.columns);
    h.byte(mesh.rows);
    for (const auto& p : mesh.offsets) {
        h.f32(p[0]);
        h.f32(p[1]);
    }
    for (const auto& c : core::app::layer_corners(layer)) {
        h.f32(c[0]);
        h.f32(c[1]);
    }
    return h.h;
}

std::shared_ptr<const MeshWarpVertices> mesh_warp_vertices_for_layer(
    const core::app::LayerModel& layer) {
    if (!layer.mesh_warp.enabled) return nullptr;
    const uint64_t key = mesh_warp_cache_key(layer);
    auto& cache = thread_cache();
    for (size_t i = 0; i < cache.size(); ++i) {
        if (cache[i].key != key) continue;
        // A hit moves to the front, so that trimming the back drops the entry unused for longest.
        // Erasing inside the loop is fine because the function returns right after.
        CacheEntry hit = std::move(cache[i]);
        cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(i));
        cache.insert(cache.begin(), hit);
        base::perf::record_event("iced_shader.mesh_warp_tessellation.cache_hit");
        return hit.vertices;
    }
    const auto started = base::Instant::now();
    const auto corners = core::app::layer_corners(layer);
    auto triangles = core::app::layer_mesh_warp_tessellated_triangles(layer);
    std::shared_ptr<const MeshWarpVertices> list;
    if (triangles && !triangles->empty()) {
        auto vertices = std::make_shared<MeshWarpVertices>();
        vertices->reserve(triangles->size() * 3);
        for (const auto& t : *triangles) {
            for (const auto& v : t.vertices) {
                // The undeformed position comes from blending the four corners at the vertex's uv;
                // with zero offsets it equals the deformed one.
                const auto base = core::app::mesh_warp::bilinear_point(corners, v.uv);
                vertices->push_back({v.position[0], v.position[1], base[0], base[1]});
            }
        }
        list = std::move(vertices);
    }
    base::perf::record_timed_span("iced_shader.mesh_warp_tessellation", started,
                                  base::Instant::now());
    // An empty result is not cached, so such a mesh is tessellated again on the next call.
    if (list) {
        cache.insert(cache.begin(), CacheEntry{key, list});
        if (cache.size() > MESH_TESSELLATION_CACHE_ENTRIES)
            cache.resize(MESH_TESSELLATION_CACHE_ENTRIES);
    }
    return list;
}

}  // namespace vantrel::render::program
