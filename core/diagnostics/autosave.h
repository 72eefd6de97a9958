#pragma once
// Crash-recovery autosave: when a snapshot is due, the worker body that writes
// one durably (and, after a restore, retires the restore marker), and the
// clean exit that removes the recovery files. One process-wide gate orders the
// two, so no snapshot can land after the session was removed.
//
// The control window keeps when a snapshot is due in its loop state
// (ui/effects/loop_state.h) and runs `save_autosave_snapshot` /
// `try_request_clean_exit` on worker threads.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/time.h"
#include "core/diagnostics/recovery_store.h"
#include "core/preset/template_file.h"

namespace vantrel::core::diagnostics {

struct AutosaveGate {
    std::mutex mutex;
    bool closed = false;
};
// The process's one gate.
AutosaveGate& autosave_gate();

bool autosave_due(bool in_flight, bool dirty, std::optional<base::Instant> last_start,
                  base::Instant now, base::Duration interval);

struct DurableSnapshot {
    ActiveRecoveryStore store;
};

namespace retirement {
struct Retired {
    bool operator==(const Retired&) const = default;
};
struct AlreadyAbsent {
    bool operator==(const AlreadyAbsent&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
}  // namespace retirement
using RetirementOutcome =
    std::variant<retirement::Retired, retirement::AlreadyAbsent, retirement::Failed>;

namespace autosave_outcome {
struct Written {
    std::optional<RetirementOutcome> retirement;
    bool operator==(const Written&) const = default;
};
struct Skipped {
    bool operator==(const Skipped&) const = default;
};
}  // namespace autosave_outcome
using AutosaveWriteOutcome = std::variant<autosave_outcome::Written, autosave_outcome::Skipped>;

base::Result<DurableSnapshot> write_durable_snapshot_with(const ActiveRecoveryStore& store,
                                                          const preset::Preset& preset);
RetirementOutcome retire_claim(const RecoveryClaim& claim, const DurableSnapshot& snapshot);

// Blocking; for a worker thread. An error is the text to log.
std::expected<AutosaveWriteOutcome, std::string> save_autosave_snapshot(
    ActiveRecoveryStore store, std::optional<RecoveryClaim> claim, preset::Preset preset,
    AutosaveGate& gate = autosave_gate());
// With `keep` (a show that exists nowhere but in the session), the session is
// rewritten with it and kept for the next start, marked as kept, instead of
// removed.
IoResult<void> try_request_clean_exit(std::optional<ActiveRecoveryStore> store,
                                      std::optional<RecoveryClaim> claim,
                                      AutosaveGate& gate = autosave_gate(),
                                      const preset::Preset* keep = nullptr);

}  // namespace vantrel::core::diagnostics
