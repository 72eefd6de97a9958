// Looping and the end of the clip on real HAP files through the native
// decoder's real packet pipeline, measured from the frames it publishes.

#include <gtest/gtest.h>

#include "media/video/hap/native_hap_decoder.h"
#include "media/video/testing/loop_scenarios.h"

namespace vantrel::media::video::hap {
namespace {

namespace t = media::video::testing;

const t::LoopClip HAP_25{"loop-hap-25.mov", {"-c:v", "hap", "-format", "hap"}, 25, 1, 25};
// 30000 over 1001 is about 29.97, a rate whose frame time is not a whole number of milliseconds.
const t::LoopClip HAPQ_2997{
    "loop-hapq-2997.mov", {"-c:v", "hap", "-format", "hap_q"}, 30000, 1001, 30};

class NativeHapLoops : public ::testing::TestWithParam<t::LoopClip> {
  protected:
    // A failed ASSERT here makes googletest skip the test body, so subject() never dereferences an
    // empty decoder_.
    void SetUp() override {
        auto opened = GstreamerNativeHapDecoder::open(GetParam().path());
        ASSERT_TRUE(opened) << opened.error().report();
        decoder_ = std::move(*opened);
        // A clip of the wrong length would make the lap measurements meaningless, so it stops the
        // test first.
        ASSERT_EQ(decoder_->duration(), GetParam().duration());
        decoder_->attach_frame_sink(sink_);
    }
    t::LoopSubject subject() { return {*decoder_, *sink_}; }

    // Declared before decoder_, so the decoder is destroyed first.
    std::shared_ptr<t::PublicationRecorder> sink_ = std::make_shared<t::PublicationRecorder>();
    std::unique_ptr<GstreamerNativeHapDecoder> decoder_;
};

TEST_P(NativeHapLoops, TenGaplessLapsAtTheClipsPace) {
    t::expect_ten_gapless_laps(subject(), GetParam());
}

TEST_P(NativeHapLoops, LoopOffEndsOnTheLastFrameAndStops) {
    t::expect_loop_off_to_end_on_the_last_frame(subject(), GetParam());
}

TEST_P(NativeHapLoops, SeekPastTheLastFrameWithLoopOnLandsOnItAndLoops) {
    t::expect_seek_past_the_last_frame_to_land_on_it(subject(), GetParam(), true);
}

TEST_P(NativeHapLoops, SeekPastTheLastFrameWithLoopOffLandsOnItAndStops) {
    t::expect_seek_past_the_last_frame_to_land_on_it(subject(), GetParam(), false);
}

// Runs the four scenarios on both clips, eight tests in all. googletest needs the generated names
// to be unique.
INSTANTIATE_TEST_SUITE_P(Clips, NativeHapLoops, ::testing::Values(HAP_25, HAPQ_2997),
                         [](const auto& info) { return t::loop_clip_test_name(info.param); });

}  // namespace
}  // namespace vantrel::media::video::hap
