/*
 * Serves GStreamer memory requests from two sources chosen by size: small ones go to the system
 * allocator, large ones become pooled blocks wrapped as GstMemory. The wrapped memory owns a
 * heap-allocated pool handle, and its destroy notify deletes that handle, which gives the block
 * back to the pool. Installing the allocator as the process default happens once and needs the
 * system allocator to be found first.
 */
#include "media/video/hap/hap_packet_memory.h"

#include <gst/gst.h>

#include <cstdint>
#include <cstring>

namespace vantrel::media::video::hap {

namespace {

struct VantrelPacketAllocator {
    GstAllocator parent;
};
struct VantrelPacketAllocatorClass {
    GstAllocatorClass parent_class;
};

GType vantrel_packet_allocator_get_type();
G_DEFINE_TYPE(VantrelPacketAllocator, vantrel_packet_allocator, GST_TYPE_ALLOCATOR)

// GStreamer's system-memory allocator, which small blocks still come from and
// which owns (and frees) the wrapped large ones.
GstAllocator* system_allocator() {
    static GstAllocator* sysmem = gst_allocator_find(GST_ALLOCATOR_SYSMEM);
    return sysmem;
}

constexpr size_t round_up(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

void release_block(gpointer block) {
    delete static_cast<PooledHapFrameBuffer*>(block);
}

GstMemory* packet_alloc(GstAllocator*, gsize size, GstAllocationParams* params) {
    GstAllocationParams defaults;
    gst_allocation_params_init(&defaults);
    if (!params) params = &defaults;
    const size_t align = params->align;
    // The pool promises no alignment, so align (a mask, such as 15) is added as slack for the
    // bytes that may be skipped at the front. The threshold is compared with this sum, not with
    // size alone.
    const size_t need = params->prefix + size + params->padding + align;
    if (need < HAP_PACKET_MEMORY_MIN) return gst_allocator_alloc(system_allocator(), size, params);
    auto* block = new PooledHapFrameBuffer(
        hap_packet_memory_pool()->acquire(round_up(need, HAP_PACKET_MEMORY_MIN)));
    uint8_t* data = block->span().data();
    const size_t at = reinterpret_cast<uintptr_t>(data) + params->prefix;
    // Rounds the first byte after the prefix up to the alignment. With align 15 and an address
    // ending in 4 it adds (16 - 4) & 15 = 12; an aligned one adds 16 & 15 = 0.
    const size_t offset = params->prefix + ((align + 1 - (at & align)) & align);
    const size_t maxsize = block->size();
    // A reused block holds the last packet's bytes.
    if (params->flags & GST_MEMORY_FLAG_ZERO_PREFIXED) std::memset(data, 0, offset);
    if (params->flags & GST_MEMORY_FLAG_ZERO_PADDED) {
        std::memset(data + offset + size, 0, maxsize - offset - size);
    }
    return gst_memory_new_wrapped(static_cast<GstMemoryFlags>(params->flags), data, maxsize, offset,
                                  size, block, release_block);
}

// Every block it hands out belongs to the system allocator, which frees it.
void packet_free(GstAllocator*, GstMemory* memory) {
    gst_allocator_free(system_allocator(), memory);
}

void vantrel_packet_allocator_class_init(VantrelPacketAllocatorClass* klass) {
    GstAllocatorClass* allocator = GST_ALLOCATOR_CLASS(klass);
    allocator->alloc = packet_alloc;
    allocator->free = packet_free;
}

void vantrel_packet_allocator_init(VantrelPacketAllocator* self) {
    GstAllocator* allocator = GST_ALLOCATOR_CAST(self);
    allocator->mem_type = GST_ALLOCATOR_SYSMEM;
}

}  // namespace

const std::shared_ptr<HapFrameBufferPool>& hap_packet_memory_pool() {
    static const std::shared_ptr<HapFrameBufferPool> pool =
        std::make_shared<HapFrameBufferPool>(HAP_PACKET_MEMORY_BUDGET);
    return pool;
}

void use_hap_packet_memory() {
    static const bool installed = [] {
        // The static is initialized once, so a failed lookup leaves the default allocator as it
        // was and is not tried again.
        if (!system_allocator()) return false;
        // The default allocator keeps this reference for the rest of the process.
        gst_allocator_set_default(GST_ALLOCATOR_CAST(
            g_object_ref_sink(g_object_new(vantrel_packet_allocator_get_type(), nullptr))));
        return true;
    }();
    (void)installed;
}

}  // namespace vantrel::media::video::hap
