#pragma once
// What an output window draws: the composited program in the window that
// shows it, the output's status line in any other (one on its way out, or
// while output is off or its display is missing).

#include <string>
#include <variant>

#include "base/time.h"
#include "render/program/materializer.h"
#include "ui/output/output_placement.h"

namespace vantrel::ui::shell {
class IcedShell;
}
namespace vantrel::ui::effects {
struct LoopState;
}

namespace vantrel::ui::effects {

struct OutputWindowStatus {
    std::string text;
    bool operator==(const OutputWindowStatus&) const = default;
};
using OutputWindowContent =
    std::variant<render::program::ProgramPreviewProgram, OutputWindowStatus>;

OutputWindowContent output_window_content(const shell::IcedShell& shell,
                                          const effects::LoopState& loop, output::WindowId window,
                                          base::Instant now);

}  // namespace vantrel::ui::effects
