// Plane copies on lavapipe: a native view of a plane texture is drawn into a
// layer's plane texture through QRhi's pass, texel for texel, with the
// validation layer silent. lavapipe has no two-plane images, so single-plane
// textures of the plane formats stand in for the luma and chroma views.
#include "render/gpu/plane_copier.h"

#include <gtest/gtest.h>

#include <QtGui/private/qrhivulkan_p.h>

#include <random>
#include <string>
#include <vector>

#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/validation_log.h"

namespace vantrel::render::gpu {
namespace {

using testing::collect_validation;
using testing::validation_messages;

// Gives the raw image view the same format as its QRhi texture. Only the four formats used by the
// cases are mapped; a new case needs its own entry here, since VK_FORMAT_UNDEFINED is no valid
// format for the view.
VkFormat vk_format(QRhiTexture::Format f) {
    switch (f) {
        case QRhiTexture::R8:
            return VK_FORMAT_R8_UNORM;
        case QRhiTexture::RG8:
            return VK_FORMAT_R8G8_UNORM;
        case QRhiTexture::R16:
            return VK_FORMAT_R16_UNORM;
        case QRhiTexture::RG16:
            return VK_FORMAT_R16G16_UNORM;
        default:
            return VK_FORMAT_UNDEFINED;
    }
}

TEST(PlaneCopy, ReproducesEveryTexelOfLumaAndChromaPlanes) {
    // Starts from an empty log, so that the check at the end counts only what this test provokes.
    validation_messages().clear();
    {
        // The rig lives in an inner scope: it is destroyed before the log is checked, so messages
        // raised during teardown count too.
        testing::GpuRig rig(GpuBackend::Vulkan, &collect_validation);
        if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan) GTEST_SKIP() << "needs Vulkan";
        auto table = vulkan::vulkan_device_table(rig.rhi(), rig.device().vulkan_instance());
        ASSERT_TRUE(table) << table.error().alternate();
        auto copiers = PlaneCopiers::create(*table);
        ASSERT_TRUE(copiers) << copiers.error().alternate();
        struct Case {
            QRhiTexture::Format format;
            QSize size;
            int texel_bytes;
        };
        // The odd-sized case has rows of 961 * 2 = 1922 bytes, not a multiple of four, so a wrong
        // row stride or a rounded size would show up in the comparison.
        std::vector<Case> cases = {{QRhiTexture::R8, {1920, 1080}, 1},
                                   {QRhiTexture::RG8, {960, 540}, 2},
                                   {QRhiTexture::RG8, {961, 541}, 2}};
        if (rig.caps().r16_textures) {
            cases.push_back({QRhiTexture::R16, {1920, 1080}, 2});
            cases.push_back({QRhiTexture::RG16, {960, 540}, 4});
        }
        // A fixed seed repeats the same bytes on each run, while the one generator carries on from
        // case to case.
        std::mt19937 rng(29);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(int(c.format)) + " " + std::to_string(c.size.width()));
            // Rows are packed without padding: 961x541 RG8 takes 961 * 541 * 2 = 1039802 bytes.
            QByteArray texels(c.size.width() * c.size.height() * c.texel_bytes, 0);
            for (auto& b : texels) b = char(rng());
            std::unique_ptr<QRhiTexture> source(rig.rhi()->newTexture(c.format, c.size));
            ASSERT_TRUE(source->create());
            // Drawn into by the copy, then read back, hence both flags.
            std::unique_ptr<QRhiTexture> plane(rig.rhi()->newTexture(
                c.format, c.size, 1,
                QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
            ASSERT_TRUE(plane->create());
            auto target = PlaneCopyTarget::create(rig.rhi(), plane.get());
            ASSERT_TRUE(target);

            // The source as an import leaves it: written, then in SHADER_READ_ONLY_OPTIMAL.
            ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
                QRhiResourceUpdateBatch* batch = rig.rhi()->nextResourceUpdateBatch();
                batch->uploadTexture(source.get(),
                                     QRhiTextureUploadDescription(
                                         {0, 0, QRhiTextureSubresourceUploadDescription(texels)}));
                cb->resourceUpdate(batch);
                cb->beginExternal();
                // Asked for after the upload is recorded, so that the barrier's old layout is the
                // one the upload left the image in.
                const auto native = source->nativeTexture();
                VkImageMemoryBarrier b{};
                b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
                b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
                b.oldLayout = VkImageLayout(native.layout);
                b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                b.image = VkImage(native.object);
                b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                const auto* h =
                    static_cast<const QRhiVulkanCommandBufferNativeHandles*>(cb->nativeHandles());
                table->cmd_pipeline_barrier(h->commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                                            nullptr, 1, &b);
                cb->endExternal();
                // QRhi does not see the barrier recorded above. Without this its tracked layout
                // would be stale, and its next transition would start from the wrong one.
                source->setNativeLayout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            }));
            VkImageViewCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            info.image = VkImage(source->nativeTexture().object);
            info.viewType = VK_IMAGE_VIEW_TYPE_2D;
            info.format = vk_format(c.format);
            info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            VkImageView view = VK_NULL_HANDLE;
            ASSERT_EQ(table->create_image_view(table->device, &info, nullptr, &view), VK_SUCCESS);
            {
                // One view fills both the luma and the chroma slot, and every case copies through
                // the luma set, two-channel formats included. The block ends the sets' life before
                // the view they refer to is destroyed.
                auto sets = (*copiers)->source_sets(*table, view, view);
                ASSERT_TRUE(sets) << sets.error().alternate();
                // Declared outside the frame's lambda because QRhi fills it through the pointer
                // when the readback completes.
                QRhiReadbackResult result;
                ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
                    auto ok = (*copiers)->copy(cb, **target, c.format, sets->luma, c.size);
                    // A failure here leaves only the lambda: no readback is queued, the result
                    // stays empty and the size check below stops the test.
                    ASSERT_TRUE(ok) << ok.error().alternate();
                    QRhiResourceUpdateBatch* rb = rig.rhi()->nextResourceUpdateBatch();
                    rb->readBackTexture(QRhiReadbackDescription(plane.get()), &result);
                    cb->resourceUpdate(rb);
                }));
                // Waits for the GPU, so the result is filled and the view is no longer in use when
                // it is destroyed.
                rig.rhi()->finish();
                ASSERT_EQ(result.data.size(), texels.size());
                // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of texels.
                EXPECT_TRUE(result.data == texels) << "the copy differs from its source";
            }
            table->destroy_image_view(table->device, view, nullptr);
        }
        // Pipelines are shared across sizes: the two RG8 cases add one between them, so five cases
        // make four pipelines, or three make two without 16-bit textures.
        EXPECT_EQ((*copiers)->pipelines(), rig.caps().r16_textures ? 4u : 2u)
            << "one pipeline per plane format";
        copiers->reset();
    }
    EXPECT_TRUE(validation_messages().empty()) << testing::joined_validation_messages();
}

}  // namespace
}  // namespace vantrel::render::gpu
