/*
 * Decides at startup what happens to the session a previous run left behind. A claim takes the
 * store's lock, looks at which files exist, renames the session to the recovering marker and loads
 * it from there; a marker that cannot be loaded is moved to a numbered series of failed sessions.
 * The lease is passed from step to step and ends up in the result, so the lock stays held after
 * the claim. What stops a claim comes back as a `RecoveryProblem`, which also supplies the texts
 * shown to the user and written to the log.
 */
#include "core/diagnostics/recovery_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "base/app_paths.h"
#include "base/log.h"
#include "base/overloaded.h"
#include "base/path_compare.h"
#include "base/text_checks.h"
#include "core/diagnostics/file_entries.h"

namespace vantrel::core::diagnostics {

namespace fs = std::filesystem;
using base::IoError;
namespace rp = recovery_problem;
namespace cr = claimed_recovery;

namespace {

// For messages only: bytes that are not UTF-8 are replaced, so the result must not be used to open
// the file.
std::string display(const fs::path& p) {
    return base::text::utf8_lossy(p.native());
}

RecoveryProblem problem(auto value) {
    return RecoveryProblem{std::move(value)};
}

// Ordinal of a quarantine candidate: 0 for the plain name, N for "<stem>-N<.ext>".
std::optional<uint32_t> quarantine_ordinal(const fs::path& failed, const fs::path& candidate) {
    if (base::paths_equal(failed, candidate)) return 0;
    // Worked example: for "crash.session.failed.json" the stem is "crash.session.failed". The
    // candidate "crash.session.failed-3.json" has the same extension and the stem
    // "crash.session.failed-3", so the text after the dash is "3" and the ordinal is 3.
    std::string fstem = failed.stem().native(), cstem = candidate.stem().native();
    if (!base::text::is_valid_utf8(fstem) || !base::text::is_valid_utf8(cstem)) return std::nullopt;
    if (failed.extension().native() != candidate.extension().native()) return std::nullopt;
    if (!cstem.starts_with(fstem + "-")) return std::nullopt;
    return base::text::parse_unsigned<uint32_t>(std::string_view(cstem).substr(fstem.size() + 1));
}

// Runs after a quarantine has already succeeded, so a failure here is only logged and does not
// block the start.
void prune_failed_recovery_quarantine(const fs::path& failed) {
    auto files = recovery_quarantine_files(failed);
    if (!files) {
        VLOG_WARN(RECOVERY_LOG_TARGET, "crash-recovery: could not prune old failed sessions: {}",
                  files.error().to_string());
        return;
    }
    // Highest ordinal first. New files get a number above the highest, so the entries past the
    // limit are the oldest: with a limit of 2, the ordinals 5, 4 and 1 lose 1.
    std::sort(files->begin(), files->end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = MAX_FAILED_SESSIONS; i < files->size(); ++i) {
        // The first failure ends the pruning. What is left over is listed again after the next
        // quarantine.
        if (::unlink((*files)[i].second.c_str()) != 0) {
            VLOG_WARN(RECOVERY_LOG_TARGET,
                      "crash-recovery: could not prune old failed sessions: {}",
                      IoError::from_errno(errno).to_string());
            return;
        }
    }
    if (auto s = base::sync_directory(failed.parent_path()); !s)
        VLOG_WARN(RECOVERY_LOG_TARGET,
                  "crash-recovery: could not durably prune old failed sessions: {}",
                  s.error().to_string());
}

}  // namespace

// The files share one folder, so claiming and quarantining are renames within it. The values are
// positional and must keep this order. Other code builds on these names: temporary files start
// with the session's name, and quarantined ones extend the stem of the failed name.
RecoveryPaths RecoveryPaths::in(const fs::path& dir) {
    return {dir / "crash.session.json", dir / "crash.session.recovering.json",
            dir / "crash.session.failed.json", dir / "crash.session.lock",
            dir / "crash.session.kept"};
}

std::optional<RecoveryPaths> recovery_paths() {
    auto dir = base::platform_data_dir();
    if (!dir) return std::nullopt;
    return RecoveryPaths::in(*dir);
}

// With no known folder the answer is true, the cautious one. Otherwise `lstat` counts whatever has
// the name, even a dangling link; the claim judges later whether it is a regular file. No lock is
// taken, so the answer can be outdated by the time it is used.
bool session_waiting_for_recovery_at(const std::optional<RecoveryPaths>& paths) {
    if (!paths) return true;
    struct stat st {};
    return ::lstat(paths->session.c_str(), &st) == 0 ||
           ::lstat(paths->recovering.c_str(), &st) == 0;
}

bool session_waiting_for_recovery() {
    return session_waiting_for_recovery_at(recovery_paths());
}

// ---- problems -------------------------------------------------------------------

std::string RecoveryProblem::title() const {
    // Each visitor in this section needs a branch for every kind of problem, so a new kind does
    // not compile until it has its texts.
    return std::visit(
        base::Overloaded{
            [](const rp::RestoreInterrupted&) { return std::string("Last restore didn't finish"); },
            [](const rp::FilesUnresolved&) { return std::string("Recovery files need attention"); },
            [](const rp::StoreBusy&) { return std::string("Vantrel is already running"); },
            [](const rp::Unavailable&) { return std::string("Crash recovery is unavailable"); },
        },
        value);
}

std::string RecoveryProblem::guidance() const {
    return std::visit(
        base::Overloaded{
            [](const rp::RestoreInterrupted&) {
                return std::string(
                    "Vantrel stopped while restoring your last session. Move or delete this file, "
                    "then start Vantrel again.");
            },
            [](const rp::FilesUnresolved&) {
                return std::string(
                    "Vantrel couldn't sort out the recovery files from your last session. Move or "
                    "delete this file, then start Vantrel again.");
            },
            [](const rp::StoreBusy&) {
                return std::string(
                    "Another Vantrel window is open. Close it, then start Vantrel again.");
            },
            [](const rp::Unavailable&) {
                return std::string(
                    "Vantrel can't use its recovery folder, so it won't open the workspace. Check "
                    "this location, then start Vantrel again.");
            },
        },
        value);
}

const fs::path& RecoveryProblem::path() const {
    // The explicit return type matters: without it the lambda would return a copy, and the
    // reference handed out would dangle. It stays valid only as long as this problem does.
    return std::visit([](const auto& v) -> const fs::path& { return v.path; }, value);
}

std::optional<std::string> RecoveryProblem::error() const {
    // Two kinds carry an underlying error text; the other two are fully described by their title
    // and path.
    if (auto* f = std::get_if<rp::FilesUnresolved>(&value)) return f->detail;
    if (auto* u = std::get_if<rp::Unavailable>(&value)) return u->detail;
    return std::nullopt;
}

std::string RecoveryProblem::operator_message() const {
    return std::visit(
        base::Overloaded{
            [](const rp::RestoreInterrupted& v) {
                return fmt::format(
                    "A previous session restore did not finish. The retained session must be "
                    "resolved before Vantrel can continue: {}",
                    display(v.path));
            },
            [](const rp::FilesUnresolved& v) {
                return fmt::format(
                    "Crash-recovery files could not be resolved ({}). Evidence remains at: {}",
                    v.detail, display(v.path));
            },
            [](const rp::StoreBusy& v) {
                return fmt::format(
                    "Another Vantrel process owns crash recovery. Close it before continuing: {}",
                    display(v.path));
            },
            [](const rp::Unavailable& v) {
                return fmt::format(
                    "Crash recovery is unavailable ({}). Vantrel cannot safely start the mutable "
                    "workspace: {}",
                    v.detail, display(v.path));
            },
        },
        value);
}

// ---- lease ----------------------------------------------------------------------

std::expected<RecoveryStoreLease, RecoveryProblem> RecoveryStoreLease::acquire(
    const RecoveryPaths& paths) {
    // The folder must exist before the lock file can be created, and the lock must be held before
    // any session file is touched. Each failure names the path it concerns.
    fs::path dir = paths.session.parent_path();
    if (dir.empty())
        return std::unexpected(
            problem(rp::Unavailable{paths.session, "recovery path has no parent directory"}));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(
            problem(rp::Unavailable{dir, IoError::from_errno(ec.value()).to_string()}));
    // Owner-only: anyone who can open the lock file can take the lock and keep
    // this user out of their own recovery store. A wider file from an older
    // run is narrowed.
    base::UniqueFd fd(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return std::unexpected(
            problem(rp::Unavailable{paths.lock, IoError::from_errno(errno).to_string()}));
    // The mode passed to `open` counts only when the file is created, so an existing file needs
    // this call. Failure is only logged, because the lock can still be taken.
    if (::fchmod(fd.get(), 0600) != 0)
        VLOG_WARN(RECOVERY_LOG_TARGET, "crash-recovery: could not make the store lock private: {}",
                  IoError::from_errno(errno).to_string());
    auto lock = base::FileLock::try_acquire(std::move(fd));
    if (!lock) {
        // A lock held by another process gets its own problem, since the user can solve it by
        // closing the other window. The `std::get` below relies on each error that is not busy
        // being a `LockOsError`.
        if (base::is_busy(lock.error())) return std::unexpected(problem(rp::StoreBusy{paths.lock}));
        return std::unexpected(problem(rp::Unavailable{
            paths.lock, std::get<base::LockOsError>(lock.error()).error.to_string()}));
    }
    // Paths and lock live in one shared, constant object, so the lock is not destroyed while a
    // holder of that object remains.
    return RecoveryStoreLease(std::make_shared<const RecoveryStoreLeaseInner>(
        RecoveryStoreLeaseInner{paths, std::move(*lock)}));
}

IoResult<fs::path> ActiveRecoveryStore::parent_dir() const {
    fs::path dir = main_path().parent_path();
    if (dir.empty()) return std::unexpected(IoError::invalid_input("recovery path has no parent"));
    return dir;
}

// ---- layout and plan ----------------------------------------------------------------

IoResult<bool> probe_recovery_marker(const fs::path& path) {
    return regular_file_present(path, "recovery marker is not a regular file");
}

std::expected<std::pair<bool, bool>, RecoveryProblem> recovery_layout_at(
    const RecoveryPaths& paths) {
    // The pair is session first, marker second. A link, folder or other odd entry under either
    // name is an error rather than absent, and the problem names the entry to move away.
    auto session = probe_recovery_marker(paths.session);
    if (!session)
        return std::unexpected(
            problem(rp::FilesUnresolved{paths.session, session.error().to_string()}));
    auto marker = probe_recovery_marker(paths.recovering);
    if (!marker)
        return std::unexpected(
            problem(rp::FilesUnresolved{paths.recovering, marker.error().to_string()}));
    return std::pair{*session, *marker};
}

RecoveryStartupPlan plan_recovery_startup(bool session_present, bool marker_present) {
    // With both present, the marker is left from an earlier claim and occupies the name the
    // session must be moved to, so it goes first.
    if (session_present && marker_present) return RecoveryStartupPlan::QuarantineMarkerThenClaim;
    if (session_present) return RecoveryStartupPlan::ClaimSession;
    // A marker alone means an earlier claim was never finished. Loading it again unasked could
    // repeat the same crash at every start, so the operator decides.
    if (marker_present) return RecoveryStartupPlan::RestoreInterrupted;
    return RecoveryStartupPlan::Fresh;
}

// ---- quarantine -----------------------------------------------------------------------

IoResult<std::vector<std::pair<uint32_t, fs::path>>> recovery_quarantine_files(
    const fs::path& failed) {
    fs::path parent = failed.parent_path();
    if (parent.empty())
        return std::unexpected(IoError::invalid_input("recovery quarantine path has no parent"));
    std::vector<std::pair<uint32_t, fs::path>> out;
    // The walk is strict because a list cut short could hide the highest ordinal, from which the
    // next name is derived.
    auto walked = for_each_entry_name(parent, true, [&](std::string_view name) {
        fs::path candidate = parent / std::string(name);
        if (auto n = quarantine_ordinal(failed, candidate)) out.emplace_back(*n, candidate);
        return true;
    });
    // A missing folder simply holds no quarantined files and gives an empty list.
    if (!walked && !walked.error().not_found()) return std::unexpected(walked.error());
    return out;
}

IoResult<fs::path> recovery_quarantine_collision_path(const fs::path& failed, uint32_t ordinal) {
    fs::path parent = failed.parent_path();
    if (parent.empty())
        return std::unexpected(IoError::invalid_input("recovery quarantine path has no parent"));
    // The reverse of `quarantine_ordinal`: 0 gives the plain failed name, 3 gives
    // "crash.session.failed-3.json".
    if (ordinal == 0) return failed;
    std::string stem = failed.stem().native();
    if (!base::text::is_valid_utf8(stem))
        return std::unexpected(
            IoError::invalid_input("recovery quarantine path has no UTF-8 file stem"));
    std::string ext = failed.extension().native();
    std::string name = fmt::format("{}-{}", stem, ordinal);
    // An extension of size 1 is a lone dot and is dropped.
    if (ext.size() > 1 && base::text::is_valid_utf8(ext)) name += ext;
    return parent / name;
}

std::expected<fs::path, RecoveryProblem> quarantine_failed_recovery(const RecoveryPaths& paths) {
    // Until the move has been tried the marker is still in place, so these errors point to it.
    auto unresolved = [&](const IoError& e) {
        return std::unexpected(problem(rp::FilesUnresolved{paths.recovering, e.to_string()}));
    };
    auto series = recovery_quarantine_files(paths.failed);
    if (!series) return unresolved(series.error());
    // Wider than the ordinals themselves, so counting past the largest 32-bit value is noticed by
    // the check in the loop instead of wrapping to 0.
    uint64_t ordinal = 0;
    // Continues above the highest number and leaves gaps unfilled: with 0 and 2 present the next
    // is 3. Pruning depends on this, as it takes a higher number for a newer file.
    if (!series->empty()) {
        uint32_t highest = 0;
        for (const auto& [n, p] : *series) highest = std::max(highest, n);
        if (highest == std::numeric_limits<uint32_t>::max())
            return unresolved(IoError{EIO, "recovery quarantine collision space exhausted"});
        ordinal = uint64_t{highest} + 1;
    }
    for (;; ++ordinal) {
        if (ordinal > std::numeric_limits<uint32_t>::max())
            return unresolved(IoError{EIO, "recovery quarantine collision space exhausted"});
        auto target =
            recovery_quarantine_collision_path(paths.failed, static_cast<uint32_t>(ordinal));
        if (!target) return unresolved(target.error());
        // Never overwrites an earlier failed session. If the name was taken after the listing, the
        // loop tries the next ordinal.
        auto moved = base::move_file_no_replace_durable(paths.recovering, *target);
        if (moved) {
            // Pruning comes after the move, so the file just added counts towards the limit and,
            // having the highest number, is among those kept.
            prune_failed_recovery_quarantine(paths.failed);
            return *target;
        }
        if (moved.error().source.already_exists()) continue;
        // After a failed move the file may be under either name, so the problem uses the path the
        // error reports as retained.
        return std::unexpected(
            problem(rp::FilesUnresolved{moved.error().retained, moved.error().to_string()}));
    }
}

// ---- claim ----------------------------------------------------------------------------

namespace {

// The marker's show; an unreadable one goes to the failed series and the show starts empty.
ClaimedRecovery load_marker(RecoveryStoreLease lease) {
    const RecoveryPaths& paths = lease.paths();
    auto loaded = preset::Preset::load(paths.recovering);
    // The marker stays on disk after a successful load. If the process dies while the show is
    // being restored, the next start finds it and knows the restore did not finish. The kept flag
    // starts as false and is set by `mark_kept` where it applies.
    if (loaded)
        return cr::Restored{std::make_unique<preset::Preset>(std::move(*loaded)), std::move(lease),
                            false};
    VLOG_WARN(RECOVERY_LOG_TARGET, "crash-recovery: discarding an unreadable session: {}",
              loaded.error().to_string());
    auto q = quarantine_failed_recovery(paths);
    // The unreadable marker could not be put aside, so starting empty would leave it in the way of
    // the next claim.
    if (!q) return cr::Blocked{std::move(q.error()), std::move(lease)};
    return cr::Fresh{std::move(lease)};
}

// Whether the last run kept the session at its exit; the mark is used up here,
// so a later crash's session is never taken for a kept one.
bool take_kept_mark(const RecoveryPaths& paths) {
    std::error_code ec;
    // `symlink_status` does not follow links, so a link under this name is no mark. Errors are
    // swallowed by `ec`, and a missing mark gives false.
    if (!fs::is_regular_file(fs::symlink_status(paths.kept, ec))) return false;
    if (auto removed = base::remove_file_durable(paths.kept); !removed)
        VLOG_WARN(RECOVERY_LOG_TARGET, "crash-recovery: could not remove the kept-session mark: {}",
                  removed.error().to_string());
    return true;
}

ClaimedRecovery mark_kept(ClaimedRecovery claimed, bool kept) {
    // Only a restored session carries the flag; fresh and blocked results pass through unchanged.
    if (auto* restored = std::get_if<cr::Restored>(&claimed)) restored->kept_at_exit = kept;
    return claimed;
}

ClaimedRecovery claim_with_lease(RecoveryStoreLease lease) {
    const RecoveryPaths& paths = lease.paths();
    // Leftover temporaries are cleared under the lock, before the layout is read.
    remove_stale_session_temporaries(lease);
    auto layout = recovery_layout_at(paths);
    if (!layout) return cr::Blocked{std::move(layout.error()), std::move(lease)};
    // Taken before the plan is carried out, so the mark is used up whichever branch follows, even
    // when there is no session to apply it to.
    const bool kept = take_kept_mark(paths);
    switch (plan_recovery_startup(layout->first, layout->second)) {
        case RecoveryStartupPlan::Fresh:
            return cr::Fresh{std::move(lease)};
        case RecoveryStartupPlan::ClaimSession:
            return mark_kept(claim_and_load(std::move(lease)), kept);
        case RecoveryStartupPlan::RestoreInterrupted: {
            RecoveryProblem p = problem(rp::RestoreInterrupted{paths.recovering});
            VLOG_ERROR(RECOVERY_LOG_TARGET, "crash-recovery: {}", p.operator_message());
            // The lease goes back with the problem, so the choice can be carried out by
            // `resolve_interrupted_restore` without letting go of the lock in between.
            return cr::Blocked{std::move(p), std::move(lease)};
        }
        case RecoveryStartupPlan::QuarantineMarkerThenClaim:
            // The marker has to be gone before the claim, because the move in `claim_and_load`
            // refuses to replace an existing file.
            if (auto q = quarantine_failed_recovery(paths); !q)
                return cr::Blocked{std::move(q.error()), std::move(lease)};
            return mark_kept(claim_and_load(std::move(lease)), kept);
    }
    return cr::Fresh{std::move(lease)};
}

// "crash.session.json.tmp-<pid>-<ns>": the pid, when `name` is one of ours.
std::optional<long> session_temporary_pid(std::string_view session_name, std::string_view name) {
    // Worked example: "crash.session.json.tmp-4321-987" leaves "4321-987" after the prefix; the
    // dash at index 4 splits it into pid 4321 and the digits "987". A second dash, as in
    // "4321-9-1", fails the digit check.
    std::string prefix = std::string(session_name) + ".tmp-";
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto digits = [](std::string_view t) {
        return !t.empty() &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view pid = rest.substr(0, dash), nanos = rest.substr(dash + 1);
    // Eighteen digits always fit a 64-bit `long`, so `std::stol` cannot throw on an overlong
    // number in a file name.
    if (!digits(pid) || !digits(nanos) || pid.size() > 18) return std::nullopt;
    return std::stol(std::string(pid));
}

}  // namespace

// Needs the lease as proof that this process owns the store: a temporary with another pid is then
// taken as abandoned, without checking whether that process still runs.
std::vector<fs::path> remove_stale_session_temporaries(const RecoveryStoreLease& lease) {
    const fs::path& session = lease.paths().session;
    fs::path dir = session.parent_path();
    const std::string session_name = session.filename().native();
    const long self = static_cast<long>(::getpid());
    std::vector<fs::path> removed;
    (void)for_each_entry_name(dir, true, [&](std::string_view name) {
        auto pid = session_temporary_pid(session_name, name);
        // A file with our own pid may be an autosave this process is still writing.
        if (!pid || *pid == self) return true;
        fs::path p = dir / std::string(name);
        struct stat st {};
        // A link or folder that happens to have a matching name is left alone.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
        if (::unlink(p.c_str()) == 0) {
            VLOG_INFO(RECOVERY_LOG_TARGET,
                      "crash-recovery: removed an autosave left unfinished: {}", display(p));
            removed.push_back(std::move(p));
        } else {
            VLOG_WARN(RECOVERY_LOG_TARGET,
                      "crash-recovery: could not remove an unfinished autosave {}: {}", display(p),
                      IoError::from_errno(errno).to_string());
        }
        // Goes on after a failed removal too, so one stubborn file does not keep the others.
        return true;
    });
    // The folder is synced once for all removals, and only if there were some.
    if (!removed.empty()) (void)base::sync_directory(dir);
    return removed;
}

ClaimedRecovery claim_and_load(RecoveryStoreLease lease) {
    const RecoveryPaths& paths = lease.paths();
    // The rename comes before the load on purpose: if loading kills the process, the next start
    // finds a marker instead of a session and asks, rather than crashing on the same file again.
    if (auto moved = base::move_file_no_replace_durable(paths.session, paths.recovering); !moved)
        return cr::Blocked{
            problem(rp::FilesUnresolved{moved.error().retained, moved.error().to_string()}),
            std::move(lease)};
    // A session an older build wrote readable to all is narrowed before it is
    // kept any longer (as the marker, or as a failed copy).
    (void)::chmod(paths.recovering.c_str(), 0600);
    return load_marker(std::move(lease));
}

ClaimedRecovery claim_recovery_at(const std::optional<RecoveryPaths>& paths) {
    if (!paths)
        return cr::Blocked{
            problem(rp::Unavailable{"<platform data directory>",
                                    "platform data directory could not be resolved"}),
            std::nullopt};
    // From here on, results carry the lease; when the lock was not obtained there is none to
    // return.
    auto lease = RecoveryStoreLease::acquire(*paths);
    if (!lease) return cr::Blocked{std::move(lease.error()), std::nullopt};
    return claim_with_lease(std::move(*lease));
}

ClaimedRecovery resolve_interrupted_restore(RecoveryStoreLease lease,
                                            InterruptedRestoreChoice choice) {
    const RecoveryPaths& paths = lease.paths();
    // Looked at again because the files may have changed while the operator was deciding.
    auto layout = recovery_layout_at(paths);
    if (!layout) return cr::Blocked{std::move(layout.error()), std::move(lease)};
    // Only the marker alone is the unfinished restore the operator chose for.
    if (!layout->first && layout->second) {
        // Loads the marker directly; going through `claim_with_lease` would find the marker alone
        // and report the interrupted restore once more.
        if (choice == InterruptedRestoreChoice::Restore) {
            (void)::chmod(paths.recovering.c_str(), 0600);
            return load_marker(std::move(lease));
        }
        // The other choice keeps the session as a failed copy instead of deleting it.
        if (auto q = quarantine_failed_recovery(paths); !q)
            return cr::Blocked{std::move(q.error()), std::move(lease)};
    }
    // Reached once the marker is put aside, or when the layout was not a marker alone. The usual
    // plan then applies to whatever is present, and with no files left it gives a fresh start.
    return claim_with_lease(std::move(lease));
}

ClaimedRecovery claim_recovery_at_startup() {
    return claim_recovery_at(recovery_paths());
}

}  // namespace vantrel::core::diagnostics
