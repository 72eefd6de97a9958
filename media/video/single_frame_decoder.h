#pragma once
// A decoder that holds one finished picture (a still image, a HAP frame decoded
// in software): transport only flips flags, every read gives the same frame.

#include <utility>

#include "media/video/decoder.h"

namespace vantrel::media::video {

class SingleFrameDecoder : public VideoDecoderBackend {
  public:
    SingleFrameDecoder(VideoFrame frame, VideoOrientation orientation)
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
    base::Result<void> seek(base::Duration, bool resume) override {
        playing_ = resume;
        return {};
    }
    bool is_playing() const override { return playing_; }
    std::optional<VideoFrame> latest_frame() override { return frame_; }
    VideoOrientation orientation() const override { return orientation_; }

    bool loop_enabled() const { return loop_enabled_; }

  protected:
    VideoFrame frame_;
    VideoOrientation orientation_;
    bool loop_enabled_ = true;
    bool playing_ = true;
};

}  // namespace vantrel::media::video
