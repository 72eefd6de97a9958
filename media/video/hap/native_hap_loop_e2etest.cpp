// Looping and the end of the clip on real HAP files through the native
// decoder's real packet pipeline, measured from the frames it publishes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "media/video/hap/native_hap_decoder.h"
#include "media/video/testing/lap_timeline.h"
#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video::hap {
namespace {

namespace t = media::video::testing;
using base::Duration;
using std::chrono::milliseconds;

struct HapClip {
    std::string name;
    std::string format;  // ffmpeg's -format
    uint64_t rate_num = 0;  // frames per second, as a fraction
    uint64_t rate_den = 1;
    int frames = 0;

    // The demuxer's times: whole nanoseconds, rounded down.
    Duration pts(uint64_t n) const { return Duration::from_nanos(n * rate_den * 1'000'000'000 / rate_num); }
    Duration duration() const { return pts(uint64_t(frames)); }
    Duration last_pts() const { return pts(uint64_t(frames - 1)); }
    Duration frame_duration() const { return duration() - last_pts(); }
    std::string path() const {
        return t::lavfi_clip(name + ".mov",
                             "testsrc2=size=64x32:rate=" + std::to_string(rate_num) + "/" + std::to_string(rate_den),
                             {"-frames:v", std::to_string(frames), "-c:v", "hap", "-format", format})
            .string();
    }
};

void PrintTo(const HapClip& clip, std::ostream* os) { *os << clip.name; }

const HapClip HAP_25{"loop-hap-25", "hap", 25, 1, 25};
const HapClip HAPQ_2997{"loop-hapq-2997", "hap_q", 30000, 1001, 30};

// The layer runtime's loop: poll after each wake, at the latest every 5 ms.
class Runtime {
public:
    GstreamerNativeHapDecoder::Wake wake() {
        return [this] {
            std::lock_guard lock(mutex_);
            woken_ = true;
            cv_.notify_all();
        };
    }
    template <class F>
    bool poll_until(GstreamerNativeHapDecoder& d, F done, milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            auto snap = d.poll();
            EXPECT_FALSE(snap.terminal_event) << snap.terminal_event->reason();
            if (done(snap)) return true;
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, milliseconds(5), [&] { return woken_; });
            woken_ = false;
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

std::optional<Duration> shown_pts(const VideoDecoderSnapshot& s) {
    if (!s.payload) return std::nullopt;
    return s.payload->pacing_pts();
}

struct Opened {
    Runtime runtime;
    std::unique_ptr<GstreamerNativeHapDecoder> decoder;
    std::shared_ptr<t::PublicationRecorder> sink = std::make_shared<t::PublicationRecorder>();
};

void open(Opened& o, const HapClip& clip) {
    auto opened = GstreamerNativeHapDecoder::open(clip.path(), o.runtime.wake());
    ASSERT_TRUE(opened) << opened.error().report();
    o.decoder = std::move(*opened);
    ASSERT_EQ(o.decoder->duration(), clip.duration());
    o.decoder->attach_frame_sink(o.sink);
}

class NativeHapLoops : public ::testing::TestWithParam<HapClip> {};

TEST_P(NativeHapLoops, TenGaplessLapsAtTheClipsPace) {
    const HapClip& clip = GetParam();
    Opened o;
    ASSERT_NO_FATAL_FAILURE(open(o, clip));
    constexpr size_t LAPS = 10;
    ASSERT_TRUE(o.runtime.poll_until(*o.decoder, [&](const auto&) { return o.sink->lap_starts() >= LAPS + 3; },
                                     milliseconds(30000)));
    EXPECT_TRUE(o.decoder->is_playing());
    t::expect_gapless_laps(o.sink->publications(), {size_t(clip.frames), clip.duration(), clip.frame_duration()},
                           LAPS, clip.name);
}

TEST_P(NativeHapLoops, LoopOffEndsOnTheLastFrameAndStops) {
    const HapClip& clip = GetParam();
    Opened o;
    ASSERT_NO_FATAL_FAILURE(open(o, clip));
    // Into the second lap, so the end comes from the segment of a queued lap.
    ASSERT_TRUE(o.runtime.poll_until(*o.decoder, [&](const auto&) { return o.sink->lap_starts() >= 2; },
                                     milliseconds(10000)));
    o.decoder->set_loop_enabled(false);
    ASSERT_TRUE(o.runtime.poll_until(*o.decoder, [&](const auto& s) { return !s.playing; }, milliseconds(8000)))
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
    // It rests: nothing is published or changes afterwards.
    const size_t published = o.sink->publications().size();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(shown_pts(o.decoder->poll()), clip.last_pts());
    EXPECT_EQ(o.sink->publications().size(), published);
    EXPECT_FALSE(o.decoder->take_terminal_event());
}

// A target after the last frame and before the end: the last frame is shown;
// with loop on the next lap follows at the normal pace, with loop off it stops.
TEST_P(NativeHapLoops, SeekPastTheLastFrameLandsOnIt) {
    const HapClip& clip = GetParam();
    const Duration target = clip.last_pts() + *clip.frame_duration().checked_div(2);
    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "loop on" : "loop off");
        Opened o;
        ASSERT_NO_FATAL_FAILURE(open(o, clip));
        o.decoder->set_loop_enabled(loop);
        ASSERT_TRUE(o.decoder->seek_async(target, true));
        o.sink->clear();
        if (loop) {
            ASSERT_TRUE(o.runtime.poll_until(*o.decoder, [&](const auto&) { return o.sink->lap_starts() >= 3; },
                                             milliseconds(10000)));
            EXPECT_TRUE(o.decoder->is_playing());
            auto laps = t::split_laps(o.sink->publications());
            ASSERT_GE(laps.size(), 3u);
            ASSERT_EQ(laps[0].size(), 1u);
            EXPECT_EQ(laps[0][0].pts, clip.last_pts());
            EXPECT_EQ(laps[1].front().pts, Duration::zero());
            EXPECT_EQ(laps[1].size(), size_t(clip.frames));
            EXPECT_NEAR(t::millis_between(laps[1].front().at, laps[2].front().at), t::millis(clip.duration()), 5.0);
        } else {
            ASSERT_TRUE(o.runtime.poll_until(*o.decoder, [&](const auto& s) { return !s.playing && o.decoder->seek_settled(); },
                                             milliseconds(8000)));
            EXPECT_EQ(shown_pts(o.decoder->poll()), clip.last_pts());
            std::this_thread::sleep_for(milliseconds(200));
            EXPECT_EQ(shown_pts(o.decoder->poll()), clip.last_pts());
            for (const auto& p : o.sink->publications()) EXPECT_EQ(p.pts, clip.last_pts());
        }
        EXPECT_FALSE(o.decoder->take_terminal_event());
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, NativeHapLoops, ::testing::Values(HAP_25, HAPQ_2997),
                         [](const auto& info) { return info.param.format + "_" + std::to_string(info.param.frames); });

}  // namespace
}  // namespace vantrel::media::video::hap
