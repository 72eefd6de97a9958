#pragma once
// CPU pictures of HAP R (BC7) and HAP HDR (BC6H) frames, for the media
// library's thumbnails where only native upload can otherwise show them.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "media/video/hap/hap_frame.h"

namespace vantrel::media::video::hap {

inline constexpr uint64_t HAP_SOFTWARE_MAX_PIXELS = 33554432;

// Zeroed RGBA bytes (width x height x 4) for the payload's one plane, after the
// extent, budget and plane-length checks.
Result<std::vector<uint8_t>> allocate_software_rgba(const HapTexturePayload& payload,
                                                    const HapTexturePlane& plane);

// Decodes a BC7 plane into tightly packed RGBA rows.
void decode_bc7_to_rgba(const HapTexturePayload& payload, const HapTexturePlane& plane,
                        std::vector<uint8_t>& rgba);

// Maps one HDR signal value (RGB) to display sRGB in 0..1.
using HdrToDisplay = std::function<std::array<float, 3>(std::array<float, 3>)>;

// Decodes a BC6H plane; each visible texel goes through `to_display`, is scaled
// to 0..255 and rounded; alpha is 255.
void decode_bc6h_to_rgba(const HapTexturePayload& payload, const HapTexturePlane& plane,
                         const HdrToDisplay& to_display, std::vector<uint8_t>& rgba);

}  // namespace vantrel::media::video::hap
