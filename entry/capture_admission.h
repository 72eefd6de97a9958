#pragma once
// Whether an unattended capture run may start: never while a crash-recovery
// session may be waiting (the run would bypass the operator's restore), and
// only once the current legal terms were accepted in a normal launch.

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::entry {

bool legal_terms_accepted(std::optional<uint32_t> accepted_legal_version);

// The refusal text, or nothing when the run is admitted.
std::optional<std::string> capture_refusal(bool session_waiting_for_recovery,
                                           std::optional<uint32_t> accepted_legal_version);

}  // namespace vantrel::entry
