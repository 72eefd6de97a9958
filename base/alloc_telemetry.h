#pragma once
// Process-wide heap counters and the counting allocator that feeds them. The
// allocator forwards to the C library and never logs or allocates itself; it
// becomes the process allocator only where the replaced global operator new and
// delete (base/alloc_telemetry/) are linked in: the program and its own test.
//
// Accounting model: every block is counted at its usable size
// (malloc_usable_size), both when it is allocated and when it is freed, whatever
// size the caller names. Sized and unsized deletes then agree, so freed bytes can
// never outgrow allocated bytes through the accounting itself.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vantrel::base::alloc_telemetry {

inline constexpr uint64_t LARGE_ALLOCATION_BYTES = 1'048'576;

struct HeapSnapshot {
    uint64_t live_bytes = 0;  // allocated minus freed, never below zero
    uint64_t allocations = 0;
    uint64_t large_allocations = 0;
    bool operator==(const HeapSnapshot&) const = default;
};

struct HeapCounters {
    std::atomic<uint64_t> allocated_bytes{0};
    std::atomic<uint64_t> freed_bytes{0};
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> large_allocations{0};

    void count_allocation(uint64_t bytes, uint64_t requested) {
        allocated_bytes.fetch_add(bytes, std::memory_order_relaxed);
        allocations.fetch_add(1, std::memory_order_relaxed);
        if (requested >= LARGE_ALLOCATION_BYTES)
            large_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    void count_free(uint64_t bytes) { freed_bytes.fetch_add(bytes, std::memory_order_relaxed); }
    void count_reallocation(uint64_t old_bytes, uint64_t new_bytes, uint64_t requested) {
        freed_bytes.fetch_add(old_bytes, std::memory_order_relaxed);
        count_allocation(new_bytes, requested);
    }
    // Each counter is read on its own, so the four need not agree with each other.
    HeapSnapshot snapshot() const;
};

extern constinit HeapCounters HEAP_COUNTERS;

HeapSnapshot heap_snapshot();

// The four entry points of the counting allocator. Each returns null on failure,
// exactly as the C library does, and then counts nothing.
struct CountingAllocator {
    static void* allocate(size_t size, size_t alignment);
    static void* allocate_zeroed(size_t size, size_t alignment);
    // The old block stays valid when this fails.
    static void* reallocate(void* ptr, size_t old_size, size_t alignment, size_t new_size);
    static void free(void* ptr);
    // The bytes a block is counted at.
    static size_t counted_size(const void* ptr);
};

}  // namespace vantrel::base::alloc_telemetry
