/*
 * Builds GPU-resident frames, checks the sizes of CPU frame buffers and renders colour
 * descriptions as text. The two size checks work only on dimensions, strides and lengths and never
 * read a pixel. Both do their arithmetic so that a huge declared size is refused instead of
 * wrapping round to a small one.
 */
#include "media/video/frame.h"

#include <fmt/format.h>

namespace vantrel::media::video {

std::string debug_string(const VideoColorTransfer& t) {
    if (t.is_sdr()) return "Sdr";
    if (t.is_hlg()) return "Hlg";
    // The peak is dereferenced unchecked, which relies on a transfer that is neither SDR nor HLG
    // carrying one.
    return fmt::format("Pq(PqSourcePeak({}))", *t.pq_peak());
}

namespace {
std::string_view name(YuvColorMatrix m) {
    switch (m) {
        case YuvColorMatrix::Bt601: return "Bt601";
        case YuvColorMatrix::Bt709: return "Bt709";
        case YuvColorMatrix::Bt2020: return "Bt2020";
    }
    // Reached only by a value outside the enumerators.
    return "Bt709";
}
std::string_view name(YuvColorRange r) { return r == YuvColorRange::Full ? "Full" : "Limited"; }
std::string_view name(VideoColorPrimaries p) {
    return p == VideoColorPrimaries::Bt709 ? "Bt709" : "Bt2020";
}
}  // namespace

std::string debug_string(const YuvSamplingMode& m) {
    return fmt::format("YuvSamplingMode {{ matrix: {}, range: {}, primaries: {}, transfer: {} }}",
                       name(m.matrix), name(m.range), name(m.primaries),
                       debug_string(m.transfer));
}

GpuResidentFrame GpuResidentFrame::create(uint64_t identity, base::Duration pts,
                                          DmabufFrameDescriptor descriptor) {
    GpuResidentFrame f;
    // Each new frame gets a record of its own with no wake function; set_import_feedback swaps in
    // one shared by a source.
    f.import_feedback = DmabufImportFeedback::with_wake(std::nullopt);
    f.source_id = 0;
    f.identity = identity;
    f.descriptor = std::make_shared<const GpuFrameDescriptor>(
        GpuFrameDescriptor{std::move(descriptor)});
    f.pts = pts;
    return f;
}

base::Result<void> validate_video_frame(const VideoFrame& frame) {
    const uint64_t w = frame.width, h = frame.height;
    if (w == 0 || h == 0) return base::fail("unsupported or corrupt media: malformed RGBA frame from decoder");
    unsigned __int128 pixels = static_cast<unsigned __int128>(w) * h;
    // Staying below 2^62 pixels keeps the count times 4 within 64 bits. A 1920x1080 frame needs
    // exactly 8294400 bytes, and a longer buffer is refused just like a shorter one.
    if (pixels >= (static_cast<unsigned __int128>(1) << 62) ||
        static_cast<unsigned __int128>(frame.pixels.size()) != pixels * 4) {
        return base::fail("unsupported or corrupt media: malformed RGBA frame from decoder");
    }
    return {};
}

std::optional<std::pair<ByteRange, ByteRange>> yuv_plane_byte_ranges(
    YuvFrameFormat format, size_t mapping_len, size_t y_offset, size_t uv_offset, uint32_t width,
    uint32_t height, uint32_t y_stride, uint32_t uv_stride) {
    const uint64_t s = bytes_per_sample(format);
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return std::nullopt;
    // One minimum serves both planes: a chroma row holds width / 2 pairs, which is as many samples
    // as a luma row.
    uint64_t row = static_cast<uint64_t>(width) * s;
    if (row > UINT32_MAX) return std::nullopt;
    if (y_stride < row || uv_stride < row) return std::nullopt;
    if (format == YuvFrameFormat::P010 && (y_stride % 2 != 0 || uv_stride % 2 != 0)) {
        return std::nullopt;
    }
    size_t y_len = 0, uv_len = 0, y_end = 0, uv_end = 0;
    // The order matters, as each addition uses the length the multiplication before it stored.
    // Whole strides are counted, so the padding after the last row must lie in the mapping too.
    if (__builtin_mul_overflow(static_cast<size_t>(height), static_cast<size_t>(y_stride), &y_len) ||
        __builtin_add_overflow(y_offset, y_len, &y_end) ||
        __builtin_mul_overflow(static_cast<size_t>(height / 2), static_cast<size_t>(uv_stride),
                               &uv_len) ||
        __builtin_add_overflow(uv_offset, uv_len, &uv_end)) {
        return std::nullopt;
    }
    // Ends are exclusive and may equal the mapping length. NV12 at 64x64 with strides of 64 and
    // offsets 0 and 4096 gives 0..4096 and 4096..6144.
    if (y_end > mapping_len || uv_end > mapping_len) return std::nullopt;
    return std::pair{ByteRange{y_offset, y_end}, ByteRange{uv_offset, uv_end}};
}

}  // namespace vantrel::media::video
