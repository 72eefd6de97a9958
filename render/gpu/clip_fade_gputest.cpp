// The clip-fade prepass on lavapipe: the outgoing pictures are uploaded,
// flattened by weight into the deck layer's target and mixed with the
// incoming picture by the fade weight.
#include <gtest/gtest.h>

#include <QImage>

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

}  // namespace
}  // namespace vantrel::render::gpu
