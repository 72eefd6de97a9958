/*
 * Blocks come from malloc, calloc and realloc or, for stricter alignments, from posix_memalign,
 * and each successful call updates one set of process-wide atomic counters. Sizes are read from
 * the block itself, so an old block must be measured before it is released. Snapshots read the
 * counters without a lock.
 */
#include "base/alloc_telemetry.h"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>

namespace vantrel::base::alloc_telemetry {

constinit HeapCounters HEAP_COUNTERS;

namespace {
// The C library's malloc aligns to 16 bytes for blocks at least that large;
// stricter or larger-than-size alignments take the aligned path.
bool plain_path(size_t size, size_t alignment) {
    // Size 8 with alignment 16 fails the second test and goes to posix_memalign; size 24 with
    // alignment 16 may use malloc.
    return alignment <= 16 && alignment <= size;
}

void* aligned(size_t size, size_t alignment) {
    void* p = nullptr;
    // posix_memalign rejects alignments below the size of a pointer, so an alignment of 1 becomes
    // 8 here.
    if (posix_memalign(&p, std::max<size_t>(alignment, 8), size) != 0) return nullptr;
    return p;
}
}  // namespace

HeapSnapshot HeapCounters::snapshot() const {
    uint64_t allocated = allocated_bytes.load(std::memory_order_relaxed);
    uint64_t freed = freed_bytes.load(std::memory_order_relaxed);
    // The loads are separate, so freed may appear ahead of allocated; a bare subtraction would
    // then wrap to a huge number.
    return HeapSnapshot{allocated > freed ? allocated - freed : 0,
                        allocations.load(std::memory_order_relaxed),
                        large_allocations.load(std::memory_order_relaxed)};
}

HeapSnapshot heap_snapshot() {
    return HEAP_COUNTERS.snapshot();
}

size_t CountingAllocator::counted_size(const void* ptr) {
    return ptr ? malloc_usable_size(const_cast<void*>(ptr)) : 0;
}

void* CountingAllocator::allocate(size_t size, size_t alignment) {
    void* p = plain_path(size, alignment) ? malloc(size) : aligned(size, alignment);
    if (p) HEAP_COUNTERS.count_allocation(counted_size(p), size);
    return p;
}

void* CountingAllocator::allocate_zeroed(size_t size, size_t alignment) {
    void* p;
    if (plain_path(size, alignment)) {
        p = calloc(size, 1);
    } else {
        p = aligned(size, alignment);
        if (p) std::memset(p, 0, size);
    }
    if (p) HEAP_COUNTERS.count_allocation(counted_size(p), size);
    return p;
}

void* CountingAllocator::reallocate(void* ptr, size_t old_size, size_t alignment, size_t new_size) {
    // realloc to zero bytes would free the block and report failure.
    if (new_size == 0) new_size = 1;
    // realloc may release ptr, so its size is read first; a null ptr counts as 0 bytes.
    size_t old_counted = counted_size(ptr);
    void* q;
    if (plain_path(new_size, alignment)) {
        q = realloc(ptr, new_size);
        if (!q) return nullptr;
    } else {
        q = aligned(new_size, alignment);
        if (!q) return nullptr;
        if (ptr) std::memcpy(q, ptr, std::min(old_size, new_size));
        ::free(ptr);
    }
    HEAP_COUNTERS.count_reallocation(old_counted, counted_size(q), new_size);
    return q;
}

void CountingAllocator::free(void* ptr) {
    if (!ptr) return;
    size_t counted = counted_size(ptr);
    ::free(ptr);
    HEAP_COUNTERS.count_free(counted);
}

}  // namespace vantrel::base::alloc_telemetry
