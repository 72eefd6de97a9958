/*
 * Plans the texture the outgoing pictures are mixed into, and supplies the signature and uniform
 * record for drawing them. The plan takes its size from the newest frame alone and refuses a size
 * over the device limit before it computes bytes. The functions share no state.
 */
#include "render/program/clip_fade_target.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "render/program/clip_fade.h"
#include "render/program/texture_pool.h"

namespace vantrel::render::program {

uint32_t video_texture_mip_level_count(uint32_t width, uint32_t height) {
    return std::max(width, height) >= 512 ? 5 : 1;
}

std::expected<ClipFadeTargetPlan, std::string_view> clip_fade_target_plan(
    const ProgramClipFadeFrame& newest, uint32_t max_texture_dimension) {
    // A missing image becomes 0 by 0, so the size test below refuses it with the same error as an
    // oversized one.
    auto [w, h] = newest.image ? newest.image->display_size() : std::pair{0u, 0u};
    if (w == 0 || h == 0 || w > max_texture_dimension || h > max_texture_dimension) {
        return std::unexpected(CLIP_FADE_TEXTURE_LIMIT_ERROR);
    }
    const uint32_t levels = video_texture_mip_level_count(w, h);
    auto bytes =
        pooled_texture_byte_len({TextureFormat{TextureFormatKind::Rgba8UnormSrgb}, w, h, levels});
    // An empty byte length counts as over budget, just like one above 64 MiB.
    if (!bytes || *bytes > CLIP_FADE_BYTE_BUDGET) return std::unexpected(CLIP_FADE_BUDGET_ERROR);
    return ClipFadeTargetPlan{w, h, levels};
}

ClipFadeSignature clip_fade_signature(std::span<const ProgramClipFadeFrame> frames) {
    ClipFadeSignature s;
    s.reserve(frames.size());
    for (const auto& f : frames) s.emplace_back(f.image_key, std::bit_cast<uint32_t>(f.weight));
    return s;
}

ProgramUniforms clip_fade_uniforms(const ProgramClipFadeFrame& frame) {
    ProgramUniforms u;
    std::memset(static_cast<void*>(&u), 0, sizeof(u));
    auto& l = u.layers[0];
    const auto& k = frame.image_key;
    l.sampling_mode = k.texture_kind;
    // Without an image the key's sizes still apply, sampled upright.
    const auto orientation =
        frame.image ? frame.image->orientation() : video::VideoOrientation::Upright;
    l.uv_affine = source_uv_affine(orientation, k.width, k.height, k.coded_width, k.coded_height);
    l.hdr[0] = static_cast<float>(k.source_peak_nits);
    l.looks[3] = frame.weight;
    return u;
}

}  // namespace vantrel::render::program
