// The clip-fade prepass on lavapipe: the outgoing pictures are uploaded,
// flattened by weight into the deck layer's target and mixed with the
// incoming picture by the fade weight.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/testing/test_time.h"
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

// A layer that may fade draws with its fade's program from the first frame
// it may fade, its outgoing picture a stand-in of the fade target's kind, and
// the fade's prepass is drawn once over its picture: on a software device the
// fade's first frame then builds no pipeline and draws no pipeline with a set
// of bound texture kinds the device has not drawn, so no code is built while
// the output waits. A show without fades draws the layer without its fade
// until the fade's program, made off the render thread, is there.
TEST(ClipFadeAhead, TheFirstFadeFrameBuildsNothingOnceItsLayerMayFade) {
    struct Case {
        const char* name;
        QSize picture;               // every clip's frames
        std::vector<size_t> decks;   // the program's layers, by deck layer
        uint8_t may_fade;            // deck layers whose next clip change may fade
        std::vector<size_t> fading;  // the deck layers that then fade
        bool ready;                  // the fade's first frame builds nothing
    };
    const Case cases[] = {
        {"no fades in the show", {8, 8}, {3}, 0, {3}, false},
        {"the fading layer", {8, 8}, {3}, 1u << 3, {3}, true},
        {"another layer only", {8, 8}, {3}, 1u << 1, {3}, false},
        {"one of two layers", {8, 8}, {1, 3}, (1u << 1) | (1u << 3), {1}, true},
        {"both layers at once", {8, 8}, {1, 3}, (1u << 1) | (1u << 3), {1, 3}, true},
        // Its fade target's sides are not powers of two.
        {"a clip of 12x6", {12, 6}, {3}, 1u << 3, {3}, true},
    };
    const auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.picture.width(), h = c.picture.height();
        const auto green = solid_picture(w, h, {0, 255, 0, 255}, 300, 1);
        const auto red = solid_picture(w, h, {255, 0, 0, 255}, 301, 1);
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
            // The canvas of the clips' size, so that they fill the view.
            auto p = program_of(std::move(layers), uint32_t(w), uint32_t(h));
            p.clip_fade_layers = c.may_fade;
            return p;
        };
        // Playing before the show's fade setting reaches the layer, then with it.
        auto first = program(1, std::nullopt);
        first.clip_fade_layers = 0;
        driver.set_inputs(view, {first, {16, 16}, 1.0f});
        driver.run_frame();
        for (uint64_t serial = 2; serial < 5; ++serial) {
            driver.set_inputs(view, {program(serial, std::nullopt), {16, 16}, 1.0f});
            driver.run_frame();
            pipeline.finish_specialising();
        }
        // What the layer plays with draws no pixel of the fade.
        ASSERT_FALSE(last.isNull());
        EXPECT_EQ(last.pixel(8, 8), qRgba(0, 255, 0, 255));

        const int built = pipeline.pipelines_built();
        const size_t drawn = pipeline.draws().pairs();
        last = {};
        driver.set_inputs(view, {program(20, 0.5f), {16, 16}, 1.0f});
        driver.run_frame();
        // No frame builds a pipeline. Not ready, the fade's first frame draws
        // the layer's previous look while the fade's program is made off the
        // render thread; ready, it draws no new pair of program and bound kinds.
        EXPECT_EQ(pipeline.pipelines_built(), built)
            << pipeline.pipelines_built() - built << " pipelines built by the fade's first frame";
        if (c.ready) {
            EXPECT_EQ(pipeline.draws().pairs(), drawn)
                << pipeline.draws().pairs() - drawn << " first draws in the fade's first frame";
        } else {
            ASSERT_FALSE(last.isNull());
            EXPECT_EQ(last.pixel(8, 8), qRgba(0, 255, 0, 255)) << "the previous look";
            pipeline.finish_specialising();
            last = {};
            driver.set_inputs(view, {program(21, 0.5f), {16, 16}, 1.0f});
            driver.run_frame();
        }
        // The fade draws the top layer half red.
        ASSERT_FALSE(last.isNull());
        const double red_share = std::ranges::count(c.fading, c.decks.back()) ? 0.5 : 0.0;
        const QRgb px = last.pixel(8, 8);
        EXPECT_NEAR(qRed(px), srgb_code(red_share), 2);
        EXPECT_NEAR(qGreen(px), srgb_code(1.0 - red_share), 2);
    }
}

// A fade's clock runs from its first frame on screen: once its incoming picture
// is there the layer is drawn through the fade, all outgoing, and the frame
// that drew it with the fade's own program stamps the fade when it is
// presented. A frame the layers' previous look stands in for does not.
TEST(ClipFadeShown, IsStampedByTheFirstPresentOfTheFadesOwnProgram) {
    struct Case {
        const char* name;
        uint8_t may_fade;  // deck layers whose next clip change may fade
        bool at_once;      // the fade's own program draws its first frame
    };
    const Case cases[] = {
        {"its layer may fade", 1u << 3, true},
        {"a show that had no fades: the previous look stands in", 0, false},
    };
    const auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto green = solid_picture(8, 8, {0, 255, 0, 255}, 300, 1);
        const auto red = solid_picture(8, 8, {255, 0, 0, 255}, 301, 1);
        auto d = FrameDriver::create(platform->backend(), platform.get());
        ASSERT_TRUE(d.has_value());
        auto& driver = **d;
        auto& pipeline = driver.renderer().pipeline();
        pipeline.set_specialisation(CompositeSpecialisation::Always);
        QImage last;
        const ViewId view =
            driver.add_offscreen_view(QSize(16, 16), [&](QImage i) { last = std::move(i); });
        const auto shown = std::make_shared<program::ClipFadeShown>();
        auto program = [&](uint64_t serial, bool fading) {
            auto picture = red;
            picture.key.data_ptr = serial;
            if (fading) picture = green;  // the incoming still
            auto in = layer_input(picture, 3);
            if (fading) {
                program::ProgramLayerFade fade;
                fade.frames = std::vector{program::ProgramClipFadeFrame{red.image, red.key, 1.0f}};
                fade.incoming = green;
                fade.timing = {std::nullopt, base::Duration::from_secs(2), shown};
                in.fade = fade;
            }
            auto p = program_of({std::move(in)}, 8, 8);
            p.clip_fade_layers = c.may_fade;
            return p;
        };
        // The outgoing clip plays, its programs built.
        for (uint64_t serial = 1; serial < 4; ++serial) {
            driver.set_inputs(view, {program(serial, false), {16, 16}, 1.0f});
            driver.run_frame();
            pipeline.finish_specialising();
        }
        const auto before = base::Instant::now();
        last = {};
        driver.set_inputs(view, {program(10, true), {16, 16}, 1.0f});
        driver.run_frame();
        ASSERT_FALSE(last.isNull());
        if (c.at_once) {
            EXPECT_EQ(last.pixel(8, 8), qRgba(255, 0, 0, 255)) << "all outgoing until it runs";
        } else {
            EXPECT_FALSE(shown->at()) << "stamped by the previous look's program";
            // Frames go on (the views redraw while a program is made) until
            // the fade's own program is taken up between two of them.
            const auto deadline = vantrel::testing::deadline(std::chrono::seconds(20));
            while (!shown->at() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                driver.run_frame();
            }
        }
        ASSERT_TRUE(shown->at()) << "never stamped";
        EXPECT_GE(*shown->at(), before);
        EXPECT_LE(*shown->at(), base::Instant::now());
        // The next frames mix from the stamp, with the program as it stands.
        const auto stamped = *shown->at();
        EXPECT_TRUE(program::program_moves_between_rebuilds(
            program(11, true), stamped + base::Duration::from_millis(500)));
        driver.run_frame();
        EXPECT_EQ(shown->at(), stamped) << "the first stamp holds";
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
