#pragma once
// The records decoded frames travel in from the decoders to the compositor:
// RGBA frames, CPU YUV frames (NV12, P010) and GPU-resident DMA-BUF frames,
// with their colour and orientation descriptions. Pixels are immutable shared
// bytes once published.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/time.h"
#include "media/video/color.h"
#include "media/video/dmabuf_frame.h"
#include "media/video/shared_bytes.h"

namespace vantrel::media::video {

// Stamp of one published frame.
struct FramePublication {
    uint64_t producer = 0;
    uint64_t ordinal = 0;
    bool operator==(const FramePublication&) const = default;
};

struct Rgba8UnormSrgb {
    bool operator==(const Rgba8UnormSrgb&) const = default;
};
struct Bgra8UnormSrgb {
    bool operator==(const Bgra8UnormSrgb&) const = default;
};
struct Rgba8Unorm {
    VideoColorTransfer transfer;
    VideoColorPrimaries primaries = VideoColorPrimaries::Bt709;
    bool operator==(const Rgba8Unorm&) const = default;
};
// Variants in order: Rgba8UnormSrgb, Bgra8UnormSrgb, Rgba8Unorm{transfer, primaries}.
using VideoPixelFormat = std::variant<Rgba8UnormSrgb, Bgra8UnormSrgb, Rgba8Unorm>;

enum class VideoOrientation : uint8_t { Upright, Clockwise90, Clockwise180, Clockwise270 };

inline constexpr bool swaps_axes(VideoOrientation o) {
    return o == VideoOrientation::Clockwise90 || o == VideoOrientation::Clockwise270;
}
inline constexpr std::pair<uint32_t, uint32_t> display_size(VideoOrientation o, uint32_t width,
                                                            uint32_t height) {
    return swaps_axes(o) ? std::pair{height, width} : std::pair{width, height};
}

// RGBA frame: rows packed at exactly width × 4 bytes.
struct VideoFrame {
    std::optional<FramePublication> publication;
    base::Duration pts;
    SharedBytes pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    VideoPixelFormat format = Rgba8UnormSrgb{};
};

// CPU YUV frame with an interleaved chroma plane (U then V).
struct YuvFrame {
    std::optional<FramePublication> publication;
    base::Duration pts;
    SharedBytes y_plane;
    SharedBytes uv_plane;
    VideoColorTransfer transfer;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t y_stride = 0;
    uint32_t uv_stride = 0;
    YuvFrameFormat format = YuvFrameFormat::Nv12;
    YuvColorRange range = YuvColorRange::Limited;
    VideoColorPrimaries primaries = VideoColorPrimaries::Bt709;
    YuvColorMatrix matrix = YuvColorMatrix::Bt709;

    YuvSamplingMode sampling_mode() const { return {matrix, range, primaries, transfer}; }
};

// Variants in order: Dmabuf.
struct GpuFrameDescriptor {
    std::variant<DmabufFrameDescriptor> value;

    const DmabufFrameDescriptor& dmabuf() const { return std::get<0>(value); }
    uint32_t width() const { return dmabuf().width; }
    uint32_t height() const { return dmabuf().height; }
    uint32_t format_code() const { return dmabuf().fourcc; }
};

// A frame that stays in GPU-importable memory. Copies share the descriptor
// (whose DMA-BUF descriptors close with the last copy) and the feedback record.
struct GpuResidentFrame {
    DmabufImportFeedback import_feedback;
    uint64_t source_id = 0;
    uint64_t identity = 0;
    std::shared_ptr<const GpuFrameDescriptor> descriptor;
    base::Duration pts;

    static GpuResidentFrame create(uint64_t identity, base::Duration pts,
                                   DmabufFrameDescriptor descriptor);
    void set_source_id(uint64_t id) { source_id = id; }
    void set_import_feedback(DmabufImportFeedback feedback) {
        import_feedback = std::move(feedback);
    }
};

// Accepts an RGBA frame only with a non-zero size whose pixel bytes are
// exactly width × height × 4.
base::Result<void> validate_video_frame(const VideoFrame& frame);

struct ByteRange {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const ByteRange&) const = default;
};
// The luma and chroma byte ranges of a YUV layout inside one mapping, or none
// when the layout is not valid for it.
std::optional<std::pair<ByteRange, ByteRange>> yuv_plane_byte_ranges(
    YuvFrameFormat format, size_t mapping_len, size_t y_offset, size_t uv_offset, uint32_t width,
    uint32_t height, uint32_t y_stride, uint32_t uv_stride);

}  // namespace vantrel::media::video
