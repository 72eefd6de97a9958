// The clip-fade prepass on lavapipe: the outgoing pictures are uploaded,
// flattened by weight into the deck layer's target and mixed with the
// incoming picture by the fade weight.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <optional>

#include "media/video/testing/metrics.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_frames.h"

namespace vantrel::render::gpu {
namespace {

using media::video::testing::MetricDelta;
using testing::layer_input;
using testing::program_of;
using testing::solid_picture;
using testing::srgb_code;

class ClipFadePrepass : public testing::OffscreenProgramSuite {
  protected:
    // The program's one layer shows `incoming` fading in at `progress` over
    // the weighted outgoing pictures.
    QImage draw(const program::LayerPicture& incoming,
                std::vector<std::pair<program::LayerPicture, float>> outgoing, float progress) {
        auto in = layer_input(incoming, 2);
        program::ProgramClipFadeInput fade;
        for (auto& [picture, weight] : outgoing)
            fade.frames.push_back({picture.image, picture.key, weight});
        fade.progress = progress;
        in.outgoing = fade;
        return OffscreenProgramSuite::draw(program_of({in}, 16, 16));
    }
};

TEST_F(ClipFadePrepass, WeightedOutgoingPicturesMixWithTheIncomingOne) {
    const auto green = solid_picture(8, 8, {0, 255, 0, 255}, 300, 1);
    const auto red = solid_picture(8, 8, {255, 0, 0, 255}, 301, 1);
    const auto blue = solid_picture(8, 8, {0, 0, 255, 255}, 302, 1);
    struct Case {
        float progress;
        std::vector<std::pair<program::LayerPicture, float>> outgoing;
        double r, g, b;  // linear light expected
    };
    const Case cases[] = {
        {0.0f, {{red, 1.0f}}, 1.0, 0.0, 0.0},
        {0.5f, {{red, 0.75f}, {blue, 0.25f}}, 0.375, 0.5, 0.125},
        {0.25f, {{red, 0.5f}, {blue, 0.5f}}, 0.375, 0.25, 0.375},
        {1.0f, {{red, 1.0f}}, 0.0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        const QImage img = draw(green, c.outgoing, c.progress);
        ASSERT_FALSE(img.isNull());
        const QRgb p = img.pixel(8, 8);
        EXPECT_NEAR(qRed(p), srgb_code(c.r), 1) << "progress " << c.progress;
        EXPECT_NEAR(qGreen(p), srgb_code(c.g), 1) << "progress " << c.progress;
        EXPECT_NEAR(qBlue(p), srgb_code(c.b), 1) << "progress " << c.progress;
        EXPECT_EQ(qAlpha(p), 255);
    }
    EXPECT_NE(driver_->renderer().clip_fade_texture(2), nullptr) << "deck layer 3's target";
}

TEST_F(ClipFadePrepass, SameMixDrawsNothingAndANewSizeRebuildsTheBindings) {
    const auto green = solid_picture(8, 8, {0, 255, 0, 255}, 300, 1);
    const auto red = solid_picture(8, 8, {255, 0, 0, 255}, 301, 1);
    auto& renderer = driver_->renderer();
    draw(green, {{red, 1.0f}}, 0.2f);
    const uint64_t renders = renderer.clip_fade_renders();
    const QRhiTexture* target = renderer.clip_fade_texture(2);
    ASSERT_NE(target, nullptr);
    // The fade goes on: only the weight changes, the target holds the mix.
    draw(green, {{red, 1.0f}}, 0.6f);
    EXPECT_EQ(renderer.clip_fade_renders(), renders);
    EXPECT_EQ(renderer.clip_fade_texture(2), target);

    // A newest outgoing picture of another size: a new target, new bindings.
    const auto wide = solid_picture(16, 8, {0, 0, 255, 255}, 303, 1);
    MetricDelta create("program_output_preview.prepare.instance_create");
    const QImage img = draw(green, {{red, 0.5f}, {wide, 0.5f}}, 0.0f);
    EXPECT_EQ(renderer.clip_fade_renders(), renders + 1);
    EXPECT_GE(create(), 1u);
    // The mix is stored in the 8-bit target once more before the dithered output.
    EXPECT_NEAR(qRed(img.pixel(8, 8)), srgb_code(0.5), 2);
    EXPECT_NEAR(qBlue(img.pixel(8, 8)), srgb_code(0.5), 2);

    // Targets no prepare used since the last trim go at the next one.
    driver_->set_inputs(view_, {program_of({layer_input(green, 2)}, 16, 16), {16, 16}, 1.0f});
    driver_->run_frame();
    driver_->run_frame();
    EXPECT_EQ(renderer.clip_fade_texture(2), nullptr);
}

// A layer that may fade has its fade's programs built ahead of the fade,
// while it plays: the fade's first frame then builds no pipeline. A show
// without fades builds nothing ahead.
TEST(ClipFadeAhead, TheFirstFadeFrameBuildsNoPipelineOnceItsLayerMayFade) {
    const auto green = solid_picture(8, 8, {0, 255, 0, 255}, 300, 1);
    const auto red = solid_picture(8, 8, {255, 0, 0, 255}, 301, 1);
    struct Case {
        const char* name;
        std::vector<size_t> decks;   // the program's layers, by deck layer
        uint8_t may_fade;            // deck layers whose next clip change may fade
        std::vector<size_t> fading;  // the deck layers that then fade
        bool built_ahead;
    };
    const Case cases[] = {
        {"no fades in the show", {3}, 0, {3}, false},
        {"the fading layer", {3}, 1u << 3, {3}, true},
        {"another layer only", {3}, 1u << 1, {3}, false},
        {"one of two layers", {1, 3}, (1u << 1) | (1u << 3), {1}, true},
        {"both layers at once", {1, 3}, (1u << 1) | (1u << 3), {1, 3}, true},
    };
    const auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = FrameDriver::create(platform->backend(), platform.get());
        ASSERT_TRUE(d.has_value());
        auto& driver = **d;
        auto& pipeline = driver.renderer().pipeline();
        pipeline.set_specialisation(CompositeSpecialisation::Always);
        QImage last;
        const ViewId view =
            driver.add_offscreen_view(QSize(16, 16), [&](QImage i) { last = std::move(i); });
        auto program = [&](uint64_t serial, std::optional<float> progress) {
            std::vector<program::ProgramPreviewLayerInput> layers;
            for (size_t deck : c.decks) {
                auto picture = green;
                picture.key.data_ptr = serial;  // a new frame of the playing clip
                auto in = layer_input(picture, deck);
                if (progress && std::ranges::count(c.fading, deck)) {
                    program::ProgramClipFadeInput fade;
                    fade.frames.push_back({red.image, red.key, 1.0f});
                    fade.progress = *progress;
                    in.outgoing = fade;
                }
                layers.push_back(std::move(in));
            }
            auto p = program_of(std::move(layers), 16, 16);
            p.clip_fade_layers = c.may_fade;
            return p;
        };
        // Playing before the fade, and before the show's fade setting
        // reaches the layer: the first frame asks for the plain program.
        auto first = program(1, std::nullopt);
        first.clip_fade_layers = 0;
        driver.set_inputs(view, {first, {16, 16}, 1.0f});
        driver.run_frame();
        pipeline.finish_specialising();
        const int playing = pipeline.pipelines_built();
        // The frames while the layer plays ask for the fade's programs; once
        // compiled, they are built between frames and their first draws made.
        for (uint64_t serial = 2; serial < 12; ++serial) {
            driver.set_inputs(view, {program(serial, std::nullopt), {16, 16}, 1.0f});
            driver.run_frame();
            if (serial == 2) pipeline.finish_specialising();
        }
        const int ahead = pipeline.pipelines_built() - playing;
        EXPECT_EQ(ahead > 0, c.built_ahead) << ahead << " built ahead";
        // The draws that ready them write no pixel of the view.
        ASSERT_FALSE(last.isNull());
        for (const QPoint at : {QPoint(0, 0), QPoint(8, 8), QPoint(15, 15)})
            EXPECT_EQ(last.pixel(at), qRgba(0, 255, 0, 255)) << at.x() << "," << at.y();

        last = {};
        for (int n = 0; n < 4 && last.isNull(); ++n) {
            driver.set_inputs(view, {program(20, 0.5f), {16, 16}, 1.0f});
            driver.run_frame();
            // Readied ahead, the fade's first frame builds no pipeline; not
            // readied, a software rasterizer's frame takes its program from
            // the compiling thread rather than draw the general one, whose
            // first draw there is the far longer compile.
            if (n == 0) {
                EXPECT_EQ(pipeline.pipelines_built() - playing - ahead > 0, !c.built_ahead)
                    << "pipelines built by the fade's first frame";
            }
        }
        if (!c.built_ahead) {
            pipeline.finish_specialising();
            EXPECT_GT(pipeline.pipelines_built() - playing - ahead, 0)
                << "the fade's programs were never asked for";
        }
        // What the programs built ahead draw: the top layer, half red when it fades.
        ASSERT_FALSE(last.isNull());
        const double red_share = std::ranges::count(c.fading, c.decks.back()) ? 0.5 : 0.0;
        const QRgb px = last.pixel(8, 8);
        EXPECT_NEAR(qRed(px), srgb_code(red_share), 2);
        EXPECT_NEAR(qGreen(px), srgb_code(1.0 - red_share), 2);
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
