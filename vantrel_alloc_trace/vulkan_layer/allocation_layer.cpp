// A Vulkan layer that passes every call down unchanged and reports buffer and
// image creation, binding and destruction, and device memory allocation and
// free, to the sink the process connected. It is enabled only on the instance
// of a process that traces its GPU allocations; with no sink it only passes
// calls down.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "vantrel_alloc_trace/vulkan_layer/layer_events.h"

// C linkage keeps the names unmangled, so they can be looked up by string in the shared library,
// and default visibility exports them even if the build hides symbols. Everything in the unnamed
// namespace below stays internal and reaches the loader only as function pointers.
#define LAYER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Null means no sink is connected. It is atomic because hooks read it on whichever threads call
// Vulkan while the connect function may be replacing it.
std::atomic<VantrelVkEventSink> g_sink{nullptr};

void emit(uint32_t phase, uint32_t flags, uint64_t handle, uint64_t memory = 0,
          uint64_t bytes = 0) {
    // The pointer is loaded once into a local, so the null test and the call use the same value
    // even if the sink is disconnected in between. The acquire order makes whatever the connecting
    // thread wrote before its store visible to the sink.
    if (VantrelVkEventSink sink = g_sink.load(std::memory_order_acquire)) {
        // The event lives on this stack frame, so the pointer handed to the sink is valid only
        // until the sink returns.
        const VantrelVkEvent e{phase, flags, handle, memory, bytes};
        sink(&e);
    }
}

// Turns a handle into a plain number for the event, so a sink can compare it without the Vulkan
// headers. The value is never turned back into a handle here.
template <class H>
uint64_t raw(H handle) {
    return reinterpret_cast<uint64_t>(handle);
}

// Dispatchable objects of one instance (or one device) share the loader's
// dispatch table, whose address is their first word.
template <class H>
void* key_of(H handle) {
    // The handle must be non-null and still alive, because this reads memory through it. That is
    // why the destroy hooks test for null first and take the key before calling down.
    return *reinterpret_cast<void**>(handle);
}

// What is kept per live instance: the handle and the next layer's entry points. A
// default-constructed one, all null, stands for "not found".
struct InstanceData {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    PFN_vkDestroyInstance destroy = nullptr;
};

// The next layer's function for each hooked device call, filled once in create_device and not
// changed afterwards. A null member means the function is not available, and each hook tests its
// own before use. A new hook needs a member here, a lookup in create_device and a row in
// device_intercept.
struct DeviceData {
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    PFN_vkDestroyDevice destroy = nullptr;
    PFN_vkCreateBuffer create_buffer = nullptr;
    PFN_vkDestroyBuffer destroy_buffer = nullptr;
    PFN_vkCreateImage create_image = nullptr;
    PFN_vkDestroyImage destroy_image = nullptr;
    PFN_vkAllocateMemory allocate = nullptr;
    PFN_vkFreeMemory free = nullptr;
    PFN_vkBindBufferMemory bind_buffer = nullptr;
    PFN_vkBindImageMemory bind_image = nullptr;
    PFN_vkBindBufferMemory2 bind_buffer2 = nullptr;
    PFN_vkBindImageMemory2 bind_image2 = nullptr;
    PFN_vkGetBufferMemoryRequirements buffer_requirements = nullptr;
    PFN_vkGetImageMemoryRequirements image_requirements = nullptr;
};

// Guards both maps. It is held only for the map access and never across a call down or an event,
// so a sink or a lower layer may enter Vulkan again without deadlocking on it.
std::mutex g_mutex;
std::unordered_map<void*, InstanceData> g_instances;
std::unordered_map<void*, DeviceData> g_devices;

// Returns a copy, so the caller holds nothing inside the map once the lock is gone and another
// thread may erase the entry. With no instance, or with two or more, an unknown key gives an empty
// result, since there is no single owner to pick.
InstanceData instance_data(void* key) {
    std::lock_guard lock(g_mutex);
    auto it = g_instances.find(key);
    if (it != g_instances.end()) return it->second;
    // A loader that gives physical devices tables of their own: the one
    // instance is theirs.
    return g_instances.size() == 1 ? g_instances.begin()->second : InstanceData{};
}

// Also a copy, for the same reason. An unknown device yields all null pointers, which the hooks
// turn into an error or an early return.
DeviceData device_data(VkDevice device) {
    std::lock_guard lock(g_mutex);
    auto it = g_devices.find(key_of(device));
    return it == g_devices.end() ? DeviceData{} : it->second;
}

// Finds the loader's link entry in a pNext chain, or null when the chain ends without one. The
// const is cast away because the caller has to advance the link in place.
template <class Info, class Type>
Info* link_info(const void* next, Type type) {
    auto* chain = static_cast<Info*>(const_cast<void*>(next));
    // Both tests are needed: the loader uses the same sType for entries with other functions. The
    // sType is compared first, so the function field is read only from a structure that really has
    // it.
    while (chain && !(chain->sType == type && chain->function == VK_LAYER_LINK_INFO))
        chain = static_cast<Info*>(const_cast<void*>(chain->pNext));
    return chain;
}

VKAPI_ATTR VkResult VKAPI_CALL create_instance(const VkInstanceCreateInfo* info,
                                               const VkAllocationCallbacks* alloc,
                                               VkInstance* instance) {
    auto* link = link_info<VkLayerInstanceCreateInfo>(
        info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
    // Has to be read before the link is advanced on the next line, which makes pLayerInfo point at
    // the following layer's entry.
    const PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // Each layer consumes one link. If it were not advanced, the layer below would read this same
    // entry and find its own entry point as the next one.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // No instance exists yet, so vkCreateInstance is looked up with a null handle.
    auto next = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
    if (!next) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult r = next(info, alloc, instance);
    // On failure the output handle must not be read, so nothing is recorded.
    if (r != VK_SUCCESS) return r;
    InstanceData d{*instance, gipa,
                   reinterpret_cast<PFN_vkDestroyInstance>(gipa(*instance, "vkDestroyInstance"))};
    std::lock_guard lock(g_mutex);
    // Assignment rather than insert, so an entry left under a reused table address is replaced.
    g_instances[key_of(*instance)] = d;
    return r;
}

VKAPI_ATTR void VKAPI_CALL destroy_instance(VkInstance instance,
                                            const VkAllocationCallbacks* alloc) {
    // Vulkan allows destroying a null handle, but key_of would dereference it.
    if (!instance) return;
    InstanceData d;
    {
        // The entry is removed before the call down. Afterwards the handle can no longer be read
        // for its key, and a new instance on another thread might already own the same address, so
        // a late erase could remove the wrong entry.
        std::lock_guard lock(g_mutex);
        auto it = g_instances.find(key_of(instance));
        if (it == g_instances.end()) return;
        d = it->second;
        g_instances.erase(it);
    }
    if (d.destroy) d.destroy(instance, alloc);
}

VKAPI_ATTR VkResult VKAPI_CALL create_device(VkPhysicalDevice physical,
                                             const VkDeviceCreateInfo* info,
                                             const VkAllocationCallbacks* alloc, VkDevice* device) {
    // Same link protocol as create_instance, with the device flavour of the structure. This link
    // carries two lookups: the instance one finds vkCreateDevice, the device one finds everything
    // called on the new device.
    auto* link = link_info<VkLayerDeviceCreateInfo>(info->pNext,
                                                    VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // A physical device normally shares its instance's dispatch table, so its key finds the
    // instance entry directly.
    const InstanceData inst = instance_data(key_of(physical));
    auto next = reinterpret_cast<PFN_vkCreateDevice>(gipa(inst.instance, "vkCreateDevice"));
    if (!next) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult r = next(physical, info, alloc, device);
    if (r != VK_SUCCESS) return r;
    DeviceData d;
    d.gdpa = gdpa;
    // The target member decides the cast: get(d.free, "vkFreeMemory") converts to
    // PFN_vkFreeMemory. decltype(fn) is a reference type here, so the reference is stripped first.
    // A name the device does not offer leaves the member null.
    auto get = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(gdpa(*device, name));
    };
    get(d.destroy, "vkDestroyDevice");
    get(d.create_buffer, "vkCreateBuffer");
    get(d.destroy_buffer, "vkDestroyBuffer");
    get(d.create_image, "vkCreateImage");
    get(d.destroy_image, "vkDestroyImage");
    get(d.allocate, "vkAllocateMemory");
    get(d.free, "vkFreeMemory");
    get(d.bind_buffer, "vkBindBufferMemory");
    get(d.bind_image, "vkBindImageMemory");
    get(d.bind_buffer2, "vkBindBufferMemory2");
    // The function was an extension before it became core in Vulkan 1.1, so a device may offer
    // only the KHR name. Both have the same signature, and one member serves both.
    if (!d.bind_buffer2) get(d.bind_buffer2, "vkBindBufferMemory2KHR");
    get(d.bind_image2, "vkBindImageMemory2");
    if (!d.bind_image2) get(d.bind_image2, "vkBindImageMemory2KHR");
    get(d.buffer_requirements, "vkGetBufferMemoryRequirements");
    get(d.image_requirements, "vkGetImageMemoryRequirements");
    std::lock_guard lock(g_mutex);
    // Recorded before the handle is returned to the application, so its first call on the device
    // already finds the entry.
    g_devices[key_of(*device)] = d;
    return r;
}

VKAPI_ATTR void VKAPI_CALL destroy_device(VkDevice device, const VkAllocationCallbacks* alloc) {
    if (!device) return;
    DeviceData d;
    {
        // As in destroy_instance, the key is taken and the entry erased while the device is still
        // alive, and the call down happens outside the lock.
        std::lock_guard lock(g_mutex);
        auto it = g_devices.find(key_of(device));
        if (it == g_devices.end()) return;
        d = it->second;
        g_devices.erase(it);
    }
    if (d.destroy) d.destroy(device, alloc);
}

// Only VK_SUCCESS counts; any other result, including positive status codes, gives 0.
uint32_t ok_flag(VkResult r) {
    return r == VK_SUCCESS ? VANTREL_VK_OK : 0;
}

VKAPI_ATTR VkResult VKAPI_CALL create_buffer(VkDevice device, const VkBufferCreateInfo* info,
                                             const VkAllocationCallbacks* alloc, VkBuffer* buffer) {
    const DeviceData d = device_data(device);
    if (!d.create_buffer) return VK_ERROR_INITIALIZATION_FAILED;
    // The upload staging buffers that QRhi makes for itself are the buffers
    // that only feed transfers.
    const uint32_t staging =
        info->usage == VK_BUFFER_USAGE_TRANSFER_SRC_BIT ? VANTREL_VK_STAGING : 0;
    // The usage must equal the transfer-source bit exactly, so a buffer that is also a transfer
    // destination or a vertex buffer is not marked. The handle is 0 because none exists yet.
    emit(VANTREL_VK_CREATE_BEGIN, staging, 0);
    const VkResult r = d.create_buffer(device, info, alloc, buffer);
    // The output handle is read only on success, as it is not meaningful otherwise. A staging
    // buffer ends with flags 2 | 4 = 6 when created and 2 with handle 0 when creation fails.
    emit(VANTREL_VK_CREATE_END, staging | ok_flag(r), r == VK_SUCCESS ? raw(*buffer) : 0);
    return r;
}

VKAPI_ATTR VkResult VKAPI_CALL create_image(VkDevice device, const VkImageCreateInfo* info,
                                            const VkAllocationCallbacks* alloc, VkImage* image) {
    const DeviceData d = device_data(device);
    if (!d.create_image) return VK_ERROR_INITIALIZATION_FAILED;
    emit(VANTREL_VK_CREATE_BEGIN, VANTREL_VK_IMAGE, 0);
    const VkResult r = d.create_image(device, info, alloc, image);
    // Flags are 1 | 4 = 5 for a created image and 1 for a failed one. BEGIN is always followed by
    // an END, whatever the result.
    emit(VANTREL_VK_CREATE_END, VANTREL_VK_IMAGE | ok_flag(r), r == VK_SUCCESS ? raw(*image) : 0);
    return r;
}

VKAPI_ATTR void VKAPI_CALL destroy_buffer(VkDevice device, VkBuffer buffer,
                                          const VkAllocationCallbacks* alloc) {
    const DeviceData d = device_data(device);
    if (!d.destroy_buffer) return;
    // Destroying a null handle is legal and does nothing, so it is passed down without events.
    if (!buffer) return d.destroy_buffer(device, buffer, alloc);
    emit(VANTREL_VK_DESTROY_BEGIN, 0, raw(buffer));
    d.destroy_buffer(device, buffer, alloc);
    // The handle is used here only as a number, since the buffer is gone. The driver may already
    // have given the same value to a new buffer on another thread; the BEGIN event carries the
    // handle from before that can happen.
    emit(VANTREL_VK_DESTROY_END, 0, raw(buffer));
}

VKAPI_ATTR void VKAPI_CALL destroy_image(VkDevice device, VkImage image,
                                         const VkAllocationCallbacks* alloc) {
    const DeviceData d = device_data(device);
    if (!d.destroy_image) return;
    // Null is passed down silently, as for buffers.
    if (!image) return d.destroy_image(device, image, alloc);
    emit(VANTREL_VK_DESTROY_BEGIN, VANTREL_VK_IMAGE, raw(image));
    d.destroy_image(device, image, alloc);
    emit(VANTREL_VK_DESTROY_END, VANTREL_VK_IMAGE, raw(image));
}

VKAPI_ATTR VkResult VKAPI_CALL allocate_memory(VkDevice device, const VkMemoryAllocateInfo* info,
                                               const VkAllocationCallbacks* alloc,
                                               VkDeviceMemory* memory) {
    const DeviceData d = device_data(device);
    if (!d.allocate) return VK_ERROR_INITIALIZATION_FAILED;
    emit(VANTREL_VK_ALLOCATE_BEGIN, 0, 0);
    const VkResult r = d.allocate(device, info, alloc, memory);
    // The requested size is reported even on failure: a refused 1 MiB request gives flags 0,
    // memory 0 and bytes 1048576, so the OK flag has to be checked before the bytes are counted.
    emit(VANTREL_VK_ALLOCATE_END, ok_flag(r), 0, r == VK_SUCCESS ? raw(*memory) : 0,
         info->allocationSize);
    return r;
}

VKAPI_ATTR void VKAPI_CALL free_memory(VkDevice device, VkDeviceMemory memory,
                                       const VkAllocationCallbacks* alloc) {
    const DeviceData d = device_data(device);
    if (!d.free) return;
    // Freeing null is legal too and produces no events.
    if (!memory) return d.free(device, memory, alloc);
    emit(VANTREL_VK_FREE_BEGIN, 0, 0, raw(memory));
    d.free(device, memory, alloc);
    emit(VANTREL_VK_FREE_END, 0, 0, raw(memory));
}

// Reports the size the driver requires for the buffer, which may exceed the size asked for, and
// not the size of the memory block. For a buffer needing 1024 bytes inside a 64 MiB block, bytes
// is 1024. If the query function is missing, the size stays 0.
void bound_buffer(const DeviceData& d, VkDevice device, VkBuffer buffer, VkDeviceMemory memory) {
    VkMemoryRequirements req{};
    if (d.buffer_requirements) d.buffer_requirements(device, buffer, &req);
    emit(VANTREL_VK_BIND, 0, raw(buffer), raw(memory), req.size);
}

// The image counterpart; for images the required size is the only simple measure, since it depends
// on the driver's layout and alignment.
void bound_image(const DeviceData& d, VkDevice device, VkImage image, VkDeviceMemory memory) {
    VkMemoryRequirements req{};
    if (d.image_requirements) d.image_requirements(device, image, &req);
    emit(VANTREL_VK_BIND, VANTREL_VK_IMAGE, raw(image), raw(memory), req.size);
}

VKAPI_ATTR VkResult VKAPI_CALL bind_buffer_memory(VkDevice device, VkBuffer buffer,
                                                  VkDeviceMemory memory, VkDeviceSize offset) {
    const DeviceData d = device_data(device);
    if (!d.bind_buffer) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult r = d.bind_buffer(device, buffer, memory, offset);
    // Reported only after the bind has succeeded, so there is no BEGIN and END pair for binds. The
    // offset is not part of the event.
    if (r == VK_SUCCESS) bound_buffer(d, device, buffer, memory);
    return r;
}

VKAPI_ATTR VkResult VKAPI_CALL bind_image_memory(VkDevice device, VkImage image,
                                                 VkDeviceMemory memory, VkDeviceSize offset) {
    const DeviceData d = device_data(device);
    if (!d.bind_image) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult r = d.bind_image(device, image, memory, offset);
    if (r == VK_SUCCESS) bound_image(d, device, image, memory);
    return r;
}

VKAPI_ATTR VkResult VKAPI_CALL bind_buffer_memory2(VkDevice device, uint32_t count,
                                                   const VkBindBufferMemoryInfo* infos) {
    const DeviceData d = device_data(device);
    if (!d.bind_buffer2) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult r = d.bind_buffer2(device, count, infos);
    // One call can bind many buffers but has one result, so a success gives one event per entry,
    // in array order, and a failure gives none.
    if (r == VK_SUCCESS)
        for (uint32_t i = 0; i < count; ++i)
            bound_buffer(d, device, infos[i].buffer, infos[i].memory);
    return r;
}

VKAPI_ATTR VkResult VKAPI_CALL bind_image_memory2(VkDevice device, uint32_t count,
                                                  const VkBindImageMemoryInfo* infos) {
    const DeviceData d = device_data(device);
    if (!d.bind_image2) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult r = d.bind_image2(device, count, infos);
    // Same expansion as for buffers: three images bound in one call give three BIND events.
    if (r == VK_SUCCESS)
        for (uint32_t i = 0; i < count; ++i)
            bound_image(d, device, infos[i].image, infos[i].memory);
    return r;
}

// Declared ahead because the table below needs its address, while its definition calls
// device_intercept.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char* name);

// The device entry points this layer takes over.
PFN_vkVoidFunction device_intercept(const char* name) {
    struct Entry {
        const char* name;
        PFN_vkVoidFunction fn;
    };
    // Names are matched exactly, so the core and KHR spellings each need a row, though they share
    // a hook. vkGetDeviceProcAddr is listed so that an application that looks it up gets this
    // layer's version and its later lookups still find the hooks.
    static const Entry entries[] = {
        {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(get_device_proc_addr)},
        {"vkDestroyDevice", reinterpret_cast<PFN_vkVoidFunction>(destroy_device)},
        {"vkCreateBuffer", reinterpret_cast<PFN_vkVoidFunction>(create_buffer)},
        {"vkDestroyBuffer", reinterpret_cast<PFN_vkVoidFunction>(destroy_buffer)},
        {"vkCreateImage", reinterpret_cast<PFN_vkVoidFunction>(create_image)},
        {"vkDestroyImage", reinterpret_cast<PFN_vkVoidFunction>(destroy_image)},
        {"vkAllocateMemory", reinterpret_cast<PFN_vkVoidFunction>(allocate_memory)},
        {"vkFreeMemory", reinterpret_cast<PFN_vkVoidFunction>(free_memory)},
        {"vkBindBufferMemory", reinterpret_cast<PFN_vkVoidFunction>(bind_buffer_memory)},
        {"vkBindImageMemory", reinterpret_cast<PFN_vkVoidFunction>(bind_image_memory)},
        {"vkBindBufferMemory2", reinterpret_cast<PFN_vkVoidFunction>(bind_buffer_memory2)},
        {"vkBindBufferMemory2KHR", reinterpret_cast<PFN_vkVoidFunction>(bind_buffer_memory2)},
        {"vkBindImageMemory2", reinterpret_cast<PFN_vkVoidFunction>(bind_image_memory2)},
        {"vkBindImageMemory2KHR", reinterpret_cast<PFN_vkVoidFunction>(bind_image_memory2)},
    };
    for (const auto& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    // Null means "not hooked", and the callers then use the next layer's answer.
    return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char* name) {
    const DeviceData d = device_data(device);
    if (!d.gdpa) return nullptr;
    // An entry point the device lacks stays missing rather than reaching us.
    PFN_vkVoidFunction below = d.gdpa(device, name);
    if (!below) return nullptr;
    // The next layer's pointer is dropped here; the hook calls down through the copy stored in
    // DeviceData.
    if (PFN_vkVoidFunction ours = device_intercept(name)) return ours;
    return below;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance instance,
                                                                const char* name) {
    // These four names are answered before the null test below, because the loader and
    // applications ask for vkCreateInstance without an instance.
    if (std::strcmp(name, "vkGetInstanceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(get_instance_proc_addr);
    if (std::strcmp(name, "vkCreateInstance") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(create_instance);
    if (std::strcmp(name, "vkDestroyInstance") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(destroy_instance);
    if (std::strcmp(name, "vkCreateDevice") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(create_device);
    // Without an instance there is no dispatch table to read, and key_of would dereference null.
    if (!instance) return nullptr;
    // Device functions may also be fetched through the instance. The same hooks work for them,
    // because each finds its device data from the device passed in the call.
    if (PFN_vkVoidFunction ours = device_intercept(name)) return ours;
    const InstanceData d = instance_data(key_of(instance));
    return d.gipa ? d.gipa(instance, name) : nullptr;
}

}  // namespace

// The loader calls this first, to agree on an interface version and collect the layer's entry
// points.
LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
    if (!version || version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT)
        return VK_ERROR_INITIALIZATION_FAILED;
    // Lowers the version to the highest this layer speaks and leaves smaller ones alone: 5 becomes
    // 2, while 1 stays 1.
    if (version->loaderLayerInterfaceVersion > 2) version->loaderLayerInterfaceVersion = 2;
    version->pfnGetInstanceProcAddr = get_instance_proc_addr;
    version->pfnGetDeviceProcAddr = get_device_proc_addr;
    // Null tells the loader that the layer hooks no physical-device functions of its own.
    version->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}

LAYER_EXPORT void vantrel_allocation_layer_connect(VantrelVkEventSink sink) {
    // The release order pairs with the acquire in emit, so state set up before connecting is
    // visible to the sink. The store does not wait for running calls: a thread that has already
    // loaded the old sink may still call it after this returns.
    g_sink.store(sink, std::memory_order_release);
}
