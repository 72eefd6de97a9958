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

TEST(LiveControls, OpacityToZeroAndBackAndTheFirstBlackoutBuildNothing) {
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
    const auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    auto d = FrameDriver::create(platform->backend(), platform.get());
    ASSERT_TRUE(d.has_value());
    auto& driver = **d;
    auto& pipeline = driver.renderer().pipeline();
    if (!pipeline.specialises()) GTEST_SKIP() << "a hardware device builds no code at a draw";
    QImage last;
    const ViewId view =
        driver.add_offscreen_view(QSize(16, 16), [&](QImage i) { last = std::move(i); });

    Model model;
    for (auto& l : model.layers) l.crossfader_bus = core::app::CrossfaderBusAssignment::Through;
    model.composition_canvas.width = model.composition_canvas.height = 16;
    SlotRows rows;
    Scene scene;
    scene.frame_rows = &rows;
    std::vector<program::LayerFrameSlot> slots(4);
    program::ProgramRuntime runtime;
    runtime.slots = &slots;
    uint64_t serial = 0;
    auto frame = [&] {
        // A new frame of each playing clip.
        ++serial;
        slots[0].publish(solid_picture(16, 16, {0, 255, 0, 255}, 300, serial));
        slots[1].publish(solid_picture(16, 16, {255, 0, 0, 255}, 301, serial));
        auto p = program::program_preview_program(program::ProgramPreviewSurface::Output, model,
                                                  scene, {}, runtime, base::Instant::now());
        ASSERT_TRUE(p);
        last = {};
        driver.set_inputs(view, {*p, {16, 16}, 1.0f});
        driver.run_frame();
        ASSERT_FALSE(last.isNull());
    };
    for (int i = 0; i < 3; ++i) {
        frame();
        pipeline.finish_specialising();
    }
    EXPECT_EQ(last.pixel(8, 8), qRgba(255, 0, 0, 255));

    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(model, scene);
        const int built = pipeline.pipelines_built();
        const size_t drawn = pipeline.draws().pairs();
        frame();
        EXPECT_EQ(pipeline.pipelines_built(), built) << "pipelines built by the step's frame";
        EXPECT_EQ(pipeline.draws().pairs(), drawn) << "first draws in the step's frame";
        const QRgb px = last.pixel(8, 8);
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
                    dark |= last.pixel(8, y) == qRgba(0, 0, 0, 255);
                    white |= last.pixel(8, y) == qRgba(255, 255, 255, 255);
                }
                EXPECT_TRUE(dark && white);
                break;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
