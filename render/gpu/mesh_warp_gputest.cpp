// The mesh-warp prepass on lavapipe: a layer's mesh squeezes the picture into
// part of the canvas; outside the mesh the layer is absent. A still mesh
// renders its UV map once; each rendered prepass gets its GPU time.
#include <gtest/gtest.h>

#include <map>

#include "media/video/testing/metrics.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/program_frames.h"
#include "render/program/gpu_timing.h"

namespace vantrel::render::gpu {
namespace {

using testing::layer_input;
using testing::program_of;

// Two triangles mapping the deformed rectangle onto the whole undeformed canvas.
std::shared_ptr<const program::MeshWarpVertices> squeeze(float x0, float x1, float y0, float y1) {
    auto quad = [&](float dx, float dy, float ux, float uy) {
        return program::Vec4{dx, dy, ux, uy};
    };
    return std::make_shared<const program::MeshWarpVertices>(
        program::MeshWarpVertices{quad(x0, y1, -1, 1), quad(x1, y1, 1, 1), quad(x0, y0, -1, -1),
                                  quad(x1, y1, 1, 1), quad(x1, y0, 1, -1), quad(x0, y0, -1, -1)});
}

// 64x64: left half red, right half blue; top rows green to tell up from down.
program::LayerPicture halves_picture() {
    std::vector<uint8_t> px(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* t = px.data() + (y * 64 + x) * 4;
            const bool top = y < 16;
            t[0] = !top && x < 32 ? 255 : 0;
            t[1] = top ? 255 : 0;
            t[2] = !top && x >= 32 ? 255 : 0;
            t[3] = 255;
        }
    program::RgbaImageSource src{64, 64, media::video::SharedBytes::copy_of(px)};
    program::ShaderImageKey key;
    key.source_id = 100;
    key.width = key.coded_width = key.height = key.coded_height = 64;
    return {program::make_image_source({src}), key};
}

TEST(MeshWarp, SqueezedMeshPlacesThePictureAndTheRestIsEmpty) {
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    auto made = FrameDriver::create(platform->backend(), platform.get());
    ASSERT_TRUE(made.has_value());
    auto& d = **made;
    QImage image;
    const ViewId view =
        d.add_offscreen_view(QSize(64, 64), [&](QImage i) { image = std::move(i); });
    const program::LayerPicture picture = halves_picture();

    // A first frame builds the pipelines; a prepare-to-trim span of a second
    // or more would retire the UV maps at once.
    {
        auto in = layer_input(picture, 0);
        in.mesh_warp = squeeze(-1, 1, -1, 1);
        d.set_inputs(view, {program_of({in}), {64, 64}, 1.0f});
        ASSERT_TRUE(d.run_frame());
    }
    media::video::testing::MetricDelta prepasses(program::MESH_WARP_PREPASS_EVENT_KEY);
    struct Case {
        const char* name;
        float x0, x1, y0, y1;
        QPoint red, blue, green, empty;
    } cases[] = {
        {"left half", -1, 0, -1, 1, {10, 40}, {22, 40}, {10, 4}, {48, 40}},
        {"top half", -1, 1, 0, 1, {16, 24}, {48, 24}, {16, 2}, {32, 48}},
    };
    for (const auto& c : cases) {
        auto in = layer_input(picture, 0);
        in.mesh_warp = squeeze(c.x0, c.x1, c.y0, c.y1);
        const auto p = program_of({in});
        for (int frame = 0; frame < 2; ++frame) {
            d.set_inputs(view, {p, {64, 64}, 1.0f});
            ASSERT_TRUE(d.run_frame());
        }
        ASSERT_FALSE(image.isNull());
        auto rgba = [&](QPoint q) { return image.pixel(q); };
        EXPECT_GT(qRed(rgba(c.red)), 200) << c.name;
        EXPECT_GT(qBlue(rgba(c.blue)), 200) << c.name;
        EXPECT_GT(qGreen(rgba(c.green)), 200) << c.name;
        EXPECT_EQ(qAlpha(rgba(c.empty)), 0) << c.name << ": outside the mesh";
    }
    EXPECT_EQ(prepasses(), 2u) << "a still mesh renders its UV map once";
}

// On a device that cannot render the multisampled UV map (llvmpipe's OpenGL
// ES) the warped layer still shows, without its warp.
TEST(MeshWarp, AWarpTheDeviceCannotRenderLeavesTheLayerUnwarped) {
    auto platform = GpuPlatform::create(GpuBackend::OpenGles);
    auto made = FrameDriver::create(platform->backend(), platform.get());
    ASSERT_TRUE(made.has_value());
    auto& d = **made;
    QImage image;
    const ViewId view =
        d.add_offscreen_view(QSize(64, 64), [&](QImage i) { image = std::move(i); });
    auto in = layer_input(halves_picture(), 0);
    in.mesh_warp = squeeze(-1, 0, -1, 1);  // the picture into the left half
    const auto p = program_of({in});
    for (int frame = 0; frame < 3; ++frame) {
        d.set_inputs(view, {p, {64, 64}, 1.0f});
        ASSERT_TRUE(d.run_frame());
    }
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(qRed(image.pixel(10, 40)), 200) << "the warped layer vanished";
    if (d.renderer().mesh_warp_unsupported()) {
        EXPECT_GT(qBlue(image.pixel(48, 40)), 200) << "drawn unwarped over the whole canvas";
    } else {
        EXPECT_GT(qBlue(image.pixel(22, 40)), 200) << "warped into the left half";
        EXPECT_EQ(qAlpha(image.pixel(48, 40)), 0);
    }
}

// Each prepass that rendered UV maps yields one GPU figure, the sum of its
// passes, read back by the next prepare.
TEST(MeshWarp, EachRenderedPrepassRecordsItsGpuTimeOnce) {
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    auto made = FrameDriver::create(platform->backend(), platform.get());
    ASSERT_TRUE(made.has_value());
    auto& d = **made;
    ASSERT_NE(d.renderer().pipeline().pass_timer(), nullptr);
    const ViewId view = d.add_offscreen_view(QSize(256, 256), [](QImage) {});
    // One vertex list per shape: an unchanged list is not rendered again.
    std::map<float, std::shared_ptr<const program::MeshWarpVertices>> meshes;
    auto program = [&](size_t warped_layers, float x) {
        auto& mesh = meshes[x];
        if (!mesh) mesh = squeeze(-1, x, -1, 1);
        std::vector<program::ProgramPreviewLayerInput> layers;
        for (size_t i = 0; i < 4; ++i) {
            auto in = layer_input(testing::solid_picture(8, 8, {255, 0, 0, 255}, 100 + i, 1), i);
            if (i < warped_layers) in.mesh_warp = mesh;
            layers.push_back(in);
        }
        return program_of(layers);
    };
    d.set_inputs(view, {program(1, 1), {256, 256}, 1.0f});
    ASSERT_TRUE(d.run_frame());
    using media::video::testing::metric_stats;
    const auto before = metric_stats(program::MESH_WARP_PREPASS_GPU_KEY);
    media::video::testing::MetricDelta prepasses(program::MESH_WARP_PREPASS_EVENT_KEY);
    // A new mesh each frame on one, then all four layers; then a still frame.
    const std::pair<size_t, float> frames[] = {{1, 0.5f}, {4, 0.25f}, {4, 0}, {4, 0}};
    for (const auto& [warped, x] : frames) {
        d.set_inputs(view, {program(warped, x), {256, 256}, 1.0f});
        ASSERT_TRUE(d.run_frame());
    }
    const auto after = metric_stats(program::MESH_WARP_PREPASS_GPU_KEY);
    EXPECT_EQ(prepasses(), 3u) << "the still frame renders nothing";
    // The first frame's figure came out with the first of these frames, the
    // third one's with the still frame.
    EXPECT_EQ(after.count - before.count, 4u) << "one figure per rendered prepass";
    EXPECT_GT(after.total, before.total);
    EXPECT_GT(after.max.as_nanos_u64(), 0u);
    EXPECT_LT(after.max, base::Duration::from_secs(10)) << "a wrapped or stale timestamp";
}

}  // namespace
}  // namespace vantrel::render::gpu
