// A 10-bit HDR clip given on the command line is opened while the GPU device
// is still being made: its open waits for the device's P010 answer instead of
// taking "no" and decoding to 8 bits.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "media/video/gstreamer/test_clips.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace clips = media::video::gstreamer::testing;

TEST(TenBitStart, AClipOpenedAtStartDecodesToP010) {
    const auto clip = clips::make_clip(
        {"start_hlg_10bit.mkv",
         "-c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p10le "
         "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc",
         "testsrc2=size=160x90:rate=25", 2.0});
    ASSERT_TRUE(clip) << "ffmpeg could not make the 10-bit clip";
    ShowRun run({*clip});
    ASSERT_TRUE(run.started()) << "no private display";
    // The layer's playback open (a preview probe of the clip opens as RGBA).
    ASSERT_TRUE(run.wait_for_log("Video opened: " + *clip + " (format=NV12", 120s)) << run.log();
    EXPECT_NE(run.log().find("GStreamer CPU YUV first frame uses P010_10LE for " + *clip),
              std::string::npos)
        << run.log();
}

}  // namespace
}  // namespace vantrel::e2e
