// lavapipe has no DMA-BUF import extensions: the retained device must say so
// rather than attempt an import.
#include <gtest/gtest.h>

#include <algorithm>

#include "render/gpu/dmabuf_import.h"
#include "render/gpu/testing/gpu_rig.h"

namespace vantrel::render::gpu {
namespace {

TEST(DmabufImportOnDevice, SoftwareVulkanReportsImportUnavailable) {
    testing::GpuRig rig;
    // The order matters: caps() is consulted only once the rig is known to work.
    if (!rig.ok() || rig.caps().backend != GpuBackend::Vulkan) GTEST_SKIP() << "needs Vulkan";
    const auto support = dmabuf_import_support(rig.caps().enabled_extensions, true);
    EXPECT_TRUE(support.vulkan);
    // The check above holds for any Vulkan device; those below are specific to lavapipe, whose
    // adapter name contains "llvmpipe".
    if (rig.caps().adapter.find("llvmpipe") == std::string::npos) {
        GTEST_SKIP() << "not the software rasterizer: " << rig.caps().adapter;
    }
    EXPECT_FALSE(support.available());
    const auto& missing = support.missing_extensions;
    // Checking one extension that is missing and one that isn't shows that the list follows the
    // device's enabled extensions and doesn't simply name every requirement.
    EXPECT_NE(std::find(missing.begin(), missing.end(), "VK_EXT_external_memory_dma_buf"),
              missing.end());
    EXPECT_EQ(std::find(missing.begin(), missing.end(), "VK_KHR_external_memory_fd"), missing.end())
        << "lavapipe has opaque fd export, only DMA-BUF is missing";
    // Matches a fragment of the message, so rewording that part fails here.
    EXPECT_NE(support.unavailable_error().message().find("cannot import DMA-BUF frames"),
              std::string::npos);
}

}  // namespace
}  // namespace vantrel::render::gpu
