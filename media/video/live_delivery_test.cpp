/*
 * Checks the live delivery core from a single thread, with frames whose pixels are never set
 * because sizes and timestamps are what the checks use. Publishing and attaching return pending
 * work, and the tests choose when to finish it, which lets them imitate handoffs that complete
 * late. The remaining tests cover the stall window, the lifecycle values written by nested guards,
 * and a lease whose read ticket outlives it.
 */
#include "media/video/live_delivery.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vantrel::media::video {
namespace {

VideoFrame frame(uint32_t w, uint32_t h, uint64_t ms = 0) {
    VideoFrame f;
    f.width = w;
    f.height = h;
    f.pts = base::Duration::from_millis(ms);
    return f;
}
VideoSnapshotPayload snap(const VideoFrame& f) { return VideoSnapshotPayload::Rgba(f); }

class RecordingSink final : public DecodedFrameSink {
public:
    bool publish(VideoSnapshotPayload p) override {
        got.push_back(*p.pacing_pts());
        return true;
    }
    std::vector<base::Duration> got;
};

TEST(LiveDeliveries, FirstFrameWakesAndAdmissionGatesDirectDelivery) {
    LiveDeliveries d;
    EXPECT_TRUE(d.publish(frame(4, 4), snap).wake);  // no consumers: first frame still wakes
    EXPECT_FALSE(d.publish(frame(4, 4), snap).wake);

    LiveDeliveries fresh;
    uint64_t id = fresh.register_delivery();
    auto sink = std::make_shared<RecordingSink>();
    std::move(fresh.attach(id, sink, std::nullopt)).finish();
    EXPECT_FALSE(fresh.delivers(id));
    EXPECT_TRUE(fresh.waits_for_first_frame(id));
    // The frame is not pushed, but it still sets the first-frame flag, which ends the wait checked
    // below.
    auto p = fresh.publish(frame(4, 4), snap);
    EXPECT_TRUE(p.handoffs.empty());  // never admitted a size
    EXPECT_FALSE(fresh.waits_for_first_frame(id));

    // Admitting records 4 by 4 and hands off the frame at once; repeating the same size yields
    // nothing, since publish covers later frames.
    EXPECT_TRUE(fresh.admit(id, snap(frame(4, 4, 1))).has_value());
    EXPECT_FALSE(fresh.admit(id, snap(frame(4, 4, 2))).has_value());  // already admitted
    EXPECT_TRUE(fresh.delivers(id));

    // Admitting without a sink keeps the size but hands off nothing.
    uint64_t bare = fresh.register_delivery();
    EXPECT_FALSE(fresh.admit(bare, snap(frame(8, 8))).has_value());
    EXPECT_FALSE(fresh.delivers(bare));
}

TEST(LiveDeliveries, SizeChangeStopsDirectDeliveryAndWakes) {
    LiveDeliveries d;
    auto sink = std::make_shared<RecordingSink>();
    uint64_t a = d.register_delivery(), b = d.register_delivery();
    for (auto id : {a, b}) {
        // Each attach makes its own delivered counter, so two consumers can share one sink without
        // their sequence numbers mixing.
        std::move(d.attach(id, sink, std::nullopt)).finish();
        d.admit(id, snap(frame(1920, 1080)));
    }
    d.publish(frame(1920, 1080), snap);  // first frame
    auto same = d.publish(frame(1920, 1080, 5), snap);
    EXPECT_EQ(same.handoffs.size(), 2u);
    EXPECT_FALSE(same.wake);
    // The new size clears both admissions before anything is decided, so neither consumer gets a
    // handoff until it admits a size again.
    auto resized = d.publish(frame(1280, 720), snap);
    EXPECT_TRUE(resized.handoffs.empty());
    EXPECT_TRUE(resized.wake);
    EXPECT_FALSE(d.delivers(a));
    EXPECT_FALSE(d.delivers(b));
}

TEST(LiveDeliveries, HandoffsAreDeliveredInDecisionOrderOnly) {
    LiveDeliveries d;
    auto sink = std::make_shared<RecordingSink>();
    uint64_t id = d.register_delivery();
    std::move(d.attach(id, sink, std::nullopt)).finish();
    d.admit(id, snap(frame(2, 2)));
    auto five = d.publish(frame(2, 2, 5), snap);
    auto six = d.publish(frame(2, 2, 6), snap);
    // The discarded admission took number 1, so these two are 2 and 3. Finishing 3 first raises
    // the counter, and 2 is then dropped.
    std::move(six).finish({});
    std::move(five).finish({});
    ASSERT_EQ(sink->got.size(), 1u);
    EXPECT_EQ(sink->got[0], base::Duration::from_millis(6));

    // A handoff decided for a replaced sink still lands in that sink.
    auto pending = d.publish(frame(2, 2, 7), snap);
    auto next = std::make_shared<RecordingSink>();
    // The 2 by 2 admission survives the attach, so the current frame is handed off at once, as
    // number 1 against a counter at 0.
    auto att = d.attach(id, next, snap(frame(2, 2, 8)));
    EXPECT_EQ(att.previous, sink);
    std::move(att).finish();
    std::move(pending).finish({});
    EXPECT_EQ(sink->got.back(), base::Duration::from_millis(7));
    ASSERT_EQ(next->got.size(), 1u);
    EXPECT_EQ(next->got[0], base::Duration::from_millis(8));

    auto released = d.release(id);
    ASSERT_TRUE(released);
    EXPECT_FALSE(d.release(id));
}

TEST(LiveFrameState, StallWindows) {
    // The window is thirty frame periods before clamping: 30/1 gives 1 s, raised to 5 s; 1/1 gives
    // exactly 30 s; 2/15 gives 225 s, cut to 30 s. A zero in either part gives none.
    struct Case {
        int64_t n, d;
        std::optional<base::Duration> window;
    } cases[] = {
        {60, 1, base::Duration::from_secs(5)},  {30, 1, base::Duration::from_secs(5)},
        {1, 1, base::Duration::from_secs(30)},  {1, 2, base::Duration::from_secs(30)},
        {2, 15, base::Duration::from_secs(30)}, {30, 0, std::nullopt},
        {0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adaptive_stall_window(c.n, c.d), c.window) << c.n << "/" << c.d;
    }
    LiveFrameState<VideoFrame> s;
    auto t0 = base::Instant::from_offset(base::Duration::from_secs(100));
    s.store(frame(2, 2), std::pair<int64_t, int64_t>{30, 0}, snap, t0);
    EXPECT_EQ(s.stall_window, DEFAULT_STALL_WINDOW);  // zero denominator leaves it
    s.store(frame(2, 2), std::pair<int64_t, int64_t>{1, 2}, snap, t0);
    EXPECT_EQ(s.stall_window, base::Duration::from_secs(30));
    // The window includes its end: 30 s of silence is still live, 31 s is stalled.
    EXPECT_TRUE(s.live(t0, t0 + base::Duration::from_secs(30)));
    EXPECT_TRUE(s.status(t0, t0 + base::Duration::from_secs(31)).stalled);
    EXPECT_EQ(s.stall_check_at(t0), t0 + base::Duration::from_secs(30));
}

// The guard takes a plain function pointer, which cannot carry a capture, so the count is global.
std::atomic<int> g_wakes{0};
void count_wake() { g_wakes.fetch_add(1); }

TEST(LiveFrameState, WorkerLifecyclePassesThroughEnding) {
    auto shared = std::make_shared<SharedLiveFrameState<VideoFrame>>();
    g_wakes = 0;
    std::vector<LiveLifecycle> seen;
    {
        // Declared first, so dropped last: inner writes Ending, then outer writes Ended, and each
        // wakes once.
        LifecycleOnDrop<VideoFrame> outer(shared, count_wake, LiveLifecycle::Ended);
        {
            LifecycleOnDrop<VideoFrame> inner(shared, count_wake, LiveLifecycle::Ending);
        }
        seen.push_back(shared->state.lifecycle);
        auto now = base::Instant::from_offset(base::Duration::from_secs(1));
        EXPECT_TRUE(shared->state.status(now, now).stalled);  // ending counts as stalled
    }
    seen.push_back(shared->state.lifecycle);
    EXPECT_EQ(seen, (std::vector{LiveLifecycle::Ending, LiveLifecycle::Ended}));
    EXPECT_EQ(g_wakes.load(), 2);
    shared->poisoned = true;
    auto t = base::Instant::from_offset(base::Duration::from_secs(1));
    // Silence is zero here, so only the poisoned flag can make the worker count as stalled.
    EXPECT_TRUE(worker_stalled(*shared, t, t));
}

TEST(ProducerLease, OwnerLivesWhileAnyHolderDoes) {
    auto counts = std::make_shared<LeaseCounts>();
    auto owner = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owner;
    std::optional<ReadTicket> ticket;
    {
        // The lease takes the only strong reference, so watch shows when the last holder is gone.
        ProducerLease lease(counts, std::move(owner));
        EXPECT_FALSE(lease.acquire_read());  // unpublished
        EXPECT_EQ(debug_string(lease),
                  "ProducerLease { inner: LeaseInner { state: LeaseState { retained: true, "
                  "published: false, authority: true, reads: 0 }, counts: LeaseCounts { leases: 1, "
                  "reads: 0 } } }");
        lease.publish();
        ticket = lease.acquire_read();
        ASSERT_TRUE(ticket);
        EXPECT_EQ(counts->reads.load(), 1u);
    }
    EXPECT_FALSE(watch.expired());  // the renderer's ticket keeps the memory
    ticket.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(counts->leases.load(), 0u);
    EXPECT_EQ(counts->reads.load(), 0u);
}

}  // namespace
}  // namespace vantrel::media::video
