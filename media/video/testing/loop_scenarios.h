#pragma once
// Measures looping playback from what a decoder publishes to its frame sink:
// the instant and presentation time of every frame, split into laps where the
// presentation time goes back; and the loop and end-of-clip scenarios that
// every decoder of files must pass on real clips. Test code only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/duration_print.h"
#include "base/testing/test_time.h"
#include "base/time.h"
#include "media/video/decoder.h"
#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video::testing {

struct Publication {
    base::Instant at;
    base::Duration pts;
};

class PublicationRecorder final : public DecodedFrameSink {
  public:
    bool publish(VideoSnapshotPayload payload) override {
        const base::Instant at = base::Instant::now();
        std::lock_guard lock(mutex_);
        if (auto pts = payload.pacing_pts()) publications_.push_back({at, *pts});
        return true;
    }
    std::vector<Publication> publications() const {
        std::lock_guard lock(mutex_);
        return publications_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        publications_.clear();
    }
    // Laps begun so far: the first publication counts as one.
    size_t lap_starts() const {
        std::lock_guard lock(mutex_);
        size_t laps = publications_.empty() ? 0 : 1;
        for (size_t i = 1; i < publications_.size(); ++i)
            laps += publications_[i].pts < publications_[i - 1].pts;
        return laps;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Publication> publications_;
};

inline std::vector<std::vector<Publication>> split_laps(
    const std::vector<Publication>& publications) {
    std::vector<std::vector<Publication>> laps;
    for (size_t i = 0; i < publications.size(); ++i) {
        if (i == 0 || publications[i].pts < publications[i - 1].pts) laps.emplace_back();
        laps.back().push_back(publications[i]);
    }
    return laps;
}

inline double millis(base::Duration d) {
    return d.as_secs_f64() * 1000.0;
}
inline double millis_between(base::Instant a, base::Instant b) {
    return b >= a ? millis(b - a) : -millis(a - b);
}

// The lap's frames, "pts@ms" with instants from its first, for failure texts.
inline std::string describe(const std::vector<Publication>& lap) {
    std::string out;
    for (const auto& p : lap) {
        out += std::to_string(p.pts.as_millis_u64()) + "@" +
               std::to_string(int64_t(millis_between(lap.front().at, p.at))) + " ";
    }
    return out;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// How long `lap` lasted: the median over its frames of the distance to the
// same frame in `next`.
inline double lap_length(const std::vector<Publication>& lap,
                         const std::vector<Publication>& next) {
    std::vector<double> spans;
    for (size_t i = 0; i < std::min(lap.size(), next.size()); ++i) {
        if (lap[i].pts == next[i].pts) spans.push_back(millis_between(lap[i].at, next[i].at));
    }
    EXPECT_FALSE(spans.empty()) << "no frame of the lap came again";
    return median(spans);
}

struct ClipTiming {
    size_t frames = 0;        // frames in one lap
    base::Duration duration;  // one lap
    base::Duration last_frame_duration;
};

// Checks laps 1..`laps` (lap 0 began at open and may be partial): every lap
// publishes each frame once, in order; lasts the clip's duration within a
// quarter frame (a millisecond on average over all laps); and holds its last
// frame for that frame's duration before the next lap's first frame. Publication instants carry the
// scheduler's noise, so a lap's length is the median over its frames of the distance to the same
// frame one lap later.
inline void expect_gapless_laps(const std::vector<Publication>& publications,
                                const ClipTiming& clip, size_t laps, const std::string& label) {
    SCOPED_TRACE(label);
    auto all = split_laps(publications);
    // Lap `laps` + 1 is measured against too, so it must be complete.
    ASSERT_GE(all.size(), laps + 3) << "laps begun: " << all.size();
    std::vector<double> holds;
    const double per_lap_noise = std::max(1.0, millis(clip.last_frame_duration) / 4);
    for (size_t k = 1; k <= laps; ++k) {
        const auto& lap = all[k];
        const auto& next = all[k + 1];
        SCOPED_TRACE("lap " + std::to_string(k));
        ASSERT_EQ(lap.size(), clip.frames) << "frames published in the lap: " << describe(lap);
        for (size_t i = 1; i < lap.size(); ++i) {
            ASSERT_GT(lap[i].pts, lap[i - 1].pts)
                << "frame " << i << " published twice or out of order";
        }
        EXPECT_EQ(lap.front().pts, next.front().pts);
        // One lap's median still carries a busy machine's late wake-ups; a
        // frame too many or too few moves it by a whole frame.
        EXPECT_NEAR(lap_length(lap, next), millis(clip.duration), per_lap_noise) << "lap length";
        holds.push_back(millis_between(lap.back().at, next.front().at));
    }
    // A loaded machine shifts the median by a couple of milliseconds (one wake-up
    // late at the lap's end); a lost or halved last frame moves it far more.
    EXPECT_NEAR(median(holds), millis(clip.last_frame_duration),
                std::max(1.0, millis(clip.last_frame_duration) / 8))
        << "hold of the last frame";
    // A last frame replaced at once by the next lap's first shows for ~0 ms;
    // one lap in a few may lose part of it to a late wake-up on a busy machine.
    const auto cut_short = std::count_if(holds.begin(), holds.end(), [&](double hold) {
        return hold < millis(clip.last_frame_duration) / 2;
    });
    EXPECT_LE(size_t(cut_short), laps / 5) << "laps whose last frame was cut short";
    // Over all laps: no frame of drift per lap against the wall clock. The
    // median over frames keeps one late wake-up at either end from posing
    // as drift.
    const double total = lap_length(all[1], all[laps + 1]);
    EXPECT_NEAR(total / double(laps), millis(clip.duration), 1.0) << "mean lap length";
}

// A clip of `frames` frames of lavfi's testsrc2 at `rate_num`/`rate_den` fps.
struct LoopClip {
    std::string name;  // file name; its extension names the container
    std::vector<std::string> encode;
    uint64_t rate_num = 0;
    uint64_t rate_den = 1;
    int frames = 0;

    // The demuxers' times: whole nanoseconds, rounded down.
    base::Duration pts(uint64_t n) const {
        return base::Duration::from_nanos(n * rate_den * 1'000'000'000 / rate_num);
    }
    base::Duration duration() const { return pts(uint64_t(frames)); }
    base::Duration last_pts() const { return pts(uint64_t(frames - 1)); }
    base::Duration frame_duration() const { return duration() - last_pts(); }
    std::string path() const {
        std::vector<std::string> args = {"-frames:v", std::to_string(frames)};
        args.insert(args.end(), encode.begin(), encode.end());
        return lavfi_clip(name,
                          "testsrc2=size=96x64:rate=" + std::to_string(rate_num) + "/" +
                              std::to_string(rate_den),
                          args)
            .string();
    }
};

inline void PrintTo(const LoopClip& clip, std::ostream* os) {
    *os << clip.name;
}

// The clip's name as a test name.
inline std::string loop_clip_test_name(const LoopClip& clip) {
    std::string name = clip.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

inline std::optional<base::Duration> shown_pts(const VideoDecoderSnapshot& s) {
    if (!s.payload) return std::nullopt;
    return s.payload->pacing_pts();
}

// A decoder playing a clip, with the recorder attached as its frame sink.
struct LoopSubject {
    VideoDecoderBackend& decoder;
    PublicationRecorder& sink;

    // Polls as the layer runtime does, every 2 ms, until `done` or the bound;
    // a terminal event fails the test.
    template <class F>
    bool poll_until(F done, std::chrono::milliseconds bound) {
        const auto deadline = vantrel::testing::deadline(bound);
        while (std::chrono::steady_clock::now() < deadline) {
            auto snap = decoder.poll();
            EXPECT_FALSE(snap.terminal_event) << snap.terminal_event->reason();
            if (done(snap)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

inline void expect_ten_gapless_laps(LoopSubject s, const LoopClip& clip) {
    constexpr size_t LAPS = 10;
    s.decoder.set_loop_enabled(true);
    ASSERT_TRUE(s.poll_until([&](const auto&) { return s.sink.lap_starts() >= LAPS + 3; },
                             std::chrono::milliseconds(30000)));
    EXPECT_TRUE(s.decoder.is_playing());
    expect_gapless_laps(s.sink.publications(),
                        {size_t(clip.frames), clip.duration(), clip.frame_duration()}, LAPS,
                        clip.name);
}

// Looping switched off in the second lap: the clip ends on its last frame and
// playback stops within 2 s of the end, then rests.
inline void expect_loop_off_to_end_on_the_last_frame(LoopSubject s, const LoopClip& clip) {
    using std::chrono::milliseconds;
    s.decoder.set_loop_enabled(true);
    ASSERT_TRUE(
        s.poll_until([&](const auto&) { return s.sink.lap_starts() >= 2; }, milliseconds(10000)));
    s.decoder.set_loop_enabled(false);
    ASSERT_TRUE(s.poll_until([&](const auto& snap) { return !snap.playing; }, milliseconds(8000)))
        << "still playing at the end of the clip";
    const base::Instant stopped = base::Instant::now();
    EXPECT_FALSE(s.decoder.is_playing());
    EXPECT_EQ(shown_pts(s.decoder.poll()), clip.last_pts());
    auto laps = split_laps(s.sink.publications());
    ASSERT_FALSE(laps.empty());
    EXPECT_EQ(laps.back().back().pts, clip.last_pts());
    EXPECT_LE(laps.size(), 3u) << "played on after looping was switched off";
    // Polling adds a little to the 2 s.
    EXPECT_LE(millis_between(laps.back().back().at, stopped), 2250.0);
    const size_t published = s.sink.publications().size();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(shown_pts(s.decoder.poll()), clip.last_pts());
    EXPECT_EQ(s.sink.publications().size(), published);
    EXPECT_FALSE(s.decoder.take_terminal_event());
}

// A target after the last frame and before the end: the last frame is shown
// (a video decoder clips it to the seek's segment, so it may carry a time up
// to the target); with loop on the next lap follows at the normal pace, with
// loop off playback stops there.
inline void expect_seek_past_the_last_frame_to_land_on_it(LoopSubject s, const LoopClip& clip,
                                                          bool loop) {
    using std::chrono::milliseconds;
    SCOPED_TRACE(loop ? "loop on" : "loop off");
    const base::Duration target = clip.last_pts() + *clip.frame_duration().checked_div(2);
    auto expect_last_frame = [&](std::optional<base::Duration> pts) {
        ASSERT_TRUE(pts);
        EXPECT_GE(*pts, clip.last_pts());
        EXPECT_LE(*pts, target);
    };
    s.decoder.set_loop_enabled(loop);
    ASSERT_TRUE(s.decoder.seek_async(target, true));
    s.sink.clear();
    if (loop) {
        ASSERT_TRUE(s.poll_until([&](const auto&) { return s.sink.lap_starts() >= 4; },
                                 milliseconds(10000)));
        EXPECT_TRUE(s.decoder.is_playing());
        auto laps = split_laps(s.sink.publications());
        ASSERT_GE(laps.size(), 4u);
        ASSERT_EQ(laps[0].size(), 1u);
        expect_last_frame(laps[0][0].pts);
        EXPECT_EQ(laps[1].front().pts, base::Duration::zero());
        EXPECT_EQ(laps[1].size(), size_t(clip.frames)) << describe(laps[1]);
        // Within a quarter frame, as a lap of the gapless run: one lap's
        // median still carries a busy machine's late wake-ups.
        EXPECT_NEAR(lap_length(laps[1], laps[2]), millis(clip.duration()),
                    std::max(1.0, millis(clip.frame_duration()) / 4));
    } else {
        ASSERT_TRUE(s.poll_until(
            [&](const auto& snap) { return !snap.playing && s.decoder.seek_settled(); },
            milliseconds(8000)));
        const auto rest = shown_pts(s.decoder.poll());
        expect_last_frame(rest);
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_EQ(shown_pts(s.decoder.poll()), rest);
        for (const auto& p : s.sink.publications()) EXPECT_EQ(p.pts, rest);
    }
    EXPECT_FALSE(s.decoder.take_terminal_event());
}

}  // namespace vantrel::media::video::testing
