/*
 * Gathers what the renderer needs from the shell to draw the composited show or one layer's
 * source. `show_program` joins the model, scene and stills with a runtime record of frame slots,
 * feedback, fade bits, beat clock and audio level. The source functions work on one layer and skip
 * that record.
 */
#include "ui/shell/show_program.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "render/program/render_feedback.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

uint8_t clip_fade_layers(const core::app::AppModel& model,
                         const core::app::SequenceRuntime& sequences) {
    // Bit i stands for layer i, so fades on layers 0 and 2 give binary 101, which is 5. A byte has
    // room for eight layers.
    uint8_t layers = 0;
    for (size_t i = 0; i < core::app::DECK_LAYER_COUNT; ++i) {
        const auto* playback = sequences.playback(base::LayerIndex(i));
        const bool faded_clip =
            playback && playback->sequence &&
            std::ranges::any_of(playback->sequence->clips(), [](const core::app::SequenceClip& c) {
                return c.fade > base::Duration::zero();
            });
        if (model.clip_fade_seconds > 0.0f || faded_clip) layers |= uint8_t(1u << i);
    }
    return layers;
}

std::optional<render::program::ProgramPreviewProgram> show_program(
    const IcedShell& shell, render::program::ProgramPreviewSurface surface,
    std::optional<render::program::OutputRenderFeedback> feedback, base::Instant now) {
    const render::program::ProgramPreviewScene scene = shell.ui.preview_scene();
    const auto stills = shell.deck_preview_stills();
    render::program::ProgramRuntime runtime;
    // The slots and capture feedback are passed as plain pointers into the shell, so the shell
    // must outlive any use of them.
    runtime.slots = &shell.frame_slots;
    runtime.capture_feedback = shell.capture_feedback.get();
    runtime.output_feedback = std::move(feedback);
    runtime.clip_fade_layers = clip_fade_layers(shell.model, shell.sequences);
    // The draw renders moving looks with these at its own instant.
    const auto clock = shell.tempo.display_clock(shell.model.bpm);
    runtime.beat_clock = render::program::BeatClock{clock.beat, clock.anchor, clock.paused_at};
    // `runtime.audio` stays unset unless the scene has active audio modulation and a level exists.
    // The source loads the level whenever it is asked, so a draw gets the value of that moment.
    if (scene.audio_present && scene.audio_modulation_active)
        if (auto level = shell.control_inputs.audio_envelope_level())
            runtime.audio = std::make_shared<const render::program::AudioEnvelopeSource>(
                [level = *level]() -> std::optional<float> {
                    return media::audio::envelope_for_modulation(level.load());
                });
    return render::program::program_preview_program(surface, shell.model, scene, stills, runtime,
                                                    now);
}

bool shows_source_frame(const IcedShell& shell, size_t layer) {
    const auto frames = shell.ui.frames_at(layer);
    return frames && render::program::program_shader_source_for_layer(
                         *frames, shell.ui.warp_test_card_layer == base::LayerIndex(layer), nullptr,
                         100 + layer);
}

std::optional<render::program::ProgramPreviewProgram> source_program(const IcedShell& shell,
                                                                     size_t layer) {
    // A layer index beyond the slots gives a null slot instead of an out-of-range read.
    const render::program::LayerFrameSlot* slot =
        layer < shell.frame_slots.size() ? &shell.frame_slots[layer] : nullptr;
    return render::program::source_preview_program(shell.ui, base::LayerIndex(layer),
                                                   shell.ui.warp_test_card_layer, slot,
                                                   shell.capture_feedback.get());
}

}  // namespace vantrel::ui::shell
