#pragma once
// How many mip levels (level 0 included) a layer texture needs this frame:
// only as far as the picture is minified on screen.

#include <array>
#include <cstdint>

namespace vantrel::render::gpu {

using Corner = std::array<float, 2>;

// Corners in canvas NDC in the order top-left, top-right, bottom-right,
// bottom-left (not the uniform record's order).
uint32_t mip_levels_to_generate(uint32_t level_count, std::array<float, 2> source,
                                std::array<float, 2> canvas, std::array<float, 2> bounds,
                                const std::array<Corner, 4>& tl_tr_br_bl, bool mesh_warp);

}  // namespace vantrel::render::gpu
