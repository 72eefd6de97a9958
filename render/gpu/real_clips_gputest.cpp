// Real decoded frames on four layers: an H.264 clip through GStreamer, a HAP
// and a HAP Q clip through the native HAP decoder (chosen by the façade once
// the device reported BC textures), each publishing into its layer's frame
// slot, composited with a corner pin and a mask into a PNG.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/testing/test_time.h"
#include "media/video/gstreamer/test_clips.h"
#include "media/video/hap/hap_test_files.h"
#include "media/video/open/decoder_facade.h"
#include "media/video/open/native_hap_services.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"

namespace vantrel::render::gpu {
namespace {

struct Playing {
    media::video::VideoDecoder decoder;
    program::LayerFrameSlot slot;
};

std::optional<Playing> play(const std::string& path, uint64_t source_id) {
    auto opened = media::video::open::decoder_facade::open(path);
    if (!opened) {
        ADD_FAILURE() << path << ": " << opened.error().alternate();
        return std::nullopt;
    }
    Playing p{std::move(*opened), {}};
    if (!p.decoder.attach_frame_sink(p.slot.claim(p.decoder.orientation(), source_id))) {
        ADD_FAILURE() << path << " takes no frame sink";
        return std::nullopt;
    }
    p.decoder.play();
    return p;
}

program::ProgramPreviewLayerInput slot_layer(const program::LayerFrameSlot& slot, size_t deck) {
    program::ProgramPreviewLayerInput in;
    in.frame_slot = slot;
    in.source_layer_index = base::LayerIndex(deck);
    return in;
}

double region_variance(const QImage& img, QRect r) {
    double sum = 0, sq = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            const double l = qGray(img.pixel(x, y));
            sum += l;
            sq += l * l;
            ++n;
        }
    const double mean = sum / n;
    return sq / n - mean * mean;
}

TEST(RealClips, H264HapAndHapQOnFourLayers) {
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    auto made = FrameDriver::create(platform->backend(), platform.get());
    ASSERT_TRUE(made.has_value());
    auto& driver = **made;
    ASSERT_EQ(media::video::open::NATIVE_HAP_RETAINED_RENDERER_SUPPORT.load(), 2)
        << "the device's BC support is resolved when it is created";
    media::video::open::install_native_hap_playback();

    namespace hapt = media::video::hap::testing;
    auto h264 = media::video::gstreamer::testing::clip("h264");
    auto hap = hapt::make_ffmpeg_hap("layers_hap.mov", "hap", 320, 180, 50);
    auto hapq = hapt::make_ffmpeg_hap("layers_hapq.mov", "hap_q", 320, 180, 50);
    ASSERT_TRUE(h264 && hap && hapq);
    auto a = play(*h264, 100);
    auto b = play(*hap, 101);
    auto c = play(*hapq, 102);
    ASSERT_TRUE(a && b && c);

    // Layer 0 fills the canvas; layer 1 (HAP) corner-pinned into the top
    // right; layer 2 (HAP Q) in the bottom left inside a triangle mask;
    // layer 3 (HAP again) in the bottom right with a screen blend.
    auto l0 = slot_layer(a->slot, 0);
    auto l1 = slot_layer(b->slot, 1);
    l1.layer.uniforms.corners_01 = {0.05f, 0.95f, 0.95f, 0.8f};
    l1.layer.uniforms.corners_23 = {0.1f, 0.05f, 0.9f, 0.2f};
    auto l2 = slot_layer(c->slot, 2);
    l2.layer.uniforms.corners_01 = {-1.0f, 0.0f, 0.0f, 0.0f};
    l2.layer.uniforms.corners_23 = {-1.0f, -1.0f, 0.0f, -1.0f};
    auto& mask = l2.layer.masks[0];
    mask.bounds = {0.05f, 0.05f, 0.95f, 0.95f};
    mask.params = {3, 0, 0.01f, 0};
    mask.points[0] = {0.05f, 0.95f, 0.95f, 0.95f};
    mask.points[1] = {0.5f, 0.05f, 0, 0};
    auto l3 = slot_layer(b->slot, 3);
    l3.layer.uniforms.corners_01 = {0.0f, 0.0f, 1.0f, 0.0f};
    l3.layer.uniforms.corners_23 = {0.0f, -1.0f, 1.0f, -1.0f};
    l3.layer.blend_mode = core::app::BlendMode::Screen;
    program::ProgramPreviewProgram p;
    p.layers = {l0, l1, l2, l3};
    p.canvas_width = 640;
    p.canvas_height = 360;

    QImage image;
    const ViewId view =
        driver.add_offscreen_view(QSize(640, 360), [&](QImage i) { image = std::move(i); });
    // Let every decoder land frames, then draw a few frames as they play.
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(20));
    while (!(a->slot.current() && b->slot.current() && c->slot.current()) &&
           std::chrono::steady_clock::now() < deadline) {
        a->decoder.poll();
        b->decoder.poll();
        c->decoder.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(a->slot.current() && b->slot.current() && c->slot.current());
    EXPECT_TRUE(std::holds_alternative<program::UiHapFrameSource>(b->slot.current()->image->value))
        << "HAP plays on the native decoder";
    for (int frame = 0; frame < 5; ++frame) {
        a->decoder.poll();
        b->decoder.poll();
        c->decoder.poll();
        driver.set_inputs(view, {p, {640, 360}, 1.0f});
        ASSERT_TRUE(driver.run_frame());
    }
    ASSERT_FALSE(image.isNull());
    const auto out = std::filesystem::path(VANTREL_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(out);
    image.save(QString::fromStdString((out / "four_layers.png").string()));

    // Every layer shows moving-picture content where it was placed.
    EXPECT_GT(region_variance(image, QRect(20, 20, 120, 120)), 200) << "H.264 layer";
    EXPECT_GT(region_variance(image, QRect(380, 40, 200, 100)), 200) << "HAP corner pin";
    EXPECT_GT(region_variance(image, QRect(100, 240, 120, 80)), 200) << "HAP Q inside its mask";
    EXPECT_GT(region_variance(image, QRect(400, 220, 200, 120)), 200) << "HAP screen layer";
    for (auto* x : {&a, &b, &c}) (*x)->decoder.pause();
    driver.remove_view(view);
}

}  // namespace
}  // namespace vantrel::render::gpu
