#include "media/video/hap/hap_chunk_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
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
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << count << " tasks, task " << i;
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

// Pool threads asleep are woken one after another while tasks are left, so a
// run reaches every pool thread, whether its start finds them asleep or still
// polling after the run before. Each task holds its thread until all four
// (the caller and three pool threads) have joined in, or five seconds passed.
TEST(HapChunkDecodePool, WakeUpsReachEveryPoolThreadWhileTasksAreLeft) {
    auto pool = HapChunkDecodePool::create(3);
    ASSERT_TRUE(pool.has_value());
    for (const char* start : {"asleep", "polling"}) {
        if (std::string_view(start) == "asleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            (*pool)->run_all(4, [](size_t) {});
        }
        std::set<std::thread::id> threads;
        std::mutex m;
        std::condition_variable all_in;
        (*pool)->run_all(8, [&](size_t) {
            std::unique_lock lock(m);
            threads.insert(std::this_thread::get_id());
            all_in.notify_all();
            all_in.wait_for(lock, std::chrono::seconds(5), [&] { return threads.size() == 4; });
        });
        EXPECT_EQ(threads.size(), 4u) << "pool threads " << start;
    }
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

// The sample worker's use: the next run is started before the current one is
// finished, and the wait helps with the next. Every task of every run runs
// exactly once, and finish returns only when all of its own have run.
TEST(HapChunkDecodePool, ARunStartedBeforeTheLastIsFinishedGetsItsTasksRunOnce) {
    auto pool = HapChunkDecodePool::create(3);
    ASSERT_TRUE(pool.has_value());
    constexpr int RUNS = 3000;
    struct Slot {
        HapChunkRun run;
        std::vector<std::atomic<int>> ran = std::vector<std::atomic<int>>(9);
        size_t count = 0;
        std::function<void(size_t)> task;
    } slots[2];
    for (auto& slot : slots) {
        slot.task = [&slot](size_t i) {
            if (i % 4 == 1) std::this_thread::sleep_for(std::chrono::microseconds(20));
            slot.ran[i].fetch_add(1);
        };
    }
    auto start = [&](Slot& slot, int r) {
        slot.count = 1 + static_cast<size_t>(r % 9);
        for (auto& n : slot.ran) n.store(0);
        (*pool)->start(slot.run, slot.count, slot.task);
        EXPECT_TRUE(slot.run.active());
    };
    start(slots[0], 0);
    for (int r = 0; r < RUNS; ++r) {
        Slot& current = slots[r % 2];
        Slot& next = slots[(r + 1) % 2];
        const bool last = r + 1 == RUNS;
        if (!last) start(next, r + 1);
        (void)(*pool)->finish(current.run, last ? nullptr : &next.run);
        EXPECT_FALSE(current.run.active());
        for (size_t i = 0; i < current.ran.size(); ++i) {
            ASSERT_EQ(current.ran[i].load(), i < current.count ? 1 : 0)
                << "run " << r << ", task " << i;
        }
    }
}

// Pool threads and the caller poll only while runs and joins stay short, and
// sleep otherwise. Whatever the pattern of gaps between runs and of task
// lengths, and however often it switches between polling and sleeping, every
// task runs exactly once and a run ends only after its slowest task.
TEST(HapChunkDecodePool, EveryTaskRunsWhetherThePoolPollsOrSleepsBetweenRuns) {
    auto pool = HapChunkDecodePool::create(3);
    ASSERT_TRUE(pool.has_value());
    using us = std::chrono::microseconds;
    struct Phase {
        const char* what;
        us gap;   // between the end of one run and the start of the next
        us slow;  // how long task 0 takes; the others are instant
        int runs;
    };
    const Phase phases[] = {
        {"back to back", us(0), us(0), 300},
        {"paced, short tasks", us(2000), us(0), 20},
        {"back to back again", us(0), us(0), 300},
        {"slow task outlasting the polling", us(0), us(1500), 20},
        {"paced, slow task", us(2000), us(1500), 20},
        {"short joins after long ones", us(0), us(0), 300},
        {"just past the polling", us(400), us(400), 40},
    };
    for (const Phase& phase : phases) {
        for (int r = 0; r < phase.runs; ++r) {
            std::vector<std::atomic<int>> ran(6);
            (*pool)->run_all(ran.size(), [&](size_t i) {
                if (i == 0 && phase.slow.count() > 0) std::this_thread::sleep_for(phase.slow);
                ran[i].fetch_add(1);
            });
            for (size_t i = 0; i < ran.size(); ++i)
                ASSERT_EQ(ran[i].load(), 1) << phase.what << ", run " << r << ", task " << i;
            if (phase.gap.count() > 0) std::this_thread::sleep_for(phase.gap);
        }
    }
}

}  // namespace
}  // namespace vantrel::media::video::hap
