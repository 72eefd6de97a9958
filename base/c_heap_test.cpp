#include "base/c_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/perf/memory_telemetry.h"

namespace vantrel::base::c_heap {
namespace {

TEST(CHeap, TheUsersArenaChoiceWins) {
    struct Case {
        std::optional<std::string_view> arena_max;
        std::optional<std::string_view> tunables;
        std::optional<int> bound;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, ARENA_BOUND},
        {"8", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, "glibc.malloc.arena_max=16", std::nullopt},
        {std::nullopt, "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=2", std::nullopt},
        // Other malloc tunables leave the arena count to us.
        {std::nullopt, "glibc.malloc.mmap_threshold=65536", ARENA_BOUND},
        {std::nullopt, "", ARENA_BOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(arena_bound_for(c.arena_max, c.tunables), c.bound)
            << c.arena_max.value_or("(unset)") << " / " << c.tunables.value_or("(unset)");
    }
}

// A decoder thread reads packets of several MiB into its own arena and ends
// when its clip is dropped. What it freed must not stay resident: at the top of
// its arena glibc trims it by itself under the thresholds the packet reader
// sets; below a block still in use only the trim on a teardown thread frees it.
TEST(CHeap, AnEndedDecoderThreadsFreedBlocksLeaveTheResidentSet) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "glibc's allocator only";
#elif defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator replaces glibc's and keeps freed blocks in
    // its quarantine: there are no arenas to trim.
    GTEST_SKIP() << "glibc's allocator only (AddressSanitizer replaces it)";
#else
    keep_large_blocks_mapped();
    constexpr size_t BLOCK = 512 << 10;
    constexpr size_t BLOCKS = 96;  // 48 MiB, inside one thread arena's heap
    constexpr uint64_t MIB = 1 << 20;
    const auto rss = [] { return perf::memory_telemetry::process_rss_bytes().value_or(0); };

    struct Case {
        const char* name;
        bool pin_the_last_block;  // a block still in use above the freed ones
        bool trim;
    };
    const Case cases[] = {
        {"freed at the arena's top", false, false},
        {"freed below a block in use, then trimmed", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t held = 0;
        void* pinned = nullptr;
        std::thread decoder([&] {
            std::vector<void*> blocks;
            for (size_t i = 0; i < BLOCKS; ++i) {
                void* b = std::malloc(BLOCK);
                std::memset(b, 0x5a, BLOCK);
                blocks.push_back(b);
            }
            if (c.pin_the_last_block) {
                pinned = blocks.back();
                blocks.pop_back();
            }
            held = rss();
            for (void* b : blocks) std::free(b);
        });
        decoder.join();
        if (c.trim) return_free_pages();
        const uint64_t after = rss();
        std::free(pinned);
        ASSERT_GT(held, 0u);
        EXPECT_LE(after + 32 * MIB, held)
            << "resident " << held / MIB << " MiB while held, " << after / MIB << " after";
    }
#endif
}

}  // namespace
}  // namespace vantrel::base::c_heap
