// The compositor's frame protocol: instance resources and their cache rules,
// the one read of each frame slot per frame, and the render thread's views.
#include <gtest/gtest.h>

#include <QImage>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/perf/thread_cycles.h"
#include "media/video/testing/metrics.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_frames.h"
#include "render/program/frame_trace.h"
#include "render/program/render_feedback.h"
#include "render/program/shader_image.h"

namespace vantrel::render::gpu {
namespace {

using media::video::testing::MetricDelta;
using testing::layer_input;
using testing::program_of;
using testing::solid_picture;

// Null backend: the protocol's bookkeeping without pixels.
class RendererProtocol : public testing::NullDriverSuite {
  protected:
    void SetUp() override {
        NullDriverSuite::SetUp();
        other_ = driver_->add_offscreen_view(QSize(64, 64), {});
    }
    void draw(ViewId id, program::ProgramPreviewProgram p) {
        driver_->set_inputs(id, {std::move(p), {64, 64}, 1.0f});
        driver_->run_frame();
    }
    ViewId other_ = 0;
};

using OffscreenProgram = testing::OffscreenProgramSuite;

TEST_F(RendererProtocol, IdenticalFrameWritesNoUniformsAndNewTextureRebuildsBindings) {
    const auto a = solid_picture(8, 8, {255, 0, 0, 255}, 100, 1);
    MetricDelta create("program_output_preview.prepare.instance_create");
    MetricDelta hit("program_output_preview.prepare.instance_hit");
    MetricDelta write("program_output_preview.prepare.uniform_write");
    MetricDelta tex_create("program_output_preview.texture_create.layer.1");
    MetricDelta reuse("program_output_preview.texture_reuse.layer.1");
    draw(view_, program_of({layer_input(a, 0)}));
    EXPECT_EQ(create(), 1u);
    EXPECT_EQ(tex_create(), 1u);
    draw(view_, program_of({layer_input(a, 0)}));
    EXPECT_EQ(hit(), 1u);
    EXPECT_EQ(write(), 0u) << "an identical frame writes no uniforms";
    EXPECT_EQ(reuse(), 1u);

    // A new frame of the same source and size is written in place: same
    // bindings, same uniforms.
    const auto b = solid_picture(8, 8, {0, 255, 0, 255}, 100, 2);
    MetricDelta written("program_output_preview.texture_write.layer.1");
    draw(view_, program_of({layer_input(b, 0)}));
    EXPECT_EQ(written(), 1u);
    EXPECT_EQ(create(), 1u);

    // A weight change keeps the bindings and rewrites the uniforms.
    auto faded = layer_input(b, 0);
    faded.weight = 0.5f;
    draw(view_, program_of({faded}));
    EXPECT_EQ(write(), 1u);
    EXPECT_EQ(create(), 1u);

    // Another size needs a new texture: the slot key changes, and so does the
    // instance key.
    const auto c = solid_picture(16, 8, {0, 0, 255, 255}, 100, 3);
    MetricDelta changed("program_output_preview.prepare.layer.1.source_slot_changed");
    draw(view_, program_of({layer_input(c, 0)}));
    EXPECT_EQ(create(), 2u);
    EXPECT_EQ(changed(), 1u);
}

// The output's prepare is timed stage by stage, once per prepare; a source
// preview's is not.
TEST_F(RendererProtocol, TheOutputsPrepareIsTimedByStage) {
    const std::string_view stages[] = {"program_output_preview.prepare.mesh_prepass",
                                       "program_output_preview.prepare.dummy_texture",
                                       "program_output_preview.prepare.layer_textures",
                                       "program_output_preview.prepare.instance"};
    const std::pair<program::ProgramPreviewKind, uint64_t> kinds[] = {
        {program::ProgramPreviewKind::ProgramOutput, 2},
        {program::ProgramPreviewKind::SourcePreview, 0}};
    for (const auto& [kind, expected] : kinds) {
        std::vector<MetricDelta> deltas;
        for (auto key : stages) deltas.emplace_back(key);
        for (uint64_t serial : {31, 32}) {
            auto p =
                program_of({layer_input(solid_picture(8, 8, {255, 0, 0, 255}, 300, serial), 0)});
            p.kind = kind;
            draw(view_, p);
        }
        for (size_t i = 0; i < std::size(stages); ++i)
            EXPECT_EQ(deltas[i](), expected) << stages[i];
    }
}

// Each creation and write is timed under its general key and under the key of
// the view it was for.
TEST_F(RendererProtocol, TextureTimingsCarryTheRoleOfTheView) {
    struct Role {
        const char* name;
        program::ProgramPreviewKind kind;
        std::string_view create;
        std::string_view write;
        std::string_view other_write;
    };
    const Role roles[] = {
        {"program output", program::ProgramPreviewKind::ProgramOutput,
         "program_output_preview.texture_create.rgba", "program_output_preview.texture_write.rgba",
         "source_preview.texture_write.rgba"},
        {"source preview", program::ProgramPreviewKind::SourcePreview,
         "source_preview.texture_create.rgba", "source_preview.texture_write.rgba",
         "program_output_preview.texture_write.rgba"},
    };
    uint64_t serial = 10;
    for (const auto& r : roles) {
        SCOPED_TRACE(r.name);
        MetricDelta general_create("iced_shader.texture_create.rgba");
        MetricDelta general_write("iced_shader.texture_write.rgba");
        MetricDelta create(r.create);
        MetricDelta write(r.write);
        MetricDelta other_write(r.other_write);
        // A size of its own needs a new texture; a second frame of it is
        // written in place.
        const uint32_t w = r.kind == program::ProgramPreviewKind::ProgramOutput ? 12 : 20;
        auto p = program_of({layer_input(solid_picture(w, 8, {255, 0, 0, 255}, 200, ++serial), 0)});
        p.kind = r.kind;
        draw(view_, p);
        auto q = program_of({layer_input(solid_picture(w, 8, {0, 255, 0, 255}, 200, ++serial), 0)});
        q.kind = r.kind;
        draw(view_, q);
        EXPECT_GE(create(), 1u);
        EXPECT_EQ(create(), general_create());
        EXPECT_GE(write(), 2u);
        EXPECT_EQ(write(), general_write());
        EXPECT_EQ(other_write(), 0u);
    }
}

// A YUV frame's plane writes count the thread's cycles where the machine has
// a cycle counter; where it has none they are still timed and no cycle count
// appears at all.
TEST_F(RendererProtocol, YuvPlaneWritesCountCyclesOnlyWithACounter) {
    MetricDelta luma("iced_shader.texture_write.yuv_y");
    MetricDelta chroma("iced_shader.texture_write.yuv_uv");
    MetricDelta luma_cycles("iced_shader.texture_write.yuv_y.thread_cycles");
    MetricDelta chroma_cycles("iced_shader.texture_write.yuv_uv.thread_cycles");
    program::UiYuvFrameSource frame;
    frame.width = 16;
    frame.height = 8;
    frame.y_stride = 16;
    frame.uv_stride = 16;
    frame.y_plane = media::video::SharedBytes::copy_of(std::vector<uint8_t>(16 * 8, 120));
    frame.uv_plane = media::video::SharedBytes::copy_of(std::vector<uint8_t>(16 * 4, 128));
    draw(view_, program_of({layer_input(program::yuv_program_frame(frame, 41), 0)}));
    EXPECT_EQ(luma(), 1u);
    EXPECT_EQ(chroma(), 1u);
    // The frame is drawn on this thread, so its counter is the one read here.
    if (base::perf::thread_cycles_now()) {
        EXPECT_GT(luma_cycles(), 0u);
        EXPECT_GT(chroma_cycles(), 0u);
    } else {
        EXPECT_EQ(luma_cycles(), 0u);
        EXPECT_EQ(chroma_cycles(), 0u);
    }
}

// Records the cadence rows the compositor writes while a capture traces.
class CadenceRows : public program::FrameTraceRecorder {
  public:
    std::optional<base::Instant> window_clock() override { return std::nullopt; }
    void window_record(std::optional<uint64_t>, const program::WindowTraceEvent&) override {}
    uint64_t allocate_slot() override { return 1; }
    std::optional<base::Instant> cadence_clock() override { return base::Instant::now(); }
    void cadence_record(std::string_view stage, const program::CadenceFrameId& frame, base::Instant,
                        base::Instant) override {
        rows.emplace_back(std::string(stage), uint64_t(frame.ordinal));
    }
    std::vector<std::pair<std::string, uint64_t>> rows;
};

TEST_F(RendererProtocol, CaptureEvidenceAndCadenceRowsOfAView) {
    program::CaptureExpectations expect;
    expect.layers = {base::LayerIndex(0)};
    program::CaptureRenderFeedback capture(expect);
    capture.bind_windows(1, 2);
    CadenceRows trace;
    program::install_frame_trace(&trace);
    struct Uninstall {
        ~Uninstall() { program::install_frame_trace(nullptr); }
    } uninstall;
    auto published = solid_picture(8, 8, {255, 0, 0, 255}, 100, 1);
    published.key.pts_nanos = 42;
    published.key.frame_domain = program::FrameDomain::cpu_publication(7);
    auto p = program_of({layer_input(published, 0)});
    p.capture_witness =
        capture.witness(ProgramPreviewKind::ProgramOutput, ProgramPreviewSurface::Control);
    ASSERT_TRUE(p.capture_witness);
    // Handed over, then drawn: the driver reports the frame's draw and present
    // to the capture; the drawn program is presented and its frame becomes the one shown.
    record_selected_frames(p);
    draw(view_, p);
    auto s = capture.snapshot();
    EXPECT_TRUE(s.program.prepared);
    EXPECT_FALSE(s.program.drawn);
    EXPECT_TRUE(s.program.presented_at);
    ASSERT_EQ(s.program_cadence.layers.size(), 1u);
    ASSERT_TRUE(s.program_cadence.layers[0].shown);
    EXPECT_EQ(s.program_cadence.layers[0].shown->ordinal, 42u);
    using Row = std::pair<std::string, uint64_t>;
    EXPECT_EQ(trace.rows, (std::vector<Row>{{"select_program", 42},
                                            {"prepare_program", 42},
                                            {"cache_program", 42},
                                            {"encoded_program", 42}}));

    // A frozen output or an output window showing blackout is not accepted.
    struct Case {
        const char* name;
        std::optional<uint64_t> freeze;
        ProgramPreviewSurface surface;
        float blackout;
    };
    const Case cases[] = {
        {"frozen", 7, ProgramPreviewSurface::Control, 0},
        {"blackout on the output", std::nullopt, ProgramPreviewSurface::Output, 1}};
    for (const auto& c : cases) {
        capture.invalidate();
        auto q = p;
        q.capture_witness =
            capture.witness(ProgramPreviewKind::ProgramOutput, ProgramPreviewSurface::Control);
        q.freeze_epoch = c.freeze;
        q.surface = c.surface;
        q.overall_flags[3] = c.blackout;
        program::observe_capture_frame(program::FrameSpanKind::Draw, 1, base::Instant::now());
        draw(view_, q);
        EXPECT_FALSE(capture.snapshot().program.prepared) << c.name;
    }
    capture.stop();
}

TEST_F(RendererProtocol, IdleInstancesAndTexturesGoOnTheThirdTrim) {
    const auto a = solid_picture(8, 8, {255, 0, 0, 255}, 100, 1);
    const auto other = solid_picture(8, 8, {0, 0, 255, 255}, 101, 1);
    draw(view_, program_of({layer_input(a, 0)}));
    ASSERT_EQ(driver_->renderer().instance_count(), 1u);
    driver_->remove_view(view_);  // the other view keeps frames (and trims) going
    const ProgramTextureSlotKey slot = program::program_texture_slot_key(a.key);
    for (int trim = 1; trim <= 3; ++trim) {
        draw(other_, program_of({layer_input(other, 1)}));
        const bool kept = trim < 3;
        EXPECT_EQ(driver_->renderer().textures().get(slot) != nullptr, kept) << "trim " << trim;
        EXPECT_EQ(driver_->renderer().instance_count(), kept ? 2u : 1u) << "trim " << trim;
    }
}

// A layer whose DMA-BUF lavapipe cannot import is left out of the composite;
// the other layers are drawn and the output reads as prepared, so it stays up.
TEST_F(OffscreenProgram, ALayerTheDeviceCannotImportIsLeftOutAndTheRestDrawn) {
    const auto unimportable = program::gpu_program_frame(testing::xr24_source(8, 8, 41), 101);
    ASSERT_TRUE(unimportable);
    const auto red = solid_picture(8, 8, {255, 0, 0, 255}, 100, 1);
    const auto green = solid_picture(8, 8, {0, 255, 0, 255}, 102, 1);
    auto over = layer_input(green, 2);
    over.layer.blend_mode = core::app::BlendMode::Multiply;
    auto fading = layer_input(green, 2);
    fading.outgoing =
        program::ProgramClipFadeInput{{{unimportable->image, unimportable->key, 1.0f}}, 0.5f};
    struct Case {
        const char* name;
        std::vector<program::ProgramPreviewLayerInput> layers;
        std::array<int, 3> rgb;
    };
    const Case cases[] = {
        {"above a red layer", {layer_input(red, 0), layer_input(*unimportable, 1)}, {255, 0, 0}},
        // The multiply layer becomes the bottom one and is drawn as it is.
        {"under a multiplying layer", {layer_input(*unimportable, 1), over}, {0, 255, 0}},
        {"the outgoing picture of a fade: the layer cuts", {fading}, {0, 255, 0}},
        {"alone", {layer_input(*unimportable, 1)}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = program_of(c.layers, 16, 16);
        const auto feedback =
            program::OutputRenderFeedback::armed(program::next_output_render_feedback_generation());
        p.output_feedback = feedback;
        const QImage img = draw(p);
        ASSERT_FALSE(img.isNull());
        const QRgb px = img.pixel(8, 8);
        EXPECT_NEAR(qRed(px), c.rgb[0], 2);
        EXPECT_NEAR(qGreen(px), c.rgb[1], 2);
        EXPECT_NEAR(qBlue(px), c.rgb[2], 2);
        // Every prepare was valid: no run of invalid ones toward closing the output.
        EXPECT_FALSE(feedback.grace_deadline());
    }
}

TEST(PreparedFramesRule, EachSlotIsReadOncePerFrame) {
    program::LayerFrameSlot slot, unread;
    slot.publish(solid_picture(4, 4, {255, 0, 0, 255}, 100, 1));
    PreparedFrames frames;
    const auto first = frames.take(slot);
    ASSERT_TRUE(first.has_value());
    slot.publish(solid_picture(4, 4, {0, 255, 0, 255}, 100, 2));
    EXPECT_EQ(frames.take(slot)->key.data_ptr, 1u)
        << "every view of the frame sees the same picture";
    EXPECT_EQ(frames.recorded(slot)->key.data_ptr, 1u);
    EXPECT_FALSE(frames.recorded(unread).has_value()) << "draw never reads a slot";
    frames.clear();
    EXPECT_EQ(frames.take(slot)->key.data_ptr, 2u);
}

// The render thread with an offscreen view on lavapipe.
class LatestImage {
  public:
    void put(QImage image) {
        std::lock_guard lock(mutex_);
        image_ = std::move(image);
        ++count_;
        cv_.notify_all();
    }
    // The image once `n` images arrived.
    QImage wait(int n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= n; });
        return image_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    QImage image_;
    int count_ = 0;
};

TEST(RenderHost, OffscreenViewIsReadBackFromTheRenderThread) {
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    EXPECT_EQ((*host)->backend(), GpuBackend::Vulkan);
    LatestImage images;
    const ViewId view = (*host)->add_offscreen_view(
        QSize(96, 54), [&](QImage image) { images.put(std::move(image)); });
    const auto red = solid_picture(16, 9, {255, 0, 0, 255}, 100, 1);
    (*host)->submit(view, {program_of({layer_input(red, 0)}, 16, 9), {96, 54}, 1.0f});
    QImage image = images.wait(1);
    ASSERT_EQ(image.size(), QSize(96, 54));
    EXPECT_EQ(qRed(image.pixel(48, 27)), 255);
    EXPECT_EQ(qAlpha(image.pixel(48, 27)), 255);

    // Latest value wins: the last submission is what the view ends up showing.
    for (uint64_t serial = 2; serial < 6; ++serial) {
        const uint8_t g = serial == 5 ? 255 : 0;
        (*host)->submit(
            view, {program_of({layer_input(solid_picture(16, 9, {0, g, 255, 255}, 100, serial), 0)},
                              16, 9),
                   {96, 54},
                   1.0f});
    }
    for (int n = 2; n < 8; ++n) {
        image = images.wait(n);
        if (qGreen(image.pixel(48, 27)) == 255) break;
    }
    EXPECT_EQ(qGreen(image.pixel(48, 27)), 255);
    (*host)->remove_view(view);
}

// The host returns while its pipelines still build and adding a view waits for
// nothing: views added at once each get an id and a picture of their own, and
// one removed before any frame is never drawn.
TEST(RenderHost, ViewsAddedBeforeTheFirstFrameDrawTheirOwnProgramsAndARemovedOneNone) {
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    LatestImage red_images, blue_images;
    std::atomic<int> gone_images{0};
    const ViewId red_view = (*host)->add_offscreen_view(
        QSize(32, 18), [&](QImage image) { red_images.put(std::move(image)); });
    const ViewId gone = (*host)->add_offscreen_view(QSize(32, 18), [&](QImage) { ++gone_images; });
    const ViewId blue_view = (*host)->add_offscreen_view(
        QSize(48, 27), [&](QImage image) { blue_images.put(std::move(image)); });
    EXPECT_NE(red_view, blue_view);
    EXPECT_NE(gone, red_view);
    EXPECT_NE(gone, blue_view);
    const auto red = solid_picture(16, 9, {255, 0, 0, 255}, 100, 1);
    const auto blue = solid_picture(16, 9, {0, 0, 255, 255}, 100, 2);
    (*host)->submit(gone, {program_of({layer_input(red, 0)}, 16, 9), {32, 18}, 1.0f});
    (*host)->remove_view(gone);
    (*host)->submit(red_view, {program_of({layer_input(red, 0)}, 16, 9), {32, 18}, 1.0f});
    (*host)->submit(blue_view, {program_of({layer_input(blue, 0)}, 16, 9), {48, 27}, 1.0f});
    const QImage r = red_images.wait(1);
    const QImage b = blue_images.wait(1);
    ASSERT_EQ(r.size(), QSize(32, 18));
    ASSERT_EQ(b.size(), QSize(48, 27));
    EXPECT_EQ(qRed(r.pixel(16, 9)), 255);
    EXPECT_EQ(qBlue(r.pixel(16, 9)), 0);
    EXPECT_EQ(qBlue(b.pixel(24, 13)), 255);
    EXPECT_EQ(qRed(b.pixel(24, 13)), 0);
    EXPECT_EQ(gone_images.load(), 0);
    (*host)->remove_view(red_view);
    (*host)->remove_view(blue_view);
}

}  // namespace
}  // namespace vantrel::render::gpu
