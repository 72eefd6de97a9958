#include "ui/shell/show_program.h"

#include <memory>
#include <vector>

#include "render/program/render_feedback.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

std::optional<render::program::ProgramPreviewProgram> show_program(
    const IcedShell& shell, render::program::ProgramPreviewSurface surface,
    std::optional<render::program::OutputRenderFeedback> feedback, base::Instant now) {
    const render::program::ProgramPreviewScene scene = shell.ui.preview_scene();
    std::vector<std::shared_ptr<const core::app::UiImage>> stills;
    for (const auto& layer : shell.ui.layers) stills.push_back(layer.ui_image);
    render::program::ProgramRuntime runtime;
    runtime.slots = &shell.frame_slots;
    runtime.capture_feedback = shell.capture_feedback.get();
    runtime.output_feedback = std::move(feedback);
    // The draw renders moving looks with these at its own instant.
    const auto clock = shell.tempo.display_clock(shell.model.bpm);
    runtime.beat_clock = render::program::BeatClock{clock.beat, clock.anchor, clock.paused_at};
    if (scene.audio_present && scene.audio_modulation_active)
        if (auto level = shell.control_inputs.audio_envelope_level())
            runtime.audio = std::make_shared<const render::program::AudioEnvelopeSource>(
                [level = *level]() -> std::optional<float> {
                    return media::audio::envelope_for_modulation(level.load());
                });
    return render::program::program_preview_program(surface, shell.model, scene, stills, runtime,
                                                    now);
}

}  // namespace vantrel::ui::shell
