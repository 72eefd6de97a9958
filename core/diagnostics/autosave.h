#pragma once
// Crash-recovery autosave: when a snapshot is due, the worker body that writes
// one durably (and, after a restore, retires the restore marker), and the
// clean exit that removes the recovery files. One process-wide gate orders the
// two, so no snapshot can land after the session was removed.
//
// The control window drives it with `AutosaveTracker` on its own thread and
// runs `save_autosave_snapshot` / `try_request_clean_exit` on worker threads.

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

// The control window's side: when to start a snapshot and what its answer means.
class AutosaveTracker {
  public:
    // The show changed since the last snapshot that was written.
    void mark_dirty() {
        dirty_ = true;
        ++revision_;
    }
    bool dirty() const { return dirty_; }
    bool in_flight() const { return in_flight_.has_value(); }

    bool due(base::Instant now, base::Duration interval) const {
        return autosave_due(in_flight(), dirty_, last_start_, now, interval);
    }
    // A snapshot of the current revision starts now; returns its ticket.
    uint64_t start(base::Instant now);

    // What the answer asks of the caller.
    struct Applied {
        bool drop_claim = false;  // the restore marker is gone; later snapshots carry no claim
    };
    Applied apply_completed(uint64_t ticket,
                            const std::expected<AutosaveWriteOutcome, std::string>& result);

  private:
    bool dirty_ = false;
    uint64_t revision_ = 0;
    std::optional<uint64_t> in_flight_;  // revision being written
    std::optional<base::Instant> last_start_;
};

}  // namespace vantrel::core::diagnostics
