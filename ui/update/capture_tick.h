#pragma once
// The capture run's tick on the GUI thread: reads the readiness off the
// control window's state and carries out the run's decision.

#include "base/time.h"
#include "ui/effects/capture_run.h"
#include "ui/update/routed.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {
struct LoopState;
}

namespace vantrel::ui::update {

// Every expected source's layer holds its file, plays, renders visibly and
// shows a frame; every other layer is empty.
bool capture_source_layers_ready(const effects::CaptureRun& run, const shell::IcedShell& shell);
effects::CaptureReadiness capture_readiness(effects::CaptureRun& run, const shell::IcedShell& shell,
                                            const effects::LoopState& loop, base::Instant now);
Routed apply_capture_tick(shell::IcedShell& shell, effects::LoopState& loop, base::Instant now);

}  // namespace vantrel::ui::update
