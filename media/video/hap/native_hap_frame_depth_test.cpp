/*
 * Checks the depth rule first as plain arithmetic on hand-written rooms, then on values read from
 * a live chunk pool and staging ring. The live test runs in steps that build on each other: it
 * waits for an idle pool, blocks the threads, frees them, and waits for idleness again before it
 * opens lanes, because a busy pool gives two whatever the ring holds.
 */
#include "media/video/hap/native_hap_frame_depth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include "base/testing/test_time.h"
#include "media/gpu/hap_staging.h"
#include "media/video/hap/hap_chunk_pool.h"

namespace vantrel::media::video::hap {
namespace {

TEST(NativeHapFrameDepth, GrowsWithRoomAndStaysAtTwoUnderContention) {
    struct Case {
        const char* name;
        // The braces give pool threads, idle threads, lanes, slots and planes, in that order. For
        // {7, 3, 3, 16, 1} the ring share is 16 / 3 = 5 frames, less two is 3, under the worker
        // cap of 4.
        NativeHapDepthRoom room;
        size_t want;
    } cases[] = {
        {"a busy pool keeps two", {7, 0, 0, 0, 1}, 2},
        {"a busy pool keeps two beside a ring with room", {7, 0, 1, 16, 1}, 2},
        {"an idle pool without a ring: a frame per pool thread and the caller, four at most",
         {7, 1, 0, 0, 1},
         4},
        {"a small pool", {2, 2, 0, 0, 1}, 3},
        {"a pool of one thread still keeps two", {1, 1, 0, 0, 1}, 2},
        {"never past four", {8, 8, 0, 0, 1}, 4},
        {"one stream in the ring", {7, 3, 1, 16, 1}, 4},
        {"one stream in the ring, a small pool", {2, 2, 1, 16, 1}, 3},
        {"two streams: eight slots each, room for six frames", {7, 3, 2, 16, 1}, 4},
        {"three streams: five slots each, three frames", {7, 3, 3, 16, 1}, 3},
        {"four streams: four slots each, back to two", {7, 3, 4, 16, 1}, 2},
        {"many streams", {7, 7, 40, 16, 1}, 2},
        {"two planes a frame halve the share", {7, 3, 2, 16, 2}, 2},
        {"two planes, one stream", {7, 3, 1, 16, 2}, 4},
        {"a frame of no planes counts as one", {7, 3, 3, 16, 0}, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(native_hap_frame_depth(c.room), c.want) << c.name;
    }
}

// The test only counts open lanes, so the ring's factory hands out no memory.
struct NoBuffers : gpu::StagingBufferFactory {
    std::unique_ptr<gpu::StagingBuffer> create(uint64_t) override { return nullptr; }
};

template <class F>
bool wait_for(F done) {
    // The deadline turns a count that never arrives into a failed assertion instead of a hang.
    const auto end = vantrel::testing::deadline(std::chrono::seconds(5));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The depth read off a real pool and ring: it grows while the pool's threads
// have nothing to do, drops to two while every thread holds a chunk, and drops
// to two as more streams open lanes in the ring, growing again as they close.
TEST(NativeHapFrameDepth, FollowsThePoolsIdleThreadsAndTheRingsLanes) {
    auto pool = HapChunkDecodePool::create(3);
    ASSERT_TRUE(pool.has_value());
    HapChunkDecodePool& p = **pool;
    ASSERT_TRUE(wait_for([&] { return p.idle_threads() == 3; })) << p.idle_threads();
    auto ring = std::make_shared<gpu::HapStagingService>(std::make_shared<NoBuffers>());
    auto depth = [&] { return native_hap_frame_depth(native_hap_depth_room(&p, ring.get(), 1)); };
    EXPECT_EQ(native_hap_frame_depth(native_hap_depth_room(&p, nullptr, 1)),
              4u);  // 3 and the caller
    // Without a pool the idle count is zero, so the ring's room is not even looked at.
    EXPECT_EQ(native_hap_frame_depth(native_hap_depth_room(nullptr, ring.get(), 1)), 2u);

    // Every pool thread holds a chunk that waits for the test.
    std::latch release(1);
    std::atomic<size_t> holding{0};
    const std::function<void(size_t)> task = [&](size_t) {
        holding.fetch_add(1);
        release.wait();
    };
    HapChunkRun run;
    p.start(run, 3, task);
    // No task can return before the latch opens, so three holding means all three chunks are in
    // progress at once.
    ASSERT_TRUE(wait_for([&] { return holding.load() == 3 && p.idle_threads() == 0; }))
        << holding.load() << " holding, " << p.idle_threads() << " idle";
    EXPECT_EQ(depth(), 2u);
    release.count_down();
    (void)p.finish(run);
    ASSERT_TRUE(wait_for([&] { return p.idle_threads() == 3; })) << p.idle_threads();

    std::vector<std::shared_ptr<gpu::HapStagingLane>> lanes;
    // The third entry needs a share of exactly five frames, so this row holds for a ring of 15 to
    // 17 slots at one plane a frame.
    const size_t want[] = {4, 4, 3, 2, 2};  // with 1 to 5 lanes open, at most 4 workers
    for (size_t n = 1; n <= 5; ++n) {
        lanes.push_back(gpu::HapStagingLane::open(ring));
        EXPECT_EQ(ring->lane_count(), n);
        EXPECT_EQ(depth(), want[n - 1]) << n << " lanes";
    }
    // Dropping the last three handles closes their lanes, and the share grows back.
    lanes.resize(2);
    EXPECT_EQ(ring->lane_count(), 2u);
    EXPECT_EQ(depth(), 4u);
}

}  // namespace
}  // namespace vantrel::media::video::hap
