#pragma once
// The whole update check as the application loop's worker runs it: the
// configured address and keys, the trust file in the configuration
// directory, the system clock, the legal gate and the HTTPS client.

#include <functional>
#include <optional>
#include <string>

#include "core/settings/app_settings.h"
#include "core/update/update_check.h"
#include "core/update_http/update_check_agent.h"

namespace vantrel::core::update_http {

// The address of the settings file on disk (see `configured_update_check_url`).
std::optional<std::string> configured_update_check_url();

// The built-in trust inputs with the settings' keys in place of the built-in ones.
update::BakedUpdateTrust configured_baked_trust(const settings::AppSettings& settings);

update::UtcInstant system_utc_now();

// Blocking: run it on a worker thread, never on the UI thread. `cancelled`
// (asked from the worker) ends a request under way.
update::UpdateCheckOutcome check_for_update_now(std::function<bool()> cancelled = {});

// The check over a given agent and configuration (tests point it at a local server).
update::UpdateCheckOutcome check_for_update_with(const update::UpdateCheckConfig& config,
                                                 UpdateCheckAgentOptions agent,
                                                 const update::LegalGate& legal_accepted);

}  // namespace vantrel::core::update_http
