#pragma once
// The trace's hook in the Vulkan device. QRhi allocates through its own
// memory allocator, which creates a buffer or image, allocates a memory block
// when no block has room, and binds; and destroys, then frees a block that
// emptied. Our Vulkan layer reports those calls one by one; this turns each
// thread's sequence back into whole resource operations with the block
// allocation or free timed inside them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/perf/memory_telemetry.h"
#include "vantrel_alloc_trace/allocation_trace.h"
#include "vantrel_alloc_trace/vulkan_layer/layer_events.h"

namespace vantrel::alloc_trace {

// Buffers our own code makes for its uploads (the HAP staging ring) are not
// the GPU API's internal staging buffers: created inside this scope, on the
// creating thread, they count as Other.
class OwnBufferScope {
  public:
    OwnBufferScope() { ++depth_; }
    ~OwnBufferScope() { --depth_; }
    OwnBufferScope(const OwnBufferScope&) = delete;
    OwnBufferScope& operator=(const OwnBufferScope&) = delete;
    static bool active() { return depth_ > 0; }

  private:
    static thread_local int depth_;
};

class VulkanOperationTracker {
  public:
    explicit VulkanOperationTracker(AllocationTrace& trace) : trace_(trace) {}

    // On the thread that made the call.
    void on_event(const VantrelVkEvent& event);
    // The sizes of all live device memory allocations: the allocator's blocks.
    uint64_t block_bytes() const { return block_bytes_.load(std::memory_order_relaxed); }
    // What lives on the device now: images and buffers with the memory each
    // was bound to, and the device memory allocations. Whether or not the
    // trace is armed, the layer sees every one of them.
    base::perf::memory_telemetry::GpuResourceCounters live_counters() const;
    // At exit: counts the destructions that no later call on their thread
    // closed (a thread may end right after its last one).
    void settle_all();

  private:
    struct Resource {
        ResourceClass cls = ResourceClass::Other;
        uint64_t bytes = 0;  // its memory requirement, known at its bind
    };
    struct Memory {
        uint64_t bytes = 0;
    };
    // The operation a thread has under way: a creation until its bind, a
    // destruction until a free follows it or another call shows none will.
    struct Pending {
        ResourceEvent event = ResourceEvent::Create;
        AllocationTrace::ResourceTimer timer;
        ResourceClass cls = ResourceClass::Other;
        std::optional<std::pair<bool, uint64_t>> key;  // (image, handle)
        uint64_t bytes = 0;
        bool returned = false;  // the create or destroy call itself is done
        std::optional<Instant> ended;
        std::optional<Instant> call_started;
        uint64_t call_before = 0;
        std::optional<BlockObservation> block;
    };
    struct Finished {
        AllocationTrace::ResourceTimer timer;
        ResourceClass cls;
        ResourceEvent event;
        uint64_t bytes;
        std::optional<BlockObservation> block;
        std::optional<Instant> ended;
    };

    void handle(const VantrelVkEvent& e, std::optional<Finished>& settled,
                std::optional<Finished>& finished);
    std::optional<Finished> settle(std::thread::id thread);
    std::optional<Finished> settled(Pending p) const;
    Instant now() const { return trace_.clock().now(); }

    AllocationTrace& trace_;
    mutable std::mutex mutex_;
    std::map<std::pair<bool, uint64_t>, Resource> resources_;
    std::unordered_map<uint64_t, Memory> memories_;
    std::unordered_map<std::thread::id, Pending> pending_;
    std::atomic<uint64_t> block_bytes_{0};
};

VulkanOperationTracker& process_vulkan_tracker();

// lib/vantrel beside the program's bin folder, where the build puts the layer.
std::filesystem::path default_vulkan_layer_dir();
// Loads the layer library from `dir`, connects it to the process's tracker and
// lets the Vulkan loader find its manifest (VK_ADD_LAYER_PATH). Before any
// Vulkan instance exists; the reason when the layer cannot be used.
std::optional<std::string> attach_vulkan_layer(const std::filesystem::path& dir);
// True once attached: the GPU platform then enables the layer on its instance.
bool vulkan_layer_attached();
// The memory sampler's view of the device through the layer; null until the
// layer is attached, since a device nobody watches has no figures to give.
std::shared_ptr<const base::perf::memory_telemetry::GpuCounterSource> vulkan_counter_source();
inline constexpr const char* VULKAN_LAYER_NAME = VANTREL_ALLOCATION_LAYER_NAME;

}  // namespace vantrel::alloc_trace
