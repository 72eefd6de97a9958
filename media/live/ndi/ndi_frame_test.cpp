/*
 * Follows a frame from the runtime's struct to tight RGBA using buffers made by hand, so no
 * runtime is loaded. The first test covers refusal by geometry and FourCC, and the second sends
 * padded frames through copy_captured_frame and then to_rgba_video_frame. The third builds an
 * OwnedNdiFrame directly, to reach row lengths and layouts the copy does not produce. Pattern
 * bytes depend on their position, so a wrong stride or channel order shows as a wrong value.
 */
#include "media/live/ndi/ndi_frame.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel::media::live::ndi {
namespace {

constexpr uint32_t BGRA = ndi_fourcc('B', 'G', 'R', 'A');
constexpr uint32_t BGRX = ndi_fourcc('B', 'G', 'R', 'X');
constexpr uint32_t RGBA = ndi_fourcc('R', 'G', 'B', 'A');
constexpr uint32_t RGBX = ndi_fourcc('R', 'G', 'B', 'X');
constexpr uint32_t UYVY = ndi_fourcc('U', 'Y', 'V', 'Y');

// Pixel (x, y) byte c is 4x + c + 3y, alpha `alpha`; padding 0xEE.
std::vector<uint8_t> pattern(int w, int h, int stride, uint8_t alpha) {
    std::vector<uint8_t> b(size_t(stride) * h, 0xEE);
    // i counts bytes along the row, so i % 4 is the channel. Values wrap at 256: the last pixel of
    // a 1920 × 1080 frame starts at 4 × 1919 + 3 × 1079 = 10913, stored as 161.
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 4; ++i)
            b[size_t(y) * stride + i] = i % 4 == 3 ? alpha : uint8_t(i + 3 * y);
    return b;
}

NdiVideoFrameV2 frame(int w, int h, int stride, uint32_t fourcc, uint8_t* data) {
    NdiVideoFrameV2 f{};
    f.xres = w;
    f.yres = h;
    f.line_stride_in_bytes = stride;
    f.fourcc = fourcc;
    f.data = data;
    f.frame_rate_n = 30000;
    f.frame_rate_d = 1001;
    return f;
}

TEST(NdiFrame, RefusesFramesThatCannotBeReadSafely) {
    // Refused frames point at one byte: a check that read before deciding would overrun it.
    uint8_t one = 0;
    struct Case {
        const char* what;
        int w, h, stride;
        uint32_t fourcc;
        bool null_data;
        bool fits;
    };
    // Two refusals keep both sides within 16384: 8193 × 8192 is 67,117,056 pixels, 8192 too many,
    // while 16 × 16384 has few pixels but its last row ends at 16383 × 16385 + 64, 63 bytes past
    // 268,435,456. The 8192 × 8192 case meets the pixel and byte limits exactly.
    const Case cases[] = {
        {"zero width", 0, 10, 64, BGRA, false, false},
        {"zero height", 16, 0, 64, BGRA, false, false},
        {"zero stride", 16, 10, 0, BGRA, false, false},
        {"negative stride", 16, 10, -64, BGRA, false, false},
        {"negative width", -16, 10, 64, BGRA, false, false},
        {"null data", 16, 10, 64, BGRA, true, false},
        {"stride below width x 4", 16, 10, 63, BGRA, false, false},
        {"wider than 16384", 16385, 1, 16385 * 4, BGRA, false, false},
        {"taller than 16384", 1, 16385, 4, BGRA, false, false},
        {"more than 67108864 pixels", 8193, 8192, 8193 * 4, BGRA, false, false},
        {"rows reach past 256 MiB", 16, 16384, 16385, BGRA, false, false},
        {"largest side, within the limits", 16384, 1, 16384 * 4, BGRA, false, true},
        {"exactly 256 MiB", 8192, 8192, 8192 * 4, BGRA, false, true},
        {"stride exactly width x 4", 16, 10, 64, RGBX, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = frame(c.w, c.h, c.stride, c.fourcc, c.null_data ? nullptr : &one);
        EXPECT_EQ(captured_geometry_fits(f), c.fits);
        // Accepted shapes are not copied here, because only one byte stands behind them.
        if (!c.fits) {
            EXPECT_FALSE(copy_captured_frame(f));
        }
    }
    // The geometry is valid and backed by real bytes, so the FourCC alone causes the refusal.
    for (uint32_t code : {UYVY, ndi_fourcc('N', 'V', '1', '2'), uint32_t(0)}) {
        auto px = pattern(4, 2, 16, 255);
        EXPECT_FALSE(copy_captured_frame(frame(4, 2, 16, code, px.data())));
    }
}

TEST(NdiFrame, ConvertsEachLayoutToTightRgba) {
    struct Case {
        uint32_t fourcc;
        bool swapped;
        bool opaque;
    };
    const Case cases[] = {
        {RGBA, false, false}, {RGBX, false, true}, {BGRA, true, false}, {BGRX, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fourcc);
        const int w = 1920, h = 1080, stride = 7936;
        // Alpha 77 tells a kept alpha from a filled 255, and the 7936 − 7680 = 256 padding bytes
        // per row expose a copy that ignores the stride.
        auto px = pattern(w, h, stride, 77);
        auto owned = copy_captured_frame(frame(w, h, stride, c.fourcc, px.data()));
        ASSERT_TRUE(owned);
        EXPECT_EQ(owned->row_len, size_t(w) * 4);
        EXPECT_EQ(owned->rate_n, 30000);
        EXPECT_EQ(owned->rate_d, 1001);
        auto rgba = to_rgba_video_frame(std::move(*owned));
        ASSERT_TRUE(rgba);
        ASSERT_EQ(rgba->bytes.size(), size_t(w) * 4 * h);
        EXPECT_EQ(rgba->width, uint32_t(w));
        EXPECT_EQ(rgba->height, uint32_t(h));
        for (const auto& [x, y] : {std::pair{0, 0}, {1919, 0}, {5, 7}, {1919, 1079}, {0, 1079}}) {
            const uint8_t* p = rgba->bytes.data() + (size_t(y) * w + x) * 4;
            const auto src = [&](int c) { return uint8_t(4 * x + c + 3 * y); };
            EXPECT_EQ(p[0], c.swapped ? src(2) : src(0)) << x << "," << y;
            EXPECT_EQ(p[1], src(1));
            EXPECT_EQ(p[2], c.swapped ? src(0) : src(2));
            EXPECT_EQ(p[3], c.opaque ? 255 : 77);
        }
    }
}

TEST(NdiFrame, RepacksLooseRowsAndRefusesBytesThatDoNotFit) {
    // Rows 20 bytes apart for a 4-pixel (16-byte) row.
    OwnedNdiFrame loose;
    loose.bytes = pattern(4, 3, 20, 9);
    loose.row_len = 20;
    loose.width = 4;
    loose.height = 3;
    loose.layout = uint8_t(NdiPixelLayout::Bgrx);
    // Output byte 32 must come from source byte 2 × 20 + 2 = 42. Stepping 16 bytes a row would
    // read byte 34 and give 17 instead of 8.
    auto packed = to_rgba_video_frame(loose);
    ASSERT_TRUE(packed);
    ASSERT_EQ(packed->bytes.size(), 48u);
    EXPECT_EQ(packed->bytes[16 * 2 + 0], uint8_t(2 + 3 * 2));  // row 2, pixel 0, red from byte 2
    EXPECT_EQ(packed->bytes[16 * 2 + 3], 255);
    // Colour bytes here reach at most 14 + 6 = 20 and alpha is 255, so a 0xEE (238) could only be
    // padding.
    EXPECT_EQ(std::count(packed->bytes.begin(), packed->bytes.end(), 0xEE), 0);

    struct Case {
        const char* what;
        size_t bytes, row_len;
        uint32_t w, h;
        uint8_t layout;
        NdiFrameError error;
    };
    // Loose rows need 2 × 20 + 16 = 56 bytes, as the last row needs no padding, so 55 is one
    // short; the tight case needs 48 and has 47. Layout 4 is the first value past Bgrx. The
    // overflow case would need about 2^66 bytes, more than 64 bits can count.
    const Case cases[] = {
        {"unknown layout", 64, 16, 4, 4, 4, NdiFrameError::UnsupportedFormat},
        {"row shorter than the width", 64, 12, 4, 4, 0, NdiFrameError::InvalidGeometry},
        {"last loose row past the end", 55, 20, 4, 3, 0, NdiFrameError::InvalidGeometry},
        {"tight rows, bytes missing", 47, 16, 4, 3, 2, NdiFrameError::InvalidGeometry},
        {"size overflows", 16, 16, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, NdiFrameError::InvalidGeometry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedNdiFrame f;
        f.bytes.assign(c.bytes, 1);
        f.row_len = c.row_len;
        f.width = c.w;
        f.height = c.h;
        f.layout = c.layout;
        auto r = to_rgba_video_frame(std::move(f));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(debug_name(NdiFrameError::InvalidGeometry), "InvalidGeometry");
}

}  // namespace
}  // namespace vantrel::media::live::ndi
