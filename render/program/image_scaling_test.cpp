/*
 * Runs the RGBA and the NV12/P010 scalers on small made-up frames and checks the size, byte count
 * and first pixel of what they return. The two-by-two frames hold bytes that tell their position
 * or channel, so a wrong rotation, channel order or sample width shows up in the first pixel.
 * Frames whose bytes, width or stride do not fit together are expected back as a tiny placeholder
 * image rather than as a failure.
 */
#include "render/program/image_scaling.h"

#include <gtest/gtest.h>

#include "render/program/program_test_frames.h"

namespace vantrel::render::program {
namespace {

namespace video = media::video;
using video::VideoOrientation;

std::vector<uint8_t> pixels(const core::app::UiImage& image) {
    return *image.pixels;
}

TEST(ScaledRgbaFrameImage, SizesFitTheBox) {
    struct Case {
        uint32_t w, h;
        VideoOrientation o;
        uint32_t box_w, box_h, out_w, out_h;
    };
    // The box limits the picture after rotation, and a smaller picture is not enlarged: 100×50
    // stays as it is. 1080×1920 upright is limited by its height, 180/1920 = 0.09375, so its width
    // is 101.25, cut to 101. 4000×10 shrinks by 0.04 to a height of 0.4, which is held at one row.
    const Case cases[] = {
        {1920, 1080, VideoOrientation::Upright, 320, 180, 320, 180},
        {1080, 1920, VideoOrientation::Clockwise90, 320, 180, 320, 180},
        {1080, 1920, VideoOrientation::Upright, 320, 180, 101, 180},
        {100, 50, VideoOrientation::Upright, 320, 180, 100, 50},
        {4000, 10, VideoOrientation::Upright, 160, 90, 160, 1},
        {10, 4000, VideoOrientation::Clockwise270, 160, 90, 160, 1},
    };
    for (const auto& c : cases) {
        auto image =
            scaled_rgba_frame_image(testing::rgba_frame(c.w, c.h, 0), c.o, c.box_w, c.box_h);
        EXPECT_EQ(image.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(image.height, c.out_h) << c.w << "x" << c.h;
        EXPECT_EQ(image.pixels->size(), size_t{c.out_w} * c.out_h * 4);
    }
    // A 4×4 RGBA frame needs 64 bytes. With 60 the result is a single pixel of four zero bytes.
    auto bad = testing::rgba_frame(4, 4, 0);
    bad.pixels = bad.pixels.slice(0, 60);
    EXPECT_EQ(pixels(scaled_rgba_frame_image(bad, {}, 320, 180)), std::vector<uint8_t>(4, 0));
}

video::VideoFrame two_by_two(video::VideoPixelFormat format) {
    video::VideoFrame f;
    f.width = f.height = 2;
    f.format = format;
    // Stored (x, y) carries red x·100 + 10, green y·100 + 20.
    std::vector<uint8_t> p(16);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 2; ++x) {
            uint8_t* px = &p[(y * 2 + x) * 4];
            px[0] = uint8_t(x * 100 + 10), px[1] = uint8_t(y * 100 + 20), px[2] = 30, px[3] = 40;
        }
    }
    f.pixels = video::SharedBytes::from_vector(std::move(p));
    return f;
}

TEST(ScaledRgbaFrameImage, RotationsAndFormats) {
    struct Case {
        VideoOrientation o;
        video::VideoPixelFormat format;
        std::vector<uint8_t> first_pixel;  // output (0, 0)
    };
    // The box is larger than the frame, so output (0, 0) is one stored pixel, unblended. A
    // clockwise quarter turn brings the stored bottom-left pixel (0, 1) there, hence {10, 120};
    // the other quarter turn brings the top-right one, {110, 20}. BGRA input swaps the first and
    // third bytes.
    const Case cases[] = {
        {VideoOrientation::Upright, video::Rgba8UnormSrgb{}, {10, 20, 30, 40}},
        {VideoOrientation::Clockwise180, video::Rgba8UnormSrgb{}, {110, 120, 30, 40}},
        {VideoOrientation::Clockwise90, video::Rgba8UnormSrgb{}, {10, 120, 30, 40}},
        {VideoOrientation::Clockwise270, video::Rgba8UnormSrgb{}, {110, 20, 30, 40}},
        {VideoOrientation::Upright, video::Bgra8UnormSrgb{}, {30, 20, 10, 40}},
    };
    for (const auto& c : cases) {
        auto image = scaled_rgba_frame_image(two_by_two(c.format), c.o, 320, 180);
        auto p = pixels(image);
        EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), c.first_pixel) << int(c.o);
    }
    // An SDR linear-coded frame keeps its bytes through the display mapping.
    auto sdr = scaled_rgba_frame_image(
        two_by_two(video::Rgba8Unorm{video::VideoColorTransfer::sdr()}), {}, 320, 180);
    auto p = pixels(sdr);
    // Colour may be off by one from rounding on the way through the mapping; alpha must come back
    // exactly.
    EXPECT_NEAR(p[0], 10, 1);
    EXPECT_EQ(p[3], 40);
}

video::YuvFrame yuv_pixel(uint8_t y, uint8_t u, uint8_t v, video::YuvFrameFormat format,
                          video::YuvColorRange range = video::YuvColorRange::Limited) {
    auto f = testing::yuv_frame(2, 2, 0, format);
    const uint32_t bps = video::bytes_per_sample(format);
    std::vector<uint8_t> yp(f.y_plane.size()), uvp(f.uv_plane.size());
    // The value goes into the last byte of each sample. For two-byte P010 samples that is the high
    // byte, so 235 is stored as 235·256 and reduces to 235 again; for NV12 it is the only byte.
    for (size_t i = 0; i < 4; ++i) yp[i * bps + bps - 1] = y;
    uvp[bps - 1] = u;
    uvp[2 * bps - 1] = v;
    f.y_plane = video::SharedBytes::from_vector(yp);
    f.uv_plane = video::SharedBytes::from_vector(uvp);
    f.range = range;
    return f;
}

TEST(ScaledNv12FrameImage, ConversionAndChecks) {
    using F = video::YuvFrameFormat;
    struct Case {
        const char* name;
        video::YuvFrame frame;
        std::vector<uint8_t> first_pixel;
    };
    // In the full-range case V is 112 above the midpoint and U is 38 below it: red is 81 +
    // 1.5748·112 ≈ 257, clamped to 255, green comes to about 36 and blue to about 10.
    const Case cases[] = {
        {"limited 709 black", yuv_pixel(16, 128, 128, F::Nv12), {0, 0, 0, 255}},
        {"limited 709 white", yuv_pixel(235, 128, 128, F::Nv12), {255, 255, 255, 255}},
        {"full 709 red-ish",
         yuv_pixel(81, 90, 240, F::Nv12, video::YuvColorRange::Full),
         {255, 36, 10, 255}},
        {"p010 reduced to 8 bits", yuv_pixel(235, 128, 128, F::P010), {255, 255, 255, 255}},
        {"p010 limited black", yuv_pixel(16, 128, 128, F::P010), {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        auto image = scaled_nv12_frame_image(c.frame, {});
        EXPECT_EQ(image.width, 2u) << c.name;
        auto p = pixels(image);
        EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), c.first_pixel) << c.name;
    }
    // An odd width is refused for 4:2:0 input; scaled normally this frame would be far wider than
    // one pixel.
    auto odd = testing::yuv_frame(1919, 4, 0);
    EXPECT_EQ(scaled_nv12_frame_image(odd, {}).width, 1u);
    // Eight pixels across need four U/V pairs, 8 bytes a row, so a stride of 6 is too short.
    auto short_stride = testing::yuv_frame(8, 4, 0);
    short_stride.uv_stride = 6;
    EXPECT_EQ(pixels(scaled_nv12_frame_image(short_stride, {})), std::vector<uint8_t>(4, 0));
    auto big = testing::yuv_frame(1920, 1080, 0);
    auto scaled = scaled_nv12_frame_image(big, VideoOrientation::Clockwise90);
    EXPECT_EQ(scaled.width, 101u);
    EXPECT_EQ(scaled.height, 180u);
}

}  // namespace
}  // namespace vantrel::render::program
