/*
 * Exercises the part of the import that needs no Vulkan device: planning from the fourcc, memory
 * bindings, modifier filtering, backing checks, fence polling and the support record. Frames are
 * built over real memfds, and fences are played by pipes and eventfds, so the descriptor checks
 * meet genuine kernel behaviour. The plan made from a frame feeds the binding plan, whose single
 * binding then feeds the backing check, in the order an import uses them. Refusals are compared by
 * their full message text, so rewording an error means changing the expectation here as well.
 */
#include "render/gpu/vulkan/dmabuf_import.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

namespace vantrel::render::gpu::vulkan {
namespace {

namespace video = media::video;
using video::fourcc_code;

// The file is truncated to exactly the requested size, which lets a test put the backing one byte
// below what a layout needs. The descriptor is shared so that several planes can refer to one
// allocation.
std::shared_ptr<const base::UniqueFd> memfd(uint64_t size) {
    base::UniqueFd fd(::memfd_create("vantrel-dmabuf-test", MFD_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::ftruncate(fd.get(), off_t(size)), 0);
    return std::make_shared<const base::UniqueFd>(std::move(fd));
}

// The layout is marked as validated by hand, without running a validator, so a test can build
// frames that the checks must refuse. With more than one plane, each repeats the same descriptor
// at offset 0; that serves only to give a colour fourcc a wrong plane count.
video::DmabufFrameDescriptor rgba_frame(uint32_t fourcc, uint32_t w, uint32_t h, uint64_t backing,
                                        size_t planes = 1) {
    video::DmabufFrameDescriptor d;
    d.width = w;
    d.height = h;
    d.fourcc = fourcc;
    d.validated_layout = video::DmabufValidatedLayout::Known;
    auto fd = memfd(backing);
    for (size_t i = 0; i < planes; ++i) d.planes.push_back({fd, 0, w * 4});
    return d;
}

// In the shared case chroma follows luma in one file: 64x32 puts it at offset 2048, and its 16
// rows of 64 bytes end at 3072, inside the 4096 used by the callers. In the separate case each
// plane has its own file and chroma starts at 0.
video::DmabufFrameDescriptor nv12_frame(uint32_t w, uint32_t h, bool separate, uint64_t backing) {
    auto a = memfd(backing);
    auto b = separate ? memfd(backing) : a;
    const uint64_t uv_offset = separate ? 0 : uint64_t{w} * h;
    auto d = video::DmabufFrameDescriptor::new_yuv420(video::DRM_FORMAT_NV12_CODE, w, h,
                                                      {{a, 0, w}, {b, uv_offset, w}}, 0,
                                                      video::YuvSamplingMode{});
    EXPECT_TRUE(d.has_value()) << d.error().alternate();
    return std::move(*d);
}

TEST(DmabufPlan, FourccsPlanOrAreRefusedWithTheirMessages) {
    // XR24 is a little-endian 32-bit word, so its bytes lie in memory as B, G, R, X, which is why
    // it plans as a BGRA format.
    auto xr24 =
        dmabuf_vulkan_import_plan(rgba_frame(fourcc_code('X', 'R', '2', '4'), 64, 32, 8192));
    ASSERT_TRUE(xr24);
    EXPECT_EQ(xr24->texture_format, DmabufTextureFormat::Bgra8Unorm);
    EXPECT_EQ(xr24->vk_format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(xr24->plane_count, 1u);
    EXPECT_EQ(xr24->kind, DmabufVulkanImportKind::SinglePlane);

    auto ab24 =
        dmabuf_vulkan_import_plan(rgba_frame(fourcc_code('A', 'B', '2', '4'), 64, 32, 8192, 2));
    ASSERT_FALSE(ab24);
    // The hexadecimal form holds the first character in the lowest byte: A is 0x41, B 0x42, 2 0x32
    // and 4 0x34, giving 0x34324241.
    EXPECT_EQ(ab24.error().message(), "unsupported multiplane DMA-BUF fourcc AB24 (0x34324241)");

    auto yuyv =
        dmabuf_vulkan_import_plan(rgba_frame(fourcc_code('Y', 'U', 'Y', 'V'), 64, 32, 8192));
    ASSERT_FALSE(yuyv);
    EXPECT_EQ(yuyv.error().message(), "unsupported fourcc 0x56595559");

    auto shared = dmabuf_vulkan_import_plan(nv12_frame(64, 32, false, 4096));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->kind, DmabufVulkanImportKind::SharedYuv);
    EXPECT_EQ(shared->vk_format, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
    EXPECT_EQ(shared->plane_count, 2u);
    EXPECT_TRUE(whole_image_binding(memory_binding_plan(*shared)));
}

// Planning accepts a frame with one allocation per plane and records it as disjoint; the refusal
// comes later, separately for sampling and for binding, so both paths are checked.
TEST(DmabufPlan, SeparateAllocationsAreRefusedAtSamplingAndBinding) {
    const auto frame = nv12_frame(64, 32, true, 4096);
    auto plan = dmabuf_vulkan_import_plan(frame);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, DmabufVulkanImportKind::DisjointYuv);
    EXPECT_TRUE(required_modifier_features(*plan) & VK_FORMAT_FEATURE_DISJOINT_BIT);
    auto sampling = ensure_yuv_shared_allocation(*plan, frame.plane_memory_topology);
    ASSERT_FALSE(sampling);
    EXPECT_EQ(sampling.error().message(),
              "direct sampling requires one shared DMA-BUF allocation, got SeparateAllocations");
    auto binding = whole_image_binding(memory_binding_plan(*plan));
    ASSERT_FALSE(binding);
    EXPECT_EQ(binding.error().message(),
              "DMA-BUF import needs 2 disjoint memory bindings; whole-image binding is only valid "
              "for one binding");
    EXPECT_EQ(whole_image_binding({}).error().message(),
              "DMA-BUF whole-image memory binding plan is empty");
}

TEST(DmabufModifiers, OnlyListedModifiersWithThePlanesAndFeaturesImport) {
    const VkFormatFeatureFlags need =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
    // Two entries survive a request for one plane with sampling and transfer: the first, whose
    // extra feature does no harm, and the last. The result keeps the driver's order, not numeric
    // order.
    const DrmModifierProperties listed[] = {
        {0x0100000000000002, 1, need | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT},
        {0x0100000000000004, 2, need},                  // wrong plane count
        {0x0, 1, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT},  // lacks transfer
        {0x0100000000000001, 1, need},
    };
    const auto ok = importable_modifiers(listed, 1, need);
    EXPECT_EQ(ok, (std::vector<uint64_t>{0x0100000000000002, 0x0100000000000001}));
    auto plan = dmabuf_vulkan_import_plan(rgba_frame(fourcc_code('X', 'R', '2', '4'), 8, 8, 256));
    EXPECT_TRUE(ensure_modifier_importable(*plan, 0x0100000000000001, ok));
    // Modifier 0 is in the driver's list but was filtered out for lacking transfer, so being
    // listed is not enough to import.
    auto refused = ensure_modifier_importable(*plan, 0, ok);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message(),
        "producer DMA-BUF modifier 0x0000000000000000 is not importable for fourcc 0x34325258");
}

// The layout spans 64 * 4 = 256 bytes a row over 32 rows, 8192 in all, so the two cases sit
// exactly on the limit and one byte under it.
TEST(DmabufBacking, DuplicateIsCloseOnExecAndShortBackingIsRefused) {
    // 64x32 XR24 spans 8192 bytes.
    struct Case {
        uint64_t backing;
        const char* error;
    };
    const Case cases[] = {
        {8192, nullptr},
        {8191,
         "DMA-BUF plane 0 backing is 8191 bytes but the validated layout of the 1 plane(s) it "
         "backs spans 8192 byte(s)"},
    };
    for (const auto& c : cases) {
        const auto frame = rgba_frame(fourcc_code('X', 'R', '2', '4'), 64, 32, c.backing);
        auto plan = dmabuf_vulkan_import_plan(frame);
        auto binding = whole_image_binding(memory_binding_plan(*plan));
        uint64_t size = 0;
        auto dup = duplicate_checked_backing(frame, *binding, &size);
        if (!c.error) {
            ASSERT_TRUE(dup) << dup.error().alternate();
            // Descriptors 0 to 2 are the standard streams, so the duplicate must land above them.
            EXPECT_GE(dup->get(), 3);
            EXPECT_NE(dup->get(), frame.planes[0].fd->get());
            EXPECT_TRUE(::fcntl(dup->get(), F_GETFD) & FD_CLOEXEC);
            EXPECT_EQ(size, c.backing);
        } else {
            ASSERT_FALSE(dup);
            EXPECT_EQ(dup.error().message(), c.error);
        }
    }
    EXPECT_EQ(ensure_backing_covers_requirement(8192, 12288).error().message(),
              "DMA-BUF backing is 8192 bytes but the imported image needs 12288");
    EXPECT_TRUE(ensure_backing_covers_requirement(8192, 8192));

    auto unvalidated = rgba_frame(fourcc_code('X', 'R', '2', '4'), 64, 32, 8192);
    unvalidated.validated_layout = video::DmabufValidatedLayout::Unknown;
    auto refused = duplicate_checked_backing(unvalidated, {0, 0, 1}, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "DMA-BUF import binding references missing validated plane layout 0");
    // This frame has neither a plane 3 nor a validated layout; the message shows that the
    // descriptor index is checked first.
    EXPECT_EQ(duplicate_checked_backing(unvalidated, {3, 0, 1}, nullptr).error().message(),
              "DMA-BUF import binding references missing plane fd 3");
}

TEST(AcquireFence, PollsReadyPendingAndInvalidDescriptorsWithoutBlocking) {
    // A descriptor of -1 means the producer sent no fence, which counts as ready.
    EXPECT_EQ(poll_acquire_fence_if_present(-1).value(), AcquireFencePoll::Ready);

    // An empty pipe is not readable and so stands for an unsignalled fence; writing one byte
    // signals it. The eventfd below does the same with its counter going from 0 to 1.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    base::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    EXPECT_EQ(poll_acquire_fence_if_present(read_end.get()).value(), AcquireFencePoll::Pending);
    ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
    EXPECT_EQ(poll_acquire_fence_if_present(read_end.get()).value(), AcquireFencePoll::Ready);

    base::UniqueFd event(::eventfd(0, EFD_CLOEXEC));
    EXPECT_EQ(poll_acquire_fence_if_present(event.get()).value(), AcquireFencePoll::Pending);
    const uint64_t one = 1;
    ASSERT_EQ(::write(event.get(), &one, sizeof one), ssize_t(sizeof one));
    EXPECT_EQ(poll_acquire_fence_if_present(event.get()).value(), AcquireFencePoll::Ready);

    // Duplicating and closing gives a descriptor number that was valid a moment ago but is no
    // longer open, unlike -1, and it must be reported as an error and not as a missing fence.
    const int closed = ::dup(event.get());
    ::close(closed);
    auto invalid = poll_acquire_fence_if_present(closed);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "retained-device DMA-BUF acquire fence fd is invalid");

    // A write end whose reader has gone reports the error condition.
    int broken[2];
    ASSERT_EQ(::pipe2(broken, O_CLOEXEC), 0);
    ::close(broken[0]);
    base::UniqueFd orphan(broken[1]);
    auto errored = poll_acquire_fence_if_present(orphan.get());
    ASSERT_FALSE(errored);
    EXPECT_EQ(errored.error().message(), "retained-device DMA-BUF acquire fence signaled an error");
}

TEST(DmabufSupport, NamesWhatTheDeviceLacks) {
    const std::vector<std::string> all(std::begin(DMABUF_IMPORT_EXTENSIONS),
                                       std::end(DMABUF_IMPORT_EXTENSIONS));
    EXPECT_TRUE(dmabuf_import_support(all, true).available());
    // A device that is not Vulkan is unavailable even with every extension listed, and its message
    // names the backend instead of an extension.
    EXPECT_FALSE(dmabuf_import_support(all, false).available());
    EXPECT_EQ(dmabuf_import_support(all, false).unavailable_error().message(),
              "the retained GPU device is not Vulkan-backed");
    const std::vector<std::string> fd_only{"VK_KHR_external_memory_fd"};
    // The missing names are reported in the order of DMABUF_IMPORT_EXTENSIONS.
    const auto partial = dmabuf_import_support(fd_only, true);
    EXPECT_FALSE(partial.available());
    EXPECT_EQ(partial.unavailable_error().message(),
              "the retained Vulkan device cannot import DMA-BUF frames: missing "
              "VK_EXT_external_memory_dma_buf, VK_EXT_image_drm_format_modifier, "
              "VK_EXT_queue_family_foreign");
}

}  // namespace
}  // namespace vantrel::render::gpu::vulkan
