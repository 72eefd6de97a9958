#pragma once
// The one owner of a Vulkan instance made through the loader itself (not
// through Qt), for the short look at the adapters before the GUI starts.

#include <vulkan/vulkan.h>

#include <memory>
#include <type_traits>

namespace vantrel::render::gpu::vulkan {

struct InstanceDestroy {
    void operator()(VkInstance instance) const { vkDestroyInstance(instance, nullptr); }
};
using OwnedInstance = std::unique_ptr<std::remove_pointer_t<VkInstance>, InstanceDestroy>;

}  // namespace vantrel::render::gpu::vulkan
