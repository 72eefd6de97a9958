#include "media/prep/ordered_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/testing/test_time.h"

namespace vantrel::media::prep {
namespace {

using namespace std::chrono_literals;

struct Done {
    int item;
    size_t worker;
};
using Workers = OrderedWorkers<int, Done>;

// What the workers have finished, and a gate that holds chosen items back.
struct Board {
    std::mutex mu;
    std::condition_variable cv;
    std::set<int> finished;
    std::set<int> held;

    void hold_until_released(int item) {
        std::unique_lock lk(mu);
        // A bound, so that a fault in the workers fails the test instead of hanging it.
        cv.wait_until(lk, testing::deadline(10s), [&] { return !held.count(item); });
    }
    void finish(int item) {
        std::lock_guard g(mu);
        finished.insert(item);
        cv.notify_all();
    }
    bool wait_finished(std::set<int> items) {
        std::unique_lock lk(mu);
        return cv.wait_until(lk, testing::deadline(10s), [&] {
            for (int i : items)
                if (!finished.count(i)) return false;
            return true;
        });
    }
    void release(int item) {
        std::lock_guard g(mu);
        held.erase(item);
        cv.notify_all();
    }
};

Workers::Work work_on(Board& board) {
    return [&board](size_t worker, int& item) -> base::Result<Done> {
        board.hold_until_released(item);
        board.finish(item);
        return Done{item, worker};
    };
}

// Frames finished by later workers first still come back in the order they
// were handed over, each on a worker of its own while they are in flight.
TEST(OrderedWorkers, LaterItemsFinishedFirstWaitForTheOldest) {
    Board board;
    board.held = {0, 1};
    auto workers = Workers::spawn("the test encoder", "test-frames", 3, work_on(board));
    ASSERT_TRUE(workers.has_value());
    EXPECT_EQ((*workers)->threads(), 3u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*workers)->submit(i).has_value());
    ASSERT_TRUE(board.wait_finished({2}));
    EXPECT_FALSE((*workers)->try_receive().has_value()) << "items 0 and 1 are still held";
    board.release(1);
    ASSERT_TRUE(board.wait_finished({1}));
    EXPECT_FALSE((*workers)->try_receive().has_value()) << "item 0 is still held";
    board.release(0);

    std::set<size_t> first_three;
    for (int i = 0; i < 3; ++i) {
        auto r = (*workers)->receive();
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->item, i);
        first_three.insert(r->worker);
    }
    EXPECT_EQ(first_three, (std::set<size_t>{0, 1, 2}));

    // Handed over faster than they are taken back: every result waits its turn.
    for (int i = 3; i < 40; ++i) ASSERT_TRUE((*workers)->submit(i).has_value());
    (*workers)->close_sender();
    for (int i = 3; i < 40; ++i) {
        auto r = (*workers)->receive();
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->item, i);
        EXPECT_LT(r->worker, 3u);
    }
    EXPECT_TRUE((*workers)->join().has_value());
    EXPECT_FALSE((*workers)->submit(40).has_value());
}

TEST(OrderedWorkers, FailuresComeBackInTurnAndAVanishedWorkerStopsThemAll) {
    struct Case {
        const char* name;
        size_t threads;
        int failing;
        bool throws;
        int receivable;  // results that come back before the failure
        std::string message;
    };
    const Case cases[] = {
        {"an error result, one worker", 1, 2, false, 2, "item 2 could not be encoded"},
        {"an error result, four workers", 4, 2, false, 2, "item 2 could not be encoded"},
        {"a throw, one worker", 1, 0, true, 0, "the test encoder thread panicked"},
        {"a throw, four workers", 4, 3, true, 3, "the test encoder thread panicked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> worked{0};
        auto workers = Workers::spawn(
            "the test encoder", "test-frames", c.threads,
            [&](size_t worker, int& item) -> base::Result<Done> {
                ++worked;
                if (item == c.failing && c.throws) throw std::runtime_error("encoder fault");
                if (item == c.failing)
                    return base::fail(fmt::format("item {} could not be encoded", item));
                return Done{item, worker};
            });
        ASSERT_TRUE(workers.has_value());
        // A worker that vanished refuses the items after it, with the reason.
        int handed = 0;
        for (; handed < 6; ++handed) {
            auto r = (*workers)->submit(handed);
            if (!r) {
                EXPECT_TRUE(c.throws);
                EXPECT_EQ(r.error().message(), c.message);
                break;
            }
        }
        (*workers)->close_sender();
        for (int i = 0; i < c.receivable; ++i) {
            auto r = (*workers)->receive();
            ASSERT_TRUE(r.has_value()) << r.error().to_string();
            EXPECT_EQ(r->item, i);
        }
        auto failed = (*workers)->receive();
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().message(), c.message);
        if (!c.throws) {
            // An error ends nothing: the items after it are still encoded.
            for (int i = c.failing + 1; i < handed; ++i) {
                auto r = (*workers)->receive();
                ASSERT_TRUE(r.has_value()) << r.error().to_string();
                EXPECT_EQ(r->item, i);
            }
            EXPECT_TRUE((*workers)->join().has_value());
            EXPECT_EQ(worked.load(), 6);
        }
    }
}

// Dropped with items still in flight and results not taken: the workers end
// and are joined, nothing waits for a receiver that is gone.
TEST(OrderedWorkers, DroppedWithItemsInFlight) {
    Board board;
    board.held = {1};
    {
        auto workers = Workers::spawn("the test encoder", "test-frames", 2, work_on(board));
        ASSERT_TRUE(workers.has_value());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE((*workers)->submit(i).has_value());
        ASSERT_TRUE(board.wait_finished({0}));
        board.release(1);
    }
    EXPECT_TRUE(board.wait_finished({1}));
}

}  // namespace
}  // namespace vantrel::media::prep
