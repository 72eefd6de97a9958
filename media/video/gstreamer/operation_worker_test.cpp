/*
 * Drives the operation worker on real threads without a GStreamer pipeline: callbacks supplied by
 * each test run instead of seeks. A gated runner holds the worker inside one command while the
 * test posts more, and a wake counter tells the test when completions can be read. The last cases
 * call the completion mailbox and the free functions directly on the test thread. Condition and
 * future waits end after ten seconds, so a stalled worker shows up as a failed check.
 */
#include "media/video/gstreamer/operation_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace vantrel::media::video::gstreamer {
namespace {

using base::Duration;

// A runner that blocks until released, so tests decide when the worker moves on.
struct GatedRunner {
    // Guards the fields below while commands run. Tests read `ran` and `standing_after` without
    // it, so they must first see the wake or the join that follows the runner's return.
    std::mutex mutex;
    std::condition_variable cv;
    // Stays true once set, so a gate released before the spawn lets later commands straight
    // through.
    bool open = false;
    std::vector<AsyncSeekCommand> ran;
    std::vector<GenerationStanding> standing_after;
    int entered = 0;

    // The callback captures `this`, so the gate must outlive the worker; tests declare it first,
    // which makes it the last destroyed.
    OperationRunner runner() {
        return [this](const AsyncSeekCommand& c,
                      const std::atomic<uint64_t>& published) -> base::Result<void> {
            std::unique_lock lock(mutex);
            // Counted and announced before blocking, so a test can tell that the command has left
            // the mailbox and can no longer be replaced there.
            ++entered;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
            ran.push_back(c);
            // Judged after the gate opens, so it reflects dispatches and revocations made while
            // the command was held.
            standing_after.push_back(resolve(c.generation, published.load()));
            return {};
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    // Takes a running total, not the number of entries since the last call.
    bool wait_entered(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= n; });
    }
};

// The callback captures `this` here too, so the counter is declared before the worker that calls
// it.
struct WakeCounter {
    std::mutex mutex;
    std::condition_variable cv;
    int wakes = 0;
    std::function<void()> fn() {
        return [this] {
            std::lock_guard lock(mutex);
            ++wakes;
            cv.notify_all();
        };
    }
    bool wait(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return wakes >= n; });
    }
};

TEST(OperationWorker, LatestCommandWinsWhileTheWorkerIsBusy) {
    GatedRunner gate;
    WakeCounter wake;
    auto worker = AsyncSeekWorker::spawn(GST_SEEK_THREAD_NAME, wake.fn(), gate.runner());
    ASSERT_TRUE(worker);
    auto& w = **worker;
    auto g1 = w.dispatch(Duration::from_secs(1), true, AsyncSeekKind::AccurateOperator);
    // Without this wait the second dispatch could replace the first command in the mailbox, and
    // generation 1 would never run.
    ASSERT_TRUE(gate.wait_entered(1));
    // The first runs; of the next two only the latest is run at all.
    auto g2 = w.dispatch(Duration::from_secs(2), true, AsyncSeekKind::AccurateOperator);
    auto g3 = w.dispatch(Duration::from_secs(3), false, AsyncSeekKind::LoopRestart);
    ASSERT_TRUE(g1 && g2 && g3);
    EXPECT_EQ(*g1, 1u);
    EXPECT_EQ(*g3, 3u);
    gate.release();
    // Two wakes are expected for three dispatches: generation 1 finishes, generation 2 is
    // overwritten while pending, generation 3 finishes.
    ASSERT_TRUE(wake.wait(2));
    std::vector<AsyncSeekCompletion> done;
    while (auto c = w.try_recv_completion()) done.push_back(std::move(*c));
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].generation, 1u);
    EXPECT_EQ(done[1].generation, 3u);
    EXPECT_EQ(done[1].position, Duration::from_secs(3));
    ASSERT_EQ(gate.ran.size(), 2u);
    // The running command saw itself superseded by the later dispatch.
    EXPECT_EQ(gate.standing_after[0], GenerationStanding::Superseded);
    EXPECT_EQ(gate.standing_after[1], GenerationStanding::Current);
}

TEST(OperationWorker, GenerationsAdvanceOnInvalidateAndFailedDispatch) {
    GatedRunner gate;
    gate.release();
    auto worker = AsyncSeekWorker::spawn(GST_SEEK_THREAD_NAME, {}, gate.runner());
    ASSERT_TRUE(worker);
    auto& w = **worker;
    // Takes generation 1 without posting a command, which is why the pause below gets 2.
    w.invalidate_pending_commands();
    EXPECT_EQ(w.published_generation()->load(), 1u);
    auto g = w.dispatch_pause(Duration::zero());
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, 2u);

    // A settled worker refuses posts, yet the generation still moves on.
    w.settle_before_teardown({});
    EXPECT_EQ(w.published_generation()->load(), REVOKED_GENERATION);
    auto refused = w.dispatch(Duration::zero(), true, AsyncSeekKind::AccurateOperator);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "failed to dispatch async seek command");
    // The local counter has reached 3: one for the invalidation, two for the pause, three for the
    // refused dispatch.
    EXPECT_EQ(w.local_generation(), 3u);
    auto pause = w.dispatch_pause(Duration::zero());
    ASSERT_FALSE(pause);
    EXPECT_EQ(pause.error().message(), "failed to dispatch worker-owned pause command");
}

TEST(OperationWorker, ThreadEndedByAnExceptionClosesTheMailbox) {
    WakeCounter wake;
    std::promise<void> ran;
    auto worker = AsyncSeekWorker::spawn(
        GST_SEEK_THREAD_NAME, wake.fn(),
        [&](const AsyncSeekCommand&, const std::atomic<uint64_t>&) -> base::Result<void> {
            // Set just before the throw, so it proves only that the runner was reached. The
            // mailbox closes later, while the thread unwinds, hence the polling loop below.
            ran.set_value();
            throw std::runtime_error("boom");
        });
    ASSERT_TRUE(worker);
    auto& w = **worker;
    ASSERT_TRUE(w.dispatch(Duration::zero(), true, AsyncSeekKind::AccurateOperator));
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Once the guard has closed the mailbox, dispatches fail at once.
    bool refused = false;
    for (int i = 0; i < 10000 && !refused; ++i) {
        refused = !w.dispatch(Duration::zero(), true, AsyncSeekKind::AccurateOperator);
        if (!refused) std::this_thread::yield();
    }
    EXPECT_TRUE(refused);
    // A command that leaves by an exception is expected to wake nobody.
    EXPECT_EQ(wake.wakes, 0);
}

TEST(OperationWorker, ShutdownDiscardsAPendingCommand) {
    GatedRunner gate;
    auto worker = AsyncSeekWorker::spawn(GST_SEEK_THREAD_NAME, {}, gate.runner());
    ASSERT_TRUE(worker);
    auto& w = **worker;
    ASSERT_TRUE(w.dispatch(Duration::from_secs(1), true, AsyncSeekKind::AccurateOperator));
    ASSERT_TRUE(gate.wait_entered(1));
    // Stays pending because the worker is still held in the first command; the single entry in
    // `ran` at the end shows that it was discarded.
    ASSERT_TRUE(w.dispatch(Duration::from_secs(2), true, AsyncSeekKind::AccurateOperator));
    // The teardown is what unblocks a worker stuck in the pipeline, as setting NULL does.
    bool teardown_ran = false;
    // Revocation comes before this callback, so the held command finds its generation revoked once
    // the gate opens. Releasing the gate here also lets the join finish.
    w.settle_before_teardown([&] {
        teardown_ran = true;
        gate.release();
    });
    EXPECT_TRUE(teardown_ran);
    ASSERT_EQ(gate.ran.size(), 1u);
    EXPECT_EQ(gate.standing_after[0], GenerationStanding::Revoked);
}

TEST(OperationWorker, CompletionMailboxKeepsTheNewestTwo) {
    AsyncSeekCompletionMailbox box;
    // Three completions go into a mailbox of capacity two, so generation 1 is pushed out and 2 and
    // 3 remain in order.
    for (uint64_t g = 1; g <= 3; ++g) box.publish({g, Duration::zero(), {}});
    EXPECT_EQ(box.try_recv()->generation, 2u);
    EXPECT_EQ(box.try_recv()->generation, 3u);
    EXPECT_FALSE(box.try_recv());
}

TEST(OperationWorker, StandingAndKinds) {
    EXPECT_EQ(resolve(5, 5), GenerationStanding::Current);
    EXPECT_EQ(resolve(5, 6), GenerationStanding::Superseded);
    // Equal numbers would normally mean current; the all-ones value is the exception, so no
    // command can match a revoked worker.
    EXPECT_EQ(resolve(REVOKED_GENERATION, REVOKED_GENERATION), GenerationStanding::Revoked);
    EXPECT_TRUE(flushes(AsyncSeekKind::LoopRestart));
    EXPECT_FALSE(flushes(AsyncSeekKind::SegmentLoop));
    EXPECT_EQ(kind_name(AsyncSeekKind::SegmentEnd), "SegmentEnd");
}

TEST(OperationWorker, TeardownWarnings) {
    // The limit itself does not count as slow: 250 ms gives no warning, 251 ms does.
    EXPECT_FALSE(teardown_warning("decoder drop", false, "", Duration::from_millis(250)));
    auto slow = teardown_warning("decoder drop", false, "", Duration::from_millis(251));
    ASSERT_TRUE(slow);
    EXPECT_EQ(*slow, "GStreamer pipeline teardown was slow during decoder drop: 251ms");
    // A failed teardown is reported whatever time it took, here zero.
    EXPECT_EQ(*teardown_warning("failed open", true, "Element failed to change its state",
                                Duration::zero()),
              "Failed to tear down GStreamer pipeline during failed open: Element failed to change "
              "its state");
}

TEST(OperationWorker, PoisonedOperationLockFailsPauses) {
    OperationLock lock;
    lock.poison_for_test();
    std::atomic<uint64_t> published{7};
    // Generation 7 is current, so the poisoned lock is what stops this call. The null pipeline
    // works here because both calls are expected to return before using it.
    auto r = run_async_pause_command(nullptr, lock, published, 7,
                                     "GStreamer operation lock poisoned", "failed", "key");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "GStreamer operation lock poisoned");
    // A superseded pause does nothing at all.
    EXPECT_TRUE(run_async_pause_command(nullptr, lock, published, 6, "x", "y", "key"));
}

}  // namespace
}  // namespace vantrel::media::video::gstreamer
