/*
 * Maps a layer's corners to screen pixels and derives how many source texels one pixel step
 * crosses; the level count follows from the larger of the two directions. Input that yields no
 * finite ratio falls back to all levels.
 */
#include "render/gpu/mip_policy.h"

#include <cmath>
#include <limits>

namespace vantrel::render::gpu {

uint32_t mip_levels_to_generate(uint32_t level_count, std::array<float, 2> source,
                                std::array<float, 2> canvas, std::array<float, 2> bounds,
                                const std::array<Corner, 4>& c, bool mesh_warp) {
    if (level_count < 2 || mesh_warp) return level_count;
    // In a parallelogram both diagonals share a midpoint, so opposite corners have equal sums.
    // Otherwise the scale varies over the quad and one ratio cannot describe it.
    if (std::abs(c[0][0] + c[2][0] - (c[1][0] + c[3][0])) > 0.001f ||
        std::abs(c[0][1] + c[2][1] - (c[1][1] + c[3][1])) > 0.001f) {
        return level_count;
    }
    const float inf = std::numeric_limits<float>::infinity();
    float ratio = inf;
    const bool sizes_ok = source[0] > 0 && source[1] > 0 && canvas[0] > 0 && canvas[1] > 0 &&
                          bounds[0] > 0 && bounds[1] > 0;
    if (sizes_ok) {
        const float s = std::min(bounds[0] / canvas[0], bounds[1] / canvas[1]);
        if (s != 0 && std::isfinite(s)) {
            auto px = [&](const Corner& k) {
                return std::array<float, 2>{k[0] * 0.5f * canvas[0] * s,
                                            k[1] * 0.5f * canvas[1] * s};
            };
            const auto p0 = px(c[0]), p1 = px(c[1]), p3 = px(c[3]);
            const float ax = p1[0] - p0[0], ay = p1[1] - p0[1];
            const float bx = p3[0] - p0[0], by = p3[1] - p0[1];
            const float det = std::fma(ax, by, -(ay * bx));
            if (std::isfinite(det) && std::abs(det) > 1.1920929e-7f) {
                // Columns of the inverse edge matrix, scaled to texels per screen pixel in x and
                // y. 1920x1080 shown at 960x540 has the edges (960, 0) and (0, -540), so both come
                // to 2.
                const float along_x = std::hypot(by / det * source[0], -ay / det * source[1]);
                const float along_y = std::hypot(-bx / det * source[0], ax / det * source[1]);
                ratio = std::max(along_x, along_y);
            }
        }
    }
    if (!std::isfinite(ratio)) return level_count;
    if (ratio <= 1) return 1;
    // Rounded up, then one more for level 0: ratio 2 gives 2 levels, ratio 3 gives ceil(1.58) + 1
    // = 3.
    const double levels = std::ceil(std::log2(double(ratio)));
    const uint64_t n = levels <= 0 ? 0 : levels >= 4294967295.0 ? 4294967295u : uint64_t(levels);
    if (n == 4294967295u) return 1;
    return uint32_t(std::min<uint64_t>(n + 1, level_count));
}

}  // namespace vantrel::render::gpu
