#include "ui/effects/legal_acceptance.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/settings/app_settings.h"
#include "ui/effects/off_executor.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {

namespace m = values::message;
using values::IcedMessage;

// The acceptance is written on a worker; the gate opens on its answer, and a
// failed write keeps the window locked with the reason.
StandaloneTaskPlan accept_current_legal_terms(shell::IcedShell& shell, LoopState& loop) {
    if (loop.legal_accept_in_flight) return plan::None{};
    loop.legal_accept_in_flight = true;
    (void)shell;
    auto work = []() -> IcedMessage {
        // A settings file that cannot be used would keep the gate shut for good:
        // it is kept aside and the acceptance starts a fresh one.
        auto saved = core::settings::AppSettings::update_setting_aside(
            core::settings::settings_update::AcceptLegalTerms{});
        if (!saved)
            return m::SettingsSaveCompleted{saved.error().message(), LEGAL_ACCEPTANCE_TOKEN};
        if (saved->kept_at)
            VLOG_WARN(core::settings::SETTINGS_LOG_TARGET,
                      "The settings file {} could not be used ({}); it was kept as {} and the "
                      "legal acceptance was "
                      "saved in a new settings file",
                      saved->problem->path.string(), saved->problem->reason,
                      saved->kept_at->string());
        return m::SettingsSaveCompleted{std::nullopt, LEGAL_ACCEPTANCE_TOKEN};
    };
    auto lost = []() -> IcedMessage {
        return m::SettingsSaveCompleted{std::string(core::settings::SETTINGS_WORKER_STOPPED),
                                        LEGAL_ACCEPTANCE_TOKEN};
    };
    return plan::OffExecutor{"legal_acceptance", std::move(work), std::move(lost)};
}

void apply_legal_acceptance_saved(shell::IcedShell& shell, LoopState& loop,
                                  const std::optional<std::string>& error, base::Instant now) {
    loop.legal_accept_in_flight = false;
    if (error) {
        shell.chrome.legal_status_note =
            fmt::format("Could not save legal acceptance; the app will remain locked: {}", *error);
    } else {
        shell.settings.accept_current_legal_terms();
        shell.chrome.legal_status_note = "Legal terms accepted for this install.";
    }
    shell.rebuild_from_runtime_at(shell.display_dt, now);
}

}  // namespace vantrel::ui::effects
