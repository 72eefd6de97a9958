/*
 * Drives the single-slot handoff through its public calls: tests store small RGBA frames, take
 * them back, and compare timestamps, publication stamps and wake counts. A fixture supplies a
 * hand-driven clock and a wake counter, and a recording sink stands in for the renderer. Direct
 * delivery needs a fixed order, which one helper goes through: attach the sink, store and take a
 * frame, accept it as presented, then land it. The last test runs a storing thread against an
 * owner that takes, clears and lands.
 */
#include "media/video/latest_frame_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vantrel::media::video {
namespace {

// Four bytes per pixel, so a 4 by 2 frame gets 32 bytes. Casting w first makes the whole product
// size_t instead of 32-bit.
GstreamerDecodedFrame rgba(uint32_t w, uint32_t h, uint64_t pts_ms) {
    VideoFrame f;
    f.width = w;
    f.height = h;
    f.pts = base::Duration::from_millis(pts_ms);
    f.pixels = SharedBytes::copy_of(std::vector<uint8_t>(size_t{w} * h * 4, 1));
    return {f};
}

const VideoFrame& as_rgba(const GstreamerDecodedFrame& f) { return std::get<VideoFrame>(f.value); }

class CountingSink final : public DecodedFrameSink {
public:
    bool publish(VideoSnapshotPayload p) override {
        std::lock_guard lock(mutex);
        pts.push_back(*p.pacing_pts());
        return true;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return pts.size();
    }
    std::mutex mutex;
    std::vector<base::Duration> pts;
};

struct Fixture {
    std::atomic<int> wakes{0};
    base::ManualClock clock;
    // Declared last so that it is destroyed first: the wake callback writes to wakes, and the
    // handoff was given a plain pointer to clock.
    std::shared_ptr<LatestFrameHandoff> h =
        LatestFrameHandoff::create([this] { wakes.fetch_add(1); }, &clock);
};

TEST(LatestFrameHandoff, StaleGenerationIsDroppedAndSlotKept) {
    Fixture fx;
    ASSERT_EQ(fx.h->store(0, rgba(2, 2, 10)), HandoffFlow::Ok);
    ASSERT_TRUE(fx.h->clear());
    ASSERT_EQ(fx.h->store(1, rgba(2, 2, 20)), HandoffFlow::Ok);
    // A stale store still reports Ok, so the caller sees no flow error, and the 20 ms frame stays
    // in the slot.
    EXPECT_EQ(fx.h->store(0, rgba(2, 2, 30)), HandoffFlow::Ok);  // stale
    auto got = fx.h->take_latest();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->pts(), base::Duration::from_millis(20));
}

TEST(LatestFrameHandoff, NewestReplacesAndStampsRestartAfterClear) {
    Fixture fx;
    fx.h->store(0, rgba(2, 2, 10));
    fx.h->store(0, rgba(2, 2, 20));
    EXPECT_EQ(fx.wakes.load(), 1);  // once per generation
    auto got = fx.h->take_latest();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->pts(), base::Duration::from_millis(20));
    auto first = as_rgba(**got).publication;
    ASSERT_TRUE(first);
    // Both stores used up an ordinal, so the surviving frame has 2 although the first was never
    // taken.
    EXPECT_EQ(first->ordinal, 2u);
    EXPECT_FALSE(fx.h->frame_pending());

    // Clearing also switches to a new producer id. Ordinal 1 is then issued a second time, but the
    // pair of producer and ordinal stays distinct.
    ASSERT_TRUE(fx.h->clear());
    fx.h->store(1, rgba(2, 2, 30));
    auto after = fx.h->take_latest();
    ASSERT_TRUE(after && *after);
    auto stamp = as_rgba(**after).publication;
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->ordinal, 1u);
    EXPECT_NE(stamp->producer, first->producer);
    EXPECT_EQ(fx.wakes.load(), 2);  // the new generation wakes again

    Fixture other;
    other.h->store(0, rgba(2, 2, 1));
    auto third = other.h->take_latest();
    EXPECT_NE(as_rgba(**third).publication->producer, stamp->producer);
}

// Lands a presented frame so that direct delivery is on for its size.
void go_direct(Fixture& fx, const std::shared_ptr<CountingSink>& sink, uint32_t w, uint32_t h) {
    ASSERT_TRUE(fx.h->attach_sink(sink));
    fx.h->store(fx.h->generation(), rgba(w, h, 0));
    auto taken = fx.h->take_latest();
    ASSERT_TRUE(taken && *taken);
    // Taking the frame emptied the slot, so it has to be recorded as presented; landing with
    // consider_presented set then has something to push.
    fx.h->with_presentation([&](FramePresentation& p) {
        p.accept(**taken, fx.clock.now());
        return 0;
    });
    ASSERT_TRUE(fx.h->land_current(GstreamerDecodedFormat::Rgba, true, true));
    ASSERT_TRUE(fx.h->delivers_directly());
}

TEST(LatestFrameHandoff, DirectDeliveryAndSizeChange) {
    Fixture fx;
    auto sink = std::make_shared<CountingSink>();
    go_direct(fx, sink, 4, 2);
    EXPECT_EQ(sink->count(), 1u);  // the landed frame
    int wakes = fx.wakes.load();

    fx.h->store(0, rgba(4, 2, 40));
    EXPECT_EQ(sink->count(), 2u);
    EXPECT_EQ(fx.wakes.load(), wakes);  // same generation, direct: no wake
    EXPECT_TRUE(fx.h->inspect().frame_presented);
    // A presented frame is not handed out again by the blocking take...
    auto taken = fx.h->take_latest();
    ASSERT_TRUE(taken);
    // The result is a success holding nothing, and the take has still emptied the slot.
    EXPECT_FALSE(*taken);
    EXPECT_FALSE(fx.h->inspect().has_frame);

    // Direct delivery was set up for 4 by 2, so an 8 by 2 frame is not pushed; it waits in the
    // slot and the owner is woken within the same generation.
    fx.h->store(0, rgba(8, 2, 80));  // new size
    EXPECT_EQ(sink->count(), 2u);
    EXPECT_FALSE(fx.h->delivers_directly());
    EXPECT_EQ(fx.wakes.load(), wakes + 1);
    // ...while the non-blocking take returns the entry as it is.
    auto entry = fx.h->try_take_latest();
    ASSERT_TRUE(entry && *entry);
    EXPECT_FALSE((*entry)->presented);
}

TEST(LatestFrameHandoff, SamePublicationIsNotPushedTwice) {
    Fixture fx;
    auto sink = std::make_shared<CountingSink>();
    go_direct(fx, sink, 2, 2);
    ASSERT_EQ(sink->count(), 1u);
    // Landing again with the same presented frame does not publish it again.
    fx.h->close_direct();
    // Landing turns direct delivery back on even though the sink already has this publication and
    // gets nothing new.
    ASSERT_TRUE(fx.h->land_current(GstreamerDecodedFormat::Rgba, true, true));
    EXPECT_EQ(sink->count(), 1u);
    EXPECT_TRUE(fx.h->delivers_directly());
}

TEST(LatestFrameHandoff, TakesAndLoopPosition) {
    Fixture fx;
    auto r = fx.h->recv_latest_timeout(base::Duration::from_millis(5));
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    auto t = fx.h->try_take_latest();
    ASSERT_TRUE(t);
    EXPECT_FALSE(*t);

    EXPECT_EQ(fx.h->loop_off_position(), std::nullopt);
    fx.h->with_presentation([](FramePresentation& p) {
        p.pending_loop_wraps = 1;
        p.position = base::Duration::from_secs(3);
        return 0;
    });
    EXPECT_EQ(fx.h->loop_off_position(), base::Duration::from_secs(3));

    // A backward frame is a loop wrap: the anchor moves to it.
    fx.clock.advance(base::Duration::from_secs(1));
    // The position was 3 s, so a frame at 100 ms runs backward; accepting it uses up the one
    // pending wrap.
    fx.h->with_presentation([&](FramePresentation& p) {
        p.accept(rgba(2, 2, 100), fx.clock.now());
        EXPECT_EQ(p.pending_loop_wraps, 0u);
        EXPECT_EQ(p.anchor_instant, fx.clock.now());
        EXPECT_EQ(p.anchor_position, base::Duration::from_millis(100));
        return 0;
    });
}

TEST(LatestFrameHandoff, PoisonedLockIsAnError) {
    Fixture fx;
    fx.h->store(0, rgba(2, 2, 1));
    fx.h->poison_for_test();
    EXPECT_EQ(fx.h->store(0, rgba(2, 2, 2)), HandoffFlow::Error);
    auto err = fx.h->take_latest();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message(), "decoder frame handoff lock poisoned");
    EXPECT_FALSE(fx.h->clear());
    EXPECT_FALSE(fx.h->attach_sink(std::make_shared<CountingSink>()));
}

// Stores from a streaming thread while the owner takes, clears and lands;
// run under ThreadSanitizer to check the locking.
TEST(LatestFrameHandoff, ConcurrentStoresAndTakes) {
    Fixture fx;
    auto sink = std::make_shared<CountingSink>();
    ASSERT_TRUE(fx.h->attach_sink(sink));
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (uint64_t i = 0; !stop.load() && i < 20000; ++i) {
            // A clear can slip in between reading the generation and storing, which makes the
            // frame stale, so a dropped frame is expected here.
            fx.h->store(fx.h->generation(), rgba(2, 2, i));
        }
    });
    size_t taken = 0;
    for (int i = 0; i < 2000; ++i) {
        if (auto f = fx.h->try_take_latest(); f && *f) ++taken;
        if (i % 100 == 0) {
            ASSERT_TRUE(fx.h->clear());
        }
        // Landing runs on every fiftieth pass, so every second time, beginning with pass 0, it
        // comes right after a clear.
        if (i % 50 == 0) {
            fx.h->with_presentation([](FramePresentation& p) { return p.position; });
            ASSERT_TRUE(fx.h->land_current(GstreamerDecodedFormat::Rgba, true, true));
        }
    }
    stop.store(true);
    // The thread uses fx and stop by reference, so it must be joined before they go out of scope.
    producer.join();
    SUCCEED() << taken;
}

}  // namespace
}  // namespace vantrel::media::video
