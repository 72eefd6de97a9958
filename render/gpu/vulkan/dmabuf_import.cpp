/*
 * Works out whether and how a DMA-BUF frame can be imported into Vulkan, without making a Vulkan
 * object itself. A frame's fourcc and plane layout give an import plan; the plan gives the memory
 * bindings and the format features a modifier must have, against which the device's modifiers are
 * filtered and the producer's is checked. Each binding's descriptor is then duplicated and its
 * size compared with the layout, and the acquire fence is polled without waiting. Separate helpers
 * pick the device extensions to enable and report which are missing. The one state kept between
 * calls is a flag that limits a warning to once per process.
 */
#include "render/gpu/vulkan/dmabuf_import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/log.h"
#include "base/runtime_options.h"

namespace vantrel::render::gpu::vulkan {

namespace {

using media::video::DmabufFrameDescriptor;
using media::video::DmabufPlaneMemoryTopology;
using media::video::fourcc_code;

constexpr std::string_view kImportTarget = "vantrel_render::iced_dmabuf_import";
constexpr std::string_view kFence = "retained-device DMA-BUF acquire fence";

struct FourccEntry {
    uint32_t fourcc;
    DmabufTextureFormat texture;
    VkFormat vk;
};
// DRM names channels from the high end of a little-endian word, so AB24 lies in memory as R, G, B,
// A and AR24 as B, G, R, A. The X codes share the format of their A twins, so their padding byte
// lands in the alpha channel.
constexpr FourccEntry kSinglePlane[] = {
    {fourcc_code('A', 'B', '2', '4'), DmabufTextureFormat::Rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM},
    {fourcc_code('X', 'B', '2', '4'), DmabufTextureFormat::Rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM},
    {fourcc_code('A', 'R', '2', '4'), DmabufTextureFormat::Bgra8Unorm, VK_FORMAT_B8G8R8A8_UNORM},
    {fourcc_code('X', 'R', '2', '4'), DmabufTextureFormat::Bgra8Unorm, VK_FORMAT_B8G8R8A8_UNORM},
};

}  // namespace

std::string_view topology_name(DmabufPlaneMemoryTopology topology) {
    return topology == DmabufPlaneMemoryTopology::SingleObject ? "SharedAllocation"
                                                               : "SeparateAllocations";
}

base::Result<DmabufVulkanImportPlan> dmabuf_vulkan_import_plan(const DmabufFrameDescriptor& frame) {
    DmabufVulkanImportPlan plan;
    plan.fourcc_label = std::string(media::video::dmabuf_fourcc_label(frame.fourcc));
    plan.fourcc = frame.fourcc;
    plan.width = frame.width;
    plan.height = frame.height;
    const bool nv12 = frame.fourcc == media::video::DRM_FORMAT_NV12_CODE;
    const bool p010 = frame.fourcc == media::video::DRM_FORMAT_P010_CODE;
    if (nv12 || p010) {
        plan.texture_format = nv12 ? DmabufTextureFormat::Nv12 : DmabufTextureFormat::P010;
        plan.vk_format = nv12 ? VK_FORMAT_G8_B8R8_2PLANE_420_UNORM
                              : VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16;
        plan.plane_count = uint32_t(frame.planes.size());
        // The topology matters for YUV alone: two NV12 planes in one object give SharedYuv, in
        // separate objects DisjointYuv. The rest of the import follows from this kind.
        plan.kind = frame.plane_memory_topology == DmabufPlaneMemoryTopology::SingleObject
                        ? DmabufVulkanImportKind::SharedYuv
                        : DmabufVulkanImportKind::DisjointYuv;
        plan.is_p010 = p010;
        return plan;
    }
    // Tested before the format table, so an unknown fourcc with two planes is reported as
    // multiplane, not as an unsupported fourcc.
    if (frame.planes.size() != 1) {
        return base::fail(fmt::format("unsupported multiplane DMA-BUF fourcc {} (0x{:08x})",
                                      plan.fourcc_label, frame.fourcc));
    }
    const auto* entry =
        std::find_if(std::begin(kSinglePlane), std::end(kSinglePlane),
                     [&](const FourccEntry& e) { return e.fourcc == frame.fourcc; });
    if (entry == std::end(kSinglePlane)) {
        return base::fail(fmt::format("unsupported fourcc 0x{:08x}", frame.fourcc));
    }
    plan.texture_format = entry->texture;
    plan.vk_format = entry->vk;
    plan.plane_count = 1;
    plan.kind = DmabufVulkanImportKind::SinglePlane;
    return plan;
}

// A shared two-plane plan gives one binding that covers planes 0 and 1 through descriptor 0. A
// disjoint one gives two bindings of one plane each, binding i using descriptor i.
std::vector<DmabufVulkanMemoryBinding> memory_binding_plan(const DmabufVulkanImportPlan& plan) {
    if (plan.kind != DmabufVulkanImportKind::DisjointYuv) {
        return {{0, 0, plan.plane_count, VK_IMAGE_ASPECT_COLOR_BIT, BindingMode::WholeImage}};
    }
    // Images with DRM modifier tiling are bound by memory plane, so these aspects are used and not
    // the colour-plane ones. Vulkan defines four of them, which is why the loop below stops at 4.
    static constexpr VkImageAspectFlags planes[] = {
        VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT, VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT,
        VK_IMAGE_ASPECT_MEMORY_PLANE_2_BIT_EXT, VK_IMAGE_ASPECT_MEMORY_PLANE_3_BIT_EXT};
    std::vector<DmabufVulkanMemoryBinding> out;
    for (uint32_t i = 0; i < plan.plane_count && i < 4; ++i) {
        out.push_back({i, i, 1, planes[i], BindingMode::Disjoint});
    }
    return out;
}

VkFormatFeatureFlags required_modifier_features(const DmabufVulkanImportPlan& plan) {
    VkFormatFeatureFlags f =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
    // Vulkan allows a disjoint image only where the modifier's tiling features include this bit.
    if (plan.kind == DmabufVulkanImportKind::DisjointYuv) f |= VK_FORMAT_FEATURE_DISJOINT_BIT;
    return f;
}

// Guards the path that binds one allocation to the entire image: a disjoint plan, even one with a
// single binding, is refused by its count or its mode and aspect.
base::Result<DmabufVulkanMemoryBinding> whole_image_binding(
    std::span<const DmabufVulkanMemoryBinding> bindings) {
    if (bindings.empty()) return base::fail("DMA-BUF whole-image memory binding plan is empty");
    if (bindings.size() != 1) {
        return base::fail(fmt::format(
            "DMA-BUF import needs {} disjoint memory bindings; whole-image binding is only valid "
            "for one binding",
            bindings.size()));
    }
    const auto& b = bindings.front();
    if (b.mode != BindingMode::WholeImage || b.aspect != VK_IMAGE_ASPECT_COLOR_BIT) {
        return base::fail("DMA-BUF whole-image memory binding plan has incompatible mode/aspect");
    }
    return b;
}

std::vector<uint64_t> importable_modifiers(std::span<const DrmModifierProperties> listed,
                                           uint32_t plane_count, VkFormatFeatureFlags required) {
    std::vector<uint64_t> out;
    for (const auto& m : listed) {
        // Every required bit must be present, so a modifier that can be sampled but not copied
        // from is dropped. The plane count is that of memory planes: a modifier that adds a
        // metadata plane to a two-plane format lists 3 and does not match a frame with 2.
        if (m.plane_count == plane_count && (m.tiling_features & required) == required) {
            out.push_back(m.modifier);
        }
    }
    return out;
}

base::Result<void> ensure_modifier_importable(const DmabufVulkanImportPlan& plan, uint64_t modifier,
                                              std::span<const uint64_t> importable) {
    if (std::find(importable.begin(), importable.end(), modifier) != importable.end()) return {};
    return base::fail(
        fmt::format("producer DMA-BUF modifier 0x{:016x} is not importable for fourcc 0x{:08x}",
                    modifier, plan.fourcc));
}

// Returns a descriptor the caller owns, while the frame keeps its own. Vulkan takes over a
// descriptor it imports successfully, so handing it the frame's would leave two owners closing the
// same number.
base::Result<base::UniqueFd> duplicate_checked_backing(const DmabufFrameDescriptor& frame,
                                                       const DmabufVulkanMemoryBinding& binding,
                                                       uint64_t* backing_size) {
    if (binding.plane_fd >= frame.planes.size() || !frame.planes[binding.plane_fd].fd) {
        return base::fail(
            fmt::format("DMA-BUF import binding references missing plane fd {}", binding.plane_fd));
    }
    const int source = frame.planes[binding.plane_fd].fd->get();
    // The lowest number allowed is 3, which keeps the copy off the standard streams. Close-on-exec
    // is set in the same call, so no child process started in between can inherit it.
    base::UniqueFd dup(::fcntl(source, F_DUPFD_CLOEXEC, 3));
    if (!dup) {
        return std::unexpected(base::Error::from_errno(
            errno, fmt::format("dup({}) with FD_CLOEXEC failed", "dma-buf fd")));
    }
    // Seeking to the end yields the buffer's size. A duplicate shares its file offset with the
    // source, so the source's offset moves too.
    const off_t end = ::lseek(dup.get(), 0, SEEK_END);
    if (end < 0) {
        return base::fail(fmt::format("lseek(dma-buf, SEEK_END) failed: {}",
                                      base::Error::from_errno(errno).to_string()));
    }
    uint64_t span = 0;
    // The span is the furthest end among the planes of this binding, in whatever order they lie.
    // For linear 1920 × 1080 NV12 without padding the planes end at 2073600 and 3110400, so the
    // backing must hold at least 3110400 bytes.
    for (uint32_t p = binding.first_plane; p < binding.first_plane + binding.plane_count; ++p) {
        // Plane ends count only when the layout is Known; otherwise the import fails here, as
        // there is nothing to compare the size with.
        const auto known = frame.validated_layout == media::video::DmabufValidatedLayout::Known
                               ? frame.plane_known_end(p)
                               : std::nullopt;
        if (!known) {
            return base::fail(fmt::format(
                "DMA-BUF import binding references missing validated plane layout {}", p));
        }
        span = std::max(span, *known);
    }
    if (uint64_t(end) < span) {
        return base::fail(fmt::format(
            "DMA-BUF plane {} backing is {} bytes but the validated layout of the {} plane(s) it "
            "backs spans {} byte(s)",
            binding.first_plane, uint64_t(end), binding.plane_count, span));
    }
    // Written on success only; a caller that does not need the size passes null.
    if (backing_size) *backing_size = uint64_t(end);
    return dup;
}

// Complements the layout check above: the driver may ask for more memory than the planes span,
// through alignment or tiling. An exact fit passes.
base::Result<void> ensure_backing_covers_requirement(uint64_t backing_size, uint64_t required) {
    if (required > backing_size) {
        return base::fail(fmt::format("DMA-BUF backing is {} bytes but the imported image needs {}",
                                      backing_size, required));
    }
    return {};
}

// Pending is a normal answer, not an error: the fence has not signalled yet and the caller may ask
// again.
base::Result<AcquireFencePoll> poll_acquire_fence_if_present(int fence_fd) {
    if (fence_fd < 0) {
        static std::atomic<bool> warned{false};
        // The exchange lets just one caller see false, so a stream of fenceless frames, even from
        // several threads, logs once.
        if (!warned.exchange(true)) {
            VLOG_WARN(kImportTarget,
                      "DMA-BUF producer sent a frame with no acquire fence; sampling relies on "
                      "implicit GPU sync, which is not guaranteed on every driver");
        }
        return AcquireFencePoll::Ready;
    }
    pollfd p{fence_fd, POLLIN, 0};
    int n = 0;
    do {
        // A timeout of 0 makes the poll return at once; a call broken off by a signal is repeated.
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return base::fail(
            fmt::format("poll({}) failed: {}", kFence, base::Error::from_errno(errno).to_string()));
    }
    if (n == 0) return AcquireFencePoll::Pending;
    // The error bits come before POLLIN, because a fence that finished with an error can report
    // both and must not pass as Ready.
    if (p.revents & POLLNVAL) return base::fail(fmt::format("{} fd is invalid", kFence));
    if (p.revents & POLLERR) return base::fail(fmt::format("{} signaled an error", kFence));
    if (p.revents & POLLIN) return AcquireFencePoll::Ready;
    return base::fail(fmt::format("{} poll woke without a readable fd (revents=0x{:x})", kFence,
                                  unsigned(p.revents)));
}

base::Result<void> ensure_yuv_shared_allocation(const DmabufVulkanImportPlan& plan,
                                                DmabufPlaneMemoryTopology topology) {
    // The plan's kind decides and the topology only fills the message, so a SinglePlane plan is
    // refused as well.
    if (plan.kind != DmabufVulkanImportKind::SharedYuv) {
        return base::fail(
            fmt::format("direct sampling requires one shared DMA-BUF allocation, got {}",
                        topology_name(topology)));
    }
    return {};
}

// Meant for a device already found lacking: without Vulkan the reason is the backend, otherwise
// the missing extensions joined by commas.
base::Error DmabufImportSupport::unavailable_error() const {
    if (!vulkan) return base::Error("the retained GPU device is not Vulkan-backed");
    std::string missing;
    for (const auto& m : missing_extensions) missing += (missing.empty() ? "" : ", ") + m;
    return base::Error(fmt::format(
        "the retained Vulkan device cannot import DMA-BUF frames: missing {}", missing));
}

DmabufImportSupport dmabuf_import_support(std::span<const std::string> device_extensions,
                                          bool vulkan) {
    DmabufImportSupport s;
    s.vulkan = vulkan;
    // The missing list stays empty here, so an empty list alone does not mean that import works;
    // the vulkan flag has to be read with it.
    if (!vulkan) return s;
    for (const char* want : DMABUF_IMPORT_EXTENSIONS) {
        if (std::find(device_extensions.begin(), device_extensions.end(), want) ==
            device_extensions.end()) {
            s.missing_extensions.emplace_back(want);
        }
    }
    return s;
}

// One opted-in variable is enough.
bool vantrel_dmabuf_import_requested() {
    for (const char* name :
         {"VANTREL_DMABUF_IMPORT_PROBE", "VANTREL_DMABUF_LIVE_PROOF", "VANTREL_DMABUF_SOCKET",
          "VANTREL_PIPEWIRE_DMABUF", "VANTREL_CAMERA_DMABUF", "VANTREL_VIDEO_DMABUF"}) {
        if (base::env_opt_in(name)) return true;
    }
    return false;
}

// Returns only names the device offers, since creating a device with an extension it lacks fails.
std::vector<std::string> dmabuf_device_extensions(std::span<const std::string> offered,
                                                  bool import_requested) {
    std::vector<std::string> out;
    const auto add = [&](const char* name) {
        if (std::find(offered.begin(), offered.end(), name) == offered.end()) return false;
        out.emplace_back(name);
        return true;
    };
    add("VK_KHR_external_memory_fd");
    add("VK_EXT_external_memory_dma_buf");
    const bool modifiers = add("VK_EXT_image_drm_format_modifier");
    // Modifiers depend on it below Vulkan 1.2.
    if (modifiers) add("VK_KHR_image_format_list");
    // The semaphore and foreign-queue extensions are added only when import is requested and
    // modifiers are offered. If modifiers are absent, the result holds at most the two
    // external-memory names.
    if (import_requested && modifiers) {
        add("VK_KHR_external_semaphore_fd");
        add("VK_EXT_queue_family_foreign");
    }
    return out;
}

}  // namespace vantrel::render::gpu::vulkan
