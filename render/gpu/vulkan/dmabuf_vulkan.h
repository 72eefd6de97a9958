#pragma once
// The native Vulkan half of DMA-BUF import, on the QRhi's own device: which
// modifiers the driver can import, the exact image configuration, the
// explicit-modifier image bound to a dedicated import of the frame's memory,
// its wrapping as a QRhiTexture, plane views, the ownership barriers around a
// foreign producer, and the one-time readback probe. Every call goes through a
// table of entry points so that the failure paths can run on a fake device.

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "media/video/dmabuf_frame.h"
#include "render/gpu/vulkan/dmabuf_import.h"

class QRhi;
class QRhiTexture;
class QRhiCommandBuffer;
class QRhiResourceUpdateBatch;
struct QRhiReadbackResult;
class QVulkanInstance;

namespace vantrel::render::gpu::vulkan {

struct VulkanImportDevice {
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    PFN_vkGetPhysicalDeviceFormatProperties2 get_format_properties2 = nullptr;
    PFN_vkGetPhysicalDeviceImageFormatProperties2 get_image_format_properties2 = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties get_memory_properties = nullptr;
    PFN_vkCreateImage create_image = nullptr;
    PFN_vkDestroyImage destroy_image = nullptr;
    PFN_vkGetImageMemoryRequirements get_image_memory_requirements = nullptr;
    PFN_vkGetMemoryFdPropertiesKHR get_memory_fd_properties = nullptr;
    PFN_vkAllocateMemory allocate_memory = nullptr;
    PFN_vkFreeMemory free_memory = nullptr;
    PFN_vkBindImageMemory bind_image_memory = nullptr;
    PFN_vkCreateImageView create_image_view = nullptr;
    PFN_vkDestroyImageView destroy_image_view = nullptr;
    PFN_vkCmdPipelineBarrier cmd_pipeline_barrier = nullptr;
    // The plane copies' pipeline and the descriptor sets of plane views.
    PFN_vkCreateShaderModule create_shader_module = nullptr;
    PFN_vkDestroyShaderModule destroy_shader_module = nullptr;
    PFN_vkCreateDescriptorSetLayout create_descriptor_set_layout = nullptr;
    PFN_vkDestroyDescriptorSetLayout destroy_descriptor_set_layout = nullptr;
    PFN_vkCreatePipelineLayout create_pipeline_layout = nullptr;
    PFN_vkDestroyPipelineLayout destroy_pipeline_layout = nullptr;
    PFN_vkCreateGraphicsPipelines create_graphics_pipelines = nullptr;
    PFN_vkDestroyPipeline destroy_pipeline = nullptr;
    PFN_vkCreateSampler create_sampler = nullptr;
    PFN_vkDestroySampler destroy_sampler = nullptr;
    PFN_vkCreateDescriptorPool create_descriptor_pool = nullptr;
    PFN_vkDestroyDescriptorPool destroy_descriptor_pool = nullptr;
    PFN_vkAllocateDescriptorSets allocate_descriptor_sets = nullptr;
    PFN_vkUpdateDescriptorSets update_descriptor_sets = nullptr;
    PFN_vkCmdBindPipeline cmd_bind_pipeline = nullptr;
    PFN_vkCmdBindDescriptorSets cmd_bind_descriptor_sets = nullptr;
    PFN_vkCmdSetViewport cmd_set_viewport = nullptr;
    PFN_vkCmdSetScissor cmd_set_scissor = nullptr;
    PFN_vkCmdDraw cmd_draw = nullptr;
};

// The entry points of the QRhi's device. Fails on a device that cannot import
// (not Vulkan, or the extensions were not enabled at its creation).
base::Result<VulkanImportDevice> vulkan_import_device(QRhi* rhi, QVulkanInstance* instance,
                                                      const DmabufImportSupport& support);
// The same table on any Vulkan QRhi; the fd-memory query stays null where its
// extension is not enabled.
base::Result<VulkanImportDevice> vulkan_device_table(QRhi* rhi, QVulkanInstance* instance);

// Whether the driver lists any DRM modifier for `format` that a two-plane
// import can use (sampled and copied from).
bool yuv_modifiers_listed(const VulkanImportDevice& dev, VkFormat format);

// A failed Vulkan call: the result's name is the cause, so that a lost device
// is recognised from the chain.
base::Error vulkan_error(VkResult result, std::string context);
std::string_view vk_result_name(VkResult result);

std::vector<uint64_t> importable_modifiers_on_vulkan(const VulkanImportDevice& dev, VkFormat format,
                                                     uint32_t plane_count,
                                                     VkFormatFeatureFlags required);

base::Result<void> ensure_external_image_configuration_supported(const VulkanImportDevice& dev,
                                                                 const DmabufVulkanImportPlan& plan,
                                                                 uint64_t modifier);

// The lowest memory type in `allowed_mask` below `type_count`.
std::optional<uint32_t> find_memory_type(uint32_t type_count, uint32_t allowed_mask);

// What an import has made so far; dropping it releases what is present.
class VulkanImportScratch {
  public:
    explicit VulkanImportScratch(const VulkanImportDevice* dev) : dev_(dev) {}
    VulkanImportScratch(VulkanImportScratch&& o) noexcept
        : dev_(o.dev_),
          image(std::exchange(o.image, VK_NULL_HANDLE)),
          memory(std::exchange(o.memory, VK_NULL_HANDLE)) {}
    VulkanImportScratch& operator=(VulkanImportScratch&&) = delete;
    ~VulkanImportScratch();
    base::Result<std::pair<VkImage, VkDeviceMemory>> into_handoff();

  private:
    const VulkanImportDevice* dev_;

  public:
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
};

// An image bound to its dedicated imported memory; releases both when dropped.
class ImportedVulkanImage {
  public:
    ImportedVulkanImage(const VulkanImportDevice& dev, VkImage image, VkDeviceMemory memory,
                        DmabufVulkanImportPlan plan)
        : dev_(dev), image_(image), memory_(memory), plan_(std::move(plan)) {}
    ImportedVulkanImage(const ImportedVulkanImage&) = delete;
    ImportedVulkanImage& operator=(const ImportedVulkanImage&) = delete;
    ~ImportedVulkanImage();
    VkImage image() const { return image_; }
    const DmabufVulkanImportPlan& plan() const { return plan_; }
    const VulkanImportDevice& device() const { return dev_; }

  private:
    VulkanImportDevice dev_;
    VkImage image_;
    VkDeviceMemory memory_;
    DmabufVulkanImportPlan plan_;
};

// Plans nothing: the plan comes from `dmabuf_vulkan_import_plan`. Releases
// everything it made, and the duplicated descriptor, on every failure.
base::Result<std::unique_ptr<ImportedVulkanImage>> import_dmabuf_image(
    const VulkanImportDevice& dev, const media::video::DmabufFrameDescriptor& frame,
    const DmabufVulkanImportPlan& plan);

// YUV buffers: the modifier must allow linear filtering of the whole image
// and of each plane view.
base::Result<void> ensure_yuv_direct_sampling_supported(
    const VulkanImportDevice* dev, const DmabufVulkanImportPlan& plan,
    const media::video::DmabufFrameDescriptor& frame);

// The imported image as a QRhiTexture of the same device; owns the image.
// Release it only once the frames that used it have completed.
class DmabufImportedTexture {
  public:
    static base::Result<std::unique_ptr<DmabufImportedTexture>> wrap(
        QRhi* rhi, std::unique_ptr<ImportedVulkanImage> image);
    ~DmabufImportedTexture();
    QRhiTexture* texture() const { return texture_; }
    ImportedVulkanImage& image() { return *image_; }

  private:
    DmabufImportedTexture() = default;
    std::unique_ptr<ImportedVulkanImage> image_;
    QRhiTexture* texture_ = nullptr;
};

// Native views of a two-plane image (QRhi has none): luma and chroma.
class YuvPlaneViews {
  public:
    static base::Result<YuvPlaneViews> create(const VulkanImportDevice& dev, VkImage image,
                                              bool is_p010);
    YuvPlaneViews(YuvPlaneViews&& o) noexcept
        : dev_(o.dev_),
          luma(std::exchange(o.luma, VK_NULL_HANDLE)),
          chroma(std::exchange(o.chroma, VK_NULL_HANDLE)) {}
    YuvPlaneViews& operator=(YuvPlaneViews&&) = delete;
    ~YuvPlaneViews();

  private:
    explicit YuvPlaneViews(const VulkanImportDevice* dev) : dev_(dev) {}
    const VulkanImportDevice* dev_;

  public:
    VkImageView luma = VK_NULL_HANDLE;
    VkImageView chroma = VK_NULL_HANDLE;
};
// Luma then chroma view format.
std::pair<VkFormat, VkFormat> yuv_plane_view_formats(bool is_p010);

// Hands the image between the producer's (foreign) queue family and ours:
// acquire before the copies that read it, release after them.
void record_foreign_ownership_barrier(const VulkanImportDevice& dev, VkCommandBuffer cb,
                                      VkImage image, bool release);
// The same on a QRhi command buffer, outside any pass.
base::Result<void> record_foreign_ownership_barrier(QRhi* rhi, QRhiCommandBuffer* cb,
                                                    const VulkanImportDevice& dev, VkImage image,
                                                    bool release);

// Diagnostics: reads an imported single-plane texture back once per process
// and logs how much of it is non-zero.
struct ReadbackProbeResult {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t nonzero_bytes = 0;
    uint64_t mapped_bytes = 0;
    std::optional<uint32_t> center_texel;
};
// Counts over tightly packed RGBA rows of `row_pitch` bytes.
ReadbackProbeResult summarise_readback(uint32_t width, uint32_t height, uint32_t row_pitch,
                                       std::span<const uint8_t> bytes);
// Queues the read of `texture` into `batch` (the render thread is inside a
// frame: no frame of its own can begin). `done` gets the counts, or the
// failure, once the frame that submits the batch has completed; `into`
// receives the bytes and must outlive that frame.
void readback_first_pixels_probe(QRhiResourceUpdateBatch* batch, QRhiTexture* texture,
                                 uint32_t width, uint32_t height, QRhiReadbackResult& into,
                                 std::function<void(base::Result<ReadbackProbeResult>)> done);
// Once per process; logs the counts or the failure.
void run_readback_probe(QRhiResourceUpdateBatch* batch, QRhiTexture* texture, uint32_t width,
                        uint32_t height, QRhiReadbackResult& into);

}  // namespace vantrel::render::gpu::vulkan
