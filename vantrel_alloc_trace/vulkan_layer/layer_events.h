#pragma once
// What our Vulkan layer tells the process about each resource and memory call
// it passes down, on the calling thread: a plain C interface, because the
// layer is a library of its own that links nothing of ours.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VANTREL_ALLOCATION_LAYER_NAME "VK_LAYER_VANTREL_allocation_trace"
#define VANTREL_ALLOCATION_LAYER_LIBRARY "libvantrel_vk_allocation_trace.so"
#define VANTREL_ALLOCATION_LAYER_CONNECT "vantrel_allocation_layer_connect"

enum VantrelVkPhase {
    VANTREL_VK_CREATE_BEGIN = 1,    // vkCreateBuffer / vkCreateImage
    VANTREL_VK_CREATE_END = 2,      // handle, staging, ok
    VANTREL_VK_ALLOCATE_BEGIN = 3,  // vkAllocateMemory
    VANTREL_VK_ALLOCATE_END = 4,    // memory, bytes (the allocation size), ok
    VANTREL_VK_BIND = 5,            // a successful bind: handle, memory, bytes (the requirement)
    VANTREL_VK_DESTROY_BEGIN = 6,   // vkDestroyBuffer / vkDestroyImage: handle
    VANTREL_VK_DESTROY_END = 7,
    VANTREL_VK_FREE_BEGIN = 8,  // vkFreeMemory: memory
    VANTREL_VK_FREE_END = 9,
};

enum VantrelVkFlags {
    VANTREL_VK_IMAGE = 1,    // the resource is an image, else a buffer
    VANTREL_VK_STAGING = 2,  // a buffer that only feeds transfers
    VANTREL_VK_OK = 4,       // the call succeeded (the END phases of create and allocate)
};

typedef struct VantrelVkEvent {
    uint32_t phase;
    uint32_t flags;
    uint64_t handle;
    uint64_t memory;
    uint64_t bytes;
} VantrelVkEvent;

typedef void (*VantrelVkEventSink)(const VantrelVkEvent* event);
// Exported by the layer; a null sink disconnects it.
typedef void (*VantrelAllocationLayerConnect)(VantrelVkEventSink sink);

#ifdef __cplusplus
}
#endif
