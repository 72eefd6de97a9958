#pragma once
// The GUI launch's decisions, without the toolkit: how the crash-recovery claim
// becomes the loop's recovery state, the initial shell, and the first plan.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/time.h"
#include "core/diagnostics/crash_queue.h"
#include "core/diagnostics/recovery_store.h"
#include "core/settings/app_settings.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/task_plan.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::update {

inline constexpr std::string_view LAUNCH_LOG_TARGET =
    "vantrel_ui::ui::iced_standalone_entry::launch";

struct LaunchOutput {
    std::optional<std::string> display;
};
struct LaunchShowPlan {
    std::optional<std::filesystem::path> template_path;
    std::optional<LaunchOutput> output;
    bool play = false;
};

struct StandaloneStartupPlan {
    std::optional<std::filesystem::path> video;
    LaunchShowPlan launch_show;
};

struct LaunchInputs {
    effects::ShellRecoveryState recovery;
    core::settings::AppSettings settings;
    std::unique_ptr<core::preset::Preset> recovered_show;
    // The settings file that could not be used: the legal gate says which and why.
    std::optional<core::settings::SettingsFileProblem> settings_problem;
    // Offered over the deck until the operator dismisses it.
    std::optional<core::diagnostics::PendingCrashReport> crash_report;
};
// A problem is logged (its operator message) and blocks the workspace.
LaunchInputs from_startup(core::diagnostics::ClaimedRecovery recovery,
                          core::settings::AppSettings settings);
// The same for any claim (the start-up one, or the operator's way out of a
// blocked start); a restored show is handed out through `recovered_show`.
effects::ShellRecoveryState recovery_state_from_claim(
    core::diagnostics::ClaimedRecovery recovery,
    std::unique_ptr<core::preset::Preset>& recovered_show);
// What the control window shows of it: the blocked gate, the restored notice.
void show_recovery_state(shell::IcedShell& shell, const effects::ShellRecoveryState& recovery);

// Builds the shell over the default show (or the restored one) and installs
// the launch's recovery state.
std::unique_ptr<shell::IcedShell> initial_standalone_shell_with_recovery_at(
    const StandaloneStartupPlan& plan, LaunchInputs& inputs, effects::LoopState& loop,
    shell::ShellEnvironment env, base::Instant now);
// Blocked: the control window alone. Otherwise the window, the startup load
// (layer 1) and the update check (once the legal terms are accepted and an
// address is configured), as one batch; a started check counts as running.
effects::StandaloneTaskPlan initial_standalone_task_plan(const StandaloneStartupPlan& plan,
                                                         shell::IcedShell& shell,
                                                         effects::LoopState& loop);

// The operator's way out of a start blocked by an unfinished restore (the
// gate's restore or set-aside button): the store is claimed again with the
// kept lease; unblocked, the show (restored, or empty) runs, autosaves and
// gets what the blocked start held back (the VIDEO argument, `--template`
// unless a show was restored, the update check).
effects::StandaloneTaskPlan apply_recovery_gate_choice(
    shell::IcedShell& shell, effects::LoopState& loop,
    core::diagnostics::InterruptedRestoreChoice choice, base::Instant now);

// The application id of the windows: FLATPAK_ID when set and not empty.
std::string application_id(const char* flatpak_id);

}  // namespace vantrel::ui::update
