#pragma once
// Still images (PNG, JPEG, WebP) as one RGBA frame, optionally bounded for
// thumbnails with the bound applied in display orientation, and the decoder
// that shows such a frame as a paused one-frame video.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "media/video/decoder.h"
#include "media/video/frame.h"
#include "media/video/single_frame_decoder.h"

namespace vantrel::media::video {

using ImageSize = std::pair<uint32_t, uint32_t>;

namespace still_image {
bool is_supported_still_image(std::string_view path);
// EXIF orientation value to the rotation shown; mirrored values stay upright.
VideoOrientation quarter_turn(uint16_t exif_orientation);
// Nearest-neighbour source coordinate for destination index `d` of `n`.
uint32_t thumbnail_source_coordinate(uint32_t d, uint32_t n, uint32_t s, bool reversed);
// The output size of a bounded decode (kept in source orientation).
ImageSize thumbnail_size(ImageSize source, VideoOrientation orientation, ImageSize maximum);
}  // namespace still_image

struct StillImage {
    VideoFrame frame;
    VideoOrientation orientation = VideoOrientation::Upright;

    static base::Result<std::pair<StillImage, ImageSize>> open_sized(
        std::string_view path, std::optional<ImageSize> maximum);
    static base::Result<StillImage> open(std::string_view path);
};

class StillImageDecoder final : public SingleFrameDecoder {
  public:
    StillImageDecoder(VideoFrame frame, ImageSize source_size, VideoOrientation orientation)
        : SingleFrameDecoder(std::move(frame), orientation), source_size_(source_size) {}

    static base::Result<StillImageDecoder> open(std::string_view path);
    static base::Result<StillImageDecoder> open_thumbnail(std::string_view path);
    static base::Result<StillImageDecoder> open_sized(std::string_view path,
                                                      std::optional<ImageSize> maximum);

    std::optional<VideoDebugInfo> debug_info() const override;

  private:
    ImageSize source_size_;
};

}  // namespace vantrel::media::video
