#pragma once
// Admitting an unattended capture into the freshly built control-window state:
// the workload is checked, put into the show and handed to a new capture run,
// or the launch is refused before any window opens.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime_options.h"
#include "ui/effects/task_plan.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

struct LoopState;

// The refusal message (shown after "capture refused: ") or success.
std::expected<void, std::string> admit_capture(const base::CapturePlan& plan,
                                               const std::optional<std::filesystem::path>& video,
                                               shell::IcedShell& shell, LoopState& loop);

// The capture launch's first plan: its control window (away from the output
// display when the output is measured) and one load of the video per layer.
StandaloneTaskPlan capture_startup_task_plan(const base::CapturePlan& plan,
                                             const std::optional<std::filesystem::path>& video);

// After the GUI returned: a capture launch fails unless its run completed.
std::expected<void, std::string> capture_launch_outcome(
    const std::shared_ptr<std::atomic<bool>>& completed);

}  // namespace vantrel::ui::effects
