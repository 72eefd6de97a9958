#pragma once
// The capture run's tick on the GUI thread: reads the readiness off the
// control window's state and carries out the run's decision.

#include "base/time.h"
#include "ui/effects/capture_run.h"
#include "ui/update/routed.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::loop {

struct LoopState;

// Every expected source's layer holds its file, plays, renders visibly and
// shows a frame; every other layer is empty.
bool capture_source_layers_ready(const CaptureRun& run, const shell::IcedShell& shell);
CaptureReadiness capture_readiness(CaptureRun& run, const shell::IcedShell& shell,
                                   const LoopState& loop, base::Instant now);
Routed apply_capture_tick(shell::IcedShell& shell, LoopState& loop, base::Instant now);

}  // namespace vantrel::ui::loop
