#pragma once
// The GUI start: the toolkit application, the control-window state built from
// what the entry settled, the loop host and its event loop, until the clean
// exit ends it.

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/runtime_options.h"
#include "core/diagnostics/crash_queue.h"
#include "core/diagnostics/recovery_store.h"
#include "ui/update/launch.h"

namespace vantrel::ui::wiring {

struct StandaloneLaunch {
    std::optional<std::filesystem::path> video;
    update::LaunchShowPlan launch_show;
    core::diagnostics::ClaimedRecovery recovery;
    std::optional<base::CapturePlan> capture;
    // The crash records the start-up admitted from the previous session.
    std::optional<core::diagnostics::PendingCrashReport> crash_report;
};

// Why no window can open, before the toolkit would abort over it.
std::optional<std::string> display_unreachable(const char* platform, const char* display,
                                               const char* wayland_display);

base::Result<void> run_standalone(StandaloneLaunch launch);

}  // namespace vantrel::ui::wiring
