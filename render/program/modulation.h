#pragma once
// A layer's beat and audio modulation snapshot: taken from the show model when
// a view is built, rendered per drawn frame at the current beat and envelope,
// so a moving look never forces a rebuild.

#include <optional>
#include <utility>

#include "base/layer_index.h"
#include "core/app/deck_model.h"
#include "media/audio/analysis.h"

namespace vantrel::render::program {

// The capture's analysis record; the modulation reads its envelope through
// envelope_for_modulation.
using media::audio::AudioAnalysisFrame;
using media::audio::envelope_for_modulation;

struct RenderedLook {
    core::app::LayerUniforms uniforms;
    core::app::BlendMode blend_mode = core::app::BlendMode::Normal;
};

struct LayerModulation {
    core::app::LayerUniforms uniforms;
    core::app::BlendMode blend_mode = core::app::BlendMode::Normal;
    float opacity_gain = 1.0f;
    float beat_pulse_opacity = 0.0f;
    float beat_pulse_brightness = 0.0f;
    float audio_pulse_opacity = 0.0f;
    float audio_pulse_brightness = 0.0f;
    core::app::LookPulses look_pulses;
    core::app::BeatPulse rebuild_beat;
    float rebuild_audio_envelope = 0.0f;
    bool follows_beat = false;
    bool follows_audio = false;

    // `layer` must be below the model's layer count.
    static LayerModulation of(const core::app::AppModel& model, base::LayerIndex layer,
                              bool audio_present, float audio_level, bool audio_active);
    // Absent beat or envelope: the snapshot's own. A given envelope is limited
    // to 0..1 (not finite reads as 0).
    RenderedLook render(std::optional<core::app::BeatPulse> beat,
                        std::optional<float> envelope) const;
    float peak_opacity() const;
};

RenderedLook layer_render_state_with_audio(const core::app::AppModel& model, base::LayerIndex layer,
                                           bool audio_present, float audio_level,
                                           bool audio_active);

}  // namespace vantrel::render::program
