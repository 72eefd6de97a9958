/*
 * Gathers settings, keys, paths and the clock into one configuration, then runs the update check
 * with a fetch function bound to an HTTPS agent. An invalid address or a missing state path ends
 * the check before an agent exists.
 */
#include "core/update_http/check_for_update.h"

#include <chrono>

#include "base/app_paths.h"

namespace vantrel::core::update_http {
using update::configured_update_check_url;

std::optional<std::string> configured_update_check_url() {
    return configured_update_check_url(settings::AppSettings::load());
}

// Each key falls back on its own, so a setting may replace just one; the epoch always stays the
// built-in one.
update::BakedUpdateTrust configured_baked_trust(const settings::AppSettings& settings) {
    return {
        settings.update_active_public_key.value_or(std::string(update::BUILT_IN_ACTIVE_UPDATE_KEY)),
        settings.update_reserve_public_key.value_or(
            std::string(update::BUILT_IN_RESERVE_UPDATE_KEY)),
        update::BAKED_TRUST_EPOCH};
}

update::UtcInstant system_utc_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // Rounding down keeps the nanoseconds within 0 to 999,999,999 even before 1970: -0.25 s
    // becomes -1 s and 750,000,000 ns.
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return {secs.count(), static_cast<uint32_t>(nanos.count())};
}

update::UpdateCheckOutcome check_for_update_with(const update::UpdateCheckConfig& config,
                                                 UpdateCheckAgentOptions options,
                                                 const update::LegalGate& legal_accepted) {
    UpdateCheckAgent agent(std::move(options));
    // The lambda borrows the agent, which lives until run_update_check has returned.
    update::UpdateFetch fetch = [&agent](const std::string& url, size_t max) {
        return fetch_bounded_http_body(agent, url, max);
    };
    return update::run_update_check(config, fetch, legal_accepted);
}

update::UpdateCheckOutcome check_for_update_now(std::function<bool()> cancelled) {
    settings::AppSettings settings = settings::AppSettings::load();
    auto url = configured_update_check_url(settings);
    if (!url) return update::outcome::CheckFailed{"signed-update endpoint is invalid"};
    auto path = base::update_trust_state_path();
    if (!path) return update::outcome::CheckFailed{"update trust state path is unavailable"};
    update::UpdateCheckConfig config;
    config.manifest_url = *url;
    config.baked = configured_baked_trust(settings);
    config.trust_state_path = *path;
    // Read once, so the configuration carries a single time for the whole check.
    config.now = system_utc_now();
    UpdateCheckAgentOptions agent = update_check_agent();
    if (settings.update_ca_file) agent.ca_file = *settings.update_ca_file;
    agent.cancelled = std::move(cancelled);
    // Passed as a function, so acceptance is looked up when the check asks for it, not here.
    return check_for_update_with(config, std::move(agent),
                                 [] { return settings::legal::current_acceptance(); });
}

}  // namespace vantrel::core::update_http
