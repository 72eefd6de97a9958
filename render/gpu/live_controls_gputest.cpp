// The live controls an operator turns during a show draw with the programs
// the show already has: on a software device a frame that builds a pipeline,
// or draws one with bound texture kinds it has not drawn, holds the output
// while the device builds the code.
#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <vector>

#include "core/app/deck_model.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_frames.h"

namespace vantrel::render::gpu {
namespace {

using testing::solid_picture;

// Every deck layer has frames; its picture is in its slot.
class SlotRows : public program::PreviewFrameRows {
  public:
    std::optional<program::LayerFrames> frames_at(size_t i) const override {
        if (i >= 4) return std::nullopt;
        return program::LayerFrames{};
    }
};

// A 16x16 output view over the real program builder: layer 1 plays green,
// layer 2 red over it, each from its frame slot.
class LiveControls : public testing::OffscreenProgramSuite {
  protected:
    void SetUp() override {
        OffscreenProgramSuite::SetUp();
        if (HasFatalFailure()) return;
        if (!pipeline().specialises()) GTEST_SKIP() << "a hardware device builds no code at a draw";
        for (auto& l : model.layers) l.crossfader_bus = core::app::CrossfaderBusAssignment::Through;
        model.composition_canvas.width = model.composition_canvas.height = 16;
        scene.frame_rows = &rows_;
        runtime_.slots = &slots_;
    }
    ProgramPreviewPipeline& pipeline() { return driver_->renderer().pipeline(); }
    // The deck layers whose next clip change may fade (one bit a layer).
    void may_fade(uint8_t layers) { runtime_.clip_fade_layers = layers; }
    // A new frame of each playing clip, drawn; layer 1's picture is
    // `first_side` pixels square.
    void frame() {
        ++serial_;
        slots_[0].publish(solid_picture(first_side, first_side, {0, 255, 0, 255}, 300, serial_));
        slots_[1].publish(solid_picture(16, 16, {255, 0, 0, 255}, 301, serial_));
        auto p = program::program_preview_program(program::ProgramPreviewSurface::Output, model,
                                                  scene, {}, runtime_, base::Instant::now());
        ASSERT_TRUE(p);
        last_ = {};
        driver_->set_inputs(view_, {*p, {16, 16}, 1.0f});
        driver_->run_frame();
        ASSERT_FALSE(last_.isNull());
    }
    // Frames until the specialised programs they asked for are drawn with.
    void settle(int frames = 2) {
        for (int i = 0; i < frames; ++i) {
            frame();
            pipeline().finish_specialising();
        }
    }
    // Runs `change` and one frame, which must build no pipeline and make no
    // first draw (of the pipelines whose names begin with `drawn_of`).
    template <class Change>
    void expect_nothing_built(Change&& change, std::string_view drawn_of = "") {
        change();
        const int built = pipeline().pipelines_built();
        const size_t drawn = pipeline().draws().pairs(drawn_of);
        frame();
        EXPECT_EQ(pipeline().pipelines_built(), built) << "pipelines built by the step's frame";
        EXPECT_EQ(pipeline().draws().pairs(drawn_of), drawn) << "first draws in the step's frame";
    }

    core::app::AppModel model;
    program::ProgramPreviewScene scene;
    uint32_t first_side = 16;

  private:
    SlotRows rows_;
    std::vector<program::LayerFrameSlot> slots_ = std::vector<program::LayerFrameSlot>(4);
    program::ProgramRuntime runtime_;
    uint64_t serial_ = 0;
};

TEST_F(LiveControls, OpacityToZeroAndBackAndTheFirstBlackoutBuildNothing) {
    using Model = core::app::AppModel;
    using Scene = program::ProgramPreviewScene;
    struct Step {
        const char* name;
        std::function<void(Model&, Scene&)> change;
        // The centre of the view: green (layer 1 alone), red (layer 2 over
        // it), black, or the black level's pattern.
        enum { Green, Red, Black, Pattern } shows;
    };
    const Step steps[] = {
        {"layer 2 to opacity 0", [](Model& m, Scene&) { m.layers[1].uniforms.opacity = 0.0f; },
         Step::Green},
        {"and back", [](Model& m, Scene&) { m.layers[1].uniforms.opacity = 1.0f; }, Step::Red},
        {"layer 1 to opacity 0 under it",
         [](Model& m, Scene&) { m.layers[0].uniforms.opacity = 0.0f; }, Step::Red},
        {"both at 0", [](Model& m, Scene&) { m.layers[1].uniforms.opacity = 0.0f; }, Step::Black},
        {"both back",
         [](Model& m, Scene&) { m.layers[0].uniforms.opacity = m.layers[1].uniforms.opacity = 1; },
         Step::Red},
        {"the crossfader away from layer 2",
         [](Model& m, Scene&) {
             m.layers[1].crossfader_bus = core::app::CrossfaderBusAssignment::A;
             m.crossfader = 1.0f;
         },
         Step::Green},
        {"the first blackout",
         [](Model& m, Scene& s) {
             m.crossfader = 0.0f;
             s.output_override = program::OutputReplacement::Blackout;
         },
         Step::Black},
        {"released", [](Model&, Scene& s) { s.output_override = program::OutputReplacement::None; },
         Step::Red},
        {"the first black level",
         [](Model&, Scene& s) {
             s.output_override = program::OutputReplacement::BlackLevelPattern;
         },
         Step::Pattern},
    };
    settle(3);
    EXPECT_EQ(last_.pixel(8, 8), qRgba(255, 0, 0, 255));

    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        expect_nothing_built([&] { step.change(model, scene); });
        const QRgb px = last_.pixel(8, 8);
        switch (step.shows) {
            case Step::Green:
                EXPECT_EQ(px, qRgba(0, 255, 0, 255));
                break;
            case Step::Red:
                EXPECT_EQ(px, qRgba(255, 0, 0, 255));
                break;
            case Step::Black:
                EXPECT_EQ(qRed(px) + qGreen(px) + qBlue(px), 0);
                break;
            case Step::Pattern: {
                bool dark = false, white = false;
                for (int y = 0; y < 16; ++y) {
                    dark |= last_.pixel(8, y) == qRgba(0, 0, 0, 255);
                    white |= last_.pixel(8, y) == qRgba(255, 255, 255, 255);
                }
                EXPECT_TRUE(dark && white);
                break;
            }
        }
    }
}

// Two layers that each show two looks (layer 1 a picture of another size,
// so of another texture kind, inverted, so with another program; layer 2
// another blend mode): once each look has been shown, the one mix of them
// not yet drawn draws with what the device already built. A layer that may
// fade with one of its pictures may then fade with any.
TEST_F(LiveControls, AMixOfLooksTheLayersHaveShownBuildsNothing) {
    using core::app::BlendMode;
    // The mixes drawn ahead come one a frame: a few frames more than there are mixes.
    constexpr int kAhead = 6;
    settle(kAhead);
    // Layer 1 shows an inverted 12x12 picture, then layer 2 blends by Screen over it.
    first_side = 12;
    model.layers[0].uniforms.invert = 1.0f;
    settle(kAhead);
    model.layers[1].blend_mode = BlendMode::Screen;
    settle(kAhead);
    struct Step {
        const char* name;
        uint32_t side;
        float invert;
        BlendMode blend;
        QRgb centre;
    };
    const Step steps[] = {
        {"the plain 16x16 picture under Screen, never drawn", 16, 0, BlendMode::Screen,
         qRgba(255, 255, 0, 255)},
        {"and layer 2 back to Normal", 16, 0, BlendMode::Normal, qRgba(255, 0, 0, 255)},
        {"the inverted 12x12 picture under Normal", 12, 1, BlendMode::Normal,
         qRgba(255, 0, 0, 255)},
    };
    // The fade's prepass over a picture is drawn when the layer plays it
    // (a pass of its own, not a mix): the composites are counted.
    const auto run = [&](const Step& step) {
        SCOPED_TRACE(step.name);
        expect_nothing_built(
            [&] {
                first_side = step.side;
                model.layers[0].uniforms.invert = step.invert;
                model.layers[1].blend_mode = step.blend;
            },
            "composite (");
        EXPECT_EQ(last_.pixel(8, 8), step.centre);
    };
    for (const auto& step : steps) run(step);
    // Layer 1 may fade next while it shows its inverted picture under Screen.
    model.layers[1].blend_mode = BlendMode::Screen;
    may_fade(0b1);
    settle(kAhead);
    const Step fading[] = {
        {"the plain 16x16 picture that may fade, never drawn", 16, 0, BlendMode::Screen,
         qRgba(255, 255, 0, 255)},
        {"and under Normal, never drawn", 16, 0, BlendMode::Normal, qRgba(255, 0, 0, 255)},
    };
    for (const auto& step : fading) run(step);
}

}  // namespace
}  // namespace vantrel::render::gpu
