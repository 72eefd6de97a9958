// Runs with the counting allocator installed as the process allocator.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "base/alloc_telemetry.h"

namespace vantrel::base::alloc_telemetry {
namespace {

// Keeps the compiler from pairing away a new with its delete.
void keep(void* p) {
    asm volatile("" : : "g"(p) : "memory");
}

struct Raw {
    uint64_t allocated, freed, allocations, large;
};
Raw raw() {
    return {HEAP_COUNTERS.allocated_bytes.load(), HEAP_COUNTERS.freed_bytes.load(),
            HEAP_COUNTERS.allocations.load(), HEAP_COUNTERS.large_allocations.load()};
}

TEST(CountingAllocatorInstalled, GlobalNewAndDeleteAreCounted) {
    Raw before = raw();
    void* big = ::operator new(LARGE_ALLOCATION_BYTES);
    keep(big);
    Raw mid = raw();
    EXPECT_EQ(mid.allocations - before.allocations, 1u);
    EXPECT_EQ(mid.large - before.large, 1u);
    EXPECT_EQ(mid.allocated - before.allocated, CountingAllocator::counted_size(big));
    ::operator delete(big, LARGE_ALLOCATION_BYTES);
    Raw after = raw();
    EXPECT_EQ(after.freed - mid.freed, mid.allocated - before.allocated);
}

// Every form of delete must take back exactly what its new counted, whatever
// size the caller names; otherwise the live figure drifts and, in the long run,
// freed bytes outgrow allocated bytes.
TEST(CountingAllocatorInstalled, EveryNewDeleteFormLeavesTheLiveFigureWhereItWas) {
    std::vector<void*> blocks;
    blocks.reserve(64);  // the vector's own storage is allocated before the baseline
    Raw before = raw();
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{24}, size_t{100}, size_t{4097},
                        size_t{200'000}}) {
        void* a = ::operator new(size);
        void* b = ::operator new[](size);
        void* c = ::operator new (size, std::align_val_t{64});
        void* d = ::operator new(size, std::nothrow);
        void* e = ::operator new[](size, std::align_val_t{4096}, std::nothrow);
        for (void* p : {a, b, c, d, e}) keep(p);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % 4096, 0u);
        ::operator delete(a, size);  // sized: smaller than the usable size
        ::operator delete[](b);      // unsized
        ::operator delete (c, size, std::align_val_t{64});
        ::operator delete(d, std::nothrow);
        ::operator delete[](e, std::align_val_t{4096}, std::nothrow);
    }
    Raw after = raw();
    EXPECT_EQ(after.allocations - before.allocations, 35u);
    EXPECT_EQ(after.allocated - before.allocated, after.freed - before.freed);
    EXPECT_LE(after.freed, after.allocated);
}

TEST(CountingAllocatorInstalled, ConcurrentChurnNeverDrivesFreedPastAllocated) {
    Raw before = raw();
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 20'000; ++i) {
                size_t size = static_cast<size_t>((i * 37 + t * 101) % 3000 + 1);
                auto* p = new char[size];
                keep(p);
                delete[] p;
            }
        });
    }
    for (auto& th : threads) th.join();
    Raw after = raw();
    EXPECT_GE(after.allocations - before.allocations, 80'000u);
    EXPECT_LE(after.freed, after.allocated);
    EXPECT_EQ(heap_snapshot().live_bytes, after.allocated - after.freed);
}

}  // namespace
}  // namespace vantrel::base::alloc_telemetry
