// lavapipe has no DMA-BUF import extensions: the retained device must say so
// rather than attempt an import, and what needs no extension (device creation
// with the import extensions requested, the readback probe) runs for real
// under the validation layer.
#include <gtest/gtest.h>

#include <QtGui/private/qrhi_p.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/validation_log.h"
#include "render/gpu/vulkan/dmabuf_import.h"
#include "render/gpu/vulkan/dmabuf_vulkan.h"

namespace vantrel::render::gpu::vulkan {
namespace {

using testing::collect_validation;
using testing::validation_messages;

// The option has to be in the environment before GpuRig creates the device, because that is when
// the import extensions are requested. It is cleared straight after construction, ahead of the
// first skip or assertion, so an early exit cannot leave it set for the tests that follow.
TEST(DmabufImportOnDevice, SoftwareVulkanReportsImportUnavailable) {
    ::setenv("VANTREL_VIDEO_DMABUF", "1", 1);
    validation_messages().clear();
    {
        // The inner scope destroys the rig before the validation messages are checked, so anything
        // the layer reports during device teardown counts too.
        testing::GpuRig rig(GpuBackend::Vulkan, &collect_validation);
        ::unsetenv("VANTREL_VIDEO_DMABUF");
        if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan) GTEST_SKIP() << "needs Vulkan";
        const auto support = dmabuf_import_support(rig.caps().enabled_extensions, true);
        EXPECT_TRUE(support.vulkan);
        // A hardware driver may offer every import extension, which would make the expectations
        // below wrong, so the test goes on only when the adapter name contains llvmpipe.
        if (rig.caps().adapter.find("llvmpipe") == std::string::npos) {
            GTEST_SKIP() << "not the software rasterizer: " << rig.caps().adapter;
        }
        EXPECT_FALSE(support.available());
        const auto& missing = support.missing_extensions;
        EXPECT_NE(std::find(missing.begin(), missing.end(), "VK_EXT_external_memory_dma_buf"),
                  missing.end());
        EXPECT_EQ(std::find(missing.begin(), missing.end(), "VK_KHR_external_memory_fd"),
                  missing.end())
            << "lavapipe has opaque fd export and it was enabled; only DMA-BUF is missing";
        // The importer refuses with the same text instead of calling entry points the
        // device never enabled.
        auto device = vulkan_import_device(rig.rhi(), rig.platform().vulkan_instance(), support);
        // The refusal must come from the support record, before any entry point is loaded, which
        // is why the message has to equal the one the record itself produces.
        ASSERT_FALSE(device);
        EXPECT_EQ(device.error().message(), support.unavailable_error().message());
        EXPECT_NE(device.error().message().find("cannot import DMA-BUF frames: missing "),
                  std::string::npos);
        EXPECT_NE(device.error().message().find("VK_EXT_image_drm_format_modifier"),
                  std::string::npos);
        // So decoders are told to keep NV12 and P010 frames in CPU memory.
        const auto yuv = retained_yuv_import(rig.caps());
        EXPECT_FALSE(yuv.nv12);
        EXPECT_FALSE(yuv.p010);
    }
    EXPECT_TRUE(validation_messages().empty()) << testing::joined_validation_messages();
}

// The readback probe uses no import extension, so an ordinary RGBA8 texture stands in for an
// imported one and the test runs on any Vulkan device.
TEST(DmabufImportOnDevice, ReadbackProbeCountsTheTexture) {
    validation_messages().clear();
    {
        testing::GpuRig rig(GpuBackend::Vulkan, &collect_validation);
        if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan) GTEST_SKIP() << "needs Vulkan";
        QImage image(8, 6, QImage::Format_RGBA8888);
        image.fill(Qt::transparent);
        // For an 8x6 image the probe's centre is column 8/2 = 4, row 6/2 = 3. This texel has four
        // nonzero bytes, and the corner texel below adds one more (red, with alpha 0), which gives
        // the 5 expected later.
        image.setPixelColor(4, 3, QColor(0x11, 0x22, 0x33, 0x44));
        image.setPixelColor(0, 0, QColor(0xff, 0, 0, 0));
        std::unique_ptr<QRhiTexture> tex(rig.rhi()->newTexture(QRhiTexture::RGBA8, image.size(), 1,
                                                               QRhiTexture::UsedAsTransferSource));
        ASSERT_TRUE(tex->create());
        ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
            auto* batch = rig.rhi()->nextResourceUpdateBatch();
            batch->uploadTexture(tex.get(), image);
            cb->resourceUpdate(batch);
        }));
        // Queued inside a frame, as the render thread's prepare does, and
        // counted once that frame completed.
        QRhiReadbackResult into;
        // The optional tells a callback that never ran (empty) from one that delivered an error
        // (holds a failed Result), and each has its own assertion below.
        std::optional<base::Result<ReadbackProbeResult>> read;
        ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
            auto* batch = rig.rhi()->nextResourceUpdateBatch();
            readback_first_pixels_probe(batch, tex.get(), 8, 6, into,
                                        [&](base::Result<ReadbackProbeResult> r) { read = r; });
            cb->resourceUpdate(batch);
        }));
        ASSERT_TRUE(read.has_value()) << "the completed frame delivered no readback";
        ASSERT_TRUE(*read) << read->error().alternate();
        const auto& r = **read;
        EXPECT_EQ(r.mapped_bytes, 8u * 6 * 4);
        EXPECT_EQ(r.nonzero_bytes, 5u);
        // The texel is assembled with its first byte lowest, so the bytes 11 22 33 44 read as
        // 0x44332211.
        EXPECT_EQ(r.center_texel, 0x44332211u);
        std::optional<base::Result<ReadbackProbeResult>> zero;
        // The size is checked before the batch, so a null batch still yields the zero-size
        // message, and the callback has already run when the call returns.
        readback_first_pixels_probe(nullptr, tex.get(), 0, 6, into,
                                    [&](base::Result<ReadbackProbeResult> r) { zero = r; });
        ASSERT_TRUE(zero.has_value());
        EXPECT_EQ(zero->error().message(), "zero-sized import texture");
    }
    EXPECT_TRUE(validation_messages().empty()) << testing::joined_validation_messages();
}

}  // namespace
}  // namespace vantrel::render::gpu::vulkan
