/*
 * Builds frames in memory with constant bytes in each plane, so tests can vary size, timestamp and
 * format without decoding anything.
 */
#include "render/program/program_test_frames.h"

namespace vantrel::render::program::testing {

namespace video = media::video;

video::VideoFrame rgba_frame(uint32_t width, uint32_t height, uint64_t pts_ms,
                             std::optional<video::FramePublication> pub) {
    video::VideoFrame f;
    f.publication = pub;
    f.pts = base::Duration::from_millis(pts_ms);
    // Widening `width` first makes the whole product size_t; in uint32_t it could wrap for large
    // sizes.
    f.pixels =
        video::SharedBytes::from_vector(std::vector<uint8_t>(size_t{width} * height * 4, 200));
    f.width = width;
    f.height = height;
    return f;
}

video::YuvFrame yuv_frame(uint32_t width, uint32_t height, uint64_t pts_ms,
                          video::YuvFrameFormat format) {
    const uint32_t bps = video::bytes_per_sample(format);
    video::YuvFrame f;
    f.pts = base::Duration::from_millis(pts_ms);
    f.width = width;
    f.height = height;
    f.y_stride = width * bps;
    // Chroma is stored as interleaved U and V at half the horizontal resolution, so a row holds as
    // many samples as a luma row.
    f.uv_stride = width * bps;
    f.y_plane =
        video::SharedBytes::from_vector(std::vector<uint8_t>(size_t{f.y_stride} * height, 16));
    f.uv_plane = video::SharedBytes::from_vector(
        std::vector<uint8_t>(size_t{f.uv_stride} * (height / 2), 128));
    f.format = format;
    return f;
}

}  // namespace vantrel::render::program::testing
