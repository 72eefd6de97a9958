#pragma once
// The composited program of the show as a surface draws it: the model, the
// layers' scene and stills and their frame slots, at one instant.

#include <cstdint>
#include <optional>

#include "base/time.h"
#include "core/app/deck_model.h"
#include "core/app/sequence_runtime.h"
#include "render/program/materializer.h"

namespace vantrel::ui::shell {

class IcedShell;

// The deck layers (one bit each) whose next clip change may fade: every
// layer while the clip-fade setting is on, and each layer playing a sequence
// with a faded clip.
uint8_t clip_fade_layers(const core::app::AppModel& model,
                         const core::app::SequenceRuntime& sequences);

// None when there is nothing to draw. The output's render feedback rides
// along so the renderer reports the frames it presents.
std::optional<render::program::ProgramPreviewProgram> show_program(
    const IcedShell& shell, render::program::ProgramPreviewSurface surface,
    std::optional<render::program::OutputRenderFeedback> feedback, base::Instant now);

// Whether the layer has a frame of its source to show (what `source_program`
// draws when there is one).
bool shows_source_frame(const IcedShell& shell, size_t layer);
// The layer's source before its effects, as the Source Preview shows it;
// none while the layer has no frame to show.
std::optional<render::program::ProgramPreviewProgram> source_program(const IcedShell& shell,
                                                                     size_t layer);

}  // namespace vantrel::ui::shell
