#pragma once
// A decoder for the benches that needs no media: each poll answers with one of
// two prepared snapshots of a playing RGBA frame, the same one each time or the
// two in turn (a new frame every cycle).

#include <array>
#include <memory>
#include <vector>

#include "ui/runtime/decoder_opener.h"

namespace vantrel::bench {

struct ScriptedFrames {
    uint32_t width = 640, height = 360;
    bool alternate = true;
    // The reported position moves with the frames, or stays at 1 s.
    bool position_follows_frames = true;
};

class ScriptedDecoder final : public media::video::VideoDecoderBackend {
  public:
    explicit ScriptedDecoder(const ScriptedFrames& frames) : alternate_(frames.alternate) {
        for (size_t i = 0; i < snaps_.size(); ++i) {
            const auto pts = base::Duration::from_millis(40 * int64_t(i + 1));
            media::video::VideoFrame f;
            f.pixels = media::video::SharedBytes::from_vector(
                std::vector<uint8_t>(size_t(frames.width) * frames.height * 4, 90));
            f.width = frames.width;
            f.height = frames.height;
            f.pts = pts;
            snaps_[i].payload = media::video::VideoSnapshotPayload::Rgba(std::move(f));
            snaps_[i].playing = true;
            snaps_[i].debug = media::video::VideoDebugInfo{};
            snaps_[i].debug->position =
                frames.position_follows_frames ? pts : base::Duration::from_secs(1);
            snaps_[i].debug->duration = base::Duration::from_secs(10);
        }
    }
    void set_loop_enabled(bool) override {}
    base::Result<void> play() override { return {}; }
    base::Result<void> pause() override { return {}; }
    base::Result<void> seek(base::Duration, bool) override { return {}; }
    bool is_playing() const override { return true; }
    std::optional<media::video::VideoDebugInfo> debug_info() const override {
        return snaps_[0].debug;
    }
    std::optional<media::video::VideoFrame> latest_frame() override { return std::nullopt; }
    media::video::VideoDecoderSnapshot poll() override {
        if (alternate_) flip_ ^= 1;
        return snaps_[flip_];
    }

  private:
    std::array<media::video::VideoDecoderSnapshot, 2> snaps_;
    bool alternate_;
    size_t flip_ = 0;
};

// Every path opens a scripted decoder of its own.
class ScriptedOpener final : public ui::runtime::DecoderOpener {
  public:
    explicit ScriptedOpener(ScriptedFrames frames) : frames_(frames) {}
    base::Result<media::video::VideoDecoder> open(const std::filesystem::path&) override {
        return media::video::VideoDecoder(std::make_unique<ScriptedDecoder>(frames_));
    }
    base::Result<media::video::VideoDecoder> open_cpu_decoded(
        const std::filesystem::path& p) override {
        return open(p);
    }

  private:
    ScriptedFrames frames_;
};

}  // namespace vantrel::bench
