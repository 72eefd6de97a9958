// Looks that follow the beat or the audio, rendered by the draw on lavapipe at
// the frame's own beat and envelope rather than at the values the program was
// built with.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <optional>

#include "render/gpu/render_host.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_frames.h"

namespace vantrel::render::gpu {
namespace {

using testing::layer_input;
using testing::program_of;
using testing::solid_picture;
using testing::srgb_code;

constexpr auto BEAT = base::Duration::from_millis(500);

using LayerModulationDraw = testing::OffscreenProgramSuite;

// A white layer at opacity 0 whose opacity the beat and the audio raise: its
// brightness on the output is the opacity the draw rendered.
TEST_F(LayerModulationDraw, TheDrawRendersTheLookAtItsOwnBeatAndEnvelope) {
    const auto white = solid_picture(8, 8, {255, 255, 255, 255}, 400, 1);
    const base::Instant origin = base::Instant::now();
    struct Case {
        const char* name;
        std::optional<base::Duration> frozen_at;  // none: no beat clock
        float beat_amount, audio_amount;
        std::optional<float> envelope;
        double linear;
    };
    const Case cases[] = {
        {"on the beat", base::Duration::zero(), 1.0f, 0.0f, std::nullopt, 1.0},
        {"half a beat on", base::Duration::from_millis(250), 1.0f, 0.0f, std::nullopt, 0.125},
        {"the envelope at half", base::Duration::from_millis(499), 0.0f, 1.0f, 0.5f, 0.5},
        // Without a clock the look stays as the program was built: opacity 0.
        {"no beat clock", std::nullopt, 1.0f, 0.0f, std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        auto in = layer_input(white, 0);
        in.layer.uniforms.opacity = 0.0f;
        in.weight = 0.0f;
        program::LayerModulation m;
        m.uniforms = in.layer.uniforms;
        m.beat_pulse_opacity = c.beat_amount;
        m.audio_pulse_opacity = c.audio_amount;
        m.follows_beat = c.beat_amount > 0;
        m.follows_audio = c.audio_amount > 0;
        in.modulation = m;
        auto p = program_of({in}, 16, 16);
        if (c.frozen_at) p.beat_clock = program::BeatClock{BEAT, origin, origin + *c.frozen_at};
        if (c.envelope)
            p.audio = std::make_shared<const program::AudioEnvelopeSource>(
                [v = *c.envelope]() -> std::optional<float> { return v; });
        const QImage img = draw(p);
        ASSERT_FALSE(img.isNull()) << c.name;
        EXPECT_NEAR(qGreen(img.pixel(8, 8)), srgb_code(c.linear), 2) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
