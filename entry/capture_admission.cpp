/*
 * Decides on an unattended capture by looking for a waiting session first and for accepted terms
 * second, and returns the first refusal that applies.
 */
#include "entry/capture_admission.h"

#include "core/settings/app_settings.h"

namespace vantrel::entry {

bool legal_terms_accepted(std::optional<uint32_t> accepted_legal_version) {
    // No recorded acceptance counts as version 0, and a version above the current one passes too.
    return accepted_legal_version.value_or(0) >= core::settings::CURRENT_LEGAL_VERSION;
}

std::optional<std::string> capture_refusal(bool session_waiting_for_recovery,
                                           std::optional<uint32_t> accepted_legal_version) {
    if (session_waiting_for_recovery)
        return "a previous session is waiting to be recovered; open Vantrel normally first";
    if (!legal_terms_accepted(accepted_legal_version))
        return "accept the EULA in a normal launch first";
    return std::nullopt;
}

}  // namespace vantrel::entry
