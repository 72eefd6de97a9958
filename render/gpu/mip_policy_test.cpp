/*
 * Checks the level count over a table of on-screen sizes and shapes for a five-level 1920x1080
 * texture on a canvas of the same size, then for a texture with one level.
 */
#include "render/gpu/mip_policy.h"

#include <gtest/gtest.h>

namespace vantrel::render::gpu {
namespace {

const std::array<Corner, 4> kIdentity = {{{-1, 1}, {1, 1}, {1, -1}, {-1, -1}}};

TEST(MipPolicy, LevelsFollowTheOnScreenMinification) {
    // A want of 5 marks the rows where no ratio is usable: zero bounds, a mesh, corners whose
    // diagonal y sums are 0 and -0.5, and a quad without area.
    struct Case {
        const char* name;
        std::array<float, 2> bounds;
        std::array<Corner, 4> corners;
        bool mesh;
        uint32_t want;
    } cases[] = {
        {"half size", {960, 540}, kIdentity, false, 2},
        {"full size", {1920, 1080}, kIdentity, false, 1},
        {"zero bounds", {0, 0}, kIdentity, false, 5},
        {"quarter size", {480, 270}, kIdentity, false, 3},
        {"not a parallelogram", {960, 540}, {{{-1, 1}, {1, 0.5f}, {1, -1}, {-1, -1}}}, false, 5},
        {"mesh warp", {1920, 1080}, kIdentity, true, 5},
        {"collapsed quad", {960, 540}, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, false, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            mip_levels_to_generate(5, {1920, 1080}, {1920, 1080}, c.bounds, c.corners, c.mesh),
            c.want)
            << c.name;
    }
    EXPECT_EQ(mip_levels_to_generate(1, {1920, 1080}, {1920, 1080}, {10, 10}, kIdentity, false),
              1u);
}

}  // namespace
}  // namespace vantrel::render::gpu
