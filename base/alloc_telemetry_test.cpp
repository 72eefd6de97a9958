/*
 * Calls the counting allocator directly and checks what each call adds to the process counters,
 * taking a Delta just before the step under test and reading it afterwards. The cases cover the
 * size limit for large blocks, reallocation, both allocation paths and failure. One test uses a
 * HeapCounters of its own to check that live bytes stop at zero.
 */
#include "base/alloc_telemetry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vantrel::base::alloc_telemetry {
namespace {

// This test program does not install the allocator, so only the calls made here
// move the process counters.
struct Delta {
    // The baseline is taken at construction and the methods read the counters again on each call,
    // so the place where a Delta is declared decides what it measures.
    HeapSnapshot at = heap_snapshot();
    uint64_t allocated = HEAP_COUNTERS.allocated_bytes.load();
    uint64_t freed = HEAP_COUNTERS.freed_bytes.load();
    uint64_t allocations() const { return heap_snapshot().allocations - at.allocations; }
    uint64_t large() const { return heap_snapshot().large_allocations - at.large_allocations; }
    uint64_t allocated_bytes() const { return HEAP_COUNTERS.allocated_bytes.load() - allocated; }
    uint64_t freed_bytes() const { return HEAP_COUNTERS.freed_bytes.load() - freed; }
};

TEST(CountingAllocator, LargeAllocationsStartAtOneMebibyte) {
    struct Case {
        size_t size;
        uint64_t large;
    };
    // Large is judged by the requested size, not the usable one: 1,048,575 must stay at 0 even if
    // its block is rounded up past the limit.
    for (Case c : {Case{1'048'576, 1}, Case{1'048'575, 0}, Case{16, 0}}) {
        // Alignment 8 goes through malloc and 64 through posix_memalign, for all three sizes.
        for (size_t align : {size_t{8}, size_t{64}}) {
            Delta d;
            void* p = CountingAllocator::allocate(c.size, align);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(d.allocations(), 1u);
            EXPECT_EQ(d.large(), c.large) << c.size;
            EXPECT_EQ(d.allocated_bytes(), CountingAllocator::counted_size(p));
            EXPECT_GE(CountingAllocator::counted_size(p), c.size);
            CountingAllocator::free(p);
            EXPECT_EQ(d.freed_bytes(), d.allocated_bytes());
        }
    }
}

TEST(CountingAllocator, ReallocationCountsOldAsFreedAndNewAsAllocated) {
    void* p = CountingAllocator::allocate(512 * 1024, 8);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5a, 512 * 1024);
    // Must be read here, as p may no longer be valid after the reallocation.
    size_t old_counted = CountingAllocator::counted_size(p);

    Delta grow;
    void* q = CountingAllocator::reallocate(p, 512 * 1024, 8, 2 * 1024 * 1024);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(grow.freed_bytes(), old_counted);
    EXPECT_EQ(grow.allocated_bytes(), CountingAllocator::counted_size(q));
    EXPECT_EQ(grow.allocations(), 1u);
    EXPECT_EQ(grow.large(), 1u);
    EXPECT_EQ(static_cast<unsigned char*>(q)[512 * 1024 - 1], 0x5a);

    Delta shrink;
    void* r = CountingAllocator::reallocate(q, 2 * 1024 * 1024, 8, 1024);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(shrink.allocations(), 1u);
    // Only the new size matters: a request for 1024 bytes is not large, though the old block held
    // 2 MiB.
    EXPECT_EQ(shrink.large(), 0u);
    EXPECT_EQ(static_cast<unsigned char*>(r)[1023], 0x5a);
    CountingAllocator::free(r);
}

TEST(CountingAllocator, StrictAlignmentsTakeTheAlignedPath) {
    for (size_t align : {size_t{32}, size_t{4096}}) {
        void* p = CountingAllocator::allocate(3 * 1024 * 1024, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        void* z = CountingAllocator::allocate_zeroed(5000, align);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % align, 0u);
        // An aligned reallocation copies the old contents and keeps the alignment.
        std::memset(z, 7, 5000);
        // z is given up here, so only g is freed below.
        void* g = CountingAllocator::reallocate(z, 5000, align, 9000);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g) % align, 0u);
        EXPECT_EQ(static_cast<unsigned char*>(g)[4999], 7);
        CountingAllocator::free(g);
        CountingAllocator::free(p);
    }
    // With 8 bytes, alignment 8 takes calloc, while 16 exceeds the size and takes the aligned path
    // with its memset, as 64 does.
    for (size_t align : {size_t{8}, size_t{16}, size_t{64}}) {
        auto* z = static_cast<unsigned char*>(CountingAllocator::allocate_zeroed(8, align));
        ASSERT_NE(z, nullptr);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(z[i], 0);
        CountingAllocator::free(z);
    }
}

TEST(CountingAllocator, FailuresReturnNullAndCountNothing) {
    void* p = CountingAllocator::allocate(64, 8);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x33, 64);
    // Too large for either path, so each call fails; p survives the first round and is used again
    // in the second.
    const size_t huge = SIZE_MAX / 2;
    for (size_t align : {size_t{8}, size_t{64}}) {
        Delta d;
        EXPECT_EQ(CountingAllocator::allocate(huge, align), nullptr);
        EXPECT_EQ(CountingAllocator::allocate_zeroed(huge, align), nullptr);
        EXPECT_EQ(CountingAllocator::reallocate(p, 64, align, huge), nullptr);
        EXPECT_EQ(d.allocations(), 0u);
        EXPECT_EQ(d.allocated_bytes(), 0u);
        EXPECT_EQ(d.freed_bytes(), 0u);
        EXPECT_EQ(static_cast<unsigned char*>(p)[63], 0x33);  // the old block is intact
    }
    CountingAllocator::free(p);
}

TEST(HeapCounters, LiveBytesSaturateInsteadOfWrapping) {
    HeapCounters c;
    c.count_allocation(100, 100);
    c.count_free(250);  // read one by one, the counters may disagree for a moment
    HeapSnapshot s = c.snapshot();
    EXPECT_EQ(s.live_bytes, 0u);
    EXPECT_EQ(s.allocations, 1u);
    // The clamp affects only the snapshot: the freed counter still holds 250, so 1100 - 250 gives
    // 850.
    c.count_allocation(1000, 1000);
    EXPECT_EQ(c.snapshot().live_bytes, 850u);
}

}  // namespace
}  // namespace vantrel::base::alloc_telemetry
