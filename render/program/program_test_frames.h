#pragma once
// Small decoded frames for the compositor's plain-logic tests. Test code only.

#include <cstdint>
#include <optional>
#include <vector>

#include "media/video/decoder.h"
#include "media/video/frame.h"

namespace vantrel::render::program::testing {

// An opaque RGBA frame of the given size; each call owns new pixels.
media::video::VideoFrame rgba_frame(
    uint32_t width, uint32_t height, uint64_t pts_ms,
    std::optional<media::video::FramePublication> pub = std::nullopt);
// An NV12 (or P010) frame with tightly packed planes.
media::video::YuvFrame yuv_frame(
    uint32_t width, uint32_t height, uint64_t pts_ms,
    media::video::YuvFrameFormat format = media::video::YuvFrameFormat::Nv12);

}  // namespace vantrel::render::program::testing
