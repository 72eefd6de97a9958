/*
 * Pins down the default bodies of the decoder interface through a stub that implements just the
 * pure virtual operations. The stub answers with fixed values, which the tests then look for
 * directly, through the owning handle, and in the snapshots that the default poll builds.
 */
#include "media/video/decoder.h"

#include <gtest/gtest.h>

namespace vantrel::media::video {
namespace {

// Overrides only what has no default.
class MinimalDecoder final : public VideoDecoderBackend {
  public:
    void set_loop_enabled(bool) override {}
    base::Result<void> play() override { return {}; }
    base::Result<void> pause() override { return {}; }
    base::Result<void> seek(base::Duration, bool) override {
        // Counted so that a test can tell that the default asynchronous seek ends up here.
        ++seeks;
        return {};
    }
    bool is_playing() const override { return true; }
    std::optional<VideoDebugInfo> debug_info() const override {
        VideoDebugInfo d;
        // Differs from the frame's width of 1, so a snapshot check can tell the diagnostics from
        // the frame.
        d.width = 4;
        return d;
    }
    std::optional<VideoFrame> latest_frame() override {
        VideoFrame f;
        // Four bytes make up the single RGBA pixel of a 1x1 frame.
        f.pixels = SharedBytes::copy_of(std::vector<uint8_t>(4, 7));
        f.width = f.height = 1;
        f.pts = base::Duration::from_millis(40);
        return f;
    }
    int seeks = 0;
};

class SinkSpy final : public DecodedFrameSink {
  public:
    bool publish(VideoSnapshotPayload) override { return true; }
};

TEST(DecoderInterface, DefaultsOfAMinimalDecoder) {
    MinimalDecoder d;
    EXPECT_FALSE(d.delivers_frames_directly());
    EXPECT_FALSE(d.wakes_for_first_frame());
    EXPECT_FALSE(d.lands_seek_on_wakes());
    EXPECT_EQ(d.native_hap(), nullptr);
    EXPECT_FALSE(d.live_connection_lost());
    EXPECT_EQ(d.orientation(), VideoOrientation::Upright);
    EXPECT_FALSE(d.latest_yuv_frame());
    EXPECT_FALSE(d.latest_gpu_frame());
    EXPECT_FALSE(d.poll_deadline());
    EXPECT_FALSE(d.take_terminal_event());
    EXPECT_FALSE(d.gpu_import_failure());
    EXPECT_TRUE(d.wait_for_seek_landed(base::Duration::zero()));
    EXPECT_TRUE(d.wait_for_seek_landed(base::Duration::max()));
    EXPECT_FALSE(d.seek_settled());
    ASSERT_TRUE(d.seek_async(base::Duration::from_secs(1), true));
    // The default seek_async forwards to seek exactly once, on the calling thread.
    EXPECT_EQ(d.seeks, 1);

    auto sink = std::make_shared<SinkSpy>();
    EXPECT_FALSE(d.attach_frame_sink(sink));
    EXPECT_EQ(sink.use_count(), 1);  // no reference left behind
}

TEST(DecoderInterface, DefaultPollAndPacedPollAgree) {
    VideoDecoder handle(std::make_unique<MinimalDecoder>());
    auto a = handle.poll();
    // The default paced poll ignores its time argument, so an instant far past the frame's 40 ms
    // must change nothing.
    auto b = handle.poll_paced(base::Instant::from_offset(base::Duration::from_secs(99)));
    for (const auto* s : {&a, &b}) {
        ASSERT_TRUE(s->payload);
        // Index 0 is the RGBA alternative; reordering the variant would break this check.
        EXPECT_EQ(s->payload->value.index(), 0u);
        EXPECT_EQ(s->payload->pacing_pts(), base::Duration::from_millis(40));
        EXPECT_TRUE(s->playing);
        EXPECT_FALSE(s->terminal_event);
        ASSERT_TRUE(s->debug);
        EXPECT_EQ(s->debug->width, 4u);
    }
    // Moves the snapshot out, so it has to come after the loop that inspects it.
    auto frame = into_rgba_frame(std::move(a));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixels.size(), 4u);
}

TEST(DecoderInterface, IntoRgbaFrameRefusesOtherPayloads) {
    YuvFrame y;
    GpuResidentFrame g;
    HapFrameRef h;
    for (auto p : {VideoSnapshotPayload::Yuv(y), VideoSnapshotPayload::Gpu(g),
                   VideoSnapshotPayload::Hap(h)}) {
        VideoDecoderSnapshot s;
        s.payload = p;
        EXPECT_FALSE(into_rgba_frame(std::move(s)));
    }
    // A snapshot with no payload at all takes the early return, not the variant check.
    EXPECT_FALSE(into_rgba_frame(VideoDecoderSnapshot{}));
}

}  // namespace
}  // namespace vantrel::media::video
