/*
 * Turns a DMA-BUF frame into a Vulkan image on the device QRhi already uses, sharing the
 * producer's memory instead of copying it. A table of entry points is loaded first, and the
 * functions that talk to the driver go through it. The import checks the modifier and image
 * configuration, creates the image, binds the imported memory and hands both handles to one owner.
 * Single-plane images are then wrapped as a QRhi texture, while YUV images are read through plane
 * views. Barriers move an image between the producer's side and this queue family, and a readback
 * probe reports whether pixels arrived.
 */
#include "render/gpu/vulkan/dmabuf_vulkan.h"

#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhivulkan_p.h>
#include <fmt/format.h>
#include <QVulkanInstance>

#include <atomic>
#include <cstring>

#include "base/log.h"

namespace vantrel::render::gpu::vulkan {

namespace {

using media::video::DmabufFrameDescriptor;

constexpr std::string_view kProbeTarget = "vantrel_render::iced_external_image_import";
constexpr const char* kNotVulkan = "the retained GPU device is not Vulkan-backed";

std::string flags_debug(uint32_t bits) {
    return fmt::format("0x{:x}", bits);
}

// The format list a YUV image carries: itself and its two plane views.
std::vector<VkFormat> view_format_list(const DmabufVulkanImportPlan& plan) {
    // A single-plane image is viewed only in its own format, so it needs no list; the empty result
    // makes ViewFormatChain drop out of the pNext chain.
    if (plan.kind == DmabufVulkanImportKind::SinglePlane) return {};
    const auto [y, uv] = yuv_plane_view_formats(plan.is_p010);
    return {plan.vk_format, y, uv};
}

// The view-format list both the support query and the image creation chain in:
// absent from the chain when the plan has no plane views.
struct ViewFormatChain {
    std::vector<VkFormat> formats;
    // Points into `formats`, so the object must stay alive for as long as any Vulkan call may
    // follow the chain.
    VkImageFormatListCreateInfo info{};
    explicit ViewFormatChain(const DmabufVulkanImportPlan& plan) : formats(view_format_list(plan)) {
        info.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
        info.viewFormatCount = uint32_t(formats.size());
        info.pViewFormats = formats.data();
    }
    // A copy's `info` would still point at the format array of the object it was copied from, so
    // copying is ruled out.
    ViewFormatChain(const ViewFormatChain&) = delete;
    ViewFormatChain& operator=(const ViewFormatChain&) = delete;
    const VkImageFormatListCreateInfo* next() const { return formats.empty() ? nullptr : &info; }
};

// Plane views use formats other than the image's own, which Vulkan allows only on an image created
// with the mutable-format flag. The disjoint flag additionally lets each plane be bound to its own
// memory. The support query and the image creation both take their flags from here, so the driver
// is asked about the same image that is later created.
VkImageCreateFlags image_create_flags(DmabufVulkanImportKind kind) {
    switch (kind) {
        case DmabufVulkanImportKind::SinglePlane:
            return 0;
        case DmabufVulkanImportKind::SharedYuv:
            return VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
        case DmabufVulkanImportKind::DisjointYuv:
            return VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_DISJOINT_BIT;
    }
    return 0;
}

// Shared by the support query and the image creation, which must agree for the query's answer to
// hold. Transfer source allows copies and readback from the image; sampled allows shader reads
// through views.
constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;

// Covers just the four formats that yuv_plane_view_formats can return, for use in error messages;
// anything else prints as a question mark.
std::string_view format_name(VkFormat f) {
    switch (f) {
        case VK_FORMAT_R8_UNORM:
            return "R8_UNORM";
        case VK_FORMAT_R8G8_UNORM:
            return "R8G8_UNORM";
        case VK_FORMAT_R16_UNORM:
            return "R16_UNORM";
        case VK_FORMAT_R16G16_UNORM:
            return "R16G16_UNORM";
        default:
            return "?";
    }
}

}  // namespace

std::string_view vk_result_name(VkResult r) {
    switch (r) {
        case VK_SUCCESS:
            return "VK_SUCCESS";
        case VK_ERROR_OUT_OF_HOST_MEMORY:
            return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY:
            return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_INITIALIZATION_FAILED:
            return "VK_ERROR_INITIALIZATION_FAILED";
        case VK_ERROR_DEVICE_LOST:
            return "VK_ERROR_DEVICE_LOST";
        case VK_ERROR_FORMAT_NOT_SUPPORTED:
            return "VK_ERROR_FORMAT_NOT_SUPPORTED";
        case VK_ERROR_INVALID_EXTERNAL_HANDLE:
            return "VK_ERROR_INVALID_EXTERNAL_HANDLE";
        case VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT:
            return "VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT";
        case VK_ERROR_TOO_MANY_OBJECTS:
            return "VK_ERROR_TOO_MANY_OBJECTS";
        // Codes without a name here share this text; vulkan_error appends the number, so they can
        // still be told apart in a log.
        default:
            return "VkResult";
    }
}

base::Error vulkan_error(VkResult result, std::string context) {
    return base::Error(fmt::format("{} ({})", vk_result_name(result), int(result)))
        .context(std::move(context));
}

// Fills the table of entry points for the device behind `rhi`. Every function but one is required,
// and the first that cannot be resolved ends the load with an error naming it. Nothing is created
// on the device, so a failure leaves nothing to clean up.
base::Result<VulkanImportDevice> vulkan_device_table(QRhi* rhi, QVulkanInstance* instance) {
    if (!rhi || !instance || rhi->backend() != QRhi::Vulkan) return base::fail(kNotVulkan);
    const auto* h = static_cast<const QRhiVulkanNativeHandles*>(rhi->nativeHandles());
    if (!h || !h->dev || !h->physDev) return base::fail(kNotVulkan);
    VulkanImportDevice d;
    d.physical = h->physDev;
    d.device = h->dev;
    // A negative index from QRhi becomes family 0, since the unsigned field could not hold it. The
    // ownership barriers use this value, so it must be the family of the queue their command
    // buffers run on.
    d.queue_family = uint32_t(std::max(0, h->gfxQueueFamilyIdx));
    // Tries the core name first and then the optional alternative, because an instance may expose
    // the two format queries only under their KHR extension names.
    const auto inst = [&](const char* name, const char* alt = nullptr) {
        PFN_vkVoidFunction f = instance->getInstanceProcAddr(name);
        if (!f && alt) f = instance->getInstanceProcAddr(alt);
        return f;
    };
    auto get_device_proc = reinterpret_cast<PFN_vkGetDeviceProcAddr>(inst("vkGetDeviceProcAddr"));
    if (!get_device_proc) return base::fail("vkGetDeviceProcAddr is unavailable");
    // Device-level lookup returns functions for this particular device, so the table must not be
    // used with another one.
    const auto dev = [&](const char* name) { return get_device_proc(h->dev, name); };
// Returns from the enclosing function when the lookup gives null. The message carries the type
// name, for example PFN_vkCreateImage.
#define VANTREL_LOAD(field, type, expr)     \
    d.field = reinterpret_cast<type>(expr); \
    if (!d.field) return base::fail(fmt::format("Vulkan entry point {} is missing", #type));
#define VANTREL_DEV(field, name) VANTREL_LOAD(field, PFN_##name, dev(#name))
    VANTREL_LOAD(
        get_format_properties2, PFN_vkGetPhysicalDeviceFormatProperties2,
        inst("vkGetPhysicalDeviceFormatProperties2", "vkGetPhysicalDeviceFormatProperties2KHR"))
    VANTREL_LOAD(get_image_format_properties2, PFN_vkGetPhysicalDeviceImageFormatProperties2,
                 inst("vkGetPhysicalDeviceImageFormatProperties2",
                      "vkGetPhysicalDeviceImageFormatProperties2KHR"))
    VANTREL_LOAD(get_memory_properties, PFN_vkGetPhysicalDeviceMemoryProperties,
                 inst("vkGetPhysicalDeviceMemoryProperties"))
    VANTREL_DEV(create_image, vkCreateImage)
    VANTREL_DEV(destroy_image, vkDestroyImage)
    VANTREL_DEV(get_image_memory_requirements, vkGetImageMemoryRequirements)
    VANTREL_DEV(allocate_memory, vkAllocateMemory)
    VANTREL_DEV(free_memory, vkFreeMemory)
    VANTREL_DEV(bind_image_memory, vkBindImageMemory)
    VANTREL_DEV(create_image_view, vkCreateImageView)
    VANTREL_DEV(destroy_image_view, vkDestroyImageView)
    VANTREL_DEV(cmd_pipeline_barrier, vkCmdPipelineBarrier)
    VANTREL_DEV(create_shader_module, vkCreateShaderModule)
    VANTREL_DEV(destroy_shader_module, vkDestroyShaderModule)
    VANTREL_DEV(create_descriptor_set_layout, vkCreateDescriptorSetLayout)
    VANTREL_DEV(destroy_descriptor_set_layout, vkDestroyDescriptorSetLayout)
    VANTREL_DEV(create_pipeline_layout, vkCreatePipelineLayout)
    VANTREL_DEV(destroy_pipeline_layout, vkDestroyPipelineLayout)
    VANTREL_DEV(create_graphics_pipelines, vkCreateGraphicsPipelines)
    VANTREL_DEV(destroy_pipeline, vkDestroyPipeline)
    VANTREL_DEV(create_sampler, vkCreateSampler)
    VANTREL_DEV(destroy_sampler, vkDestroySampler)
    VANTREL_DEV(create_descriptor_pool, vkCreateDescriptorPool)
    VANTREL_DEV(destroy_descriptor_pool, vkDestroyDescriptorPool)
    VANTREL_DEV(allocate_descriptor_sets, vkAllocateDescriptorSets)
    VANTREL_DEV(update_descriptor_sets, vkUpdateDescriptorSets)
    VANTREL_DEV(cmd_bind_pipeline, vkCmdBindPipeline)
    VANTREL_DEV(cmd_bind_descriptor_sets, vkCmdBindDescriptorSets)
    VANTREL_DEV(cmd_set_viewport, vkCmdSetViewport)
    VANTREL_DEV(cmd_set_scissor, vkCmdSetScissor)
    VANTREL_DEV(cmd_draw, vkCmdDraw)
#undef VANTREL_DEV
#undef VANTREL_LOAD
    d.get_memory_fd_properties =
        reinterpret_cast<PFN_vkGetMemoryFdPropertiesKHR>(dev("vkGetMemoryFdPropertiesKHR"));
    // The descriptor-properties function may be null here, since it exists only when the
    // external-memory extension was enabled. The table is still useful without it;
    // vulkan_import_device is the one that insists on it.
    return d;
}

base::Result<VulkanImportDevice> vulkan_import_device(QRhi* rhi, QVulkanInstance* instance,
                                                      const DmabufImportSupport& support) {
    // The backend is checked before the support record, so a device that is not Vulkan is reported
    // as such whatever `support` says. Entry points are loaded only once the extensions are known
    // to be enabled.
    if (!rhi || !instance || rhi->backend() != QRhi::Vulkan) return base::fail(kNotVulkan);
    if (!support.available()) return std::unexpected(support.unavailable_error());
    auto d = vulkan_device_table(rhi, instance);
    if (d && !d->get_memory_fd_properties) {
        return base::fail("Vulkan entry point PFN_vkGetMemoryFdPropertiesKHR is missing");
    }
    return d;
}

namespace {
// The driver's modifier list for a format: once for the count, once for the entries.
std::vector<DrmModifierProperties> listed_modifiers(const VulkanImportDevice& dev,
                                                    VkFormat format) {
    // With the entry pointer still null, the first query writes only the count.
    VkDrmFormatModifierPropertiesListEXT list{};
    list.sType = VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT;
    VkFormatProperties2 props{};
    props.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
    props.pNext = &list;
    dev.get_format_properties2(dev.physical, format, &props);
    if (list.drmFormatModifierCount == 0) return {};
    std::vector<VkDrmFormatModifierPropertiesEXT> entries(list.drmFormatModifierCount);
    list.pDrmFormatModifierProperties = entries.data();
    dev.get_format_properties2(dev.physical, format, &props);
    // The second call writes back how many entries it filled; if that is fewer than the first call
    // announced, the unfilled tail is dropped so that zeroed entries are not taken for modifiers.
    entries.resize(std::min<size_t>(entries.size(), list.drmFormatModifierCount));
    std::vector<DrmModifierProperties> listed;
    listed.reserve(entries.size());
    for (const auto& e : entries) {
        listed.push_back({e.drmFormatModifier, e.drmFormatModifierPlaneCount,
                          e.drmFormatModifierTilingFeatures});
    }
    return listed;
}
}  // namespace

std::vector<uint64_t> importable_modifiers_on_vulkan(const VulkanImportDevice& dev, VkFormat format,
                                                     uint32_t plane_count,
                                                     VkFormatFeatureFlags required) {
    return importable_modifiers(listed_modifiers(dev, format), plane_count, required);
}

// Answers for the format as a whole: true when at least one listed modifier can be both sampled
// and copied from. It looks at neither the plane count nor the modifier of a given frame, so a
// true result does not promise that a particular frame will import.
bool yuv_modifiers_listed(const VulkanImportDevice& dev, VkFormat format) {
    const VkFormatFeatureFlags need =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
    const auto listed = listed_modifiers(dev, format);
    return std::any_of(listed.begin(), listed.end(),
                       [need](const auto& m) { return (m.tiling_features & need) == need; });
}

// The modifier list says what a format can do in general; this asks about the exact combination of
// format, modifier, usage, flags, view formats and DMA-BUF handle that import_dmabuf_image will
// create. A change to the creation parameters there has to be mirrored here, or the answer no
// longer applies.
base::Result<void> ensure_external_image_configuration_supported(const VulkanImportDevice& dev,
                                                                 const DmabufVulkanImportPlan& plan,
                                                                 uint64_t modifier) {
    const ViewFormatChain formats(plan);
    VkPhysicalDeviceImageDrmFormatModifierInfoEXT mod{};
    mod.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT;
    mod.drmFormatModifier = modifier;
    mod.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The input chain runs from the format info to the external-memory info, then the modifier
    // info, then the view-format list, which is absent for single-plane images.
    mod.pNext = formats.next();
    VkPhysicalDeviceExternalImageFormatInfo external{};
    external.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
    external.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    external.pNext = &mod;
    VkPhysicalDeviceImageFormatInfo2 info{};
    info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
    info.pNext = &external;
    info.format = plan.vk_format;
    info.type = VK_IMAGE_TYPE_2D;
    info.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
    info.usage = kUsage;
    info.flags = image_create_flags(plan.kind);

    VkExternalImageFormatProperties external_props{};
    external_props.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
    VkImageFormatProperties2 props{};
    props.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
    props.pNext = &external_props;
    const VkResult r = dev.get_image_format_properties2(dev.physical, &info, &props);
    if (r != VK_SUCCESS) {
        return std::unexpected(vulkan_error(r, "query exact external DMA-BUF image configuration"));
    }
    const auto& em = external_props.externalMemoryProperties;
    // Two separate conditions: the configuration must allow import at all, and DMA-BUF must be
    // among its compatible handle types.
    if (!(em.externalMemoryFeatures & VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) ||
        !(em.compatibleHandleTypes & VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT)) {
        return base::fail(fmt::format(
            "exact DRM-modifier image configuration is not DMA-BUF importable: features={} "
            "compatible_handles={}",
            flags_debug(em.externalMemoryFeatures), flags_debug(em.compatibleHandleTypes)));
    }
    const auto& p = props.imageFormatProperties;
    // The import creates an image with one mip level, one layer and one sample, so each of these
    // must be available in addition to the extent.
    if (plan.width > p.maxExtent.width || plan.height > p.maxExtent.height || p.maxMipLevels == 0 ||
        p.maxArrayLayers == 0 || !(p.sampleCounts & VK_SAMPLE_COUNT_1_BIT)) {
        return base::fail(fmt::format(
            "exact DRM-modifier image configuration exceeds retained-device limits: "
            "requested={} limits={}",
            fmt::format("{}x{}x1", plan.width, plan.height),
            fmt::format("max_extent={}x{}x{} max_mip_levels={} max_array_layers={} "
                        "sample_counts=0x{:x} max_resource_size={}",
                        p.maxExtent.width, p.maxExtent.height, p.maxExtent.depth, p.maxMipLevels,
                        p.maxArrayLayers, uint32_t(p.sampleCounts), p.maxResourceSize)));
    }
    return {};
}

// Returns the lowest index that is both allowed and existing. A mask of 0b0110 gives 1; a mask of
// 0b1000 with only three types gives nothing. The bound of 32 keeps the shift within the width of
// the mask.
std::optional<uint32_t> find_memory_type(uint32_t type_count, uint32_t allowed_mask) {
    for (uint32_t i = 0; i < type_count && i < 32; ++i) {
        if (allowed_mask & (1u << i)) return i;
    }
    return std::nullopt;
}

// Releases whatever an import that stopped half way had created. The image goes before the memory
// it may be bound to, and null handles are skipped, so this does nothing after a handoff.
VulkanImportScratch::~VulkanImportScratch() {
    if (image != VK_NULL_HANDLE) dev_->destroy_image(dev_->device, image, nullptr);
    if (memory != VK_NULL_HANDLE) dev_->free_memory(dev_->device, memory, nullptr);
}

// Gives both handles away together or not at all. On an error the scratch keeps what it has and
// its destructor frees it; on success both members become null, so the new owner is the only one
// to destroy them.
base::Result<std::pair<VkImage, VkDeviceMemory>> VulkanImportScratch::into_handoff() {
    if (image == VK_NULL_HANDLE)
        return base::fail("imported external image missing before handoff");
    if (memory == VK_NULL_HANDLE) {
        return base::fail("imported external image memory missing before handoff");
    }
    return std::pair{std::exchange(image, VK_NULL_HANDLE), std::exchange(memory, VK_NULL_HANDLE)};
}

ImportedVulkanImage::~ImportedVulkanImage() {
    if (image_ != VK_NULL_HANDLE) dev_.destroy_image(dev_.device, image_, nullptr);
    if (memory_ != VK_NULL_HANDLE) dev_.free_memory(dev_.device, memory_, nullptr);
}

// Runs its device queries before creating anything, then creates the image, duplicates and checks
// the descriptor, imports the memory and binds it. The frame's own descriptors are left to the
// frame. The producer's acquire fence is not looked at here, so the caller has to deal with it
// before the image is read.
base::Result<std::unique_ptr<ImportedVulkanImage>> import_dmabuf_image(
    const VulkanImportDevice& dev, const DmabufFrameDescriptor& frame,
    const DmabufVulkanImportPlan& plan) {
    const auto bindings = memory_binding_plan(plan);
    const VkFormatFeatureFlags features = required_modifier_features(plan);
    const auto modifiers =
        importable_modifiers_on_vulkan(dev, plan.vk_format, plan.plane_count, features);
    // An unlisted modifier must stop here, since the driver may be given only modifiers it
    // reported for this format and plane count.
    if (auto ok = ensure_modifier_importable(plan, frame.modifier, modifiers); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = ensure_external_image_configuration_supported(dev, plan, frame.modifier); !ok) {
        return std::unexpected(ok.error());
    }
    VkPhysicalDeviceMemoryProperties memory_props{};
    dev.get_memory_properties(dev.physical, &memory_props);

    std::vector<VkSubresourceLayout> layouts;
    for (const auto& p : frame.planes) {
        // The fields are offset, size, row pitch, array pitch and depth pitch. Vulkan requires
        // size to be 0 here, and the last two do not apply to a single-layer 2D image. A shared
        // 64x32 NV12 frame gives {0, 0, 64, 0, 0} and {2048, 0, 64, 0, 0}.
        layouts.push_back({p.offset, 0, p.stride, 0, 0});
    }
    const ViewFormatChain formats(plan);
    VkImageDrmFormatModifierExplicitCreateInfoEXT explicit_mod{};
    explicit_mod.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT;
    // The explicit form dictates the producer's modifier and plane layout to the driver, which
    // must not choose its own, because the pixels are already laid out in memory.
    explicit_mod.drmFormatModifier = frame.modifier;
    explicit_mod.drmFormatModifierPlaneCount = uint32_t(layouts.size());
    explicit_mod.pPlaneLayouts = layouts.data();
    explicit_mod.pNext = formats.next();
    VkExternalMemoryImageCreateInfo external{};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    external.pNext = &explicit_mod;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.pNext = &external;
    info.flags = image_create_flags(plan.kind);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = plan.vk_format;
    info.extent = {plan.width, plan.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
    info.usage = kUsage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    // Owns the image and memory from the moment they exist, so every early return below releases
    // them.
    VulkanImportScratch scratch(&dev);
    if (VkResult r = dev.create_image(dev.device, &info, nullptr, &scratch.image);
        r != VK_SUCCESS) {
        scratch.image = VK_NULL_HANDLE;
        return std::unexpected(
            vulkan_error(r, "create retained-device image with DRM_FORMAT_MODIFIER"));
    }
    // Frames with one allocation per plane end here: their plan has two bindings, and this path
    // binds the whole image to a single memory object.
    auto binding = whole_image_binding(bindings);
    if (!binding) return std::unexpected(binding.error());
    uint64_t backing = 0;
    // Vulkan takes over the descriptor it imports, so it is given a duplicate and the frame's
    // descriptor stays usable.
    auto fd = duplicate_checked_backing(frame, *binding, &backing);
    if (!fd) return std::unexpected(fd.error());
    VkMemoryRequirements req{};
    dev.get_image_memory_requirements(dev.device, scratch.image, &req);
    // Only the driver knows how much memory the image needs, and that can exceed what the plane
    // layout spans, for example through alignment. This check therefore comes in addition to the
    // one made on the layout.
    if (auto ok = ensure_backing_covers_requirement(backing, req.size); !ok) {
        return std::unexpected(ok.error());
    }
    VkMemoryFdPropertiesKHR fd_props{};
    fd_props.sType = VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR;
    if (VkResult r = dev.get_memory_fd_properties(
            dev.device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, fd->get(), &fd_props);
        r != VK_SUCCESS) {
        return std::unexpected(vulkan_error(r, "query dma-buf importable memory types"));
    }
    // The type must suit both the buffer and the image. If the descriptor allows 0b0110 and the
    // image 0b1100, the intersection is 0b0100 and index 2 is chosen. No common bit means the
    // frame cannot be imported.
    const auto type = find_memory_type(memory_props.memoryTypeCount,
                                       fd_props.memoryTypeBits & req.memoryTypeBits);
    if (!type) return base::fail("no importable retained-device memory type for dma-buf");

    // Declares that the memory is for this image alone, which some drivers require for imported
    // images. The image must therefore exist before the allocation.
    VkMemoryDedicatedAllocateInfo dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    dedicated.image = scratch.image;
    VkImportMemoryFdInfoKHR import{};
    import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    import.fd = fd->get();
    import.pNext = &dedicated;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.pNext = &import;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    // Ownership of the duplicate passes to Vulkan only when this call succeeds. On failure it is
    // still ours, which is why `fd` is released after the check and not before: releasing earlier
    // would leak it, and never releasing would close it twice.
    if (VkResult r = dev.allocate_memory(dev.device, &alloc, nullptr, &scratch.memory);
        r != VK_SUCCESS) {
        scratch.memory = VK_NULL_HANDLE;
        // The duplicate closes with `fd` going out of scope.
        return std::unexpected(
            vulkan_error(r, "allocate retained-device memory importing dma-buf fd"));
    }
    // From here the driver's memory object owns the descriptor.
    (void)fd->release();
    // If binding fails, the scratch destroys the image and frees the memory, and freeing the
    // memory also gives up the descriptor it took over.
    if (VkResult r = dev.bind_image_memory(dev.device, scratch.image, scratch.memory, 0);
        r != VK_SUCCESS) {
        return std::unexpected(vulkan_error(r, "bind imported dma-buf image memory"));
    }
    auto handoff = scratch.into_handoff();
    if (!handoff) return std::unexpected(handoff.error());
    return std::make_unique<ImportedVulkanImage>(dev, handoff->first, handoff->second, plan);
}

// Decides whether a YUV frame can be sampled straight from its planes with linear filtering. The
// allocation check comes first and needs no device, so a frame with separate allocations gets that
// message even when `dev` is null.
base::Result<void> ensure_yuv_direct_sampling_supported(const VulkanImportDevice* dev,
                                                        const DmabufVulkanImportPlan& plan,
                                                        const DmabufFrameDescriptor& frame) {
    if (auto ok = ensure_yuv_shared_allocation(plan, frame.plane_memory_topology); !ok) return ok;
    if (!dev) return base::fail(kNotVulkan);
    constexpr VkFormatFeatureFlags kSampled =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    const auto has = [&](VkFormat f, uint32_t planes, VkFormatFeatureFlags features) {
        const auto list = importable_modifiers_on_vulkan(*dev, f, planes, features);
        return std::find(list.begin(), list.end(), frame.modifier) != list.end();
    };
    // The two-plane format itself must support the modifier, with transfer as well, since the
    // image is created with that usage.
    if (!has(plan.vk_format, plan.plane_count, kSampled | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT)) {
        return base::fail(fmt::format(
            "{} modifier 0x{:016x} cannot be linearly filtered for direct plane sampling",
            plan.fourcc_label, frame.modifier));
    }
    const auto [y, uv] = yuv_plane_view_formats(plan.is_p010);
    const VkFormat views[] = {y, uv};
    for (uint32_t i = 0; i < 2; ++i) {
        // Each plane is sampled through a view with its own single-plane format, so that format
        // must support the frame's modifier too; support for the combined format does not imply
        // it.
        if (!has(views[i], 1, kSampled)) {
            return base::fail(fmt::format(
                "{} modifier 0x{:016x} is not linearly filterable for plane {} view format {}",
                plan.fourcc_label, frame.modifier, i, format_name(views[i])));
        }
    }
    return {};
}

// Luma has one component and chroma two interleaved ones; P010 stores each in 16 bits and NV12 in
// 8. The image's view-format list, the sampling check and the views all take their formats from
// here, so they cannot drift apart.
std::pair<VkFormat, VkFormat> yuv_plane_view_formats(bool is_p010) {
    return is_p010 ? std::pair{VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM}
                   : std::pair{VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM};
}

base::Result<YuvPlaneViews> YuvPlaneViews::create(const VulkanImportDevice& dev, VkImage image,
                                                  bool is_p010) {
    // Keeps a pointer to `dev`, not a copy, so the table must outlive the views.
    YuvPlaneViews views(&dev);
    const auto [y, uv] = yuv_plane_view_formats(is_p010);
    const std::pair<VkFormat, VkImageAspectFlagBits> planes[] = {{y, VK_IMAGE_ASPECT_PLANE_0_BIT},
                                                                 {uv, VK_IMAGE_ASPECT_PLANE_1_BIT}};
    VkImageView* out[] = {&views.luma, &views.chroma};
    for (size_t i = 0; i < 2; ++i) {
        VkImageViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = image;
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = planes[i].first;
        // Each view selects one plane through its aspect bit, 0 for luma and 1 for chroma.
        info.subresourceRange = {VkImageAspectFlags(planes[i].second), 0, VK_REMAINING_MIP_LEVELS,
                                 0, VK_REMAINING_ARRAY_LAYERS};
        // If the chroma view fails, the luma view already stored in `views` is destroyed on
        // return; the failed slot is nulled so that the destructor skips it.
        if (VkResult r = dev.create_image_view(dev.device, &info, nullptr, out[i]);
            r != VK_SUCCESS) {
            *out[i] = VK_NULL_HANDLE;
            return std::unexpected(vulkan_error(
                r, i == 0 ? "create vantrel YUV luma view" : "create vantrel YUV chroma view"));
        }
    }
    return views;
}

YuvPlaneViews::~YuvPlaneViews() {
    if (luma != VK_NULL_HANDLE) dev_->destroy_image_view(dev_->device, luma, nullptr);
    if (chroma != VK_NULL_HANDLE) dev_->destroy_image_view(dev_->device, chroma, nullptr);
}

// Records one half of a queue-family ownership transfer. An acquire (`release` false) takes the
// image from the foreign side and makes it readable by shaders; a release hands it back in the
// general layout. An acquire belongs before the first sampling and a release after the last, and
// since a transfer between families is not allowed inside a render pass, both go outside one.
void record_foreign_ownership_barrier(const VulkanImportDevice& dev, VkCommandBuffer cb,
                                      VkImage image, bool release) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.image = image;
    // The colour aspect covers both planes of a two-plane image that is not disjoint, so a YUV
    // image needs just this one barrier.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (release) {
        // Only the source access matters in a release and only the destination access in an
        // acquire, so each branch leaves the other mask at zero.
        b.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = dev.queue_family;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_FOREIGN_EXT;
    } else {
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_FOREIGN_EXT;
        b.dstQueueFamilyIndex = dev.queue_family;
    }
    // All commands on both sides is the widest scope, so the barrier does not depend on which
    // shader stages sample the image.
    dev.cmd_pipeline_barrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                             VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

base::Result<void> record_foreign_ownership_barrier(QRhi* rhi, QRhiCommandBuffer* cb,
                                                    const VulkanImportDevice& dev, VkImage image,
                                                    bool release) {
    if (!rhi || rhi->backend() != QRhi::Vulkan) return base::fail(kNotVulkan);
    const auto* h = static_cast<const QRhiVulkanCommandBufferNativeHandles*>(cb->nativeHandles());
    if (!h || !h->commandBuffer) {
        return base::fail("the retained device's command encoder is not Vulkan-backed");
    }
    // QRhi has to be told that commands are recorded behind its back, so that it first submits
    // what it has queued to the command buffer and afterwards drops its assumptions about the
    // bound state.
    cb->beginExternal();
    record_foreign_ownership_barrier(dev, h->commandBuffer, image, release);
    cb->endExternal();
    return {};
}

// Takes ownership of `image`, which must not be null, and keeps it alive alongside the texture. If
// QRhi cannot wrap it, the texture and the image are both destroyed on return.
base::Result<std::unique_ptr<DmabufImportedTexture>> DmabufImportedTexture::wrap(
    QRhi* rhi, std::unique_ptr<ImportedVulkanImage> image) {
    if (!rhi || rhi->backend() != QRhi::Vulkan) return base::fail(kNotVulkan);
    const auto& plan = image->plan();
    if (plan.kind != DmabufVulkanImportKind::SinglePlane) {
        // QRhi 6.4 knows no two-plane formats; YUV images are read through plane views.
        std::unique_ptr<DmabufImportedTexture> t(new DmabufImportedTexture());
        t->image_ = std::move(image);
        return t;
    }
    // Only single-plane plans get this far, so every texture format other than BGRA is RGBA.
    const auto format = plan.texture_format == DmabufTextureFormat::Bgra8Unorm ? QRhiTexture::BGRA8
                                                                               : QRhiTexture::RGBA8;
    std::unique_ptr<QRhiTexture> tex(rhi->newTexture(
        format, QSize(int(plan.width), int(plan.height)), 1, QRhiTexture::UsedAsTransferSource));
    tex->setName(QByteArrayLiteral("kx-dmabuf-import"));
    // QRhi adopts the existing image without owning it, and takes the general layout as the one
    // the image is in when it works out its own transitions.
    if (!tex->createFrom({quint64(image->image()), VK_IMAGE_LAYOUT_GENERAL})) {
        return base::fail("kx-external-import-hal: the imported image could not be wrapped");
    }
    std::unique_ptr<DmabufImportedTexture> t(new DmabufImportedTexture());
    t->image_ = std::move(image);
    t->texture_ = tex.release();
    return t;
}

DmabufImportedTexture::~DmabufImportedTexture() {
    // QRhi releases its own view of the image once its frames completed; the
    // image itself goes with `image_`, which the owner keeps as long.
    delete texture_;
}

// Reduces tightly packed or padded 4-byte texels to a few numbers: how many bytes arrived, how
// many are not zero, and the centre texel. Padding bytes count too, since the scan covers the
// whole buffer.
ReadbackProbeResult summarise_readback(uint32_t width, uint32_t height, uint32_t row_pitch,
                                       std::span<const uint8_t> bytes) {
    ReadbackProbeResult r;
    r.width = width;
    r.height = height;
    r.mapped_bytes = bytes.size();
    for (uint8_t b : bytes) r.nonzero_bytes += b != 0;
    // For 8x6 with a pitch of 32 the centre starts at 3 * 32 + 4 * 4 = 112. The 64-bit arithmetic
    // keeps large sizes from wrapping.
    const uint64_t at = uint64_t(height / 2) * row_pitch + uint64_t(width / 2) * 4;
    // A buffer too short to hold the centre texel leaves it unset instead of reading past the end.
    if (at + 4 <= bytes.size()) {
        uint32_t texel = 0;
        // Goes from the last byte to the first, so the first byte ends up lowest whatever the byte
        // order of the host.
        for (int i = 3; i >= 0; --i) texel = (texel << 8) | bytes[at + size_t(i)];
        r.center_texel = texel;
    }
    return r;
}

// Queues a readback and reports through `done`. Bad arguments are reported before the call
// returns; otherwise `done` runs once QRhi completes the readback, so the batch must be submitted
// in a frame. `into` receives the pixels and holds the callback, and must stay at the same address
// until then.
void readback_first_pixels_probe(QRhiResourceUpdateBatch* batch, QRhiTexture* texture,
                                 uint32_t width, uint32_t height, QRhiReadbackResult& into,
                                 std::function<void(base::Result<ReadbackProbeResult>)> done) {
    if (width == 0 || height == 0) return done(base::fail("zero-sized import texture"));
    if (!batch || !texture) return done(base::fail("map import readback: no texture"));
    // Clears the data and callback of an earlier use before the new callback is installed.
    into = QRhiReadbackResult{};
    into.completed = [&into, width, height, done = std::move(done)] {
        const auto* data = reinterpret_cast<const uint8_t*>(into.data.constData());
        const std::span<const uint8_t> bytes(data, size_t(into.data.size()));
        if (bytes.empty()) return done(base::fail("map import readback: nothing was read"));
        // QRhi returns readback rows without padding, so the pitch is the width times 4 bytes;
        // this fits only textures with 4-byte texels.
        done(summarise_readback(width, height, width * 4, bytes));
    };
    batch->readBackTexture(QRhiReadbackDescription(texture), &into);
}

void run_readback_probe(QRhiResourceUpdateBatch* batch, QRhiTexture* texture, uint32_t width,
                        uint32_t height, QRhiReadbackResult& into) {
    static std::atomic<bool> ran{false};
    // Lets the probe run once per process, even with several threads calling. The flag is taken
    // before the attempt, so a failed probe is not repeated either.
    if (ran.exchange(true)) return;
    readback_first_pixels_probe(
        batch, texture, width, height, into, [](base::Result<ReadbackProbeResult> r) {
            if (!r) {
                VLOG_WARN(kProbeTarget, "Import readback probe failed: {}", r.error().alternate());
                return;
            }
            VLOG_INFO(
                kProbeTarget, "Import readback probe: {}x{} nonzero_bytes={}/{} center_texel={}",
                r->width, r->height, r->nonzero_bytes, r->mapped_bytes,
                r->center_texel ? fmt::format("Some({})", *r->center_texel) : std::string("None"));
        });
}

}  // namespace vantrel::render::gpu::vulkan
