#pragma once
// What the loop keeps of the output between messages: the window lifecycle,
// the monitor rediscovery and display loss, the last discovered monitors.

#include <cstdint>
#include <vector>

#include "ui/output/output_monitors.h"
#include "ui/output/output_rediscovery.h"
#include "ui/output/output_window_lifecycle.h"

namespace vantrel::ui::output {

struct OutputLoopState {
    OutputWindowLifecycle windows;
    OutputMonitorRediscovery discovery;
    OutputDisplayLoss loss;
    // The last discovered list, as the worker reported it.
    std::vector<OutputMonitorInfo> monitors;
    // Set while the output-toggle key is held: a held key toggles once.
    bool toggle_latch = false;
    uint64_t presented_frames = 0;
};

}  // namespace vantrel::ui::output
