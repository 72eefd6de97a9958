#pragma once
// The whole update check as the application loop's worker runs it: the
// configured address and keys, the trust file in the configuration
// directory, the system clock, the legal gate and the HTTPS client.

#include <optional>
#include <string>

#include "core/settings/app_settings.h"
#include "core/update/update_check.h"
#include "core/update_http/update_check_agent.h"

namespace vantrel::core::update {

// The settings' address, else the built-in one, when it is acceptable.
std::optional<std::string> configured_update_check_url();
std::optional<std::string> configured_update_check_url(const settings::AppSettings& settings);

// The built-in trust inputs with the settings' keys in place of the built-in ones.
BakedUpdateTrust configured_baked_trust(const settings::AppSettings& settings);

UtcInstant system_utc_now();

// Blocking: run it on a worker thread, never on the UI thread.
UpdateCheckOutcome check_for_update_now();

// The check over a given agent and configuration (tests point it at a local server).
UpdateCheckOutcome check_for_update_with(const UpdateCheckConfig& config, UpdateCheckAgentOptions agent,
                                         const LegalGate& legal_accepted);

}  // namespace vantrel::core::update
