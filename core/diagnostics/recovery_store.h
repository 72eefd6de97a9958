#pragma once
// The crash-recovery store: the last autosaved show (a template) in the
// platform data directory, the lock that makes one process its owner, and the
// claim at start-up that restores it, quarantines what cannot be restored, or
// says why recovery is blocked. Nothing here is ever deleted on a failure path.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/file_lock.h"
#include "core/diagnostics/crash_record.h"
#include "core/preset/template_file.h"

namespace vantrel::core::diagnostics {

inline constexpr std::string_view RECOVERY_LOG_TARGET = "vantrel_ui::app::crash_recovery";
inline constexpr size_t MAX_FAILED_SESSIONS = 16;

struct RecoveryPaths {
    std::filesystem::path session;     // crash.session.json
    std::filesystem::path recovering;  // crash.session.recovering.json
    std::filesystem::path failed;      // crash.session.failed.json, base of the quarantine series
    std::filesystem::path lock;        // crash.session.lock
    // crash.session.kept: the session was kept by a clean exit (the show was
    // never saved), not left by a crash.
    std::filesystem::path kept;

    static RecoveryPaths in(const std::filesystem::path& data_dir);
};

std::optional<RecoveryPaths> recovery_paths();
bool session_waiting_for_recovery();
bool session_waiting_for_recovery_at(const std::optional<RecoveryPaths>& paths);

namespace recovery_problem {
struct RestoreInterrupted {
    std::filesystem::path path;
};
struct FilesUnresolved {
    std::filesystem::path path;
    std::string detail;
};
struct StoreBusy {
    std::filesystem::path path;
};
struct Unavailable {
    std::filesystem::path path;
    std::string detail;
};
}  // namespace recovery_problem

struct RecoveryProblem {
    std::variant<recovery_problem::RestoreInterrupted, recovery_problem::FilesUnresolved,
                 recovery_problem::StoreBusy, recovery_problem::Unavailable>
        value;

    std::string title() const;
    std::string guidance() const;
    const std::filesystem::path& path() const;
    std::optional<std::string> error() const;
    std::string operator_message() const;
};

struct RecoveryStoreLeaseInner {
    RecoveryPaths paths;
    base::FileLock lock;
};

// Copies share one lock; it is released when the last copy goes.
class RecoveryStoreLease {
  public:
    static std::expected<RecoveryStoreLease, RecoveryProblem> acquire(const RecoveryPaths& paths);
    const RecoveryPaths& paths() const { return inner_->paths; }
    bool same_lease(const RecoveryStoreLease& other) const { return inner_ == other.inner_; }

  private:
    explicit RecoveryStoreLease(std::shared_ptr<const RecoveryStoreLeaseInner> inner)
        : inner_(std::move(inner)) {}
    std::shared_ptr<const RecoveryStoreLeaseInner> inner_;
};

class ActiveRecoveryStore {
  public:
    explicit ActiveRecoveryStore(RecoveryStoreLease lease) : lease_(std::move(lease)) {}
    const std::filesystem::path& main_path() const { return lease_.paths().session; }
    const std::filesystem::path& recovering_path() const { return lease_.paths().recovering; }
    IoResult<std::filesystem::path> parent_dir() const;
    const RecoveryStoreLease& lease() const { return lease_; }
    bool same_lease(const ActiveRecoveryStore& other) const {
        return lease_.same_lease(other.lease_);
    }

  private:
    RecoveryStoreLease lease_;
};

// The right, after a restore, to retire the restore marker.
class RecoveryClaim {
  public:
    explicit RecoveryClaim(ActiveRecoveryStore store) : store_(std::move(store)) {}
    const ActiveRecoveryStore& store() const { return store_; }
    bool same_lease(const ActiveRecoveryStore& other) const { return store_.same_lease(other); }

  private:
    ActiveRecoveryStore store_;
};

namespace claimed_recovery {
struct Fresh {
    RecoveryStoreLease lease;
};
struct Restored {
    std::unique_ptr<preset::Preset> preset;
    RecoveryStoreLease lease;
    // The last run kept the session at its clean exit rather than crashing.
    bool kept_at_exit = false;
};
struct Blocked {
    RecoveryProblem problem;
    std::optional<RecoveryStoreLease> lease;
};
}  // namespace claimed_recovery

using ClaimedRecovery =
    std::variant<claimed_recovery::Fresh, claimed_recovery::Restored, claimed_recovery::Blocked>;

enum class RecoveryStartupPlan {
    Fresh,
    ClaimSession,
    RestoreInterrupted,
    QuarantineMarkerThenClaim
};
RecoveryStartupPlan plan_recovery_startup(bool session_present, bool marker_present);

IoResult<bool> probe_recovery_marker(const std::filesystem::path& path);
std::expected<std::pair<bool, bool>, RecoveryProblem> recovery_layout_at(
    const RecoveryPaths& paths);
ClaimedRecovery claim_and_load(RecoveryStoreLease lease);
std::expected<std::filesystem::path, RecoveryProblem> quarantine_failed_recovery(
    const RecoveryPaths& paths);
IoResult<std::vector<std::pair<uint32_t, std::filesystem::path>>> recovery_quarantine_files(
    const std::filesystem::path& failed);
IoResult<std::filesystem::path> recovery_quarantine_collision_path(
    const std::filesystem::path& failed, uint32_t ordinal);

ClaimedRecovery claim_recovery_at_startup();
ClaimedRecovery claim_recovery_at(const std::optional<RecoveryPaths>& paths);

// The operator's way out of an unfinished restore, taken from the blocked
// window with the lease the blocked start kept: restore the retained session
// again (it stays the restore marker until the restored show is autosaved), or
// set it aside into the failed series and start empty. Whatever else is on disk
// by then is claimed as at start-up.
enum class InterruptedRestoreChoice { Restore, SetAside };
ClaimedRecovery resolve_interrupted_restore(RecoveryStoreLease lease,
                                            InterruptedRestoreChoice choice);

// Temporaries of the session's atomic writes ("crash.session.json.tmp-<pid>-<ns>")
// left by a process killed mid-write. Only the lease holder writes the session,
// so while the lease is held every such file but this process's own is stale.
// Returns the paths removed.
std::vector<std::filesystem::path> remove_stale_session_temporaries(
    const RecoveryStoreLease& lease);

}  // namespace vantrel::core::diagnostics
