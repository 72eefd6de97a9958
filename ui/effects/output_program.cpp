/*
 * Decides what one output window paints: the composited program when it is the window the live
 * output shows in, the status line otherwise. The active window's render feedback goes out with
 * the program, and output_windows.cpp later polls that same feedback to confirm the output or fail
 * it.
 */
#include "ui/effects/output_program.h"

#include "ui/effects/loop_state.h"
#include "ui/effects/output_windows.h"
#include "ui/shell/shell.h"
#include "ui/shell/show_program.h"

namespace vantrel::ui::effects {

OutputWindowContent output_window_content(const shell::IcedShell& shell,
                                          const effects::LoopState& loop, output::WindowId window,
                                          base::Instant now) {
    namespace rp = render::program;
    // Empty while output is off, without an active window, or while that window is hidden, so each
    // of those cases paints the status.
    const auto showing = output_window_showing_program(shell, loop);
    if (!showing || *showing != window) return OutputWindowStatus{shell.ui.output.status};
    const auto& active = loop.output.windows.active();
    std::optional<rp::OutputRenderFeedback> feedback;
    if (active && active->render_confirmation) feedback = active->render_confirmation->feedback;
    auto program = shell::show_program(shell, rp::ProgramPreviewSurface::Output, feedback, now);
    // With nothing to draw the output still presents, so its first frame is confirmed.
    if (!program)
        return rp::retained_renderer_probe_program(
            rp::ProgramPreviewSurface::Output, shell.model.composition_canvas.width,
            shell.model.composition_canvas.height, shell.ui.override_generation, feedback);
    return std::move(*program);
}

}  // namespace vantrel::ui::effects
