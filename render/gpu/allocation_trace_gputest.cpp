// The GPU allocation trace on lavapipe through the real Vulkan loader: with
// the trace on, our layer sits under QRhi and a prepare that creates a
// texture counts its image and its upload's staging buffer; with it off, the
// layer is neither loaded nor asked for.
#include <gtest/gtest.h>

#include <QVulkanInstance>

#include <fstream>
#include <iterator>
#include <string>

#include "media/video/testing/metrics.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/program_frames.h"
#include "vantrel_alloc_trace/allocation_trace.h"
#include "vantrel_alloc_trace/vulkan_hook.h"

namespace vantrel::render::gpu {
namespace {

using media::video::testing::metric_count;
using media::video::testing::MetricDelta;
using testing::layer_input;
using testing::program_of;
using testing::solid_picture;

bool layer_mapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string all{std::istreambuf_iterator<char>(maps), {}};
    return all.find(VANTREL_ALLOCATION_LAYER_LIBRARY) != std::string::npos;
}

bool instance_has_layer(const GpuPlatform& platform) {
    return platform.vulkan_instance() &&
           platform.vulkan_instance()->layers().contains(alloc_trace::VULKAN_LAYER_NAME);
}

// Each case runs in a process of its own under CTest; run together, the
// first traced case leaves the layer loaded for the rest.
TEST(GpuAllocationTrace, WithTheTraceOffTheLayerIsNeitherLoadedNorEnabled) {
    if (alloc_trace::vulkan_layer_attached()) GTEST_SKIP() << "an earlier case attached it";
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    ASSERT_EQ(platform->backend(), GpuBackend::Vulkan);
    auto driver = FrameDriver::create(platform->backend(), platform.get());
    ASSERT_TRUE(driver.has_value());
    EXPECT_FALSE(instance_has_layer(*platform));
    EXPECT_FALSE(layer_mapped());
    EXPECT_EQ(alloc_trace::process_trace().snapshot(), alloc_trace::AllocationEventSnapshot{});
}

TEST(GpuAllocationTrace, APrepareThatCreatesATextureCountsItsAllocations) {
    (void)metric_count("gpu_alloc.trace.sample");  // perf logging on
    alloc_trace::resolve_process_trace(true, false);
    ASSERT_TRUE(alloc_trace::vulkan_layer_attached());
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    ASSERT_EQ(platform->backend(), GpuBackend::Vulkan);
    EXPECT_TRUE(instance_has_layer(*platform));
    auto d = FrameDriver::create(platform->backend(), platform.get());
    ASSERT_TRUE(d.has_value());
    auto& driver = **d;
    const ViewId view = driver.add_offscreen_view(QSize(64, 64), {});
    auto draw = [&](uint32_t w, uint32_t h, uint64_t serial) {
        driver.set_inputs(
            view, {program_of({layer_input(solid_picture(w, h, {9, 99, 199, 255}, 70, serial), 0)}),
                   {64, 64},
                   1.0f});
        driver.run_frame();
    };
    draw(8, 8, 1);
    EXPECT_GT(alloc_trace::process_vulkan_tracker().block_bytes(), 0u);

    // A layer of another size needs a texture of its own, filled through a
    // staging buffer that holds its pixels.
    constexpr uint64_t bytes = 512 * 256 * 4;
    MetricDelta samples("gpu_alloc.trace.sample");
    MetricDelta other("gpu_alloc.other.create");
    MetricDelta other_bytes("gpu_alloc.other.create_bytes");
    MetricDelta staging("gpu_alloc.staging.create");
    MetricDelta staging_bytes("gpu_alloc.staging.create_bytes");
    const auto before = alloc_trace::process_trace().snapshot();
    draw(512, 256, 2);
    draw(512, 256, 2);  // the next prepare samples what the last frame's upload made
    const auto after = alloc_trace::process_trace().snapshot();
    EXPECT_EQ(samples(), 2u);
    EXPECT_GE(other(), 1u);
    EXPECT_GE(other_bytes(), bytes);
    EXPECT_GE(staging(), 1u);
    EXPECT_GE(staging_bytes(), bytes);
    EXPECT_GT(after.other_create_ns, before.other_create_ns);
    EXPECT_GT(after.staging_create_ns, before.staging_create_ns);
    EXPECT_FALSE(after.invalid);
}

}  // namespace
}  // namespace vantrel::render::gpu
