#include "media/video/hap/hap_chunk_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vantrel::media::video::hap {
namespace {

// Every task runs exactly once, on the caller and the pool threads together,
// and a run returns only after all of them; thousands of short runs in a row
// leave late-waking helpers nothing of a finished run to touch.
TEST(HapChunkDecodePool, EveryTaskRunsOnceAcrossTheCallerAndThePool) {
    auto pool = HapChunkDecodePool::create(3);
    ASSERT_TRUE(pool.has_value());
    for (size_t count : {0u, 1u, 2u, 4u, 8u, 33u}) {
        std::vector<std::atomic<int>> runs(count);
        (*pool)->run_all(count, [&](size_t i) { runs[i].fetch_add(1); });
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << " tasks, task " << i;
    }

    std::set<std::thread::id> threads;
    std::mutex m;
    (*pool)->run_all(64, [&](size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_TRUE(threads.count(std::this_thread::get_id())) << "the caller takes part";
    EXPECT_GT(threads.size(), 1u) << "the pool takes part";

    std::atomic<uint64_t> sum{0};
    for (int r = 0; r < 5000; ++r) {
        (*pool)->run_all(4, [&](size_t i) { sum.fetch_add(i + 1); });
    }
    EXPECT_EQ(sum.load(), 5000u * 10u);
}

// Decoders share the pool: runs started from several threads at once each get
// all their tasks run exactly once, whether the pool threads are asleep or still
// polling after an earlier run.
TEST(HapChunkDecodePool, ConcurrentCallersEachGetTheirOwnTasksRun) {
    auto pool = HapChunkDecodePool::create(3);
    ASSERT_TRUE(pool.has_value());
    constexpr int CALLERS = 4;
    constexpr int RUNS = 2000;
    std::vector<uint64_t> sums(CALLERS, 0);
    std::vector<std::thread> callers;
    for (int c = 0; c < CALLERS; ++c) {
        callers.emplace_back([&, c] {
            for (int r = 0; r < RUNS; ++r) {
                const size_t count = 2 + static_cast<size_t>((r + c) % 7);
                std::vector<std::atomic<int>> ran(count);
                (*pool)->run_all(count, [&](size_t i) { ran[i].fetch_add(1); });
                for (size_t i = 0; i < count; ++i) sums[c] += static_cast<uint64_t>(ran[i].load());
                // Now and then long enough for the pool threads to fall asleep.
                if (r % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (auto& t : callers) t.join();
    for (int c = 0; c < CALLERS; ++c) {
        uint64_t expected = 0;
        for (int r = 0; r < RUNS; ++r) expected += 2 + static_cast<uint64_t>((r + c) % 7);
        EXPECT_EQ(sums[c], expected) << "caller " << c;
    }
}

}  // namespace
}  // namespace vantrel::media::video::hap
