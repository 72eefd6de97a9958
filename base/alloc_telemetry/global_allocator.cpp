// Makes the counting allocator the process allocator: every global operator new
// and delete goes through it. Linked only into the program and its own test, so
// other test programs keep the plain C++ allocator.

#include <new>

#include "base/alloc_telemetry.h"

using vantrel::base::alloc_telemetry::CountingAllocator;

namespace {
constexpr size_t DEFAULT_ALIGN = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// Plain new needs no more than malloc's own alignment for its size.
void* try_allocate(size_t size, size_t alignment) {
    if (size == 0) size = 1;
    return CountingAllocator::allocate(size, alignment == DEFAULT_ALIGN ? 1 : alignment);
}

void* allocate_or_throw(size_t size, size_t alignment) {
    for (;;) {
        if (void* p = try_allocate(size, alignment)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocate_nothrow(size_t size, size_t alignment) noexcept {
    try {
        return allocate_or_throw(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

void* operator new(size_t size) {
    return allocate_or_throw(size, DEFAULT_ALIGN);
}
void* operator new[](size_t size) {
    return allocate_or_throw(size, DEFAULT_ALIGN);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size, DEFAULT_ALIGN);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size, DEFAULT_ALIGN);
}
void* operator new(size_t size, std::align_val_t al) {
    return allocate_or_throw(size, static_cast<size_t>(al));
}
void* operator new[](size_t size, std::align_val_t al) {
    return allocate_or_throw(size, static_cast<size_t>(al));
}
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size, static_cast<size_t>(al));
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size, static_cast<size_t>(al));
}

// Every delete counts the block at its usable size, so the size argument of the
// sized forms is not needed.
void operator delete(void* p) noexcept {
    CountingAllocator::free(p);
}
void operator delete[](void* p) noexcept {
    CountingAllocator::free(p);
}
void operator delete(void* p, size_t) noexcept {
    CountingAllocator::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    CountingAllocator::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    CountingAllocator::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    CountingAllocator::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    CountingAllocator::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    CountingAllocator::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    CountingAllocator::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    CountingAllocator::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    CountingAllocator::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    CountingAllocator::free(p);
}
