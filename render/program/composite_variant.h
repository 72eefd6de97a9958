#pragma once
// Which paths of the composite program one uniform record can reach. A
// software rasterizer runs both sides of every branch, so on such a device
// the program is specialised to the record: the layer count, each layer's
// sampling code and the effects in use become constants and the dead paths
// fold away. Two records with equal variants draw with the same pipeline.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "render/program/program_uniforms.h"

namespace vantrel::render::program {

// Per-layer paths beyond plain sampling and the blend.
enum LayerPath : uint32_t {
    LAYER_PATH_TEST_CARD = 1u << 0,
    LAYER_PATH_MESH = 1u << 1,
    LAYER_PATH_MASK = 1u << 2,
    LAYER_PATH_FADE = 1u << 3,
    LAYER_PATH_PIXELATE = 1u << 4,
    LAYER_PATH_RGB_SPLIT = 1u << 5,
    LAYER_PATH_KALEIDOSCOPE = 1u << 6,
    LAYER_PATH_GLITCH = 1u << 7,
    LAYER_PATH_EDGE = 1u << 8,
    LAYER_PATH_STROBE = 1u << 9,
    LAYER_PATH_HUE = 1u << 10,
    LAYER_PATH_INVERT = 1u << 11,
};

// Paths of the whole program.
enum OverallPath : uint32_t {
    OVERALL_PATH_BLACK_LEVEL = 1u << 0,
    OVERALL_PATH_BLACKOUT = 1u << 1,
    OVERALL_PATH_OUTPUT_MASK = 1u << 2,
    OVERALL_PATH_OVERLAY = 1u << 3,
    OVERALL_PATH_REGION_BLEND = 1u << 4,
};

struct CompositeVariant {
    uint32_t layer_count = 0;
    std::array<uint32_t, PROGRAM_LAYER_COUNT> sampling{};
    std::array<uint32_t, PROGRAM_LAYER_COUNT> blend{};
    std::array<uint32_t, PROGRAM_LAYER_COUNT> paths{};
    uint32_t overall = 0;
    auto operator<=>(const CompositeVariant&) const = default;
};

// The variant whose program draws `u` exactly as the general program does.
// Every test mirrors the program's own (a NaN takes the path the program's
// comparison would), so a specialised draw never differs from the general one.
// The layers of `may_fade` (one bit per program layer) keep the fade's path
// whether they fade now or not: the program's own test of the record then
// draws the layer as without it, and a clip launch that fades draws with the
// program the layer already has instead of one built while the output waits.
CompositeVariant composite_variant(const ProgramUniforms& u, uint32_t may_fade = 0);

// The preprocessor lines that specialise the composite program's source.
std::string composite_variant_defines(const CompositeVariant& v);

}  // namespace vantrel::render::program
