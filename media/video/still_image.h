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

class StillImageDecoder final : public VideoDecoderBackend {
  public:
    StillImageDecoder(VideoFrame frame, ImageSize source_size, VideoOrientation orientation)
        : frame_(std::move(frame)), source_size_(source_size), orientation_(orientation) {}

    static base::Result<StillImageDecoder> open(std::string_view path);
    static base::Result<StillImageDecoder> open_thumbnail(std::string_view path);
    static base::Result<StillImageDecoder> open_sized(std::string_view path,
                                                      std::optional<ImageSize> maximum);

    void set_loop_enabled(bool enabled) override { looping_ = enabled; }
    base::Result<void> play() override {
        playing_ = true;
        return {};
    }
    base::Result<void> pause() override {
        playing_ = false;
        return {};
    }
    base::Result<void> seek(base::Duration, bool resume) override {
        playing_ = resume;
        return {};
    }
    bool is_playing() const override { return playing_; }
    std::optional<VideoDebugInfo> debug_info() const override;
    std::optional<VideoFrame> latest_frame() override { return frame_; }
    VideoOrientation orientation() const override { return orientation_; }

  private:
    VideoFrame frame_;
    ImageSize source_size_;
    bool looping_ = true;
    bool playing_ = true;
    VideoOrientation orientation_;
};

}  // namespace vantrel::media::video
