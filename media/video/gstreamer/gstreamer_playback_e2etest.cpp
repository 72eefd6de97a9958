// Real clips through the façade and the GStreamer decoder: open, play, pause,
// seek, loop, end, and broken files. Every wait is bounded.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/testing/test_time.h"
#include "media/video/gstreamer/gstreamer_video_decoder.h"
#include "media/video/gstreamer/test_clips.h"
#include "media/video/open/decoder_facade.h"

namespace vantrel::media::video::gstreamer {
namespace {

using base::Duration;
using std::chrono::milliseconds;

// Polls the decoder until `done` holds or the bound passes; the last snapshot.
template <class Done>
bool poll_until(VideoDecoder& d, Done&& done, milliseconds bound = milliseconds(8000)) {
    auto deadline = vantrel::testing::deadline(bound);
    while (std::chrono::steady_clock::now() < deadline) {
        auto snapshot = d.poll();
        if (done(snapshot)) return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

std::optional<Duration> frame_pts(const VideoDecoderSnapshot& s) {
    if (!s.payload) return std::nullopt;
    return s.payload->pacing_pts();
}

GstreamerVideoDecoder& gst(VideoDecoder& d) {
    return dynamic_cast<GstreamerVideoDecoder&>(d.backend());
}

class ClipPlayback : public ::testing::TestWithParam<std::string> {};

TEST_P(ClipPlayback, OpensPlaysPausesSeeksLoopsAndEnds) {
    auto path = testing::clip(GetParam());
    ASSERT_TRUE(path) << "ffmpeg could not make the " << GetParam() << " clip";
    auto opened = open::decoder_facade::open(*path);
    ASSERT_TRUE(opened) << opened.error().alternate();
    VideoDecoder d = std::move(*opened);
    auto& g = gst(d);
    EXPECT_EQ(g.output_format(), GstreamerDecodedFormat::Nv12);
    ASSERT_TRUE(g.duration());
    const Duration duration = *g.duration();
    EXPECT_GE(duration, Duration::from_millis(900));

    // First frame at once, then the clip advances.
    auto first = d.poll();
    ASSERT_TRUE(first.payload);
    EXPECT_EQ(first.payload->frame_size(), (std::pair<uint32_t, uint32_t>{160, 90}));
    EXPECT_TRUE(first.playing);
    EXPECT_TRUE(poll_until(d, [](const auto& s) {
        return frame_pts(s) && *frame_pts(s) >= Duration::from_millis(200);
    }));

    // Pause holds the position.
    ASSERT_TRUE(d.pause());
    EXPECT_FALSE(d.is_playing());
    // A paused pipeline shows its preroll frame; after that nothing advances.
    EXPECT_TRUE(poll_until(d, [](const auto& s) { return !s.playing && frame_pts(s); }));
    // The preroll frame may replace the last one played: let it land.
    std::this_thread::sleep_for(vantrel::testing::scaled(milliseconds(100)));
    auto paused_at = frame_pts(d.poll());
    ASSERT_TRUE(paused_at);
    // Wall time passes (more on a loaded machine) while nothing may advance.
    std::this_thread::sleep_for(vantrel::testing::scaled(milliseconds(100)));
    EXPECT_EQ(frame_pts(d.poll()), paused_at);

    // A paused seek lands at or after its target.
    ASSERT_TRUE(d.seek(Duration::from_millis(500), false));
    ASSERT_TRUE(d.wait_for_seek_landed(Duration::from_secs(3)));
    auto landed = frame_pts(d.poll());
    ASSERT_TRUE(landed);
    EXPECT_GE(*landed, Duration::from_millis(500));
    EXPECT_LT(*landed, Duration::from_millis(700));
    EXPECT_TRUE(d.seek_settled());

    // A seek to the end lands 100 ms before it, on a whole millisecond.
    ASSERT_TRUE(d.seek(duration, false));
    ASSERT_TRUE(d.wait_for_seek_landed(Duration::from_secs(3)));
    auto info = d.debug_info();
    ASSERT_TRUE(info);
    const Duration end_target =
        Duration::from_millis((duration - Duration::from_millis(100)).as_millis_u64());
    auto at_end = frame_pts(d.poll());
    ASSERT_TRUE(at_end);
    EXPECT_GE(*at_end, end_target);

    // Past the end: rests on the last frame, paused.
    ASSERT_TRUE(d.seek_async(Duration::from_secs(30), false));
    ASSERT_TRUE(d.wait_for_seek_landed(Duration::from_secs(3)));
    auto rest = d.poll();
    ASSERT_TRUE(frame_pts(rest));
    EXPECT_GE(*frame_pts(rest), end_target);
    EXPECT_FALSE(rest.playing);

    // Loops: the media time wraps back to the start several times.
    d.set_loop_enabled(true);
    ASSERT_TRUE(d.seek(Duration::zero(), true));
    int laps = 0;
    Duration last = Duration::zero();
    EXPECT_TRUE(poll_until(
        d,
        [&](const auto& s) {
            if (auto pts = frame_pts(s)) {
                if (*pts + Duration::from_millis(300) < last) ++laps;
                last = *pts;
            }
            EXPECT_FALSE(s.terminal_event) << s.terminal_event->reason();
            return laps >= 2;
        },
        milliseconds(15000)));
    EXPECT_TRUE(d.is_playing());

    // Looping off: the clip ends paused on its last frame.
    d.set_loop_enabled(false);
    EXPECT_TRUE(poll_until(
        d,
        [&](const auto& s) {
            return !s.playing && frame_pts(s) &&
                   *frame_pts(s) + Duration::from_millis(200) >= duration;
        },
        milliseconds(15000)));
    EXPECT_FALSE(d.take_terminal_event());
}

INSTANTIATE_TEST_SUITE_P(Codecs, ClipPlayback,
                         ::testing::Values("h264", "hevc", "vp9", "av1", "prores", "mjpeg"));

TEST(ClipOpen, Av1PlaysThroughOurOwnElement) {
    auto path = testing::clip("av1");
    ASSERT_TRUE(path);
    auto d = GstreamerVideoDecoder::open(*path);
    ASSERT_TRUE(d) << d.error().alternate();
    const auto& decoders = (*d)->installed_decoders();
    ASSERT_FALSE(decoders.empty());
    EXPECT_EQ(decoders.front().factory, "dav1ddec");
}

// The GPU-resident rung is refused on every GStreamer, before any pipeline
// exists: an admitted clip falls back to the CPU at once instead of failing
// its first frames.
TEST(ClipOpen, TheGpuResidentAttemptIsRefusedWithItsReason) {
    auto path = testing::clip("h264");
    ASSERT_TRUE(path);
    auto attempt = GstreamerVideoDecoder::open_with_decoded_format(
        *path, PurposePlayback{}, GstreamerOpenRoute::GpuResident,
        GstreamerDecodedFormat::Nv12Dmabuf, false, Duration::from_secs(2), false);
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().alternate(), std::string(GPU_RESIDENT_REFUSED));
}

TEST(ClipOpen, StillImageAndThumbnails) {
    auto png = testing::clip("png");
    ASSERT_TRUE(png);
    auto still = open::decoder_facade::open(*png);
    ASSERT_TRUE(still) << still.error().alternate();
    EXPECT_FALSE(dynamic_cast<GstreamerVideoDecoder*>(&still->backend()));

    auto portrait = testing::clip("portrait");
    ASSERT_TRUE(portrait);
    auto thumb = open::decoder_facade::open_thumbnail(*portrait);
    ASSERT_TRUE(thumb) << thumb.error().alternate();
    auto frame = open::decoder_facade::thumbnail_frame(*thumb);
    ASSERT_TRUE(frame);
    EXPECT_LE(frame->width, 320u);
    EXPECT_LE(frame->height, 320u);
    EXPECT_EQ(frame->height, 160u);  // a 90x160 clip is not scaled up
    auto info = thumb->debug_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 90u);
    EXPECT_EQ(info->height, 160u);
}

TEST(ClipOpen, BrokenFilesFailWithTheirErrorsAndNeverHang) {
    auto dir = testing::clip_dir();
    auto h264 = testing::clip("h264");
    ASSERT_TRUE(h264);
    auto truncated = (dir / "truncated.mp4").string();
    {
        std::ifstream in(*h264, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    }
    auto garbage = (dir / "garbage.mkv").string();
    { std::ofstream(garbage, std::ios::binary) << std::string(4096, '\x5a'); }

    for (const auto& path : {truncated, garbage}) {
        auto start = std::chrono::steady_clock::now();
        auto r = open::decoder_facade::open(path);
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (r) {
            // A truncated MP4 may still hold playable frames; then it must play them.
            EXPECT_TRUE(r->poll().payload) << path;
            continue;
        }
        EXPECT_FALSE(r.error().alternate().empty());
        EXPECT_LT(elapsed, std::chrono::seconds(20)) << "bounded by the budget and answer waits";
    }
    auto missing = open::decoder_facade::open((dir / "missing.mp4").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().alternate().find("file not found: " + (dir / "missing.mp4").string()),
              std::string::npos);

    auto corrupt_thumb = open::decoder_facade::open_thumbnail(garbage);
    ASSERT_FALSE(corrupt_thumb);
    // A thumbnail is a software RGBA open: its failure is that attempt's own.
    EXPECT_TRUE(corrupt_thumb.error().message().starts_with("unsupported or corrupt media: "))
        << corrupt_thumb.error().alternate();
}

TEST(ClipOpen, DroppingDuringASeekNeverSeeksAfterTeardown) {
    auto path = testing::clip("h264");
    ASSERT_TRUE(path);
    for (int i = 0; i < 5; ++i) {
        auto d = GstreamerVideoDecoder::open(*path);
        ASSERT_TRUE(d) << d.error().alternate();
        GstElement* pipeline = GST_ELEMENT(gst_object_ref((*d)->pipeline()));
        ASSERT_TRUE((*d)->seek_async(Duration::from_millis(100 * i), true));
        ASSERT_TRUE(
            (*d)->seek_async(Duration::from_millis(700), true));  // deferred behind the first
        d->reset();
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(pipeline, &state, nullptr, 0);
        EXPECT_EQ(state, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

// The operation lock held here stands for the worker inside a long seek or
// preroll: a play or a pause (the GUI thread's calls) returns while it is held,
// and the pipeline takes the state once the worker is free.
TEST(ClipOpen, PlayAndPauseReturnWhileTheWorkerHoldsTheRealPipeline) {
    auto path = testing::clip("h264");
    ASSERT_TRUE(path);
    auto opened = open::decoder_facade::open(*path);
    ASSERT_TRUE(opened) << opened.error().alternate();
    VideoDecoder d = std::move(*opened);
    d.set_loop_enabled(true);
    ASSERT_TRUE(poll_until(d, [](const VideoDecoderSnapshot& s) {
        return frame_pts(s) >= Duration::from_millis(100);
    }));
    GstElement* pipeline = gst(d).pipeline();
    auto state_of = [&] {
        GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        gst_element_get_state(pipeline, &state, &pending, 0);
        return pending == GST_STATE_VOID_PENDING ? state : GST_STATE_VOID_PENDING;
    };
    struct Case {
        const char* name;
        bool play;
        GstState state;
    };
    for (const Case& c :
         {Case{"pause", false, GST_STATE_PAUSED}, Case{"play", true, GST_STATE_PLAYING}}) {
        SCOPED_TRACE(c.name);
        auto held = gst(d).operation_lock().lock();
        auto call = std::async(std::launch::async, [&] { return c.play ? d.play() : d.pause(); });
        const bool returned = call.wait_for(vantrel::testing::scaled(std::chrono::seconds(5))) ==
                              std::future_status::ready;
        if (returned) {
            // Reported as asked while the worker has yet to apply it.
            EXPECT_EQ(d.is_playing(), c.play);
        }
        { auto released = std::move(held.first); }
        EXPECT_TRUE(returned) << "the call waited for the operation lock";
        ASSERT_TRUE(call.get());
        EXPECT_EQ(d.is_playing(), c.play);
        ASSERT_TRUE(poll_until(d, [&](const VideoDecoderSnapshot&) {
            return state_of() == c.state;
        })) << "the pipeline never took the state";
    }
    const auto resumed_from = frame_pts(d.poll());
    ASSERT_TRUE(resumed_from);
    ASSERT_TRUE(poll_until(d, [&](const VideoDecoderSnapshot& s) {
        return frame_pts(s) && frame_pts(s) != resumed_from;
    })) << "frames did not move after the play";
    EXPECT_FALSE(d.take_terminal_event());
}

TEST(ClipOpen, SeeksBehindAnInFlightSeekAreDeferredAndOnlyTheLastRuns) {
    auto path = testing::clip("h264");
    ASSERT_TRUE(path);
    auto opened = open::decoder_facade::open(*path);
    ASSERT_TRUE(opened) << opened.error().alternate();
    VideoDecoder d = std::move(*opened);
    ASSERT_TRUE(d.seek_async(Duration::from_millis(300), false));
    EXPECT_TRUE(d.lands_seek_on_wakes());
    ASSERT_TRUE(d.seek_async(Duration::from_millis(600), false));
    ASSERT_TRUE(d.seek_async(Duration::from_millis(700), false));
    auto info = d.debug_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->position, Duration::from_millis(700));
    EXPECT_TRUE(info->seeking);
    EXPECT_EQ(info->pending_seeks, 1u);
    EXPECT_FALSE(d.seek_settled());
    ASSERT_TRUE(d.wait_for_seek_landed(Duration::from_secs(5)));
    auto landed = frame_pts(d.poll());
    ASSERT_TRUE(landed);
    EXPECT_GE(*landed, Duration::from_millis(700));
    EXPECT_TRUE(d.seek_settled());
    info = d.debug_info();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->seeking);
    EXPECT_FALSE(info->playing);
}

TEST(ClipOpen, AnEndReachedBeforeASeekDoesNotEndTheReplay) {
    auto path = testing::clip("h264");
    ASSERT_TRUE(path);
    auto opened = open::decoder_facade::open(*path);
    ASSERT_TRUE(opened) << opened.error().alternate();
    VideoDecoder d = std::move(*opened);
    d.set_loop_enabled(false);
    auto& g = gst(d);
    ASSERT_TRUE(g.duration());
    const Duration duration = *g.duration();
    // The pipeline plays to its end unpolled, so its end-of-clip message waits on the bus.
    bool at_end = false;
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(8));
    while (!at_end && std::chrono::steady_clock::now() < deadline) {
        gint64 position = -1;
        at_end = gst_element_query_position(g.pipeline(), GST_FORMAT_TIME, &position) &&
                 Duration::from_nanos(static_cast<uint64_t>(std::max<gint64>(position, 0))) +
                         Duration::from_millis(80) >=
                     duration;
        if (!at_end) std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_TRUE(at_end);  // the demuxer finished the clip well before the sink's position got here

    ASSERT_TRUE(d.seek(Duration::zero(), true));
    // The replay runs on past the old end's message...
    EXPECT_TRUE(poll_until(d, [](const auto& s) {
        EXPECT_FALSE(s.terminal_event);
        return s.playing && frame_pts(s) && *frame_pts(s) >= Duration::from_millis(400);
    }));
    // ...and its own end brings it to rest on its last frame.
    EXPECT_TRUE(poll_until(d, [&](const auto& s) {
        return !s.playing && frame_pts(s) && *frame_pts(s) + Duration::from_millis(200) >= duration;
    }));
    EXPECT_FALSE(d.take_terminal_event());
}

TEST(ClipOpen, RgbaProbeOpenDeliversRgbaFrames) {
    auto path = testing::clip("vp9");
    ASSERT_TRUE(path);
    auto d = open::decoder_facade::open_rgba(*path);
    ASSERT_TRUE(d) << d.error().alternate();
    auto frame = d->latest_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixels.size(), 160u * 90u * 4u);
}

}  // namespace
}  // namespace vantrel::media::video::gstreamer
