/*
 * Plays hand-written sequences of layer calls into a VulkanOperationTracker on a manual clock and
 * checks the trace's counters, the log lines and the live figures, so no Vulkan device is needed.
 * play() moves the clock and then delivers the call on the current thread, which matters because
 * the tracker keeps open operations per thread. A separate test tries folders without a usable
 * layer; attaching is process-wide, so it checks that each refusal leaves no state behind.
 */
#include "vantrel_alloc_trace/vulkan_hook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "base/perf/log_capture_for_test.h"
#include "base/perf/runtime.h"
#include "base/testing/temp_dir.h"

namespace vantrel::alloc_trace {
namespace {

using base::perf::RecordingBounded;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;

Duration ms(uint64_t v) {
    return Duration::from_millis(v);
}

constexpr uint64_t MIB = 1ull << 20;

// One layer call as it arrives, with the time that passes before it.
struct Call {
    uint32_t phase;
    uint32_t flags = 0;
    uint64_t handle = 0;
    uint64_t memory = 0;
    uint64_t bytes = 0;
    // Passes before the call is delivered, so the length of a step sits on its END entry: 2 ms on
    // ALLOCATE_END is the time inside the allocation.
    Duration after = ms(0);
};

constexpr uint32_t OK = VANTREL_VK_OK;
constexpr uint32_t IMAGE = VANTREL_VK_IMAGE;
constexpr uint32_t STAGING = VANTREL_VK_STAGING;

class VulkanHookTest : public ::testing::Test {
  protected:
    // The trace refers to the clock and the tracker to the trace, so these three must be declared
    // in this order.
    base::ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    AllocationTrace trace{clock};
    VulkanOperationTracker tracker{trace};
    LogCapture log;
    ScopedLogCapture scoped{log};

    // A trace starts switched off; tests of the untimed path turn it off again.
    void SetUp() override { trace.set_enabled(true); }
    void play(const std::vector<Call>& calls) {
        for (const auto& c : calls) {
            clock.advance(c.after);
            const VantrelVkEvent e{c.phase, c.flags, c.handle, c.memory, c.bytes};
            tracker.on_event(e);
        }
    }
    // The allocator's creation: create, optionally a new block, bind.
    std::vector<Call> create(uint64_t handle, uint32_t flags, uint64_t bytes,
                             std::optional<uint64_t> new_block = {}, uint64_t memory = 900) {
        // The BEGIN call has no handle yet; it arrives with END. The steps take 1 + 1 + 2 + 1 = 5
        // ms with a new block and 1 + 1 = 2 ms without.
        std::vector<Call> c{{VANTREL_VK_CREATE_BEGIN, flags},
                            {VANTREL_VK_CREATE_END, flags | OK, handle, 0, 0, ms(1)}};
        if (new_block) {
            c.push_back({VANTREL_VK_ALLOCATE_BEGIN, 0, 0, 0, 0, ms(1)});
            c.push_back({VANTREL_VK_ALLOCATE_END, OK, 0, memory, *new_block, ms(2)});
        }
        // Keeps just the image flag, which the tracker needs to find the resource again. The
        // staging flag matters at BEGIN alone.
        c.push_back({VANTREL_VK_BIND, flags & IMAGE, handle, memory, bytes, ms(1)});
        return c;
    }
};

TEST_F(VulkanHookTest, CallSequencesBecomeWholeResourceOperations) {
    struct Case {
        const char* name;
        std::vector<Call> calls;
        AllocationEventSnapshot expected;
        bool ours = false;  // made by our own upload code
    };
    AllocationEventSnapshot staging_new_block;
    staging_new_block.staging_create_count = 1;
    staging_new_block.staging_create_bytes = 4096;
    staging_new_block.staging_create_ns = 5'000'000;  // create, allocate, bind
    staging_new_block.block_alloc_count = 1;
    staging_new_block.block_alloc_bytes = 64 * MIB;
    staging_new_block.block_alloc_ns = 2'000'000;
    AllocationEventSnapshot image_reuse;
    image_reuse.other_create_count = 1;
    image_reuse.other_create_bytes = 1 * MIB;
    image_reuse.other_create_ns = 2'000'000;
    AllocationEventSnapshot plain_buffer;
    plain_buffer.other_create_count = 1;
    plain_buffer.other_create_bytes = 256;
    plain_buffer.other_create_ns = 2'000'000;
    // Has the same flags and size as a staging buffer; the scope around its calls is what moves it
    // to Other.
    AllocationEventSnapshot own_buffer;
    own_buffer.other_create_count = 1;
    own_buffer.other_create_bytes = 4096;
    own_buffer.other_create_ns = 2'000'000;
    const Case cases[] = {
        {"a staging buffer in a new block", create(1, STAGING, 4096, 64 * MIB), staging_new_block},
        {"our own transfer buffer", create(4, STAGING, 4096), own_buffer, true},
        {"an image in room of a block", create(2, IMAGE, 1 * MIB), image_reuse},
        {"a buffer that is not only a transfer source", create(3, 0, 256), plain_buffer},
        {"a failed create",
         {{VANTREL_VK_CREATE_BEGIN, STAGING}, {VANTREL_VK_CREATE_END, STAGING, 0, 0, 0, ms(1)}},
         {}},
    };
    for (const auto& c : cases) {
        // A new trace and tracker per case, so the snapshot holds that case alone. The clock is
        // shared, which does no harm because differences are measured.
        AllocationTrace fresh{clock};
        fresh.set_enabled(true);
        VulkanOperationTracker t{fresh};
        // Ends with the loop body, so the scope cannot reach the next case and turn its buffers
        // into Other.
        std::optional<OwnBufferScope> scope;
        if (c.ours) scope.emplace();
        for (const auto& call : c.calls) {
            clock.advance(call.after);
            t.on_event({call.phase, call.flags, call.handle, call.memory, call.bytes});
        }
        // Compares the whole snapshot, so a count in an unexpected field fails too; the failed
        // creation must leave everything at zero.
        EXPECT_EQ(fresh.snapshot(), c.expected) << c.name;
    }
}

TEST_F(VulkanHookTest, ANewBlockIsLoggedWithItsSizeAndAReusedOneIsNot) {
    play(create(1, STAGING, 4096, 64 * MIB));
    // Binds to the same memory without an allocation, so the block total is equal before and after
    // and no line is written.
    play(create(2, STAGING, 4096));
    const auto lines = log.messages(GPU_LOG_TARGET);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "gpu memory block allocated: block_bytes=67108864 during Staging Create of 4096 "
              "bytes, inner=2.000ms, total=5.000ms, thread=" +
                  trace_thread_name());
    EXPECT_EQ(tracker.block_bytes(), 64 * MIB);
}

TEST_F(VulkanHookTest, ADestroyTakesTheFreeThatFollowsItAndEndsWhenItsCallReturnedOtherwise) {
    play(create(1, IMAGE, 8 * MIB, 8 * MIB, 901));
    play(create(2, 0, 512, 2 * MIB, 902));
    // Baseline for the destruction time measured below.
    const auto created = trace.snapshot();
    // The image's dedicated block goes with it; the buffer's block stays, so
    // its destruction ends when vkDestroyBuffer returned, not at the next call.
    play({{VANTREL_VK_DESTROY_BEGIN, IMAGE, 1},
          {VANTREL_VK_DESTROY_END, IMAGE, 1, 0, 0, ms(1)},
          {VANTREL_VK_FREE_BEGIN, 0, 0, 901},
          {VANTREL_VK_FREE_END, 0, 0, 901, 0, ms(3)},
          {VANTREL_VK_DESTROY_BEGIN, 0, 2, 0, 0, ms(10)},
          {VANTREL_VK_DESTROY_END, 0, 2, 0, 0, ms(2)}});
    EXPECT_EQ(trace.snapshot().other_destroy_count, 1u) << "the buffer's is still open";
    // This unrelated creation closes the buffer's destruction 40 ms after it returned.
    play({{VANTREL_VK_CREATE_BEGIN, 0, 0, 0, 0, ms(40)}});
    const auto s = trace.snapshot();
    EXPECT_EQ(s.other_destroy_count, 2u);
    // The image takes 1 ms to destroy plus 3 ms for the free; the buffer takes 2 ms. Ending the
    // buffer's at the settling call would have given 42 ms.
    EXPECT_EQ(s.other_destroy_ns - created.other_destroy_ns, 4'000'000u + 2'000'000u);
    EXPECT_EQ(s.block_free_count, 1u);
    EXPECT_EQ(s.block_free_bytes, 8 * MIB);
    EXPECT_EQ(s.block_free_ns, 3'000'000u);
    // Of the 8 and 2 MiB blocks, the buffer's remains.
    EXPECT_EQ(tracker.block_bytes(), 2 * MIB);
    const auto lines = log.messages(GPU_LOG_TARGET);
    // Two lines from the allocations at the top, one from the free.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(
        lines[2].starts_with("gpu memory block freed: block_bytes=8388608 during Other "
                             "Destroy of 8388608 bytes, inner=3.000ms, total=4.000ms"))
        << lines[2];
}

TEST_F(VulkanHookTest, ALateSettledDestroyIsAdmittedByTheWindowItRanIn) {
    play(create(5, STAGING, 64));
    const Instant open = clock.now();
    // Set after the creation, so only what follows is judged by it. The destruction runs from 1 to
    // 2 ms, inside these 10 ms, but is settled at 52 ms; judged by that moment it would be
    // refused.
    trace.set_recording_window(RecordingBounded{open, open + ms(10)});
    play({{VANTREL_VK_DESTROY_BEGIN, 0, 5, 0, 0, ms(1)},
          {VANTREL_VK_DESTROY_END, 0, 5, 0, 0, ms(1)},
          // Long after the window closed, another call settles it.
          {VANTREL_VK_ALLOCATE_BEGIN, 0, 0, 0, 0, ms(50)},
          {VANTREL_VK_ALLOCATE_END, OK, 0, 77, 4096}});
    const auto s = trace.snapshot();
    // The destroy calls carry no staging flag, so the class can come only from what was stored at
    // creation.
    EXPECT_EQ(s.staging_destroy_count, 1u) << "the class stays with the buffer";
    EXPECT_EQ(s.staging_destroy_ns, 1'000'000u);
    EXPECT_EQ(s.block_alloc_count, 0u) << "an allocation outside a creation is no block event";
    // The stray allocation still enters the block total, which the live figures and later block
    // sizes rest on.
    EXPECT_EQ(tracker.block_bytes(), 4096u);
}

TEST_F(VulkanHookTest, WithTheTraceOffNothingIsCountedButTheBlocksAreKept) {
    trace.set_enabled(false);
    play(create(1, STAGING, 4096, 64 * MIB));
    play({{VANTREL_VK_DESTROY_BEGIN, 0, 1}, {VANTREL_VK_DESTROY_END, 0, 1}});
    EXPECT_EQ(trace.snapshot(), AllocationEventSnapshot{});
    EXPECT_TRUE(log.messages(GPU_LOG_TARGET).empty());
    EXPECT_EQ(tracker.block_bytes(), 64 * MIB);
    // Switched on later, the sizes are right from the first event.
    trace.set_enabled(true);
    // 900 is the memory create() uses by default. Its 64 MiB were noted while the trace was off,
    // so the free can subtract them now.
    play({{VANTREL_VK_FREE_BEGIN, 0, 0, 900}, {VANTREL_VK_FREE_END, 0, 0, 900}});
    EXPECT_EQ(tracker.block_bytes(), 0u);
}

TEST_F(VulkanHookTest, EachThreadKeepsItsOwnOperation) {
    // A creation on this thread waits for its block while another thread
    // destroys and frees: neither takes the other's calls.
    play({{VANTREL_VK_CREATE_BEGIN, STAGING},
          {VANTREL_VK_CREATE_END, STAGING | OK, 1, 0, 0, ms(1)},
          {VANTREL_VK_ALLOCATE_BEGIN}});
    // Runs to its end and is joined before this thread continues, so the order of calls is fixed
    // and the manual clock is used by one thread at a time.
    std::thread other([&] {
        play(create(2, IMAGE, 100, 100, 950));
        play({{VANTREL_VK_DESTROY_BEGIN, IMAGE, 2},
              {VANTREL_VK_DESTROY_END, IMAGE, 2},
              {VANTREL_VK_FREE_BEGIN, 0, 0, 950},
              {VANTREL_VK_FREE_END, 0, 0, 950}});
    });
    other.join();
    // The open creation on this thread takes up its allocation where it left off and is completed
    // by the bind.
    play({{VANTREL_VK_ALLOCATE_END, OK, 0, 960, 32 * MIB, ms(1)},
          {VANTREL_VK_BIND, 0, 1, 960, 4096}});
    const auto s = trace.snapshot();
    EXPECT_EQ(s.staging_create_count, 1u);
    EXPECT_EQ(s.other_create_count, 1u);
    EXPECT_EQ(s.other_destroy_count, 1u);
    EXPECT_EQ(s.block_alloc_count, 2u);
    // A block's size is the change of a total shared by both threads. The other thread's 100 bytes
    // came and went between this thread's begin and end, so its difference is 32 MiB exactly.
    EXPECT_EQ(s.block_alloc_bytes, 32 * MIB + 100);
    EXPECT_EQ(s.block_free_count, 1u);
    EXPECT_EQ(s.block_free_bytes, 100u);
}

// A layer that cannot be used leaves the loader's path and our instance as
// they were, and says why (an instance asking for a missing layer fails).
TEST(VulkanLayerAttach, AFolderWithoutAUsableLayerIsRefused) {
    base::test_support::TempDir empty{"vantrel-no-layer"};
    base::test_support::TempDir manifest_only{"vantrel-manifest-only"};
    std::ofstream(manifest_only / "vantrel_allocation_trace_layer.json") << "{}";
    // The library file exists but holds plain text, so the failure comes from loading it and not
    // from finding it.
    base::test_support::TempDir broken{"vantrel-broken-layer"};
    std::ofstream(broken / "vantrel_allocation_trace_layer.json") << "{}";
    std::ofstream(broken / VANTREL_ALLOCATION_LAYER_LIBRARY) << "not a library";
    struct Case {
        const char* name;
        std::filesystem::path dir;
        const char* reason;
    };
    // The first case stops at the manifest check; the other two pass it and stop at loading the
    // library.
    const Case cases[] = {
        {"no manifest", empty.path(), "no layer manifest"},
        {"no library", manifest_only.path(), "could not be loaded"},
        {"not a library", broken.path(), "could not be loaded"},
    };
    // A known value shows that a refused folder is not put in front of the list.
    setenv("VK_ADD_LAYER_PATH", "/elsewhere", 1);
    for (const auto& c : cases) {
        const auto why = attach_vulkan_layer(c.dir);
        ASSERT_TRUE(why.has_value()) << c.name;
        EXPECT_NE(why->find(c.reason), std::string::npos) << c.name << ": " << *why;
        EXPECT_FALSE(vulkan_layer_attached()) << c.name;
        EXPECT_STREQ(std::getenv("VK_ADD_LAYER_PATH"), "/elsewhere") << c.name;
    }
    // The variable belongs to the whole process, so it must not be left set for other tests.
    unsetenv("VK_ADD_LAYER_PATH");
}

// The memory sampler's figures follow what lives on the device, armed or not.
TEST_F(VulkanHookTest, LiveCountersFollowCreationsDestructionsAndFrees) {
    // Off for the whole test: the figures must not depend on timing or counting.
    trace.set_enabled(false);
    play(create(1, IMAGE, 8 * MIB, 8 * MIB, 901));
    // Bound to memory 900, for which no allocation was played. It therefore adds to the texture
    // bytes, 8 + 2 MiB, but not to the number of allocations.
    play(create(2, IMAGE, 2 * MIB));
    play(create(3, STAGING, 4096, MIB, 902));
    auto c = tracker.live_counters();
    EXPECT_EQ(c.textures, 2u);
    EXPECT_EQ(c.texture_bytes, static_cast<int64_t>(10 * MIB));
    EXPECT_EQ(c.buffers, 1u);
    EXPECT_EQ(c.buffer_bytes, 4096);
    // Memories 901 and 902.
    EXPECT_EQ(c.memory_allocations, 2u);
    // The first image goes and its block with it; a failed creation adds nothing.
    play({{VANTREL_VK_DESTROY_BEGIN, IMAGE, 1},
          {VANTREL_VK_DESTROY_END, IMAGE, 1},
          {VANTREL_VK_FREE_BEGIN, 0, 0, 901},
          {VANTREL_VK_FREE_END, 0, 0, 901},
          {VANTREL_VK_CREATE_BEGIN, IMAGE},
          {VANTREL_VK_CREATE_END, IMAGE, 4}});
    // Image 4 came back without the OK flag, so the second image is the one texture left, with its
    // 2 MiB.
    c = tracker.live_counters();
    EXPECT_EQ(c.textures, 1u);
    EXPECT_EQ(c.texture_bytes, static_cast<int64_t>(2 * MIB));
    EXPECT_EQ(c.buffers, 1u);
    EXPECT_EQ(c.memory_allocations, 1u);
}

// The flush callback is a plain function pointer, so its lambda cannot capture the tracker and
// reaches it through this global.
VulkanOperationTracker* g_exiting = nullptr;

TEST_F(VulkanHookTest, TheExitFlushCountsADestructionNoCallClosed) {
    base::perf::PerfRuntime rt{clock, [] { return static_cast<unsigned __int128>(1); }, 7};
    rt.resolve_perf_logging(true, Duration::from_secs(3600));
    AllocationTraceRecorder recorder{trace, rt};
    recorder.resolve(true, false);
    // Set before the flush can run the callback, which dereferences it.
    g_exiting = &tracker;
    recorder.set_before_flush([] { g_exiting->settle_all(); });
    play(create(1, 0, 64));
    play({{VANTREL_VK_DESTROY_BEGIN, 0, 1}, {VANTREL_VK_DESTROY_END, 0, 1, 0, 0, ms(2)}});
    // Another thread is half-way through a creation: it may still be bound.
    std::thread([&] { play({{VANTREL_VK_CREATE_BEGIN}, {VANTREL_VK_CREATE_END, OK, 2}}); }).join();
    // Settles first and samples second; the other way round, the destruction would miss the last
    // sample.
    recorder.flush();
    std::string_view keys[] = {"gpu_alloc.other.destroy", "gpu_alloc.other.create"};
    const auto w = rt.peek_window(keys);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->stats.size(), 2u);
    EXPECT_EQ(w->stats[0].first, "gpu_alloc.other.destroy");
    EXPECT_EQ(w->stats[0].second.count, 1u);
    // Measured to the return of the destroy call, which the tracker kept for this case.
    EXPECT_EQ(w->stats[0].second.total, ms(2));
    EXPECT_EQ(w->stats[1].first, "gpu_alloc.other.create");
    // Buffer 1 alone. Counting the half-made buffer 2 as well would give 2.
    EXPECT_EQ(w->stats[1].second.count, 1u);
}

}  // namespace
}  // namespace vantrel::alloc_trace
