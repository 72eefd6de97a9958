#pragma once
// A second device on the output's own Vulkan instance and physical device,
// where the bake thread draws each new composite program once before the
// output gets it. A software device (lavapipe) generates a program's code
// at its first draw, for the draw's target format, blend state and the
// kinds of the textures and samplers it binds, on the queue that draws: the
// output's, while the projector waits. Drawn here first with the same kinds,
// the driver keeps that code in its shader cache, which both devices share,
// and the output's first draw loads it instead of generating it.
// A hardware driver generates code when a pipeline is created, so there is
// no second device there.

#include <QByteArray>
#include <QVulkanDeviceFunctions>

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "render/gpu/vulkan/device_owned.h"

class QRhi;
class QVulkanInstance;
class QRhiShaderResourceBindings;
class QRhiTexture;

namespace vantrel::render::gpu::vulkan {

// What a draw's code depends on of one bound texture and its sampler.
struct WarmTexture {
    int binding = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    bool mipped = false, pot_width = false, pot_height = false;
    VkFilter mag = VK_FILTER_LINEAR, min = VK_FILTER_LINEAR;
    VkSamplerMipmapMode mip_mode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    VkSamplerAddressMode u = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                         v = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                         w = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    float max_lod = 0.0f;
    auto operator<=>(const WarmTexture&) const = default;
};

// Everything the first draw's code is built for, besides the programs.
struct WarmDraw {
    VkFormat target = VK_FORMAT_UNDEFINED;
    int sample_count = 1;
    std::vector<WarmTexture> textures;
    // The uniform buffer's binding and size, and the bytes the draw reads
    // there (zeros when empty).
    int uniforms_binding = -1;
    uint32_t uniforms_bytes = 0;
    QByteArray uniforms;
    // The render thread's name for the bound kinds.
    std::string label;
    auto operator<=>(const WarmDraw&) const = default;
};

class WarmDevice {
  public:
    // Render thread. Null unless the QRhi is Vulkan on a software device, or
    // when the second device cannot be made (programs are then drawn first
    // on the output, as without it).
    static std::unique_ptr<WarmDevice> create(QRhi* rhi, QVulkanInstance* instance);
    ~WarmDevice() = default;
    WarmDevice(const WarmDevice&) = delete;
    WarmDevice& operator=(const WarmDevice&) = delete;

    // Render thread: what a draw into a target like `target` with `bindings`
    // binds (its textures as they are now).
    static WarmDraw describe(const QRhiTexture& target, const QRhiShaderResourceBindings& bindings);

    // Any thread (one draw at a time): a full-target strip of the programs'
    // SPIR-V into a 1x1 target, blended as the composite is, waited for.
    base::Result<void> draw_once(const QByteArray& vertex, const QByteArray& fragment,
                                 const WarmDraw& draw);

  private:
    WarmDevice() = default;
    struct Image {
        OwnedImage image;
        OwnedMemory memory;
        OwnedImageView view;
        // Still in its creation layout.
        bool fresh = true;
    };
    struct Target {
        Image colour;
        OwnedRenderPass pass;
        OwnedFramebuffer framebuffer;
    };
    using ImageKey = std::tuple<VkFormat, bool, bool, bool>;
    using SamplerKey = std::tuple<VkFilter, VkFilter, VkSamplerMipmapMode, VkSamplerAddressMode,
                                  VkSamplerAddressMode, VkSamplerAddressMode, float>;
    using LayoutKey = std::vector<std::pair<int, bool>>;
    base::Result<uint32_t> memory_type(uint32_t bits, VkMemoryPropertyFlags wanted) const;
    base::Result<Image*> image(const ImageKey& key);
    base::Result<VkSampler> sampler(const WarmTexture& t);
    base::Result<Target*> target(VkFormat format, int samples);
    base::Result<VkDescriptorSetLayout> layout(const WarmDraw& draw);
    base::Result<VkBuffer> uniforms(uint32_t bytes);

    // First, so it goes last.
    OwnedDevice owned_;
    VkDevice device_ = VK_NULL_HANDLE;
    QVulkanDeviceFunctions* df_ = nullptr;
    VkQueue queue_ = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory_{};
    OwnedCommandPool pool_;
    VkCommandBuffer cb_ = VK_NULL_HANDLE;  // the pool's
    OwnedFence fence_;
    OwnedDescriptorPool descriptors_;
    OwnedBuffer uniforms_;
    OwnedMemory uniforms_memory_;
    uint32_t uniforms_bytes_ = 0;
    std::mutex mutex_;
    std::map<ImageKey, Image> images_;
    std::map<SamplerKey, OwnedSampler> samplers_;
    std::map<std::pair<VkFormat, int>, Target> targets_;
    std::map<LayoutKey, OwnedDescriptorSetLayout> layouts_;
};

}  // namespace vantrel::render::gpu::vulkan
