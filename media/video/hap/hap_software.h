#pragma once
// CPU pictures of HAP frames of every variant, for the media library's
// thumbnails where no ordinary decoder opens the file.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "media/video/hap_frame.h"

namespace vantrel::media::video::hap {

inline constexpr uint64_t HAP_SOFTWARE_MAX_PIXELS = 33554432;

// Zeroed RGBA bytes (width x height x 4) for the payload's one plane, after the
// extent, budget and plane-length checks.
Result<std::vector<uint8_t>> allocate_software_rgba(const HapTexturePayload& payload,
                                                    const HapTexturePlane& plane);

// Decodes a BC7 plane into tightly packed RGBA rows.
void decode_bc7_to_rgba(const HapTexturePayload& payload, const HapTexturePlane& plane,
                        std::vector<uint8_t>& rgba);

// Every SDR plane layout (DXT1, DXT5, scaled YCoCg DXT5 with or without its
// RGTC1 alpha, RGTC1 alone, BC7) into tightly packed RGBA rows as the
// compositor shows them; BC6H needs the HDR mapping below.
Result<std::vector<uint8_t>> decode_sdr_payload_to_rgba(const HapTexturePayload& payload);

// One scaled-YCoCg texel (R = Co, G = Cg, B = scale, A = Y) as RGB, the way
// the compositor's shader converts it.
std::array<uint8_t, 3> ycocg_texel_to_rgb(const uint8_t* texel);

// Maps one HDR signal value (RGB) to display sRGB in 0..1.
using HdrToDisplay = std::function<std::array<float, 3>(std::array<float, 3>)>;

// Decodes a BC6H plane; each visible texel goes through `to_display`, is scaled
// to 0..255 and rounded; alpha is 255.
void decode_bc6h_to_rgba(const HapTexturePayload& payload, const HapTexturePlane& plane,
                         const HdrToDisplay& to_display, std::vector<uint8_t>& rgba);

}  // namespace vantrel::media::video::hap
