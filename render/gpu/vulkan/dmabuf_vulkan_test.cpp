/*
 * Runs the DMA-BUF import against a fake Vulkan device made of plain function pointers. The
 * entries built by `fake_table` read their answers from the `FakeDevice` that `g` points at and
 * record there what was made and freed, so a case sets `g` before anything calls the table. Frames
 * are backed by real memfds, which lets descriptor ownership be checked by counting the process's
 * open descriptors around an import. The failure table breaks one step at a time and checks both
 * the message and that every count returns to where it began. The remaining cases feed plain
 * values to the selection, capability, readback and environment helpers, without a device or with
 * a list of modifiers alone.
 */
#include "render/gpu/vulkan/dmabuf_vulkan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include "render/gpu/gpu_device.h"
#include "render/gpu/gpu_import_runs.h"
#include "render/gpu/gpu_source_import.h"
#include "render/gpu/plane_copier.h"

namespace vantrel::render::gpu::vulkan {
namespace {

namespace video = media::video;
using video::fourcc_code;

// A device whose every answer a case sets; it counts what lives and takes
// over imported descriptors as a driver does (closing them when freed).
struct FakeDevice {
    // One single-plane entry whose modifier, 7, is also the default of `xr24_frame`, so an
    // untouched fake imports that frame. Two-plane imports need entries of their own and replace
    // this list.
    std::vector<VkDrmFormatModifierPropertiesEXT> modifiers{
        {7, 1, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT}};
    VkResult format_query = VK_SUCCESS;
    VkExternalMemoryFeatureFlags external_features = VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT;
    VkExternalMemoryHandleTypeFlags handles = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    uint32_t max_extent = 4096;
    VkResult create = VK_SUCCESS;
    VkDeviceSize requirement = 4096;
    // Bit n allows memory type n. The image allows types 1 and 2 and `fd_types` only type 2, so
    // the defaults leave 0b110 & 0b100 = 0b100, which is type 2.
    uint32_t requirement_types = 0b110;
    VkResult fd_props = VK_SUCCESS;
    uint32_t fd_types = 0b100;
    VkResult allocate = VK_SUCCESS;
    VkResult bind = VK_SUCCESS;

    VkResult create_view = VK_SUCCESS;
    // Counted from zero over `views_made`; -1 never equals that count, so by default no view
    // fails.
    int fail_view_at = -1;  // the nth view made fails with `create_view`
    VkResult create_pool = VK_SUCCESS;
    VkResult allocate_sets = VK_SUCCESS;

    // Counts of live objects: a create adds one only when it succeeds and a destroy takes one away
    // whatever handle it is given. A leak therefore ends above zero and a double release, or a
    // release after a failed create, below it.
    int images = 0;
    int memories = 0;
    int views = 0;
    // Attempts, failed ones included; it does not go down when a view is destroyed.
    int views_made = 0;
    int pools = 0;
    int copier_objects = 0;
    // The image info of each descriptor write, in the order written; it keeps growing until a case
    // clears it.
    std::vector<VkDescriptorImageInfo> written;
    // The descriptor that came with the latest successful allocation, or -1 when none is held.
    // There is room for one, so a case must not keep two imports alive at once.
    int taken_fd = -1;
    // 99 is none of the three memory types the fake reports, so an allocation that never ran
    // cannot pass for a real choice.
    uint32_t allocated_type = 99;
    std::vector<VkImageMemoryBarrier> barriers;
};
// Vulkan entry points are plain function pointers, so the lambdas below can capture nothing and
// reach their state through this. The fake it points at must outlive every object made through the
// table, since their destructors call back into it.
FakeDevice* g = nullptr;

// An arbitrary non-null value that is compared and passed around but not dereferenced. Each image
// gets the same one, so tests tell images apart by count, not by handle.
VkImage fake_image() {
    return reinterpret_cast<VkImage>(uintptr_t(0x1000));
}
VkDeviceMemory fake_memory() {
    return reinterpret_cast<VkDeviceMemory>(uintptr_t(0x2000));
}

// The lambdas look at `g` when called, not when the table is built, so a case may change its fake
// before or after this. Entries not set here, such as pipeline creation and the bind and draw
// commands, stay null: a test that reached them would call a null pointer.
VulkanImportDevice fake_table() {
    VulkanImportDevice d;
    // The family expected on our side of the ownership barriers.
    d.queue_family = 2;
    d.get_format_properties2 = [](VkPhysicalDevice, VkFormat, VkFormatProperties2* p) {
        // The chained struct is taken by position, without a look at its `sType`: the caller must
        // put the modifier list first in `pNext`.
        auto* list = static_cast<VkDrmFormatModifierPropertiesListEXT*>(p->pNext);
        // Vulkan's two-call pattern: a call with a null array learns the count and a second one
        // fills the array. The fake copies its whole list without reading the caller's count, so
        // the list must not grow between the two calls.
        if (list->pDrmFormatModifierProperties) {
            std::copy(g->modifiers.begin(), g->modifiers.end(), list->pDrmFormatModifierProperties);
        }
        list->drmFormatModifierCount = uint32_t(g->modifiers.size());
    };
    d.get_image_format_properties2 = [](VkPhysicalDevice, const VkPhysicalDeviceImageFormatInfo2*,
                                        VkImageFormatProperties2* p) {
        // As above, the external-memory properties must be first in the chain.
        auto* ext = static_cast<VkExternalImageFormatProperties*>(p->pNext);
        ext->externalMemoryProperties.externalMemoryFeatures = g->external_features;
        ext->externalMemoryProperties.compatibleHandleTypes = g->handles;
        // One mip level, one layer, one sample and 1 << 30 = 1073741824 bytes; the "too large"
        // case finds these numbers in its message.
        p->imageFormatProperties = {
            {g->max_extent, g->max_extent, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT, 1u << 30};
        // The properties are filled in even when this is a failure, so code under test has to go
        // by the result and not by what it finds in the struct.
        return g->format_query;
    };
    d.get_memory_properties = [](VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* p) {
        // Types 0, 1 and 2 exist. Nothing else in the struct is written, so the choice of a type
        // cannot rest on heaps or property flags here.
        p->memoryTypeCount = 3;
    };
    d.create_image = [](VkDevice, const VkImageCreateInfo*, const VkAllocationCallbacks*,
                        VkImage* out) {
        // A failed create neither counts nor writes `out`.
        if (g->create != VK_SUCCESS) return g->create;
        ++g->images;
        *out = fake_image();
        return VK_SUCCESS;
    };
    d.destroy_image = [](VkDevice, VkImage, const VkAllocationCallbacks*) { --g->images; };
    d.get_image_memory_requirements = [](VkDevice, VkImage, VkMemoryRequirements* r) {
        r->size = g->requirement;
        r->memoryTypeBits = g->requirement_types;
    };
    d.get_memory_fd_properties = [](VkDevice, VkExternalMemoryHandleTypeFlagBits, int,
                                    VkMemoryFdPropertiesKHR* p) {
        // Written on failure too, as with the format query.
        p->memoryTypeBits = g->fd_types;
        return g->fd_props;
    };
    d.allocate_memory = [](VkDevice, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks*,
                           VkDeviceMemory* out) {
        // Vulkan takes ownership of an imported descriptor only when the allocation succeeds. On
        // failure the fake leaves it open, so an importer that does not close its duplicate shows
        // up in the descriptor count.
        if (g->allocate != VK_SUCCESS) return g->allocate;
        const auto* import = static_cast<const VkImportMemoryFdInfoKHR*>(info->pNext);
        g->taken_fd = import->fd;
        g->allocated_type = info->memoryTypeIndex;
        ++g->memories;
        *out = fake_memory();
        return VK_SUCCESS;
    };
    // Closes the imported descriptor as a driver would. The exchange leaves -1 behind, so a second
    // free cannot close an unrelated descriptor that has reused the number; it shows as a negative
    // `memories` instead.
    d.free_memory = [](VkDevice, VkDeviceMemory, const VkAllocationCallbacks*) {
        --g->memories;
        ::close(std::exchange(g->taken_fd, -1));
    };
    d.bind_image_memory = [](VkDevice, VkImage, VkDeviceMemory, VkDeviceSize) { return g->bind; };
    // Keeps just the image barriers, appended across calls; stage masks, memory barriers and
    // buffer barriers are dropped.
    d.cmd_pipeline_barrier =
        [](VkCommandBuffer, VkPipelineStageFlags, VkPipelineStageFlags, VkDependencyFlags, uint32_t,
           const VkMemoryBarrier*, uint32_t, const VkBufferMemoryBarrier*, uint32_t n,
           const VkImageMemoryBarrier* b) { g->barriers.insert(g->barriers.end(), b, b + n); };
    d.create_image_view = [](VkDevice, const VkImageViewCreateInfo*, const VkAllocationCallbacks*,
                             VkImageView* out) {
        // The comparison uses the count before the increment: with `fail_view_at` = 1 the first
        // view is made and the second fails, leaving one live view for the caller to destroy.
        // Handles are formed after the increment, so they run 0x3001, 0x3002 and differ from each
        // other.
        if (g->views_made++ == g->fail_view_at) return g->create_view;
        ++g->views;
        *out = reinterpret_cast<VkImageView>(uintptr_t(0x3000 + g->views_made));
        return VK_SUCCESS;
    };
    d.destroy_image_view = [](VkDevice, VkImageView, const VkAllocationCallbacks*) { --g->views; };
    d.create_descriptor_pool = [](VkDevice, const VkDescriptorPoolCreateInfo*,
                                  const VkAllocationCallbacks*, VkDescriptorPool* out) {
        if (g->create_pool != VK_SUCCESS) return g->create_pool;
        ++g->pools;
        *out = reinterpret_cast<VkDescriptorPool>(uintptr_t(0x4000));
        return VK_SUCCESS;
    };
    // Destroying a pool frees the sets allocated from it, which is why sets have no counter of
    // their own.
    d.destroy_descriptor_pool = [](VkDevice, VkDescriptorPool, const VkAllocationCallbacks*) {
        --g->pools;
    };
    d.allocate_descriptor_sets = [](VkDevice, const VkDescriptorSetAllocateInfo* info,
                                    VkDescriptorSet* out) {
        if (g->allocate_sets != VK_SUCCESS) return g->allocate_sets;
        // Handles differ within one call but start at 0x5000 again in the next, so two sets
        // compare unequal here only if they were allocated together.
        for (uint32_t i = 0; i < info->descriptorSetCount; ++i) {
            out[i] = reinterpret_cast<VkDescriptorSet>(uintptr_t(0x5000 + i));
        }
        return VK_SUCCESS;
    };
    d.update_descriptor_sets = [](VkDevice, uint32_t n, const VkWriteDescriptorSet* w, uint32_t,
                                  const VkCopyDescriptorSet*) {
        // Takes the first image info of each write and ignores the set and binding it goes to. A
        // write without `pImageInfo` would be a null dereference.
        for (uint32_t i = 0; i < n; ++i) g->written.push_back(*w[i].pImageInfo);
    };
    // The copier's own objects: counted together, always made.
    d.create_shader_module = [](VkDevice, const VkShaderModuleCreateInfo*,
                                const VkAllocationCallbacks*, VkShaderModule* out) {
        ++g->copier_objects;
        *out = reinterpret_cast<VkShaderModule>(uintptr_t(0x6000));
        return VK_SUCCESS;
    };
    d.destroy_shader_module = [](VkDevice, VkShaderModule, const VkAllocationCallbacks*) {
        --g->copier_objects;
    };
    d.create_sampler = [](VkDevice, const VkSamplerCreateInfo*, const VkAllocationCallbacks*,
                          VkSampler* out) {
        ++g->copier_objects;
        *out = reinterpret_cast<VkSampler>(uintptr_t(0x6100));
        return VK_SUCCESS;
    };
    d.destroy_sampler = [](VkDevice, VkSampler, const VkAllocationCallbacks*) {
        --g->copier_objects;
    };
    d.create_descriptor_set_layout = [](VkDevice, const VkDescriptorSetLayoutCreateInfo*,
                                        const VkAllocationCallbacks*, VkDescriptorSetLayout* out) {
        ++g->copier_objects;
        *out = reinterpret_cast<VkDescriptorSetLayout>(uintptr_t(0x6200));
        return VK_SUCCESS;
    };
    d.destroy_descriptor_set_layout = [](VkDevice, VkDescriptorSetLayout,
                                         const VkAllocationCallbacks*) { --g->copier_objects; };
    d.create_pipeline_layout = [](VkDevice, const VkPipelineLayoutCreateInfo*,
                                  const VkAllocationCallbacks*, VkPipelineLayout* out) {
        ++g->copier_objects;
        *out = reinterpret_cast<VkPipelineLayout>(uintptr_t(0x6300));
        return VK_SUCCESS;
    };
    d.destroy_pipeline_layout = [](VkDevice, VkPipelineLayout, const VkAllocationCallbacks*) {
        --g->copier_objects;
    };
    return d;
}

// Counts the entries of Linux's `/proc/self/fd`. The total includes ".", ".." and the descriptor
// of the directory being read, so it is meaningful only as a difference between two calls.
size_t open_descriptors() {
    size_t n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (::readdir(dir)) ++n;
    ::closedir(dir);
    return n;
}

// Nothing the import made is left: images, memory, views, set pools, descriptors.
void expect_all_released(const FakeDevice& f, size_t descriptors_before) {
    EXPECT_EQ(f.images, 0);
    EXPECT_EQ(f.memories, 0);
    EXPECT_EQ(f.views, 0);
    EXPECT_EQ(f.pools, 0);
    // Equality catches both a duplicate left open and a descriptor closed that was not the
    // import's. The baseline must be taken once the frame exists, because the frame's own memfd
    // stays open throughout.
    EXPECT_EQ(open_descriptors(), descriptors_before);
}

// A 32x16 single-plane frame with rows of 128 bytes, so its layout spans 16 * 128 = 2048 bytes.
// `backing` is the size of the file behind it and may be smaller on purpose.
video::DmabufFrameDescriptor xr24_frame(uint64_t backing, uint64_t modifier = 7) {
    base::UniqueFd fd(::memfd_create("vantrel-import-test", MFD_CLOEXEC));
    // gtest's ASSERT macros return without a value, so a helper with a result has to use EXPECT.
    EXPECT_EQ(::ftruncate(fd.get(), off_t(backing)), 0);
    video::DmabufFrameDescriptor d;
    d.width = 32;
    d.height = 16;
    d.fourcc = fourcc_code('X', 'R', '2', '4');
    d.modifier = modifier;
    // The descriptor is filled in field by field, so this mark is set by hand and nothing here
    // compares the layout with `backing`; a short file is left for the import to refuse.
    d.validated_layout = video::DmabufValidatedLayout::Known;
    d.planes.push_back({std::make_shared<const base::UniqueFd>(std::move(fd)), 0, 128});
    return d;
}

TEST(FindMemoryType, LowestAllowedTypeBelowTheCount) {
    struct Case {
        uint32_t count;
        uint32_t mask;
        std::optional<uint32_t> want;
    };
    // With two types, bit 2 names a type that does not exist, hence no answer for {2, 0b100}. A
    // count of 40 exceeds the width of the mask: the search must stop at bit 31, since shifting a
    // 32-bit value by 32 or more is undefined.
    const Case cases[] = {
        {3, 0b110, 1},          {3, 0b100, 2},         {2, 0b100, std::nullopt},
        {32, 0, std::nullopt},  {32, 0x80000000u, 31}, {40, 0x80000000u, 31},
        {0, ~0u, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_memory_type(c.count, c.mask), c.want) << c.count << " " << c.mask;
    }
}

TEST(ImportableModifiersOnVulkan, KeepsDriverOrderOfMatchingEntries) {
    FakeDevice fake;
    g = &fake;
    const auto table = fake_table();
    constexpr VkFormatFeatureFlags S = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    constexpr VkFormatFeatureFlags T = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
    // For two planes with S and T, 9 matches, 3 has one plane, 5 matches because extra features do
    // no harm, and 1 lacks S. For one plane only 3 is left: the plane count must be equal, not
    // merely sufficient.
    fake.modifiers = {
        {9, 2, S | T}, {3, 1, S}, {5, 2, S | T | VK_FORMAT_FEATURE_DISJOINT_BIT}, {1, 2, T}};
    EXPECT_EQ(importable_modifiers_on_vulkan(table, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 2, S | T),
              (std::vector<uint64_t>{9, 5}));
    EXPECT_EQ(importable_modifiers_on_vulkan(table, VK_FORMAT_R8_UNORM, 1, S),
              (std::vector<uint64_t>{3}));
    fake.modifiers.clear();
    EXPECT_TRUE(importable_modifiers_on_vulkan(table, VK_FORMAT_R8_UNORM, 1, S).empty());
}

TEST(DmabufVulkanImport, ImportsIntoTheAllowedTypeAndReleasesWhenDropped) {
    FakeDevice fake;
    g = &fake;
    const auto table = fake_table();
    const auto frame = xr24_frame(4096);
    // Taken after the frame is made, so its memfd is part of the baseline.
    const size_t before = open_descriptors();
    {
        auto imported = import_dmabuf_image(table, frame, *dmabuf_vulkan_import_plan(frame));
        ASSERT_TRUE(imported) << imported.error().alternate();
        EXPECT_EQ((*imported)->image(), fake_image());
        EXPECT_EQ(fake.allocated_type, 2u) << "fd types AND requirement types";
        EXPECT_EQ(fake.images, 1);
        EXPECT_EQ(fake.memories, 1);
        // 0 to 2 are the standard streams; a duplicate must not land on one of them.
        EXPECT_GE(fake.taken_fd, 3);
        // Close-on-exec has to be set on the duplicate as well, or a child process started
        // meanwhile would inherit it and keep the buffer alive.
        EXPECT_EQ(::fcntl(fake.taken_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_EQ(open_descriptors(), before + 1) << "the driver holds the duplicate";
    }
    expect_all_released(fake, before);
}

TEST(DmabufVulkanImport, LostDeviceExplainsTheFailure) {
    FakeDevice fake;
    g = &fake;
    // Fails after the image has been created, at the query of the descriptor's memory types.
    fake.fd_props = VK_ERROR_DEVICE_LOST;
    const auto table = fake_table();
    const auto frame = xr24_frame(4096);
    auto imported = import_dmabuf_image(table, frame, *dmabuf_vulkan_import_plan(frame));
    ASSERT_FALSE(imported);
    // `alternate()` gives the whole chain, context first and then the result's name and number.
    // The name is what lets a lost device be recognised.
    EXPECT_EQ(imported.error().alternate(),
              "query dma-buf importable memory types: VK_ERROR_DEVICE_LOST (-4)");
    EXPECT_TRUE(retained_device_loss_explains(imported.error()));
    // Takes neither the error nor the table, so it answers from state kept outside both; nothing
    // in this test resets that state.
    EXPECT_TRUE(retained_device_lost());
}

TEST(VulkanImportScratch, HandoffNeedsBothImageAndMemory) {
    FakeDevice fake;
    g = &fake;
    const auto table = fake_table();
    // The scratch keeps a pointer to the table, so the table has to be declared first and outlive
    // it.
    VulkanImportScratch empty(&table);
    EXPECT_EQ(empty.into_handoff().error().message(),
              "imported external image missing before handoff");
    VulkanImportScratch image_only(&table);
    // The handle is put in by hand, so the count is raised by hand too, to balance the
    // `destroy_image` made when the scratch is dropped.
    ++fake.images;
    image_only.image = fake_image();
    EXPECT_EQ(image_only.into_handoff().error().message(),
              "imported external image memory missing before handoff");
}

TEST(ForeignOwnershipBarrier, AcquireAndReleaseHandTheImageBetweenQueues) {
    FakeDevice fake;
    g = &fake;
    const auto table = fake_table();
    // A null command buffer will do, because the fake records the barrier without looking at it.
    record_foreign_ownership_barrier(table, VK_NULL_HANDLE, fake_image(), false);
    record_foreign_ownership_barrier(table, VK_NULL_HANDLE, fake_image(), true);
    ASSERT_EQ(fake.barriers.size(), 2u);
    const auto& acquire = fake.barriers[0];
    // In Vulkan a queue family transfer names both families, and the two barriers here mirror each
    // other: foreign to 2 with GENERAL to SHADER_READ_ONLY_OPTIMAL, then the reverse. Getting a
    // layout or family wrong on either side may lose the image's contents.
    EXPECT_EQ(acquire.srcQueueFamilyIndex, VK_QUEUE_FAMILY_FOREIGN_EXT);
    EXPECT_EQ(acquire.dstQueueFamilyIndex, 2u);
    EXPECT_EQ(acquire.oldLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(acquire.newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(acquire.dstAccessMask, VkAccessFlags(VK_ACCESS_SHADER_READ_BIT));
    const auto& release = fake.barriers[1];
    EXPECT_EQ(release.srcQueueFamilyIndex, 2u);
    EXPECT_EQ(release.dstQueueFamilyIndex, VK_QUEUE_FAMILY_FOREIGN_EXT);
    EXPECT_EQ(release.oldLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(release.newLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(release.srcAccessMask, VkAccessFlags(VK_ACCESS_SHADER_READ_BIT));
    EXPECT_EQ(acquire.image, fake_image());
}

TEST(YuvDirectSampling, RefusesWhatCannotBeFilteredPerPlane) {
    base::UniqueFd fd(::memfd_create("vantrel-nv12-test", MFD_CLOEXEC));
    // 64 bytes by 32 luma rows and 16 chroma rows, 3072 bytes in all; the chroma plane starts at
    // 64 * 32 = 2048.
    ASSERT_EQ(::ftruncate(fd.get(), 64 * 48), 0);
    auto shared = std::make_shared<const base::UniqueFd>(std::move(fd));
    auto frame = video::DmabufFrameDescriptor::new_yuv420(video::DRM_FORMAT_NV12_CODE, 64, 32,
                                                          {{shared, 0, 64}, {shared, 64 * 32, 64}},
                                                          7, video::YuvSamplingMode{});
    ASSERT_TRUE(frame) << frame.error().alternate();
    const auto plan = dmabuf_vulkan_import_plan(*frame);
    ASSERT_TRUE(plan);
    constexpr VkFormatFeatureFlags all = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                         VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
                                         VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
    FakeDevice fake;
    g = &fake;
    const auto table = fake_table();
    EXPECT_EQ(ensure_yuv_direct_sampling_supported(nullptr, *plan, *frame).error().message(),
              "the retained GPU device is not Vulkan-backed");
    // The fake lists the same entries for every format: plane count picks them.
    fake.modifiers = {{7, 2, all}};
    // The two-plane entry satisfies the check of the whole image; what is missing is a one-plane
    // entry for the R8 view of luma.
    EXPECT_EQ(ensure_yuv_direct_sampling_supported(&table, *plan, *frame).error().message(),
              "NV12 modifier 0x0000000000000007 is not linearly filterable for plane 0 view "
              "format R8_UNORM");
    // The reverse: the plane views could be filtered, but the image as a whole lacks linear
    // filtering, and the message names no plane.
    fake.modifiers = {{7, 2, all & ~VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT},
                      {7, 1, all}};
    EXPECT_EQ(ensure_yuv_direct_sampling_supported(&table, *plan, *frame).error().message(),
              "NV12 modifier 0x0000000000000007 cannot be linearly filtered for direct plane "
              "sampling");
    fake.modifiers = {{7, 2, all}, {7, 1, all}};
    EXPECT_TRUE(ensure_yuv_direct_sampling_supported(&table, *plan, *frame));
}

// A two-plane frame in one memfd: luma rows then chroma rows.
video::DmabufFrameDescriptor nv12_frame(uint64_t backing, bool p010 = false,
                                        bool separate = false) {
    // P010 stores each sample in two bytes, so its rows are twice as long. The layout spans stride
    // * 48 bytes: 3072 for NV12 and 6144 for P010, which is why the cases that import P010 back it
    // with 8192.
    const uint32_t w = 64, h = 32, stride = p010 ? 128 : 64;
    base::UniqueFd fd(::memfd_create("vantrel-yuv-import-test", MFD_CLOEXEC));
    EXPECT_EQ(::ftruncate(fd.get(), off_t(backing)), 0);
    auto shared = std::make_shared<const base::UniqueFd>(std::move(fd));
    // By default both planes share one descriptor, and the chroma offset is stride * h. With
    // `separate` the chroma plane has its own file and starts at 0.
    auto other = shared;
    if (separate) {
        base::UniqueFd second(::memfd_create("vantrel-yuv-import-test-uv", MFD_CLOEXEC));
        EXPECT_EQ(::ftruncate(second.get(), off_t(backing)), 0);
        other = std::make_shared<const base::UniqueFd>(std::move(second));
    }
    auto frame = video::DmabufFrameDescriptor::new_yuv420(
        p010 ? video::DRM_FORMAT_P010_CODE : video::DRM_FORMAT_NV12_CODE, w, h,
        {{shared, 0, stride}, {other, separate ? 0 : uint64_t(stride) * h, stride}}, 7,
        video::YuvSamplingMode{});
    EXPECT_TRUE(frame) << frame.error().alternate();
    return *frame;
}

// What both the whole image and its plane views need for a YUV buffer import to get past the
// filtering check.
constexpr VkFormatFeatureFlags kAllSampling = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                              VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
                                              VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;

// Every failure of either import leaves nothing it made behind: no image, no
// memory, no view, no set pool (a YUV buffer import makes two plane views and
// one pool of copy sets) and no duplicated descriptor.
TEST(DmabufImportFailures, ReleaseEverythingTheyMade) {
    // Which function is under test: `import_dmabuf_image` or `import_yuv_buffer`.
    enum class Road { Image, YuvBuffer };
    struct Case {
        Road road;
        const char* name;
        void (*arrange)(FakeDevice&);
        uint64_t backing;
        std::string message;
    };
    // Each case breaks one thing and leaves the rest good. The sizes are chosen against the
    // layouts: 2000 is short of 2048 and 3000 short of 3072, while 4096 covers both and just meets
    // the default requirement, so raising that to 8192 fails alone. `fd_types` = 0b001 shares no
    // bit with 0b110, so no memory type remains.
    const Case cases[] = {
        {Road::Image, "modifier not listed",
         [](FakeDevice& f) { f.modifiers[0].drmFormatModifier = 8; }, 4096,
         "producer DMA-BUF modifier 0x0000000000000007 is not importable for fourcc 0x34325258"},
        {Road::Image, "query fails",
         [](FakeDevice& f) { f.format_query = VK_ERROR_FORMAT_NOT_SUPPORTED; }, 4096,
         "query exact external DMA-BUF image configuration"},
        {Road::Image, "not importable", [](FakeDevice& f) { f.external_features = 0; }, 4096,
         "exact DRM-modifier image configuration is not DMA-BUF importable: features=0x0 "
         "compatible_handles=0x200"},
        {Road::Image, "too large", [](FakeDevice& f) { f.max_extent = 16; }, 4096,
         "exact DRM-modifier image configuration exceeds retained-device limits: "
         "requested=32x16x1 limits=max_extent=16x16x1 max_mip_levels=1 max_array_layers=1 "
         "sample_counts=0x1 max_resource_size=1073741824"},
        {Road::Image, "image creation",
         [](FakeDevice& f) { f.create = VK_ERROR_OUT_OF_DEVICE_MEMORY; }, 4096,
         "create retained-device image with DRM_FORMAT_MODIFIER"},
        {Road::Image, "short of the layout", [](FakeDevice&) {}, 2000,
         "DMA-BUF plane 0 backing is 2000 bytes but the validated layout of the 1 plane(s) it "
         "backs spans 2048 byte(s)"},
        {Road::Image, "short of the requirement", [](FakeDevice& f) { f.requirement = 8192; }, 4096,
         "DMA-BUF backing is 4096 bytes but the imported image needs 8192"},
        {Road::Image, "fd properties",
         [](FakeDevice& f) { f.fd_props = VK_ERROR_INVALID_EXTERNAL_HANDLE; }, 4096,
         "query dma-buf importable memory types"},
        {Road::Image, "no memory type", [](FakeDevice& f) { f.fd_types = 0b001; }, 4096,
         "no importable retained-device memory type for dma-buf"},
        {Road::Image, "allocation",
         [](FakeDevice& f) { f.allocate = VK_ERROR_OUT_OF_DEVICE_MEMORY; }, 4096,
         "allocate retained-device memory importing dma-buf fd"},
        {Road::Image, "bind", [](FakeDevice& f) { f.bind = VK_ERROR_OUT_OF_DEVICE_MEMORY; }, 4096,
         "bind imported dma-buf image memory"},
        {Road::YuvBuffer, "modifier not filterable",
         [](FakeDevice& f) {
             // Only a one-plane entry is left, so the two-plane image finds no match for its
             // modifier.
             f.modifiers = {{7, 1, kAllSampling}};
         },
         4096,
         "NV12 modifier 0x0000000000000007 cannot be linearly filtered for direct plane "
         "sampling"},
        {Road::YuvBuffer, "short of the layout", [](FakeDevice&) {}, 3000,
         "DMA-BUF plane 0 backing is 3000 bytes but the validated layout of the 2 plane(s) it "
         "backs spans 3072 byte(s)"},
        {Road::YuvBuffer, "short of the requirement", [](FakeDevice& f) { f.requirement = 8192; },
         4096, "DMA-BUF backing is 4096 bytes but the imported image needs 8192"},
        {Road::YuvBuffer, "image creation",
         [](FakeDevice& f) { f.create = VK_ERROR_OUT_OF_DEVICE_MEMORY; }, 4096,
         "create retained-device image with DRM_FORMAT_MODIFIER"},
        {Road::YuvBuffer, "luma view",
         [](FakeDevice& f) {
             f.fail_view_at = 0;
             f.create_view = VK_ERROR_OUT_OF_HOST_MEMORY;
         },
         4096, "create vantrel YUV luma view"},
        {Road::YuvBuffer, "chroma view",
         [](FakeDevice& f) {
             // The luma view already exists when this fails, so the case shows that it is
             // destroyed along with the image and its memory.
             f.fail_view_at = 1;
             f.create_view = VK_ERROR_OUT_OF_HOST_MEMORY;
         },
         4096, "create vantrel YUV chroma view"},
        {Road::YuvBuffer, "set pool",
         [](FakeDevice& f) { f.create_pool = VK_ERROR_OUT_OF_DEVICE_MEMORY; }, 4096,
         "create iced_plane_copy_bind_group pool"},
        {Road::YuvBuffer, "set allocation",
         [](FakeDevice& f) { f.allocate_sets = VK_ERROR_OUT_OF_POOL_MEMORY; }, 4096,
         "allocate iced_plane_copy_bind_group"},
    };
    for (const auto& c : cases) {
        const bool yuv = c.road == Road::YuvBuffer;
        SCOPED_TRACE(std::string(yuv ? "YUV buffer: " : "image: ") + c.name);
        // A new fake for each case, so counts and settings do not carry over.
        FakeDevice fake;
        g = &fake;
        // Has to come before `arrange`, which may replace this list.
        if (yuv) fake.modifiers = {{7, 2, kAllSampling}, {7, 1, kAllSampling}};
        c.arrange(fake);
        const auto table = fake_table();
        std::unique_ptr<PlaneCopiers> copiers;
        if (yuv) {
            // The copiers are created with the case's failure already set. That works because the
            // pool and the sets belong to each import; a case that broke shader, sampler or layout
            // creation would stop here instead.
            auto made = PlaneCopiers::create(table);
            ASSERT_TRUE(made) << made.error().alternate();
            copiers = std::move(*made);
        }
        const auto frame = yuv ? nv12_frame(c.backing) : xr24_frame(c.backing);
        const auto plan = dmabuf_vulkan_import_plan(frame);
        ASSERT_TRUE(plan);
        // Taken after the copiers and the frame, so that it measures the import alone.
        const size_t before = open_descriptors();
        // The text is copied out so that the import's result is gone before the counts are
        // checked. `message()` is the outer context without its cause, which is why the expected
        // texts carry no Vulkan result name.
        std::optional<std::string> failure;
        if (yuv) {
            auto imported = import_yuv_buffer(table, *copiers, frame, *plan);
            if (!imported) failure = imported.error().message();
        } else {
            auto imported = import_dmabuf_image(table, frame, *plan);
            if (!imported) failure = imported.error().message();
        }
        ASSERT_TRUE(failure.has_value()) << "the import succeeded";
        EXPECT_EQ(*failure, c.message);
        expect_all_released(fake, before);
    }
}

TEST(YuvBufferImport, ImportsPlaneViewsBoundForCopiesAndReleasesThemTogether) {
    FakeDevice fake;
    g = &fake;
    fake.modifiers = {{7, 2, kAllSampling}, {7, 1, kAllSampling}};
    const auto table = fake_table();
    {
        auto copiers = PlaneCopiers::create(table);
        ASSERT_TRUE(copiers) << copiers.error().alternate();
        // Created once and shared by both imports below, and not part of `expect_all_released`;
        // they must be back to zero only when the copiers themselves are dropped.
        EXPECT_EQ(fake.copier_objects, 5)
            << "two shader modules, sampler, set and pipeline layouts";
        for (bool p010 : {false, true}) {
            SCOPED_TRACE(p010 ? "P010" : "NV12");
            const auto frame = nv12_frame(8192, p010);
            const auto plan = dmabuf_vulkan_import_plan(frame);
            ASSERT_TRUE(plan);
            const size_t before = open_descriptors();
            {
                auto imported = import_yuv_buffer(table, **copiers, frame, *plan);
                ASSERT_TRUE(imported) << imported.error().alternate();
                const YuvImport& y = **imported;
                EXPECT_EQ(fake.images, 1);
                EXPECT_EQ(fake.memories, 1);
                EXPECT_EQ(fake.views, 2);
                EXPECT_EQ(fake.pools, 1);
                // One write for each plane, luma first; the layout checked below must be the one
                // the acquire barrier leaves the image in.
                ASSERT_EQ(fake.written.size(), 2u);
                EXPECT_EQ(fake.written[0].imageView, y.views->luma);
                EXPECT_EQ(fake.written[1].imageView, y.views->chroma);
                EXPECT_EQ(fake.written[0].imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
                EXPECT_NE(y.sets->luma, y.sets->chroma);
                EXPECT_EQ(open_descriptors(), before + 1) << "the driver holds the duplicate";
            }
            expect_all_released(fake, before);
            // The fake is reused for the second format, and a list that kept the first two writes
            // would fail the size check above.
            fake.written.clear();
            fake.views_made = 0;
        }
    }
    EXPECT_EQ(fake.copier_objects, 0);
}

TEST(YuvBufferKey, NamesOneDecoderBuffer) {
    const auto a = nv12_frame(4096);
    const auto key = yuv_buffer_key(a);
    ASSERT_TRUE(key) << key.error().alternate();
    // Asking again must give an equal key, or a buffer that a decoder recycles could not be
    // matched with its earlier import.
    EXPECT_EQ(yuv_buffer_key(a), key) << "the same buffer offered again";
    EXPECT_NE(yuv_buffer_key(nv12_frame(4096)), key) << "another file";
    // The copy shares the descriptor through its `shared_ptr`, so the file is the same and only
    // the chroma offset differs, 2112 instead of 2048.
    auto moved = a;
    moved.planes[1].offset += 64;
    EXPECT_NE(yuv_buffer_key(moved), key) << "the chroma plane elsewhere";

    auto one = a;
    one.planes.pop_back();
    EXPECT_EQ(yuv_buffer_key(one).error().message(), "a YUV frame names 1 planes, not two");
    auto closed = a;
    // Replaces the pointer in the copy only, so the descriptor in `a` stays open. An empty
    // `UniqueFd` names no file, and the key must come back as an error rather than as a value that
    // other such frames would share.
    closed.planes[0].fd = std::make_shared<const base::UniqueFd>();
    const auto unreadable = yuv_buffer_key(closed);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "identify a decoder buffer");
}

TEST(RetainedYuvImport, NeedsTheExtensionsTheModifiersAndForP010SixteenBitPlanes) {
    const std::vector<std::string> all(std::begin(DMABUF_IMPORT_EXTENSIONS),
                                       std::end(DMABUF_IMPORT_EXTENSIONS));
    // Leaves out the last entry of the list. The "no foreign queue" case relies on that entry
    // being the foreign queue family extension, so reordering the list changes what the case
    // tests.
    const std::vector<std::string> no_foreign(all.begin(), all.end() - 1);
    struct Case {
        const char* name;
        GpuBackend backend;
        std::vector<std::string> extensions;
        // The first three flags are inputs, the two after them the expected answers.
        bool nv12_modifiers, p010_modifiers, r16;
        bool nv12, p010;
    };
    // Missing 16-bit textures cost P010 alone, since its plane views are 16 bits wide and NV12's
    // are not. A missing extension or another backend costs both formats.
    const Case cases[] = {
        {"everything", GpuBackend::Vulkan, all, true, true, true, true, true},
        {"no NV12 modifiers", GpuBackend::Vulkan, all, false, false, true, false, false},
        {"NV12 but no P010 modifiers", GpuBackend::Vulkan, all, true, false, true, true, false},
        {"P010 without 16-bit planes", GpuBackend::Vulkan, all, true, true, false, true, false},
        {"no foreign queue", GpuBackend::Vulkan, no_foreign, true, true, true, false, false},
        {"OpenGL ES", GpuBackend::OpenGles, all, true, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceCapabilities caps;
        caps.backend = c.backend;
        caps.enabled_extensions = c.extensions;
        caps.nv12_modifiers = c.nv12_modifiers;
        caps.p010_modifiers = c.p010_modifiers;
        caps.r16_textures = c.r16;
        const auto answer = retained_yuv_import(caps);
        EXPECT_EQ(answer.nv12, c.nv12);
        EXPECT_EQ(answer.p010, c.p010);
    }
}

TEST(YuvModifiersListed, AnyModifierThatSamplesAndCopies) {
    FakeDevice fake;
    g = &fake;
    const auto table = fake_table();
    constexpr VkFormatFeatureFlags S = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    constexpr VkFormatFeatureFlags T = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
    // Modifier 1 can be sampled and 2 copied from, but one modifier must do both; features are not
    // added up across entries.
    fake.modifiers = {{1, 2, S}, {2, 4, T}};
    EXPECT_FALSE(yuv_modifiers_listed(table, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM));
    // Three memory planes still count for this two-plane format: unlike
    // `importable_modifiers_on_vulkan`, this question does not filter by plane count.
    fake.modifiers.push_back({3, 3, S | T});
    EXPECT_TRUE(yuv_modifiers_listed(table, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM));
    fake.modifiers.clear();
    EXPECT_FALSE(yuv_modifiers_listed(table, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM));
}

TEST(ReadbackSummary, CountsNonZeroBytesAndReadsTheCentreTexel) {
    std::vector<uint8_t> bytes(4 * 4 * 3, 0);
    // The centre of a 4x3 image is texel (2, 1): one row of 16 bytes plus two texels of 4 bytes,
    // byte 24.
    const size_t centre = 1 * 16 + 2 * 4;
    bytes[centre] = 0x11;
    bytes[centre + 3] = 0x44;
    bytes[0] = 1;
    const auto r = summarise_readback(4, 3, 16, bytes);
    EXPECT_EQ(r.nonzero_bytes, 3u);
    EXPECT_EQ(r.mapped_bytes, 48u);
    // The four bytes are read with the lowest address as the least significant: 0x11 at byte 24
    // and 0x44 at byte 27 give 0x44000011.
    EXPECT_EQ(r.center_texel, 0x44000011u);
    // With 20 bytes the centre texel, bytes 24 to 27, lies past the end, so there is no value
    // instead of a read out of bounds.
    EXPECT_EQ(summarise_readback(4, 3, 16, std::span(bytes).first(20)).center_texel, std::nullopt);
}

TEST(DmabufDeviceExtensions, EnablesOfferedImportExtensionsAndTheRestOnRequest) {
    const std::vector<std::string> all{"VK_KHR_external_memory_fd",
                                       "VK_EXT_external_memory_dma_buf",
                                       "VK_EXT_image_drm_format_modifier",
                                       "VK_KHR_image_format_list",
                                       "VK_KHR_external_semaphore_fd",
                                       "VK_EXT_queue_family_foreign",
                                       "VK_KHR_swapchain"};
    using V = std::vector<std::string>;
    // Without the request the semaphore and foreign queue extensions stay off although they are
    // offered. The swapchain extension is in neither answer, as it is no part of the import.
    EXPECT_EQ(dmabuf_device_extensions(all, false),
              (V{"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf",
                 "VK_EXT_image_drm_format_modifier", "VK_KHR_image_format_list"}));
    EXPECT_EQ(dmabuf_device_extensions(all, true),
              (V{"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf",
                 "VK_EXT_image_drm_format_modifier", "VK_KHR_image_format_list",
                 "VK_KHR_external_semaphore_fd", "VK_EXT_queue_family_foreign"}));
    // Offered and requested, the last two are still withheld, because the set needed for importing
    // images is incomplete.
    const V no_modifiers{"VK_KHR_external_memory_fd", "VK_KHR_external_semaphore_fd",
                         "VK_EXT_queue_family_foreign"};
    EXPECT_EQ(dmabuf_device_extensions(no_modifiers, true), (V{"VK_KHR_external_memory_fd"}));
}

TEST(DmabufImportRequest, AcceptsTrimmedYesAndRefusesOtherValues) {
    const char* vars[] = {"VANTREL_DMABUF_IMPORT_PROBE", "VANTREL_DMABUF_LIVE_PROOF",
                          "VANTREL_DMABUF_SOCKET",       "VANTREL_PIPEWIRE_DMABUF",
                          "VANTREL_CAMERA_DMABUF",       "VANTREL_VIDEO_DMABUF"};
    // Clears the whole group first, so that a value inherited from the shell running the tests
    // cannot decide the answer.
    for (const char* v : vars) ::unsetenv(v);
    struct Case {
        const char* value;
        bool want;
    };
    // Surrounding blanks and letter case do not matter, but the word must be one of those
    // accepted: "2" and "enabled" are refused, and a variable that is set but blank counts as no.
    const Case cases[] = {{" Yes ", true}, {"TRUE", true},     {"on", true}, {"1", true},
                          {"2", false},    {"enabled", false}, {"", false},  {"  ", false}};
    for (const auto& c : cases) {
        ::setenv("VANTREL_VIDEO_DMABUF", c.value, 1);
        EXPECT_EQ(vantrel_dmabuf_import_requested(), c.want) << '"' << c.value << '"';
    }
    ::unsetenv("VANTREL_VIDEO_DMABUF");
    // Checks the unset state, and leaves the variable cleared for tests that run later in the
    // process.
    EXPECT_FALSE(vantrel_dmabuf_import_requested());
}

}  // namespace
}  // namespace vantrel::render::gpu::vulkan
