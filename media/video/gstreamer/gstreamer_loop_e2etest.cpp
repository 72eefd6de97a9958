// Looping and the end of the clip on real files through the GStreamer
// decoder's real pipelines, measured from the frames it publishes.

#include <gtest/gtest.h>

#include "media/video/gstreamer/gstreamer_video_decoder.h"
#include "media/video/testing/loop_scenarios.h"

namespace vantrel::media::video::gstreamer {
namespace {

namespace t = media::video::testing;

// With -bf 0 the stream has no B-frames, so decode order equals presentation order. -g 10 allows
// at most ten frames between keyframes.
const t::LoopClip H264_25{
    "loop-h264-25.mp4",
    {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p"},
    25,
    1,
    25};
// -bf 2 allows runs of up to two B-frames, so frames are decoded in another order than they are
// shown. 30000 / 1001 is about 29.97, a frame period of about 33.37 ms, which is no whole number
// of milliseconds.
const t::LoopClip H264_BFRAMES_2997{
    "loop-h264-bframes-2997.mp4",
    {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "15", "-pix_fmt", "yuv420p"},
    30000,
    1001,
    30};
const t::LoopClip VP9_25{
    "loop-vp9-25.webm",
    {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "10"},
    25,
    1,
    25};

class GstreamerLoops : public ::testing::TestWithParam<t::LoopClip> {
  protected:
    // A fatal assertion here makes gtest skip the test body, so the scenarios start with an open
    // decoder, a duration within 1 ms of the clip's and an attached sink.
    void SetUp() override {
        auto opened = GstreamerVideoDecoder::open(GetParam().path());
        ASSERT_TRUE(opened) << opened.error().alternate();
        decoder_ = std::move(*opened);
        ASSERT_TRUE(decoder_->duration());
        ASSERT_NEAR(t::millis(*decoder_->duration()), t::millis(GetParam().duration()), 1.0);
        ASSERT_TRUE(decoder_->attach_frame_sink(sink_));
    }
    t::LoopSubject subject() { return {*decoder_, *sink_}; }

    // Declared before decoder_, so it is destroyed after it and the decoder never outlives the
    // fixture's recorder.
    std::shared_ptr<t::PublicationRecorder> sink_ = std::make_shared<t::PublicationRecorder>();
    std::unique_ptr<GstreamerVideoDecoder> decoder_;
};

TEST_P(GstreamerLoops, TenGaplessLapsAtTheClipsPace) {
    t::expect_ten_gapless_laps(subject(), GetParam());
}

TEST_P(GstreamerLoops, LoopOffEndsOnTheLastFrameAndStops) {
    t::expect_loop_off_to_end_on_the_last_frame(subject(), GetParam());
}

TEST_P(GstreamerLoops, SeekPastTheLastFrameWithLoopOnLandsOnItAndLoops) {
    t::expect_seek_past_the_last_frame_to_land_on_it(subject(), GetParam(), true);
}

TEST_P(GstreamerLoops, SeekPastTheLastFrameWithLoopOffLandsOnItAndStops) {
    t::expect_seek_past_the_last_frame_to_land_on_it(subject(), GetParam(), false);
}

// Three clips times four tests give twelve cases; gtest needs the generated names to be unique.
INSTANTIATE_TEST_SUITE_P(Clips, GstreamerLoops,
                         ::testing::Values(H264_25, H264_BFRAMES_2997, VP9_25),
                         [](const auto& info) { return t::loop_clip_test_name(info.param); });

}  // namespace
}  // namespace vantrel::media::video::gstreamer
