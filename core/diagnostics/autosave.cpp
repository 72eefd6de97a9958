/*
 * Writes the session snapshot durably, retires the restore marker once such a snapshot exists, and
 * settles the recovery files at exit. A DurableSnapshot passes from write_durable_snapshot_with to
 * retire_claim as the proof that a restored show is on disk again before its marker goes.
 * save_autosave_snapshot and try_request_clean_exit both hold the gate's mutex across their disk
 * work, so neither sees the other half done.
 */
#include "core/diagnostics/autosave.h"

#include "base/app_paths.h"
#include "base/log.h"
#include "base/overloaded.h"

namespace vantrel::core::diagnostics {

namespace fs = std::filesystem;
using base::IoError;

// Built on first use, which the language makes thread-safe; callers may pass another gate instead.
AutosaveGate& autosave_gate() {
    static AutosaveGate gate;
    return gate;
}

bool autosave_due(bool in_flight, bool dirty, std::optional<base::Instant> last_start,
                  base::Instant now, base::Duration interval) {
    if (in_flight || !dirty) return false;
    if (!last_start) return true;
    // A clock reading before the last start counts as zero elapsed. With an interval of 30 s and a
    // start at 100 s, 129 s is not due and 130 s is.
    return now.saturating_duration_since(*last_start) >= interval;
}

base::Result<DurableSnapshot> write_durable_snapshot_with(const ActiveRecoveryStore& store,
                                                          const preset::Preset& preset) {
    // The session is the whole show with its media paths: private, as the
    // marker and failed copies it becomes.
    if (auto saved = preset.save_private(store.main_path()); !saved)
        return std::unexpected(saved.error());
    // The rename is an entry in the parent directory, so until that is synced a power cut could
    // bring the old session back. The proof object is made only after this step.
    auto dir = store.parent_dir();
    if (!dir) return std::unexpected(dir.error().to_error());
    if (auto s = base::sync_directory(*dir); !s)
        return base::fail("snapshot rename could not be made durable: " + s.error().to_string());
    return DurableSnapshot{store};
}

RetirementOutcome retire_claim(const RecoveryClaim& claim, const DurableSnapshot& snapshot) {
    // A snapshot under another lease says nothing about this claim's show, and the marker could be
    // its last copy.
    if (!claim.same_lease(snapshot.store))
        return retirement::Failed{"recovery claim and durable snapshot belong to different stores"};
    RetirementOutcome outcome = retirement::Retired{};
    if (auto removed = base::remove_file_durable(claim.store().recovering_path()); !removed) {
        // A marker that is already gone is an outcome, not an error.
        if (!removed.error().not_found()) {
            VLOG_WARN(RECOVERY_LOG_TARGET,
                      "crash-recovery: could not retire the restore marker: {}",
                      removed.error().to_string());
            return retirement::Failed{removed.error().to_string()};
        }
        outcome = retirement::AlreadyAbsent{};
    }
    // Synced even when the marker was absent: an earlier call may have removed it and then failed
    // before the removal was durable.
    auto dir = claim.store().parent_dir();
    IoResult<void> synced = dir ? base::sync_directory(*dir) : std::unexpected(dir.error());
    if (!synced) {
        VLOG_WARN(RECOVERY_LOG_TARGET, "crash-recovery: could not retire the restore marker: {}",
                  synced.error().to_string());
        return retirement::Failed{synced.error().to_string()};
    }
    if (std::holds_alternative<retirement::Retired>(outcome))
        VLOG_INFO(RECOVERY_LOG_TARGET,
                  "crash-recovery: restored session re-witnessed; retired the restore marker");
    return outcome;
}

// Store, claim and preset come by value, so the worker shares none of them with the caller's
// thread.
std::expected<AutosaveWriteOutcome, std::string> save_autosave_snapshot(
    ActiveRecoveryStore store, std::optional<RecoveryClaim> claim, preset::Preset preset,
    AutosaveGate& gate) {
    std::lock_guard lock(gate.mutex);
    if (gate.closed) return autosave_outcome::Skipped{};
    auto snapshot = write_durable_snapshot_with(store, preset);
    if (!snapshot) return std::unexpected(snapshot.error().to_string());
    std::expected<AutosaveWriteOutcome, std::string> out(
        std::in_place, std::in_place_type<autosave_outcome::Written>);
    // Reached only with a durable snapshot. A failed retirement still returns Written, with the
    // failure inside it, because the show itself was saved.
    if (claim)
        std::get<autosave_outcome::Written>(*out).retirement.emplace(
            retire_claim(*claim, *snapshot));
    return out;
}

IoResult<void> try_request_clean_exit(std::optional<ActiveRecoveryStore> store,
                                      std::optional<RecoveryClaim> claim, AutosaveGate& gate,
                                      const preset::Preset* keep) {
    std::lock_guard lock(gate.mutex);
    if (gate.closed) return {};
    if (!store) {
        gate.closed = true;
        return {};
    }
    // A missing file counts as removed, so a retry after a partly finished exit can succeed.
    auto remove = [](const fs::path& p) -> IoResult<void> {
        auto r = base::remove_file_durable(p);
        if (!r && !r.error().not_found()) return r;
        return {};
    };
    auto dir = store->parent_dir();
    // Kept, the show is on disk in the session before the restore marker,
    // which may hold its only copy, goes; the mark comes after the session it
    // describes, so a stop between them leaves a session restored as a crashed one.
    if (keep) {
        if (auto written = write_durable_snapshot_with(*store, *keep); !written)
            return std::unexpected(IoError{EIO, written.error().message()});
        if (auto marked =
                base::atomic_write_file_with_unix_mode(store->lease().paths().kept, {}, 0600);
            !marked)
            return marked;
    }
    // The marker's removal is made durable before the session is touched, so a stop in between
    // still leaves the session file.
    if (claim) {
        auto marker_dir = claim->store().parent_dir();
        IoResult<void> step = remove(claim->store().recovering_path());
        if (step)
            step = marker_dir ? base::sync_directory(*marker_dir)
                              : std::unexpected(marker_dir.error());
        if (!step) return std::unexpected(IoError{EIO, step.error().to_string()});
    }
    if (keep) {
        gate.closed = true;
        VLOG_INFO(RECOVERY_LOG_TARGET,
                  "crash-recovery: kept the unsaved show in the session for the next start");
        return {};
    }
    if (auto r = remove(store->main_path()); !r) return r;
    if (!dir) return std::unexpected(dir.error());
    if (auto s = base::sync_directory(*dir); !s) return s;
    // Closed last: each error return above leaves the gate open, so autosaves go on and the exit
    // can be tried again.
    gate.closed = true;
    return {};
}

}  // namespace vantrel::core::diagnostics
