#pragma once
// The composited program of the show as a surface draws it: the model, the
// layers' scene and stills and their frame slots, at one instant.

#include <optional>

#include "base/time.h"
#include "render/program/materializer.h"

namespace vantrel::ui::shell {

class IcedShell;

// None when there is nothing to draw. The output's render feedback rides
// along so the renderer reports the frames it presents.
std::optional<render::program::ProgramPreviewProgram> show_program(
    const IcedShell& shell, render::program::ProgramPreviewSurface surface,
    std::optional<render::program::OutputRenderFeedback> feedback, base::Instant now);

}  // namespace vantrel::ui::shell
