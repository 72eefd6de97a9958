/*
 * Checks that replacing, abandoning and dropping decoders never holds up the caller for long, and
 * that the threads doing the work are pruned, joined or named when left behind. Opens can be held
 * at a gate and thread starts refused by name, which makes the slow and failing paths repeatable.
 * The last two tests cover the waker, which merges many wakes into one until it is rearmed.
 */
#include "ui/runtime/teardown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/perf/log_capture_for_test.h"
#include "ui/runtime/runtime_test_fixture.h"
#include "ui/runtime/runtime_waker.h"

namespace vantrel::ui::runtime {
namespace {

using base::Duration;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::RuntimeTest;

TEST_F(RuntimeTest, RapidReplacementPrunesFinishedTeardowns) {
    for (int i = 0; i < 20; ++i) {
        const std::string p = "/m/r" + std::to_string(i) + ".mp4";
        for (size_t layer = 0; layer < 4; ++layer) {
            ASSERT_TRUE(load_installed(layer, p));
        }
        // Each round replaces the clips of the one before, so round 0 has nothing to wait for. Of
        // the 80 loads in all, 76 replace an earlier clip, far more than the 16 threads allowed at
        // the end.
        if (i > 0) {
            ASSERT_TRUE(opener->log("/m/r" + std::to_string(i - 1) + ".mp4")->wait_destroyed());
        }
    }
    // Every spawn prunes the finished ones: what is left is the last round's.
    EXPECT_LE(runtime->teardown_threads().tracked(), 16u);
}

// Installing an open that has finished takes no thread start on the update's
// thread: the worker is past its send and is joined with the teardowns.
TEST_F(RuntimeTest, InstallingAFinishedOpenStartsNoThread) {
    ASSERT_TRUE(load(0, "/m/a.mp4"));
    // The wake tells that the worker has sent its result, so the sync below finds a finished open.
    ASSERT_TRUE(wait_wakes(1));
    {
        // Forgets the names recorded while loading; only starts made by the sync itself can then
        // show up.
        std::lock_guard lock(spawn_mutex);
        spawned.clear();
    }
    sync();
    ASSERT_TRUE(installed(0));
    {
        std::lock_guard lock(spawn_mutex);
        EXPECT_THAT(spawned, ::testing::IsEmpty());
    }
    EXPECT_GE(runtime->teardown_threads().tracked(), 1u) << "the worker is still joined at the end";
    runtime.reset();  // joins it within the bound
}

TEST_F(RuntimeTest, RefusedTeardownThreadLeaksTheDecoderAndNamesTheThread) {
    ASSERT_TRUE(load_installed(0, "/m/a.mp4"));
    base::perf::testing::LogCapture logs;
    base::perf::testing::ScopedLogCapture scoped(logs);
    // Only this name is refused. The open of the second clip still gets its thread, so the load
    // succeeds while the old decoder's teardown cannot start.
    refuse_thread = "decoder-replace-teardown";
    ASSERT_TRUE(load_installed(0, "/m/b.mp4"));
    EXPECT_FALSE(opener->log("/m/a.mp4")->is_destroyed());
    EXPECT_THAT(
        logs.messages("runtime"),
        Contains(HasSubstr("Failed to spawn tracked teardown thread decoder-replace-teardown: "
                           "Resource temporarily unavailable; leaking backend ownership")));
    refuse_thread.reset();
}

TEST_F(RuntimeTest, AbandoningASlowOpenReturnsAtOnceAndDropsItsDecoderLater) {
    opener->script("/m/slow.mp4", {.gated = true});
    ASSERT_TRUE(load(0, "/m/slow.mp4"));
    // Makes sure that the worker is inside the open; otherwise the test could retire one that had
    // not begun.
    ASSERT_TRUE(opener->wait_open_started("/m/slow.mp4"));
    runtime->retire_superseded_media_open_for_layer(base::LayerIndex(0));
    // The gate is still closed here, so the call cannot have waited for the open to end.
    EXPECT_FALSE(runtime->layers()[0].pending_open);
    opener->release("/m/slow.mp4");
    ASSERT_TRUE(wait_wakes(1));  // the worker has returned its decoder
    auto log = opener->log("/m/slow.mp4");
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->wait_destroyed());
    EXPECT_FALSE(installed(0));
}

TEST_F(RuntimeTest, DroppingTheRuntimeDuringOpensIsBoundedAndNamesWhatItLeft) {
    opener->script("/m/stuck.mp4", {.gated = true});
    // Replaces the fixture's runtime with one that waits 100 ms at most, which keeps the stuck
    // open from slowing the test.
    runtime = std::make_unique<IcedStandaloneRuntime>(4, opener, [&] {
        auto env = environment();
        env.join_bound = Duration::from_millis(100);
        return env;
    }());
    ASSERT_TRUE(load_installed(1, "/m/playing.mp4"));
    ASSERT_TRUE(load(0, "/m/stuck.mp4"));
    ASSERT_TRUE(opener->wait_open_started("/m/stuck.mp4"));
    base::perf::testing::LogCapture logs;
    base::perf::testing::ScopedLogCapture scoped(logs);
    runtime.reset();
    EXPECT_THAT(logs.messages("runtime"),
                Contains(HasSubstr("Teardown thread decoder-open-teardown still running after")));
    // The stuck worker must not cost the other layer its teardown: this decoder is gone by the
    // time the runtime is.
    EXPECT_TRUE(opener->log("/m/playing.mp4")->is_destroyed());
    opener->release("/m/stuck.mp4");  // the left thread ends on its own
    // One wake for each of the two opens. Waiting for the second keeps the fixture alive until the
    // released worker has reported.
    ASSERT_TRUE(wait_wakes(2));
}

TEST(RuntimeWaker, CoalescesWakesUntilTheUpdateRearms) {
    // Static, so the lambda can reach it without a capture. It also outlives a repeated run, hence
    // the reset below.
    static std::atomic<int> delivered{0};
    RuntimeWaker waker;
    WakeTarget target = [] { ++delivered; };
    delivered = 0;
    waker.wake();  // before the first poll
    // A wake sent before anyone listened is kept and handed to the first poll.
    EXPECT_TRUE(waker.poll(target));
    EXPECT_EQ(delivered.load(), 0);  // no target was registered yet
    std::vector<std::thread> workers;
    for (int i = 0; i < 100; ++i) workers.emplace_back([&] { waker.wake(); });
    for (auto& t : workers) t.join();
    EXPECT_FALSE(waker.poll(target));  // in flight: nothing more
    EXPECT_EQ(delivered.load(), 0);
    waker.rearm();
    // The threads were joined above, so their places can be reused; assigning over one still
    // joinable would end the process.
    for (int i = 0; i < 100; ++i) workers[i] = std::thread([&] { waker.wake(); });
    for (auto& t : workers) t.join();
    EXPECT_EQ(delivered.load(), 1);  // a hundred workers, one wake
    EXPECT_TRUE(waker.poll(target));
    EXPECT_FALSE(waker.poll(target));
}

TEST(RuntimeWaker, CreatingTheStreamWakesOnce) {
    RuntimeWaker& waker = runtime_wake_stream();
    // Creating the stream leaves one wake waiting. The poll takes it and the rearm returns the
    // waker to idle.
    EXPECT_TRUE(waker.poll(nullptr));
    waker.rearm();
    EXPECT_EQ(waker.state(), RuntimeWaker::IDLE);
}

}  // namespace
}  // namespace vantrel::ui::runtime
