// Looping and the end of the clip on real files through the GStreamer
// decoder's real pipelines, measured from the frames it publishes.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media/video/gstreamer/gstreamer_video_decoder.h"
#include "media/video/testing/lap_timeline.h"
#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video::gstreamer {
namespace {

namespace t = media::video::testing;
using base::Duration;
using std::chrono::milliseconds;

struct Clip {
    std::string name;  // file name
    std::vector<std::string> encode;
    uint64_t rate_num = 0;  // frames per second, as a fraction
    uint64_t rate_den = 1;
    int frames = 0;

    Duration pts(uint64_t n) const { return Duration::from_nanos(n * rate_den * 1'000'000'000 / rate_num); }
    Duration duration() const { return pts(uint64_t(frames)); }
    Duration last_pts() const { return pts(uint64_t(frames - 1)); }
    Duration frame_duration() const { return duration() - last_pts(); }
    std::string path() const {
        std::vector<std::string> args = {"-frames:v", std::to_string(frames)};
        args.insert(args.end(), encode.begin(), encode.end());
        return t::lavfi_clip(name,
                             "testsrc2=size=96x64:rate=" + std::to_string(rate_num) + "/" + std::to_string(rate_den),
                             args)
            .string();
    }
};

void PrintTo(const Clip& clip, std::ostream* os) { *os << clip.name; }

const Clip H264_25{"loop-h264-25.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "10",
                                        "-pix_fmt", "yuv420p"}, 25, 1, 25};
const Clip H264_BFRAMES_2997{"loop-h264-bframes-2997.mp4",
                             {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "15", "-pix_fmt", "yuv420p"},
                             30000, 1001, 30};
const Clip VP9_25{"loop-vp9-25.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "10"},
                  25, 1, 25};

std::optional<Duration> shown_pts(const VideoDecoderSnapshot& s) {
    if (!s.payload) return std::nullopt;
    return s.payload->pacing_pts();
}

// The layer runtime's loop: a poll every 2 ms until `done` or the bound.
template <class F>
bool poll_until(GstreamerVideoDecoder& d, F done, milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        auto snap = d.poll();
        EXPECT_FALSE(snap.terminal_event) << snap.terminal_event->reason();
        if (done(snap)) return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

struct Opened {
    std::unique_ptr<GstreamerVideoDecoder> decoder;
    std::shared_ptr<t::PublicationRecorder> sink = std::make_shared<t::PublicationRecorder>();
};

void open(Opened& o, const Clip& clip) {
    auto opened = GstreamerVideoDecoder::open(clip.path());
    ASSERT_TRUE(opened) << opened.error().alternate();
    o.decoder = std::move(*opened);
    ASSERT_TRUE(o.decoder->duration());
    ASSERT_NEAR(t::millis(*o.decoder->duration()), t::millis(clip.duration()), 1.0);
    ASSERT_TRUE(o.decoder->attach_frame_sink(o.sink));
}

class GstreamerLoops : public ::testing::TestWithParam<Clip> {};

TEST_P(GstreamerLoops, TenGaplessLapsAtTheClipsPace) {
    const Clip& clip = GetParam();
    Opened o;
    ASSERT_NO_FATAL_FAILURE(open(o, clip));
    o.decoder->set_loop_enabled(true);
    constexpr size_t LAPS = 10;
    ASSERT_TRUE(poll_until(*o.decoder, [&](const auto&) { return o.sink->lap_starts() >= LAPS + 3; },
                           milliseconds(30000)));
    EXPECT_TRUE(o.decoder->is_playing());
    t::expect_gapless_laps(o.sink->publications(), {size_t(clip.frames), clip.duration(), clip.frame_duration()},
                           LAPS, clip.name);
}

TEST_P(GstreamerLoops, LoopOffEndsOnTheLastFrameAndStops) {
    const Clip& clip = GetParam();
    Opened o;
    ASSERT_NO_FATAL_FAILURE(open(o, clip));
    o.decoder->set_loop_enabled(true);
    ASSERT_TRUE(poll_until(*o.decoder, [&](const auto&) { return o.sink->lap_starts() >= 2; }, milliseconds(10000)));
    o.decoder->set_loop_enabled(false);
    ASSERT_TRUE(poll_until(*o.decoder, [&](const auto& s) { return !s.playing; }, milliseconds(8000)))
        << "still playing at the end of the clip";
    const base::Instant stopped = base::Instant::now();
    EXPECT_FALSE(o.decoder->is_playing());
    EXPECT_EQ(shown_pts(o.decoder->poll()), clip.last_pts());
    auto laps = t::split_laps(o.sink->publications());
    ASSERT_FALSE(laps.empty());
    EXPECT_EQ(laps.back().back().pts, clip.last_pts());
    EXPECT_LE(laps.size(), 3u) << "played on after looping was switched off";
    // Stopped at the latest 2 s after the end (plus polling slack).
    EXPECT_LE(t::millis_between(laps.back().back().at, stopped), 2250.0);
    const size_t published = o.sink->publications().size();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(shown_pts(o.decoder->poll()), clip.last_pts());
    EXPECT_EQ(o.sink->publications().size(), published);
    EXPECT_FALSE(o.decoder->take_terminal_event());
}

// A target after the last frame and before the end: the last frame is shown
// (the video decoder clips it to the seek's segment, so it may carry the
// target as its time); with loop on the next lap follows at the normal pace,
// with loop off it stops.
TEST_P(GstreamerLoops, SeekPastTheLastFrameLandsOnIt) {
    const Clip& clip = GetParam();
    const Duration target = clip.last_pts() + *clip.frame_duration().checked_div(2);
    auto expect_last_frame = [&](std::optional<Duration> pts) {
        ASSERT_TRUE(pts);
        EXPECT_GE(*pts, clip.last_pts());
        EXPECT_LE(*pts, target);
    };
    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "loop on" : "loop off");
        Opened o;
        ASSERT_NO_FATAL_FAILURE(open(o, clip));
        o.decoder->set_loop_enabled(loop);
        ASSERT_TRUE(o.decoder->seek_async(target, true));
        o.sink->clear();
        if (loop) {
            ASSERT_TRUE(poll_until(*o.decoder, [&](const auto&) { return o.sink->lap_starts() >= 3; },
                                   milliseconds(10000)));
            EXPECT_TRUE(o.decoder->is_playing());
            auto laps = t::split_laps(o.sink->publications());
            ASSERT_GE(laps.size(), 3u);
            ASSERT_EQ(laps[0].size(), 1u);
            expect_last_frame(laps[0][0].pts);
            EXPECT_EQ(laps[1].front().pts, Duration::zero());
            EXPECT_EQ(laps[1].size(), size_t(clip.frames));
            EXPECT_NEAR(t::millis_between(laps[1].front().at, laps[2].front().at), t::millis(clip.duration()), 5.0);
        } else {
            ASSERT_TRUE(poll_until(*o.decoder, [&](const auto& s) { return !s.playing && o.decoder->seek_settled(); },
                                   milliseconds(8000)));
            const auto rest = shown_pts(o.decoder->poll());
            expect_last_frame(rest);
            std::this_thread::sleep_for(milliseconds(200));
            EXPECT_EQ(shown_pts(o.decoder->poll()), rest);
            for (const auto& p : o.sink->publications()) EXPECT_EQ(p.pts, rest);
        }
        EXPECT_FALSE(o.decoder->take_terminal_event());
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, GstreamerLoops, ::testing::Values(H264_25, H264_BFRAMES_2997, VP9_25),
                         [](const auto& info) {
                             std::string name = info.param.name.substr(5);
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace vantrel::media::video::gstreamer
