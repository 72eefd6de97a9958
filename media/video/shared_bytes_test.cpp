/*
 * Checks frame packing and the frame metadata rules with small inputs whose expected bytes follow
 * from their index. The pool test watches free_count and data pointers to see when buffers come
 * back, and the packing tests compare output with the source at computed offsets. The last tests
 * feed frame sizes, plane layouts and orientations to the validation and size helpers.
 */
#include "media/video/shared_bytes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <numeric>

#include "media/video/frame.h"

namespace vantrel::media::video {
namespace {

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    // Values wrap at 256, so index 300 holds 44.
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

TEST(FramePlanePool, KeepsAtMostThreeFreeBuffersAndOutlivesNothing) {
    FramePlanePool pool;
    std::vector<SharedBytes> held;
    // All four must be alive together, or a later frame would reuse a returned buffer and fewer
    // than four would exist.
    for (int i = 0; i < 4; ++i) held.push_back(pack_contiguous_into_shared_bytes(pool, counting(64)));
    EXPECT_EQ(pool.free_count(), 0u);
    held.clear();
    EXPECT_EQ(pool.free_count(), 3u);  // the fourth was freed, not pooled

    // A recycled buffer is reused: its storage comes back for the next frame.
    const uint8_t* before = nullptr;
    {
        // The recycled buffer has 64 bytes of room, so a 32-byte frame takes it without growing
        // and the free list drops to two.
        SharedBytes a = pack_contiguous_into_shared_bytes(pool, counting(32));
        before = a.data();
        EXPECT_EQ(pool.free_count(), 2u);
        // A slice keeps the buffer out of the pool until it goes too.
        SharedBytes s = a.slice(4, 8);
        a = SharedBytes();
        EXPECT_EQ(pool.free_count(), 2u);
        EXPECT_EQ(s.span()[0], 4);
    }
    EXPECT_EQ(pool.free_count(), 3u);
    // The free list is last in, first out: the buffer just returned is the one taken next, hence
    // the same address.
    SharedBytes again = pack_contiguous_into_shared_bytes(pool, counting(16));
    EXPECT_EQ(again.data(), before);

    // A buffer released after its pool was dropped is simply freed.
    auto orphan = std::make_optional<FramePlanePool>();
    SharedBytes late = pack_contiguous_into_shared_bytes(*orphan, counting(8));
    orphan.reset();
    late = SharedBytes();
}

TEST(PackRows, LayoutRulesAndCopies) {
    FramePlanePool pool;
    auto src = counting(100);
    struct Case {
        size_t row_len, rows, stride, source_len;
        bool ok;
    } cases[] = {
        {4, 0, 4, 0, true},     // no rows: empty whatever the source
        {4, 0, 8, 0, true},
        {8, 2, 4, 100, false},  // stride below row length
        {4, 3, 10, 24, true},   // last row needs only row_len bytes
        {4, 3, 10, 23, false},  // one byte short
        {10, 10, 10, 100, true},
    };
    // For row length 4, 3 rows and stride 10, the source must hold 2 * 10 + 4 = 24 bytes, so 24
    // passes and 23 fails.
    for (const auto& c : cases) {
        auto r = pack_rows_into_shared_bytes(pool, c.row_len, c.rows, c.stride,
                                             std::span(src).first(c.source_len));
        ASSERT_EQ(r.has_value(), c.ok) << c.row_len << "/" << c.rows << "/" << c.stride;
        if (!c.ok) {
            EXPECT_EQ(r.error().message(),
                      fmt::format("plane layout invalid: stride={}, row_len={}, rows={}, bytes={}",
                                  c.stride, c.row_len, c.rows, c.source_len));
            continue;
        }
        ASSERT_EQ(r->size(), c.row_len * c.rows);
        for (size_t row = 0; row < c.rows; ++row) {
            for (size_t i = 0; i < c.row_len; ++i) {
                ASSERT_EQ(r->span()[row * c.row_len + i], src[row * c.stride + i]);
            }
        }
    }
    auto overflow = pack_rows_into_shared_bytes(pool, SIZE_MAX, 2, SIZE_MAX, src);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().message(), "plane packed byte length overflow");
    // Here the packed length fits in size_t, but (SIZE_MAX / 2 - 1) * 4 overflows while the source
    // range is worked out.
    auto range = pack_rows_into_shared_bytes(pool, 1, SIZE_MAX / 2, 4, src);
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().message(), "plane source byte range overflow");
}

TEST(WriteCombined, StreamCopyMatchesAtEveryAlignmentAndLength) {
    auto src = counting(1024 + 64);
    for (size_t offset : {0, 1, 17, 63}) {
        for (size_t len : {0, 1, 63, 64, 65, 200, 1024}) {
            // The extra byte is a sentinel that shows a write past len; at length 0 it is the
            // whole buffer.
            std::vector<uint8_t> dst(len + 1, 0xEE);
            write_combined::stream_copy(dst.data(), src.data() + offset, len);
            ASSERT_TRUE(std::equal(dst.begin(), dst.begin() + len, src.begin() + offset));
            ASSERT_EQ(dst[len], 0xEE);
        }
    }
    FramePlanePool pool;
    // Chroma lands at byte 300 of the shared buffer, so its destination is not 16-byte aligned.
    auto [y, uv] = pack_write_combined_nv12_planes_into_shared_bytes(
        pool, std::span(src).subspan(3, 300), std::span(src).subspan(500, 150));
    EXPECT_EQ(y.storage(), uv.storage());
    EXPECT_TRUE(std::equal(y.span().begin(), y.span().end(), src.begin() + 3));
    EXPECT_TRUE(std::equal(uv.span().begin(), uv.span().end(), src.begin() + 500));
}

TEST(FrameRecords, RgbaValidation) {
    auto frame = [](uint32_t w, uint32_t h, size_t bytes) {
        VideoFrame f;
        f.width = w;
        f.height = h;
        f.pixels = SharedBytes::copy_of(std::vector<uint8_t>(bytes));
        return f;
    };
    EXPECT_TRUE(validate_video_frame(frame(3, 2, 24)));
    // 3 * 2 pixels at 4 bytes is 24, and both 23 and 25 are refused, so the size must match
    // exactly. A zero side is refused even though zero bytes would match.
    for (auto f : {frame(0, 5, 0), frame(5, 0, 0), frame(3, 2, 23), frame(3, 2, 25)}) {
        auto r = validate_video_frame(f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "unsupported or corrupt media: malformed RGBA frame from decoder");
    }
}

TEST(FrameRecords, YuvPlaneRanges) {
    using F = YuvFrameFormat;
    // Luma takes 64 * 64 = 4096 bytes and chroma half that, 2048, so the second range ends at
    // 6144, exactly the length given.
    auto ok = yuv_plane_byte_ranges(F::Nv12, 6144, 0, 4096, 64, 64, 64, 64);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, (ByteRange{0, 4096}));
    EXPECT_EQ(ok->second, (ByteRange{4096, 6144}));
    EXPECT_FALSE(yuv_plane_byte_ranges(F::Nv12, 6143, 0, 4096, 64, 64, 64, 64));  // one past
    EXPECT_FALSE(yuv_plane_byte_ranges(F::Nv12, 1 << 20, 0, 8192, 63, 64, 64, 64));
    EXPECT_FALSE(yuv_plane_byte_ranges(F::Nv12, 1 << 20, 0, 8192, 64, 63, 64, 64));
    // 129 is refused although it exceeds the 128 that passes below, so being large enough does not
    // suffice.
    EXPECT_FALSE(yuv_plane_byte_ranges(F::P010, 1 << 20, 0, 16384, 64, 64, 129, 128));
    EXPECT_FALSE(yuv_plane_byte_ranges(F::P010, 1 << 20, 0, 16384, 64, 64, 127, 128));
    EXPECT_TRUE(yuv_plane_byte_ranges(F::P010, 1 << 20, 0, 16384, 64, 64, 128, 128));
}

TEST(FrameRecords, OrientationDisplaySize) {
    using O = VideoOrientation;
    // Quarter turns swap width and height; a half turn keeps them.
    EXPECT_EQ(display_size(O::Clockwise90, 1920, 1080), (std::pair<uint32_t, uint32_t>{1080, 1920}));
    EXPECT_EQ(display_size(O::Clockwise270, 1920, 1080), (std::pair<uint32_t, uint32_t>{1080, 1920}));
    EXPECT_EQ(display_size(O::Upright, 1920, 1080), (std::pair<uint32_t, uint32_t>{1920, 1080}));
    EXPECT_EQ(display_size(O::Clockwise180, 1920, 1080), (std::pair<uint32_t, uint32_t>{1920, 1080}));
}

}  // namespace
}  // namespace vantrel::media::video
