#pragma once
// Measures looping playback from what a decoder publishes to its frame sink:
// the instant and presentation time of every frame, split into laps where the
// presentation time goes back. Test code only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/duration_print.h"
#include "base/time.h"
#include "media/video/decoder.h"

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
        for (size_t i = 1; i < publications_.size(); ++i) laps += publications_[i].pts < publications_[i - 1].pts;
        return laps;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Publication> publications_;
};

inline std::vector<std::vector<Publication>> split_laps(const std::vector<Publication>& publications) {
    std::vector<std::vector<Publication>> laps;
    for (size_t i = 0; i < publications.size(); ++i) {
        if (i == 0 || publications[i].pts < publications[i - 1].pts) laps.emplace_back();
        laps.back().push_back(publications[i]);
    }
    return laps;
}

inline double millis(base::Duration d) { return d.as_secs_f64() * 1000.0; }
inline double millis_between(base::Instant a, base::Instant b) {
    return b >= a ? millis(b - a) : -millis(a - b);
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct ClipTiming {
    size_t frames = 0;                 // frames in one lap
    base::Duration duration;           // one lap
    base::Duration last_frame_duration;
};

// Checks laps 1..`laps` (lap 0 began at open and may be partial): every lap
// publishes each frame once, in order; lasts the clip's duration within a
// millisecond; and holds its last frame for that frame's duration before the
// next lap's first frame. Publication instants carry the scheduler's noise, so
// a lap's length is the median over its frames of the distance to the same
// frame one lap later.
inline void expect_gapless_laps(const std::vector<Publication>& publications, const ClipTiming& clip, size_t laps,
                                const std::string& label) {
    SCOPED_TRACE(label);
    auto all = split_laps(publications);
    // Lap `laps` + 1 is measured against too, so it must be complete.
    ASSERT_GE(all.size(), laps + 3) << "laps begun: " << all.size();
    std::vector<double> holds;
    for (size_t k = 1; k <= laps; ++k) {
        const auto& lap = all[k];
        const auto& next = all[k + 1];
        SCOPED_TRACE("lap " + std::to_string(k));
        ASSERT_EQ(lap.size(), clip.frames) << "frames published in the lap";
        for (size_t i = 1; i < lap.size(); ++i) {
            ASSERT_GT(lap[i].pts, lap[i - 1].pts) << "frame " << i << " published twice or out of order";
        }
        EXPECT_EQ(lap.front().pts, next.front().pts);
        std::vector<double> spans;
        for (size_t i = 0; i < std::min(lap.size(), next.size()); ++i) {
            if (lap[i].pts == next[i].pts) spans.push_back(millis_between(lap[i].at, next[i].at));
        }
        ASSERT_FALSE(spans.empty());
        EXPECT_NEAR(median(spans), millis(clip.duration), 1.0) << "lap length";
        const double hold = millis_between(lap.back().at, next.front().at);
        // A last frame replaced at once by the next lap's first shows for ~0 ms.
        EXPECT_GT(hold, millis(clip.last_frame_duration) / 2) << "the last frame was cut short";
        holds.push_back(hold);
    }
    EXPECT_NEAR(median(holds), millis(clip.last_frame_duration), 1.0) << "hold of the last frame";
    // Over all laps: no frame of drift per lap against the wall clock.
    const double total = millis_between(all[1].front().at, all[laps + 1].front().at);
    EXPECT_NEAR(total / double(laps), millis(clip.duration), 1.0) << "mean lap length";
}

}  // namespace vantrel::media::video::testing
