#pragma once
// The records a layer's current picture is held in (RGBA, HAP, CPU YUV and
// GPU-resident frames), their frame keys, and the colour codes the keys and
// the shaders share. Copies share pixel bytes, HAP planes and GPU descriptors.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/time.h"
#include "media/video/color.h"
#include "media/video/decoder.h"
#include "media/video/frame.h"
#include "media/video/hap_frame.h"

namespace vantrel::render::program {

namespace video = media::video;

// The clock a picture's ordinal counts in.
struct FrameDomain {
    enum class Kind : uint8_t { MediaTime = 0, CpuPublication = 1, Publication = 2 };
    Kind kind = Kind::MediaTime;
    uint64_t producer = 0;  // publication domains only

    static constexpr FrameDomain media_time() { return {}; }
    static constexpr FrameDomain cpu_publication(uint64_t p) { return {Kind::CpuPublication, p}; }
    static constexpr FrameDomain publication(uint64_t p) { return {Kind::Publication, p}; }
    bool operator==(const FrameDomain&) const = default;
};

// Codes shared by keys and shaders. The enumerations list BT.601 first, the
// codes start at BT.709: always go through these tables.
uint32_t matrix_code(video::YuvColorMatrix matrix);
uint32_t transfer_code(const video::VideoColorTransfer& transfer);
// 16 + m + 4·full + 8·bt2020 + 16·t, + 128 for P010.
uint32_t yuv_sampling_code(video::YuvFrameFormat format, const video::YuvSamplingMode& mode);
// 64 + 16·t + 8·bt2020: an RGB texture carrying another transfer.
uint32_t rgb_transfer_sampling_code(const video::VideoColorTransfer& transfer,
                                    video::VideoColorPrimaries primaries);
// 0 Rgba8UnormSrgb, 1 Bgra8UnormSrgb, 2 Rgba8Unorm.
uint32_t pixel_format_code(const video::VideoPixelFormat& format);
inline constexpr uint16_t DEFAULT_SOURCE_PEAK_NITS = 1000;
uint16_t source_peak_nits(const video::VideoColorTransfer& transfer);

struct UiFrameSource {
    video::SharedBytes pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    video::VideoPixelFormat format = video::Rgba8UnormSrgb{};
    base::Duration pts;
    std::optional<video::FramePublication> publication;
    video::VideoOrientation orientation = video::VideoOrientation::Upright;

    static UiFrameSource from_video_frame(const video::VideoFrame& frame,
                                          video::VideoOrientation orientation);
};

struct UiHapFrameKey {
    uint64_t identity = 0;
    base::Duration pts;
    video::VideoColorTransfer color_transfer;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t coded_width = 0;
    uint32_t coded_height = 0;
    uint8_t color_format_code = 0;
    size_t color_byte_len = 0;
    uint8_t alpha_format_code = 0;
    size_t alpha_byte_len = 0;
    std::optional<video::FramePublication> publication;
    bool operator==(const UiHapFrameKey&) const = default;
};

struct UiHapFrameSource {
    // The frame travels shared: its planes, identity and staging cell stay one.
    std::shared_ptr<const video::hap::HapFrame> frame;
    base::Duration pts;
    UiHapFrameKey frame_key;
    video::VideoOrientation orientation = video::VideoOrientation::Upright;

    const video::hap::HapTexturePayload& payload() const { return frame->payload; }
    static UiHapFrameSource from_hap_frame(const video::HapFrameRef& frame,
                                           video::VideoOrientation orientation);
};
UiHapFrameKey ui_hap_frame_key(const video::hap::HapFrame& frame, base::Duration pts);

struct UiYuvFrameKey {
    base::Duration pts;
    std::optional<video::FramePublication> publication;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t y_stride = 0;
    uint32_t uv_stride = 0;
    size_t y_byte_len = 0;
    size_t uv_byte_len = 0;
    uintptr_t y_data_ptr = 0;
    uintptr_t uv_data_ptr = 0;
    uint8_t format_code = 0;
    video::VideoColorTransfer color_transfer;
    bool operator==(const UiYuvFrameKey&) const = default;
};

struct UiYuvFrameSource {
    video::YuvFrameFormat format = video::YuvFrameFormat::Nv12;
    video::YuvColorMatrix color_matrix = video::YuvColorMatrix::Bt709;
    video::YuvColorRange color_range = video::YuvColorRange::Limited;
    video::VideoColorPrimaries primaries = video::VideoColorPrimaries::Bt709;
    video::VideoColorTransfer transfer;
    uint32_t width = 0;
    uint32_t height = 0;
    video::SharedBytes y_plane;
    video::SharedBytes uv_plane;
    uint32_t y_stride = 0;
    uint32_t uv_stride = 0;
    UiYuvFrameKey frame_key;
    video::VideoOrientation orientation = video::VideoOrientation::Upright;

    uint32_t sampling_code() const;
    static UiYuvFrameSource from_owned_frame(const video::YuvFrame& frame,
                                             video::VideoOrientation orientation);
};
UiYuvFrameKey ui_yuv_frame_key(const video::YuvFrame& frame);

struct UiGpuFrameKey {
    uint64_t source_id = 0;
    uint64_t frame_id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format_code = 0;
    bool operator==(const UiGpuFrameKey&) const = default;
};

struct UiGpuFrameSource {
    std::shared_ptr<const video::GpuFrameDescriptor> descriptor;
    base::Duration pts;
    UiGpuFrameKey frame_key;
    video::DmabufImportFeedback import_feedback;
    video::VideoOrientation orientation = video::VideoOrientation::Upright;

    static UiGpuFrameSource from_gpu_frame(const video::GpuResidentFrame& frame,
                                           video::VideoOrientation orientation);
};
UiGpuFrameKey ui_gpu_frame_key(const video::GpuResidentFrame& frame);

}  // namespace vantrel::render::program
