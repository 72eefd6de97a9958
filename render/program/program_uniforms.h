#pragma once
// The uniform records the composite, bright-pass and output-post programs read.
// Their byte layouts are shared with the shaders (std140): every offset is
// pinned below, and the writers fill them in place without allocating.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "media/video/frame.h"

namespace vantrel::render::program {

namespace video = media::video;
using Vec4 = std::array<float, 4>;

inline constexpr size_t MASKS_PER_OWNER = 4;
inline constexpr size_t OUTPUT_MASK_BASE = 16;
inline constexpr size_t PROGRAM_MASK_COUNT = 20;
inline constexpr size_t PROGRAM_LAYER_COUNT = 4;
inline constexpr size_t MASK_POINT_CAPACITY = 16;

// One packed polygon mask: bounds, parameters and sixteen points, two per vec4.
struct ProgramMaskUniform {
    Vec4 bounds{};
    Vec4 params{};
    std::array<Vec4, MASK_POINT_CAPACITY / 2> points{};
};
static_assert(sizeof(ProgramMaskUniform) == 160);
static_assert(offsetof(ProgramMaskUniform, params) == 16);
static_assert(offsetof(ProgramMaskUniform, points) == 32);

using OwnerMasks = std::array<ProgramMaskUniform, MASKS_PER_OWNER>;

struct OutputRegion {
    Vec4 surface_rect{};
    Vec4 canvas_rect{};
    Vec4 edge_bands{};
};
static_assert(sizeof(OutputRegion) == 48);
static_assert(offsetof(OutputRegion, canvas_rect) == 16);
static_assert(offsetof(OutputRegion, edge_bands) == 32);

struct ProgramLayerUniforms {
    float enabled = 0;
    float weight = 0;
    uint32_t blend_mode = 0;
    uint32_t sampling_mode = 0;
    std::array<float, 2> image_size{};
    std::array<uint32_t, 2> test_card_flags{};
    std::array<Vec4, 2> uv_affine{};
    Vec4 fx{};
    Vec4 flags{};
    Vec4 dynamic_fx{};
    Vec4 corners_01{};
    Vec4 corners_23{};
    Vec4 looks{};
    Vec4 hdr{};
};
static_assert(sizeof(ProgramLayerUniforms) == 176);
static_assert(offsetof(ProgramLayerUniforms, weight) == 4);
static_assert(offsetof(ProgramLayerUniforms, blend_mode) == 8);
static_assert(offsetof(ProgramLayerUniforms, sampling_mode) == 12);
static_assert(offsetof(ProgramLayerUniforms, image_size) == 16);
static_assert(offsetof(ProgramLayerUniforms, test_card_flags) == 24);
static_assert(offsetof(ProgramLayerUniforms, uv_affine) == 32);
static_assert(offsetof(ProgramLayerUniforms, fx) == 64);
static_assert(offsetof(ProgramLayerUniforms, flags) == 80);
static_assert(offsetof(ProgramLayerUniforms, dynamic_fx) == 96);
static_assert(offsetof(ProgramLayerUniforms, corners_01) == 112);
static_assert(offsetof(ProgramLayerUniforms, corners_23) == 128);
static_assert(offsetof(ProgramLayerUniforms, looks) == 144);
static_assert(offsetof(ProgramLayerUniforms, hdr) == 160);

struct ProgramUniforms {
    std::array<float, 2> canvas_size{};
    std::array<float, 2> bounds_size{};
    Vec4 overall_flags{};
    Vec4 blend_params{};
    std::array<OutputRegion, 4> regions{};
    std::array<ProgramLayerUniforms, PROGRAM_LAYER_COUNT> layers{};
    std::array<ProgramMaskUniform, PROGRAM_MASK_COUNT> masks{};

    std::span<const std::byte, 4144> bytes() const {
        return std::span<const std::byte, 4144>(reinterpret_cast<const std::byte*>(this), 4144);
    }
};
static_assert(sizeof(ProgramUniforms) == 4144);
static_assert(offsetof(ProgramUniforms, bounds_size) == 8);
static_assert(offsetof(ProgramUniforms, overall_flags) == 16);
static_assert(offsetof(ProgramUniforms, blend_params) == 32);
static_assert(offsetof(ProgramUniforms, regions) == 48);
static_assert(offsetof(ProgramUniforms, layers) == 240);
static_assert(offsetof(ProgramUniforms, masks) == 944);
static_assert(std::is_trivially_copyable_v<ProgramUniforms>);

struct OutputPost {
    Vec4 amounts{};  // blur, bloom, deepest composite level, deepest bloom level
    Vec4 texel{};    // 1 / width, 1 / height of composite level 0
    Vec4 fit{};      // canvas width, height, surface width, height
    Vec4 flags{};    // mirror h, mirror v, calibration overlay
    std::array<ProgramMaskUniform, 4> masks{};
};
static_assert(sizeof(OutputPost) == 704);
static_assert(offsetof(OutputPost, texel) == 16);
static_assert(offsetof(OutputPost, fit) == 32);
static_assert(offsetof(OutputPost, flags) == 48);
static_assert(offsetof(OutputPost, masks) == 64);
static_assert(std::is_trivially_copyable_v<OutputPost>);

// The two rows mapping upright UV to the UV of the texture as stored.
using UvAffine = std::array<Vec4, 2>;
UvAffine source_uv_affine(video::VideoOrientation orientation, size_t width, size_t height,
                          size_t coded_width, size_t coded_height);

// Byte-for-byte equality, so an unchanged NaN is no change and the upload can
// be skipped for a still picture.
bool uniform_bytes_match(std::span<const std::byte> stored, const ProgramUniforms& next);

}  // namespace vantrel::render::program
