#pragma once
// DMA-BUF frames onto the retained Vulkan device: what the import plans from
// the fourcc and plane layout, the checks made before any memory is imported
// (modifier, backing size against the validated layout, one allocation per
// image), the producer's acquire fence, and whether this device can import at
// all. Everything that needs no Vulkan device is plain logic over real file
// descriptors.

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/host_process.h"
#include "media/video/dmabuf_frame.h"

namespace vantrel::render::gpu::vulkan {

enum class DmabufTextureFormat : uint8_t { Nv12, P010, Rgba8Unorm, Bgra8Unorm };

// 0 single-plane colour, 1 two-plane YUV in one allocation, 2 two-plane YUV in
// separate allocations.
enum class DmabufVulkanImportKind : uint8_t { SinglePlane = 0, SharedYuv = 1, DisjointYuv = 2 };

struct DmabufVulkanImportPlan {
    std::string fourcc_label;
    uint32_t fourcc = 0;
    uint32_t plane_count = 0;
    DmabufTextureFormat texture_format = DmabufTextureFormat::Rgba8Unorm;
    VkFormat vk_format = VK_FORMAT_UNDEFINED;
    uint32_t width = 0;
    uint32_t height = 0;
    DmabufVulkanImportKind kind = DmabufVulkanImportKind::SinglePlane;
    bool is_p010 = false;
};

base::Result<DmabufVulkanImportPlan> dmabuf_vulkan_import_plan(
    const media::video::DmabufFrameDescriptor& frame);

std::string_view topology_name(media::video::DmabufPlaneMemoryTopology topology);

enum class BindingMode : uint8_t { WholeImage, Disjoint };
struct DmabufVulkanMemoryBinding {
    uint32_t plane_fd = 0;
    uint32_t first_plane = 0;
    uint32_t plane_count = 0;
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    BindingMode mode = BindingMode::WholeImage;
};
std::vector<DmabufVulkanMemoryBinding> memory_binding_plan(const DmabufVulkanImportPlan& plan);
VkFormatFeatureFlags required_modifier_features(const DmabufVulkanImportPlan& plan);
// The one binding a whole-image import uses; separate-allocation frames are refused here.
base::Result<DmabufVulkanMemoryBinding> whole_image_binding(
    std::span<const DmabufVulkanMemoryBinding> bindings);

// One entry of the driver's modifier list for a format.
struct DrmModifierProperties {
    uint64_t modifier = 0;
    uint32_t plane_count = 0;
    VkFormatFeatureFlags tiling_features = 0;
};
// The listed modifiers with that plane count and every required feature, in driver order.
std::vector<uint64_t> importable_modifiers(std::span<const DrmModifierProperties> listed,
                                           uint32_t plane_count, VkFormatFeatureFlags required);
base::Result<void> ensure_modifier_importable(const DmabufVulkanImportPlan& plan, uint64_t modifier,
                                              std::span<const uint64_t> importable);

// Duplicates the binding's plane descriptor (close-on-exec, 3 or above) and
// checks that its file spans every byte the validated layout names. The
// duplicate is returned for the allocation to take over; on error it is closed.
base::Result<base::UniqueFd> duplicate_checked_backing(
    const media::video::DmabufFrameDescriptor& frame, const DmabufVulkanMemoryBinding& binding,
    uint64_t* backing_size);
base::Result<void> ensure_backing_covers_requirement(uint64_t backing_size, uint64_t required);

enum class AcquireFencePoll : uint8_t { Ready, Pending };
// Never blocks. A poll interrupted by a signal is asked again.
base::Result<AcquireFencePoll> poll_acquire_fence_if_present(int fence_fd);

// YUV frames are sampled by plane views of one image in one allocation.
base::Result<void> ensure_yuv_shared_allocation(const DmabufVulkanImportPlan& plan,
                                                media::video::DmabufPlaneMemoryTopology topology);

inline constexpr const char* DMABUF_IMPORT_EXTENSIONS[] = {
    "VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf",
    "VK_EXT_image_drm_format_modifier", "VK_EXT_queue_family_foreign"};

// Whether the retained device can import DMA-BUF frames, and why not.
struct DmabufImportSupport {
    bool vulkan = false;
    std::vector<std::string> missing_extensions;
    bool available() const { return vulkan && missing_extensions.empty(); }
    // The failure an import attempt reports on a device without support.
    base::Error unavailable_error() const;
};
DmabufImportSupport dmabuf_import_support(std::span<const std::string> device_extensions,
                                          bool vulkan);

// Whether any of the options that import DMA-BUF frames is on (set in the
// environment by the program entry before the device exists).
bool vantrel_dmabuf_import_requested();
// The import extensions to enable among those the physical device offers:
// the memory and modifier ones always, the fence and foreign-queue ones only
// when import is requested and modifiers are enabled.
std::vector<std::string> dmabuf_device_extensions(std::span<const std::string> offered,
                                                  bool import_requested);

}  // namespace vantrel::render::gpu::vulkan
