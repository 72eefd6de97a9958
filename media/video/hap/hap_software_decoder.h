#pragma once
// The one-picture decoder of HAP R and HAP HDR files for places that need a
// CPU picture (thumbnails, previews) after the ordinary decoder failed: it
// takes the first packet, decodes it on the CPU and presents that picture.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/video/decoder.h"

namespace vantrel::media::video::hap {

class HapSoftwareFrameDecoder final : public VideoDecoderBackend {
public:
    HapSoftwareFrameDecoder(VideoFrame frame, VideoOrientation orientation)
        : frame_(std::move(frame)), orientation_(orientation) {}

    void set_loop_enabled(bool enabled) override { loop_enabled_ = enabled; }
    base::Result<void> play() override {
        playing_ = true;
        return {};
    }
    base::Result<void> pause() override {
        playing_ = false;
        return {};
    }
    base::Result<void> seek(base::Duration, bool playing) override {
        playing_ = playing;
        return {};
    }
    bool is_playing() const override { return playing_; }
    std::optional<VideoDebugInfo> debug_info() const override;
    std::optional<VideoFrame> latest_frame() override { return frame_; }
    VideoOrientation orientation() const override { return orientation_; }

    bool loop_enabled() const { return loop_enabled_; }

private:
    VideoFrame frame_;
    bool loop_enabled_ = true;
    bool playing_ = true;
    VideoOrientation orientation_;
};

// Whether a file is a HAP variant only native upload can show; none otherwise.
using NativeOnlyHapProbe = std::function<std::optional<std::string>(std::string_view)>;

// The ordinary decoder's error comes back unchanged for files that are not
// HAP R or HAP HDR.
base::Result<std::unique_ptr<VideoDecoderBackend>> open_rgba_fallback(
    std::string_view path, const base::Error& ordinary_error, const NativeOnlyHapProbe& probe = {});

}  // namespace vantrel::media::video::hap
