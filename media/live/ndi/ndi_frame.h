#pragma once
// One captured NDI video frame: the checks a runtime frame must pass before a
// byte of it is read, the packed copy taken out of the runtime's buffer, and
// the conversion of the four 4-byte layouts to tightly packed RGBA.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "media/live/ndi/ndi_runtime.h"

namespace vantrel::media::live::ndi {

enum class NdiPixelLayout : uint8_t { Rgba = 0, Rgbx = 1, Bgra = 2, Bgrx = 3 };

// Little-endian FourCC codes as the runtime reports them.
constexpr uint32_t ndi_fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// The layout of a FourCC the receiver shows; none for any other (UYVY, NV12, ...).
std::optional<NdiPixelLayout> fourcc_to_ndi(uint32_t fourcc);

inline constexpr int64_t NDI_MAX_SIDE = 16384;
inline constexpr int64_t NDI_MAX_PIXELS = 67'108'864;
inline constexpr int64_t NDI_MAX_BYTES = 268'435'456;

// True when a runtime frame's size, stride and data may be read: every row of
// width × 4 bytes lies inside height rows `stride` apart, within the limits.
bool captured_geometry_fits(const NdiVideoFrameV2& frame);

struct OwnedNdiFrame {
    std::vector<uint8_t> bytes;
    size_t row_len = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // A raw value, so that a frame made by hand can carry a layout no sender has.
    uint8_t layout = 0;
    int32_t rate_n = 0;
    int32_t rate_d = 0;
};

// The frame's rows packed tightly, copied out of a frame that passed both
// checks; none when the FourCC or the geometry is refused.
std::optional<OwnedNdiFrame> copy_captured_frame(const NdiVideoFrameV2& frame);

enum class NdiFrameError : uint8_t { UnsupportedFormat, InvalidGeometry };
std::string_view debug_name(NdiFrameError e);

struct RgbaFrame {
    std::vector<uint8_t> bytes;  // width × 4 × height
    uint32_t width = 0;
    uint32_t height = 0;
};

// Converts in place when the rows are already tight, else repacks first.
std::expected<RgbaFrame, NdiFrameError> to_rgba_video_frame(OwnedNdiFrame frame);

}  // namespace vantrel::media::live::ndi
