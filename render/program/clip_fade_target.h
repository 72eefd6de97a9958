#pragma once
// The plain decisions of the clip-fade prepass: the canonical target's size and
// mip levels within its byte budget, the signature that tells whether the
// target already holds a mix, and the uniform record each outgoing frame is
// drawn with.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "render/program/layer_input.h"

namespace vantrel::render::program {

inline constexpr std::string_view CLIP_FADE_TEXTURE_LIMIT_ERROR =
    "clip fade outgoing source exceeds the retained renderer's texture limit";
inline constexpr std::string_view CLIP_FADE_BUDGET_ERROR =
    "clip fade outgoing frame exceeds the bounded canonical texture budget";

// 5 levels when the longer side is at least 512 pixels, else 1.
uint32_t video_texture_mip_level_count(uint32_t width, uint32_t height);

struct ClipFadeTargetPlan {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mip_levels = 1;
    bool operator==(const ClipFadeTargetPlan&) const = default;
};
// The target for the newest outgoing frame; the error text is logged by the caller.
std::expected<ClipFadeTargetPlan, std::string_view> clip_fade_target_plan(
    const ProgramClipFadeFrame& newest, uint32_t max_texture_dimension);

// (key, weight bit pattern) per frame: equal signatures mean the target holds the mix.
using ClipFadeSignature = std::vector<std::pair<ShaderImageKey, uint32_t>>;
ClipFadeSignature clip_fade_signature(std::span<const ProgramClipFadeFrame> frames);

// All zero but layer record 0, which samples the frame scaled by its weight.
ProgramUniforms clip_fade_uniforms(const ProgramClipFadeFrame& frame);

}  // namespace vantrel::render::program
