#pragma once
// Small upright previews of decoded frames made on the CPU: nearest-pixel
// sampling into a straight-alpha RGBA image that fits a box. Invalid frames
// give a 1 × 1 transparent image, which callers show as an empty preview.

#include <cstdint>

#include "core/app/clip_bank.h"
#include "media/video/frame.h"

namespace vantrel::render::program {

inline constexpr uint32_t SOURCE_PREVIEW_BOX_WIDTH = 320;
inline constexpr uint32_t SOURCE_PREVIEW_BOX_HEIGHT = 180;

core::app::UiImage scaled_rgba_frame_image(const media::video::VideoFrame& frame,
                                           media::video::VideoOrientation orientation,
                                           uint32_t max_width, uint32_t max_height);
// NV12, and P010 with its 10-bit samples reduced to 8, into 320 × 180.
core::app::UiImage scaled_nv12_frame_image(const media::video::YuvFrame& frame,
                                           media::video::VideoOrientation orientation);

}  // namespace vantrel::render::program
