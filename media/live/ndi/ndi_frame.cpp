/*
 * Turns captured NDI frames with four bytes per pixel into tightly packed RGBA in two stages.
 * copy_captured_frame checks format and geometry before it reads the source memory, then copies
 * the rows without their padding into an owned buffer. to_rgba_video_frame checks that owned frame
 * again by its own fields, reuses the buffer where it can, and fixes channel order and alpha in
 * place. The first stage answers a refusal with nullopt, the second with an NdiFrameError.
 */
#include "media/live/ndi/ndi_frame.h"

#include <cstring>
#include <utility>

namespace vantrel::media::live::ndi {

std::optional<NdiPixelLayout> fourcc_to_ndi(uint32_t fourcc) {
    if (fourcc == ndi_fourcc('R', 'G', 'B', 'A')) return NdiPixelLayout::Rgba;
    if (fourcc == ndi_fourcc('R', 'G', 'B', 'X')) return NdiPixelLayout::Rgbx;
    if (fourcc == ndi_fourcc('B', 'G', 'R', 'A')) return NdiPixelLayout::Bgra;
    if (fourcc == ndi_fourcc('B', 'G', 'R', 'X')) return NdiPixelLayout::Bgrx;
    return std::nullopt;
}

bool captured_geometry_fits(const NdiVideoFrameV2& f) {
    // 64-bit arithmetic on values already bounded by the earlier checks.
    const int64_t w = f.xres;
    const int64_t h = f.yres;
    const int64_t stride = f.line_stride_in_bytes;
    if (w <= 0 || h <= 0 || stride <= 0 || !f.data) return false;
    if (w > NDI_MAX_SIDE || h > NDI_MAX_SIDE || w * h > NDI_MAX_PIXELS) return false;
    // A shorter stride would make rows overlap. Zero and negative strides were already refused
    // above.
    if (stride < w * 4) return false;
    if (w * 4 * h > NDI_MAX_BYTES) return false;
    // Counts the last row without padding, since the copy reads only its pixels: width 2, height 3
    // and stride 12 give 8 + 2 * 12 = 32 bytes.
    return w * 4 + (h - 1) * stride <= NDI_MAX_BYTES;
}

std::optional<OwnedNdiFrame> copy_captured_frame(const NdiVideoFrameV2& f) {
    const auto layout = fourcc_to_ndi(f.fourcc);
    if (!layout || !captured_geometry_fits(f)) return std::nullopt;
    OwnedNdiFrame out;
    out.width = uint32_t(f.xres);
    out.height = uint32_t(f.yres);
    out.row_len = size_t(out.width) * 4;
    out.layout = uint8_t(*layout);
    out.rate_n = f.frame_rate_n;
    out.rate_d = f.frame_rate_d;
    out.bytes.assign(out.row_len * out.height, 0);
    const size_t stride = size_t(f.line_stride_in_bytes);
    for (size_t y = 0; y < out.height; ++y)
        std::memcpy(out.bytes.data() + y * out.row_len, f.data + y * stride, out.row_len);
    return out;
}

std::string_view debug_name(NdiFrameError e) {
    switch (e) {
        case NdiFrameError::UnsupportedFormat:
            return "UnsupportedFormat";
        case NdiFrameError::InvalidGeometry:
            return "InvalidGeometry";
    }
    // Reached only by a value outside the enumerators.
    return "InvalidGeometry";
}

namespace {

bool mul_overflows(size_t a, size_t b, size_t& out) {
    return __builtin_mul_overflow(a, b, &out);
}

}  // namespace

// Consumes the frame. The result carries no frame rate, so a caller that needs it must read it
// first.
std::expected<RgbaFrame, NdiFrameError> to_rgba_video_frame(OwnedNdiFrame f) {
    // The layout is a raw byte, so its range is checked before the cast. A layout numbered above
    // Bgrx would be refused here.
    if (f.layout > uint8_t(NdiPixelLayout::Bgrx))
        return std::unexpected(NdiFrameError::UnsupportedFormat);
    const auto layout = NdiPixelLayout(f.layout);
    size_t tight_row = 0;
    size_t tight = 0;
    if (mul_overflows(size_t(f.width), 4, tight_row) || mul_overflows(tight_row, f.height, tight))
        return std::unexpected(NdiFrameError::InvalidGeometry);
    std::vector<uint8_t> px;
    // Frames from copy_captured_frame take this path and are not copied again; resize only cuts
    // surplus bytes. A tight frame with too few bytes goes to the other branch and fails there: 2
    // by 2 with 15 bytes needs 8 + 8 = 16.
    if (f.row_len == tight_row && f.bytes.size() >= tight) {
        px = std::move(f.bytes);
        px.resize(tight);
    } else {
        // With no rows there is nothing to read; otherwise the last row must end inside.
        size_t last_start = 0;
        size_t need = 0;
        if (f.row_len < tight_row) return std::unexpected(NdiFrameError::InvalidGeometry);
        if (f.height > 0 &&
            (mul_overflows(size_t(f.height - 1), f.row_len, last_start) ||
             __builtin_add_overflow(last_start, tight_row, &need) || need > f.bytes.size()))
            return std::unexpected(NdiFrameError::InvalidGeometry);
        px.assign(tight, 0);
        for (size_t y = 0; y < f.height; ++y)
            std::memcpy(px.data() + y * tight_row, f.bytes.data() + y * f.row_len, tight_row);
    }
    const bool swap = layout == NdiPixelLayout::Bgra || layout == NdiPixelLayout::Bgrx;
    const bool opaque = layout == NdiPixelLayout::Rgbx || layout == NdiPixelLayout::Bgrx;
    if (swap || opaque) {
        // Whole pixels as little-endian words, so the compiler can vectorise the loop.
        const uint32_t alpha = opaque ? 0xFF000000u : 0u;
        uint8_t* p = px.data();
        const size_t n = px.size() / 4;
        for (size_t i = 0; i < n; ++i) {
            uint32_t v;
            std::memcpy(&v, p + i * 4, 4);
            // Swaps the first and third bytes and keeps the second and fourth: bytes 10 20 30 40
            // (hex) load as 0x40302010, become 0x40102030 and are stored as 30 20 10 40.
            if (swap) v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            v |= alpha;
            std::memcpy(p + i * 4, &v, 4);
        }
    }
    return RgbaFrame{std::move(px), f.width, f.height};
}

}  // namespace vantrel::media::live::ndi
