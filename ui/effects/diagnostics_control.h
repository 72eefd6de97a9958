#pragma once
// The Diagnostics panel's controls (local crash reports, upload consent, the
// diagnostics folder, the support-report export) and the update notice's
// controls (check now, open the download page or the release notes,
// dismiss). Folders and addresses open through the update check's opener: the
// system opener with the target as its one argument, never a shell.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics/report_scrub.h"
#include "core/update/update_check.h"
#include "ui/effects/task_plan.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

struct LoopState;

inline constexpr std::string_view EXPORT_NO_DIRECTORY_STATUS =
    "Export unavailable: no writable diagnostics directory";
inline constexpr std::string_view UPDATE_CHECK_RUNNING_STATUS = "Update check already running.";
inline constexpr std::string_view UPDATE_CHECKING_STATUS = "Checking for updates…";
// Logged when the exit ended a check under way.
inline constexpr std::string_view UPDATE_CHECK_STOPPED_LOG =
    "The update check was stopped for the exit.";
inline constexpr std::string_view UPDATE_DOWNLOAD_PAGE_URL = core::update::UPDATE_DOWNLOAD_PAGE_URL;

// What the controls reach outside the shell; the defaults are the real ones.
struct DiagnosticsServices {
    std::function<std::optional<std::filesystem::path>()> armed_dir;
    std::function<bool()> armed;  // the directory choice was made at start-up
    std::function<void(bool)> set_local;
    std::function<base::Result<void>(bool)> persist_local;
    std::function<base::Result<void>(bool)> set_upload_consent;
    std::function<std::optional<std::string>(std::string)>
        open;  // nothing on success, else the error's text
    // Writes the scrubbed report; the written file, or nothing when there is no
    // diagnostics directory or the write failed.
    std::function<std::optional<std::filesystem::path>(std::string_view)> export_report;

    static const DiagnosticsServices& system();
};

void apply_diagnostics_control(shell::IcedShell& shell, const values::message::Diagnostics& control,
                               const DiagnosticsServices& services = DiagnosticsServices::system());

// "Exported crash report to {}", or that there was no directory to write it to.
std::string export_pending_crash_report(const std::string& report_text,
                                        const DiagnosticsServices& services);

StandaloneTaskPlan apply_update_check_control(
    shell::IcedShell& shell, LoopState& loop, const values::message::UpdateCheck& control,
    const DiagnosticsServices& services = DiagnosticsServices::system());
void complete_update_check(shell::IcedShell& shell, LoopState& loop,
                           core::update::UpdateCheckOutcome outcome);
// Starts a check when none runs: the worker plan, or nothing.
std::optional<StandaloneTaskPlan> begin_update_check(shell::IcedShell& shell, LoopState& loop);
// The checks nobody asked for (at launch, after the legal terms are accepted)
// also need an acceptable address in the settings.
std::optional<StandaloneTaskPlan> begin_automatic_update_check(shell::IcedShell& shell,
                                                               LoopState& loop);

// "Opened {} in your browser.", "No {} URL is available for this update." or
// "Could not open {}: {}".
std::string update_open_message(std::string_view link, const std::optional<std::string>& address,
                                const std::optional<std::string>& open_error);

}  // namespace vantrel::ui::effects
