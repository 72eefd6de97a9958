// Every frame of a real clip through the playback pipeline and the NV12
// publisher equals libavcodec's own decode of it, byte for byte: luma that is
// shared out of the decoder's buffer at its padded stride, and I420 chroma
// interleaved into NV12 on the way out. The clip's size leaves the decoder
// padding on both axes and a chroma row of 16-pair runs and a tail.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "media/video/gstreamer/pipeline.h"
#include "media/video/gstreamer/sample_publication.h"
#include "media/video/gstreamer/test_clips.h"
#include "media/video/gstreamer/unpaced_playback.h"
#include "media/video/latest_frame_handoff.h"
#include "media/video/media_paths.h"

namespace vantrel::media::video::gstreamer {
namespace {

constexpr uint32_t W = 202, H = 90;

struct Collected {
    std::shared_ptr<LatestFrameHandoff> handoff = LatestFrameHandoff::create([] {});
    Nv12InfoCache cache;
    std::vector<YuvFrame> frames;
    int failed_flows = 0;
};

GstFlowReturn collect(GstAppSink* sink, gpointer data) {
    auto* c = static_cast<Collected*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    const int flow = publish_nv12_sample_measured(sample, *c->handoff, c->cache, true);
    gst_sample_unref(sample);
    if (flow != FLOW_OK) ++c->failed_flows;
    auto taken = c->handoff->take_latest();
    if (taken && *taken) c->frames.push_back(std::get<YuvFrame>((*taken)->value));
    return static_cast<GstFlowReturn>(flow);
}

// The frames our playback pipeline publishes, in order, without pacing; each
// frame keeps its planes (and so the decoder's buffers) alive.
std::vector<YuvFrame> decode_with_our_pipeline(const std::string& path) {
    gst_init(nullptr, nullptr);
    register_dav1d_once();
    Collected collected;
    EXPECT_EQ(play_unpaced(path, collect, &collected, 30), std::optional(true))
        << "no end of stream";
    EXPECT_EQ(collected.failed_flows, 0);
    return std::move(collected.frames);
}

// libavcodec's frames of the clip as tight NV12 (its yuv420p chroma
// interleaved by swscale, which changes no sample).
std::vector<uint8_t> reference_nv12(const std::string& path) {
    auto out = testing::clip_dir() / (std::filesystem::path(path).filename().string() + ".nv12");
    std::string cmd = "timeout 60 ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + path +
                      "' -fps_mode passthrough -f rawvideo -pix_fmt nv12 '" + out.string() +
                      "' </dev/null >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Codec {
    const char* name;
    testing::ClipRecipe recipe;
};

void PrintTo(const Codec& codec, std::ostream* os) {
    *os << codec.name;
}

class DecodedFrames : public ::testing::TestWithParam<Codec> {};

TEST_P(DecodedFrames, EqualLibavcodecsOwnDecodeByteForByte) {
    const Codec& codec = GetParam();
    auto path = testing::make_clip(codec.recipe);
    ASSERT_TRUE(path) << "ffmpeg could not make the " << codec.name << " clip";
    const std::vector<uint8_t> want = reference_nv12(*path);
    const size_t frame_bytes = size_t{W} * H * 3 / 2;
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(want.size() % frame_bytes, 0u);
    const size_t count = want.size() / frame_bytes;
    ASSERT_GE(count, 20u);

    const std::vector<YuvFrame> got = decode_with_our_pipeline(*path);
    ASSERT_EQ(got.size(), count);
    for (size_t i = 0; i < count; ++i) {
        const YuvFrame& f = got[i];
        ASSERT_EQ(f.format, YuvFrameFormat::Nv12);
        ASSERT_EQ(f.width, W);
        ASSERT_EQ(f.height, H);
        ASSERT_GE(f.y_stride, W);
        ASSERT_GE(f.uv_stride, W);
        ASSERT_GE(f.y_plane.size(), size_t{f.y_stride} * (H - 1) + W);
        ASSERT_GE(f.uv_plane.size(), size_t{f.uv_stride} * (H / 2 - 1) + W);
        const uint8_t* y = want.data() + i * frame_bytes;
        const uint8_t* uv = y + size_t{W} * H;
        for (uint32_t r = 0; r < H; ++r) {
            ASSERT_EQ(0, std::memcmp(f.y_plane.data() + size_t{r} * f.y_stride, y + r * W, W))
                << "frame " << i << " luma row " << r;
        }
        for (uint32_t r = 0; r < H / 2; ++r) {
            ASSERT_EQ(0, std::memcmp(f.uv_plane.data() + size_t{r} * f.uv_stride, uv + r * W, W))
                << "frame " << i << " chroma row " << r;
        }
    }
}

const std::string SOURCE = "testsrc2=size=202x90:rate=25";

INSTANTIATE_TEST_SUITE_P(
    Codecs, DecodedFrames,
    ::testing::Values(Codec{"h264",
                            {"frames_h264.mp4",
                             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10", SOURCE}},
                      Codec{"hevc",
                            {"frames_hevc.mkv",
                             "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params "
                             "log-level=none:keyint=10",
                             SOURCE}}),
    [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::media::video::gstreamer
