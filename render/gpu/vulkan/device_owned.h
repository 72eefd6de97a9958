#pragma once
// The one owner of a Vulkan object made on a device through Qt's device
// functions: destroyed with its device's own destroy call when the owner goes,
// unless handed on with release(). Every return path of a creation that fails
// half-way then frees what it made.

#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <QVulkanInstance>

#include <utility>

namespace vantrel::render::gpu::vulkan {

template <class Handle,
          void (QVulkanDeviceFunctions::*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
class DeviceOwned {
  public:
    DeviceOwned() = default;
    DeviceOwned(QVulkanDeviceFunctions* df, VkDevice device, Handle handle = VK_NULL_HANDLE)
        : df_(df), device_(device), handle_(handle) {}
    DeviceOwned(const DeviceOwned&) = delete;
    DeviceOwned& operator=(const DeviceOwned&) = delete;
    DeviceOwned(DeviceOwned&& o) noexcept
        : df_(o.df_), device_(o.device_), handle_(std::exchange(o.handle_, VK_NULL_HANDLE)) {}
    DeviceOwned& operator=(DeviceOwned&& o) noexcept {
        if (this != &o) {
            reset();
            df_ = o.df_;
            device_ = o.device_;
            handle_ = std::exchange(o.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }
    ~DeviceOwned() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }
    // Where a create call writes the new handle; what was held goes first.
    Handle* out() {
        reset();
        return &handle_;
    }
    Handle release() { return std::exchange(handle_, VK_NULL_HANDLE); }
    void reset() {
        if (handle_ != VK_NULL_HANDLE)
            (df_->*Destroy)(device_, std::exchange(handle_, VK_NULL_HANDLE), nullptr);
    }

  private:
    QVulkanDeviceFunctions* df_ = nullptr;
    VkDevice device_ = VK_NULL_HANDLE;
    Handle handle_ = VK_NULL_HANDLE;
};

using OwnedBuffer = DeviceOwned<VkBuffer, &QVulkanDeviceFunctions::vkDestroyBuffer>;
using OwnedMemory = DeviceOwned<VkDeviceMemory, &QVulkanDeviceFunctions::vkFreeMemory>;
using OwnedQueryPool = DeviceOwned<VkQueryPool, &QVulkanDeviceFunctions::vkDestroyQueryPool>;
using OwnedShaderModule =
    DeviceOwned<VkShaderModule, &QVulkanDeviceFunctions::vkDestroyShaderModule>;
using OwnedPipelineLayout =
    DeviceOwned<VkPipelineLayout, &QVulkanDeviceFunctions::vkDestroyPipelineLayout>;
using OwnedPipeline = DeviceOwned<VkPipeline, &QVulkanDeviceFunctions::vkDestroyPipeline>;
using OwnedImage = DeviceOwned<VkImage, &QVulkanDeviceFunctions::vkDestroyImage>;
using OwnedImageView = DeviceOwned<VkImageView, &QVulkanDeviceFunctions::vkDestroyImageView>;
using OwnedSampler = DeviceOwned<VkSampler, &QVulkanDeviceFunctions::vkDestroySampler>;
using OwnedRenderPass = DeviceOwned<VkRenderPass, &QVulkanDeviceFunctions::vkDestroyRenderPass>;
using OwnedFramebuffer = DeviceOwned<VkFramebuffer, &QVulkanDeviceFunctions::vkDestroyFramebuffer>;
using OwnedDescriptorSetLayout =
    DeviceOwned<VkDescriptorSetLayout, &QVulkanDeviceFunctions::vkDestroyDescriptorSetLayout>;
using OwnedDescriptorPool =
    DeviceOwned<VkDescriptorPool, &QVulkanDeviceFunctions::vkDestroyDescriptorPool>;
using OwnedCommandPool = DeviceOwned<VkCommandPool, &QVulkanDeviceFunctions::vkDestroyCommandPool>;
using OwnedFence = DeviceOwned<VkFence, &QVulkanDeviceFunctions::vkDestroyFence>;

// A device this process made itself (not the QRhi's): destroyed once idle,
// after its function table is dropped, when the owner goes. Everything made
// on it must be gone first.
class OwnedDevice {
  public:
    OwnedDevice() = default;
    OwnedDevice(QVulkanInstance* instance, VkDevice device)
        : instance_(instance), device_(device) {}
    OwnedDevice(const OwnedDevice&) = delete;
    OwnedDevice& operator=(const OwnedDevice&) = delete;
    ~OwnedDevice() {
        if (device_ == VK_NULL_HANDLE) return;
        QVulkanDeviceFunctions* df = instance_->deviceFunctions(device_);
        df->vkDeviceWaitIdle(device_);
        df->vkDestroyDevice(device_, nullptr);
        instance_->resetDeviceFunctions(device_);
    }
    VkDevice get() const { return device_; }
    // Takes `device` on when nothing is held yet.
    void hold(QVulkanInstance* instance, VkDevice device) {
        if (device_ != VK_NULL_HANDLE) return;
        instance_ = instance;
        device_ = device;
    }

  private:
    QVulkanInstance* instance_ = nullptr;
    VkDevice device_ = VK_NULL_HANDLE;
};

}  // namespace vantrel::render::gpu::vulkan
