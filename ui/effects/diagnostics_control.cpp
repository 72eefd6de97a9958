/*
 * Carries out the operator's diagnostics and update-check commands, keeping their state and status
 * texts in the shell. Diagnostics storage, report export and the opening of links go through a
 * table of functions that callers pass in, so other functions can stand in for the system's. An
 * update check has two halves: the first marks it running and returns a worker plan, the second
 * takes the outcome and clears the mark. Until then no second check starts.
 */
#include "ui/effects/diagnostics_control.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/diagnostics/crash_diagnostics.h"
#include "core/diagnostics/support_report.h"
#include "core/diagnostics/upload_queue.h"
#include "core/settings/app_settings.h"
#include "core/update/os_open.h"
#include "ui/effects/loop_state.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {

namespace m = values::message;
namespace upd = core::update;
using values::DiagnosticsControl;
using values::UpdateCheckControl;

namespace {

constexpr std::string_view DIAGNOSTICS_LOG_TARGET = "vantrel_ui::app::diagnostics";
constexpr std::string_view UPDATE_CHECK_LOG_TARGET = "vantrel_ui::app::update_check";

// No accepted version counts as not accepted; a version newer than the current one passes.
bool legal_terms_accepted(const shell::IcedShell& shell) {
    const auto& accepted = shell.settings.accepted_legal_version;
    return accepted && *accepted >= core::settings::CURRENT_LEGAL_VERSION;
}

// Release notes are offered for these two outcomes only; for others the caller reports that no URL
// is available.
std::optional<std::string> release_notes_address(const upd::UpdateCheckOutcome& outcome) {
    using namespace upd::outcome;
    if (std::holds_alternative<UpdateAvailable>(outcome) ||
        std::holds_alternative<RollbackRecommended>(outcome))
        return outcome.release_notes_url();
    return std::nullopt;
}

std::string open_link(std::string_view link, const std::optional<std::string>& address,
                      const DiagnosticsServices& services) {
    if (!address) return update_open_message(link, std::nullopt, std::nullopt);
    auto opened = upd::open_update_url(*address, services.open);
    if (opened) return update_open_message(link, address, std::nullopt);
    // A refused address is no usable address at all.
    if (!opened.error().opener_error) return update_open_message(link, std::nullopt, std::nullopt);
    // The address was accepted but the opener failed, so its error is shown along with the link's
    // name.
    return update_open_message(link, address, opened.error().opener_error);
}

}  // namespace

const DiagnosticsServices& DiagnosticsServices::system() {
    // Built on the first call and kept until the program ends, so the returned reference can be
    // held. The functions are matched to the struct's members by position: a change of order there
    // has to be repeated here.
    static const DiagnosticsServices SYSTEM{
        [] { return core::diagnostics::armed_dir(); },
        [] { return core::diagnostics::is_armed(); },
        [](bool on) { core::diagnostics::LOCAL_DIAGNOSTICS.store(on); },
        [](bool on) -> base::Result<void> {
            auto saved = core::settings::AppSettings::update(
                core::settings::settings_update::LocalDiagnostics{on});
            if (!saved) return std::unexpected(saved.error());
            return {};
        },
        [](bool consent) { return core::diagnostics::set_upload_consent(consent); },
        [](std::string target) { return upd::open_external(std::move(target)); },
        [](std::string_view report) { return core::diagnostics::export_report(report); },
    };
    return SYSTEM;
}

std::string export_pending_crash_report(const std::string& report_text,
                                        const DiagnosticsServices& services) {
    auto written = services.export_report(report_text);
    // Whatever the export error was, the operator gets this one fixed status.
    if (!written) return std::string(EXPORT_NO_DIRECTORY_STATUS);
    return fmt::format("Exported crash report to {}", written->string());
}

void apply_diagnostics_control(shell::IcedShell& shell, const m::Diagnostics& control,
                               const DiagnosticsServices& services) {
    // One status line shared by the consent and export commands: each result replaces the one
    // before it.
    auto& status = shell.chrome.crash_report.export_status;
    switch (static_cast<DiagnosticsControl>(control.control)) {
        case DiagnosticsControl::ToggleLocal: {
            const bool on = !shell.settings.local_diagnostics;
            shell.settings.local_diagnostics = on;
            services.set_local(on);
            // When diagnostics are not armed, the change is made in memory only. A failed write is
            // logged and the new value stays in force.
            if (services.armed())
                if (auto saved = services.persist_local(on); !saved)
                    VLOG_WARN(DIAGNOSTICS_LOG_TARGET,
                              "failed to persist the diagnostics setting: {}",
                              saved.error().message());
            return;
        }
        case DiagnosticsControl::AcceptUpload: {
            // Consent is stored before it is granted in memory, so a failed write leaves the
            // setting as it was and uploads do not count as agreed to.
            auto saved = services.set_upload_consent(true);
            if (!saved) {
                status = fmt::format("Could not persist crash-upload consent: {}",
                                     saved.error().message());
                return;
            }
            shell.settings.set_upload_diagnostics_consent(true);
            status.reset();
            return;
        }
        case DiagnosticsControl::DeclineUpload: {
            // The reverse order of accepting: consent is withdrawn in memory first, so the refusal
            // holds for this session even if the write fails.
            shell.settings.set_upload_diagnostics_consent(false);
            auto saved = services.set_upload_consent(false);
            if (!saved)
                status = fmt::format(
                    "Crash upload is disabled for this session, but the setting could not be "
                    "saved: {}",
                    saved.error().message());
            else
                status.reset();
            return;
        }
        case DiagnosticsControl::OpenFolder:
            if (auto dir = services.armed_dir()) (void)services.open(dir->string());
            return;
        case DiagnosticsControl::ExportReport: {
            const auto& pending = shell.chrome.crash_report.pending;
            // With no pending report the status keeps its earlier text. An export does not remove
            // the report, so it can be repeated.
            if (!pending) return;
            status = export_pending_crash_report(pending->details, services);
            return;
        }
    }
}

std::string update_open_message(std::string_view link, const std::optional<std::string>& address,
                                const std::optional<std::string>& open_error) {
    // A missing address is tested first and wins over an open error. With "download page", an
    // address and no error, the text is "Opened download page in your browser."
    if (!address) return fmt::format("No {} URL is available for this update.", link);
    if (open_error) return fmt::format("Could not open {}: {}", link, *open_error);
    return fmt::format("Opened {} in your browser.", link);
}

std::optional<StandaloneTaskPlan> begin_update_check(shell::IcedShell& shell, LoopState& loop) {
    // An empty result means that nothing was started and no state was changed: a check is running,
    // the terms are not accepted, or there is no checker.
    if (shell.chrome.update_check.running || !legal_terms_accepted(shell) || !loop.update_check)
        return std::nullopt;
    // Set before the plan is handed out, so a second request is refused even if the worker has not
    // begun.
    shell.chrome.update_check.running = true;
    shell.chrome.update_check.action_message = std::string(UPDATE_CHECKING_STATUS);
    // The worker holds its own copies of the checker and the stopping pointer and touches neither
    // the shell nor the loop.
    auto work = [check = loop.update_check, stopping = loop.stopping]() -> values::IcedMessage {
        auto outcome = check(*stopping);
        // A stopped check is still delivered as a failed outcome; the comparison only adds a log
        // line.
        if (outcome == upd::UpdateCheckOutcome(
                           upd::outcome::CheckFailed{std::string(upd::UPDATE_CHECK_STOPPED)}))
            VLOG_INFO(UPDATE_CHECK_LOG_TARGET, "{}", UPDATE_CHECK_STOPPED_LOG);
        return m::UpdateCheckCompleted{std::move(outcome)};
    };
    // A lost worker tells no more than an unreachable server would.
    auto lost = []() -> values::IcedMessage {
        return m::UpdateCheckCompleted{
            upd::fetch_error_outcome({upd::UpdateFetchError::Kind::Unreachable, 0})};
    };
    return StandaloneTaskPlan(plan::OffExecutor{"update_check", std::move(work), std::move(lost)});
}

std::optional<StandaloneTaskPlan> begin_automatic_update_check(shell::IcedShell& shell,
                                                               LoopState& loop) {
    // Only the automatic check needs a configured address here; CheckNow goes straight to
    // begin_update_check.
    if (!upd::configured_update_check_url(shell.settings)) return std::nullopt;
    return begin_update_check(shell, loop);
}

StandaloneTaskPlan apply_update_check_control(shell::IcedShell& shell, LoopState& loop,
                                              const m::UpdateCheck& control,
                                              const DiagnosticsServices& services) {
    auto& state = shell.chrome.update_check;
    switch (static_cast<UpdateCheckControl>(control.control)) {
        case UpdateCheckControl::CheckNow:
            // Tested here as well because begin_update_check gives the same empty result for each
            // refusal, and only this one gets a message.
            if (shell.chrome.update_check.running) {
                state.action_message = std::string(UPDATE_CHECK_RUNNING_STATUS);
                return plan::None{};
            }
            if (auto started = begin_update_check(shell, loop)) return std::move(*started);
            return plan::None{};
        case UpdateCheckControl::OpenDownload:
            state.action_message = open_link(
                "download page",
                state.latest ? upd::offered_download_address(*state.latest) : std::nullopt,
                services);
            return plan::None{};
        case UpdateCheckControl::OpenReleaseNotes:
            state.action_message = open_link(
                "release notes", state.latest ? release_notes_address(*state.latest) : std::nullopt,
                services);
            return plan::None{};
        case UpdateCheckControl::Dismiss:
            // Dismisses only the outcome the command was sent for: if another result has become
            // the latest since, it stays undismissed.
            if (control.outcome && state.latest && *control.outcome == *state.latest)
                state.dismissed = control.outcome;
            return plan::None{};
    }
    // Reached only when the cast value matches none of the cases.
    return plan::None{};
}

void complete_update_check(shell::IcedShell& shell, LoopState& /*loop*/,
                           upd::UpdateCheckOutcome outcome) {
    // Clearing the flag allows the next check, and the "checking" text goes with it. The outcome
    // replaces the latest one even when the check failed; an earlier dismissal is left as it is.
    shell.chrome.update_check.running = false;
    shell.chrome.update_check.action_message.reset();
    shell.chrome.update_check.latest = std::move(outcome);
}

}  // namespace vantrel::ui::effects
