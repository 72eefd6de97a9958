// GPU pass times from lavapipe's timestamp queries: a real pass gets a figure
// once, read back a frame later; the read-back slots come back only after
// their queries were reset; a view's frame publishes the present's GPU time;
// a device without timestamps gives no figure at all.
#include "render/gpu/vulkan/gpu_pass_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/video/testing/metrics.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_frames.h"
#include "render/gpu/testing/validation_log.h"
#include "render/program/gpu_timing.h"

namespace vantrel::render::gpu {
namespace {

using base::Duration;
using testing::collect_validation;
using testing::validation_messages;

// A GPU figure cannot exceed the wall time since its work was recorded: one
// beyond it is a wrapped or stale timestamp, not a time. (On a loaded machine
// lavapipe's first pass holds its shader compile, which may take many seconds.)
struct WallSpan {
    base::Instant started = base::Instant::now();
    void expect_plausible(Duration d, const char* what) const {
        EXPECT_GT(d.as_nanos_u64(), 0u) << what;
        const Duration bound = base::Instant::now().saturating_duration_since(started);
        EXPECT_LE(d, bound) << what << ": " << d.as_nanos_u64() << " ns in " << bound.as_nanos_u64()
                            << " ns of wall time";
    }
};

// One composite pass shading every texel of the target, timed when `timer` is given.
struct ShadedTarget {
    explicit ShadedTarget(testing::GpuRig& r) : rig(r) {}
    testing::GpuRig& rig;
    OffscreenTarget target{rig.rhi(), rig.caps(), QSize(128, 128)};
    InstanceResources instance;
    bool made = false;

    bool pass(QRhiCommandBuffer* cb, vulkan::GpuPassTimer* timer) {
        QRhiResourceUpdateBatch* batch = rig.rhi()->nextResourceUpdateBatch();
        rig.pipeline().update_instance(instance, made, {}, program::ProgramUniforms{}, !made,
                                       batch);
        made = true;
        cb->resourceUpdate(batch);
        const bool timed = timer && timer->begin_pass(cb);
        cb->beginPass(target.render_target(), Qt::black, {1.0f, 0});
        rig.pipeline().draw_strip(cb, rig.pipeline().composite_pipeline(target.spec()),
                                  instance.bindings.get(), target.size());
        cb->endPass();
        if (timed) timer->end_pass(cb);
        return timed;
    }
};

TEST(GpuPassTimer, ARealPassIsTimedOnceAFrameLaterUpToTheBatchCapacity) {
    validation_messages().clear();
    {
        testing::GpuRig rig(GpuBackend::Vulkan, &collect_validation);
        ASSERT_TRUE(rig.ok());
        auto timer = vulkan::GpuPassTimer::create(rig.rhi(), rig.device().vulkan_instance(), 2);
        ASSERT_NE(timer, nullptr) << "lavapipe writes timestamps";
        EXPECT_GT(timer->period(), 0.0f);
        ShadedTarget shaded{rig};
        const WallSpan wall;
        std::vector<Duration> first, second, third;
        ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
            first = timer->collect(cb);
            EXPECT_TRUE(shaded.pass(cb, timer.get()));
            EXPECT_TRUE(shaded.pass(cb, timer.get()));
            EXPECT_FALSE(shaded.pass(cb, timer.get())) << "a third pass is over the capacity";
            timer->finish_batch();
        }));
        ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) { second = timer->collect(cb); }));
        ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) { third = timer->collect(cb); }));
        EXPECT_TRUE(first.empty()) << "nothing was timed before";
        ASSERT_EQ(second.size(), 1u) << "one figure for the batch's two passes";
        wall.expect_plausible(second[0], "two shaded passes");
        EXPECT_TRUE(third.empty()) << "a figure is read once";
        // The pipeline's own timer exists on this device too.
        EXPECT_NE(rig.pipeline().pass_timer(), nullptr);
    }
    EXPECT_TRUE(validation_messages().empty()) << testing::joined_validation_messages();
}

TEST(GpuPassTimer, BusySlotsRefuseABatchUntilTheirQueriesWereReset) {
    validation_messages().clear();
    {
        testing::GpuRig rig(GpuBackend::Vulkan, &collect_validation);
        ASSERT_TRUE(rig.ok());
        auto timer = vulkan::GpuPassTimer::create(rig.rhi(), rig.device().vulkan_instance(), 1);
        ASSERT_NE(timer, nullptr);
        ShadedTarget shaded{rig};
        const WallSpan wall;
        auto batch = [&](bool collect_first) {
            bool timed = false;
            std::vector<Duration> figures;
            EXPECT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
                if (collect_first) figures = timer->collect(cb);
                timed = shaded.pass(cb, timer.get());
                timer->finish_batch();
            }));
            return std::pair(timed, figures);
        };
        // Every slot holds an unread figure: the next batch runs untimed.
        for (size_t i = 0; i < vulkan::GpuPassTimer::READBACK_SLOTS; ++i)
            EXPECT_TRUE(batch(false).first) << "slot " << i;
        EXPECT_FALSE(batch(false).first) << "no slot is free";
        // Reading them records their reset; this batch still finds none free.
        const auto [timed, figures] = batch(true);
        EXPECT_FALSE(timed);
        ASSERT_EQ(figures.size(), vulkan::GpuPassTimer::READBACK_SLOTS);
        for (const auto& f : figures) wall.expect_plausible(f, "one shaded pass");
        // The resets ran: slots are free again and nothing is read twice.
        const auto [timed_again, none] = batch(true);
        EXPECT_TRUE(timed_again);
        EXPECT_TRUE(none.empty());
        ASSERT_TRUE(rig.frame([&](QRhiCommandBuffer* cb) {
            const auto last = timer->collect(cb);
            ASSERT_EQ(last.size(), 1u);
            wall.expect_plausible(last[0], "the pass after the resets");
        }));
    }
    EXPECT_TRUE(validation_messages().empty()) << testing::joined_validation_messages();
}

TEST(PresentGpuTime, AViewsFramePublishesItsGpuTimeWithTheNextFrame) {
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    auto made = FrameDriver::create(platform->backend(), platform.get());
    ASSERT_TRUE(made.has_value());
    auto& d = **made;
    const ViewId view = d.add_offscreen_view(QSize(64, 64), [](QImage) {});
    const auto red = testing::solid_picture(16, 16, {255, 0, 0, 255}, 100, 1);
    program::take_present_gpu_time();
    const WallSpan wall;
    d.set_inputs(view, {testing::program_of({testing::layer_input(red, 0)}), {64, 64}, 1.0f});
    ASSERT_TRUE(d.run_frame());
    EXPECT_EQ(program::take_present_gpu_time(), 0u) << "read back only by a later frame";
    ASSERT_TRUE(d.run_frame());
    const uint64_t nanos = program::take_present_gpu_time();
    wall.expect_plausible(Duration::from_nanos(nanos), "a program frame");
    EXPECT_EQ(program::take_present_gpu_time(), 0u) << "taken once";
}

// Null and OpenGL ES give QRhi no Vulkan queries: the prepass runs untimed
// and no present time appears. llvmpipe's OpenGL ES cannot render the
// multisampled UV map target at all: its warped layer goes without the
// prepass (it used to crash drawing with no pipeline).
TEST(GpuPassTimer, DevicesWithoutVulkanTimestampsRecordNoGpuTime) {
    const std::pair<GpuBackend, uint64_t> cases[] = {{GpuBackend::Null, 3},
                                                     {GpuBackend::OpenGles, 0}};
    for (const auto& [backend, rendered] : cases) {
        SCOPED_TRACE(std::string(backend_name(backend)));
        auto platform = GpuPlatform::create(backend);
        auto made = FrameDriver::create(platform->backend(), platform.get());
        ASSERT_TRUE(made.has_value());
        auto& d = **made;
        EXPECT_EQ(d.renderer().pipeline().pass_timer(), nullptr);
        EXPECT_EQ(vulkan::GpuPassTimer::create(d.device().rhi(), platform->vulkan_instance(), 4),
                  nullptr);
        const ViewId view = d.add_offscreen_view(QSize(32, 32), [](QImage) {});
        media::video::testing::MetricDelta prepasses(program::MESH_WARP_PREPASS_EVENT_KEY);
        media::video::testing::MetricDelta gpu(program::MESH_WARP_PREPASS_GPU_KEY);
        program::take_present_gpu_time();
        for (int frame = 0; frame < 3; ++frame) {
            auto in = testing::layer_input(
                testing::solid_picture(8, 8, {0, 255, 0, 255}, 100, uint64_t(frame + 1)), 0);
            // A new mesh every frame: each frame renders its UV map.
            const float x = 0.5f + 0.1f * float(frame);
            in.mesh_warp = std::make_shared<const program::MeshWarpVertices>(
                program::MeshWarpVertices{{-1, 1, -1, 1}, {x, 1, 1, 1}, {-1, -1, -1, -1}});
            d.set_inputs(view, {testing::program_of({in}), {32, 32}, 1.0f});
            ASSERT_TRUE(d.run_frame());
        }
        EXPECT_EQ(prepasses(), rendered);
        EXPECT_EQ(gpu(), 0u);
        EXPECT_EQ(program::take_present_gpu_time(), 0u);
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
