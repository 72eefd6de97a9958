/*
 * Claims the crash records left in the diagnostics directory and turns them into one report. A
 * record's file suffix is its state, so each step is a rename and the next start can tell where an
 * interrupted one stopped. claim_pending_in drives the sequence: take the lock, narrow
 * permissions, remove unfinished temporaries, admit fresh records, build the report, then prune
 * the pending queue and the quarantine. All of these steps run while the lease is held. The lease
 * is handed to the caller only when admission and pending retention both succeeded; on other paths
 * it is released on return, though a report may still be given.
 */
#include "core/diagnostics/crash_queue.h"
#include "base/text_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/app_paths.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/stale_temporaries.h"
#include "core/diagnostics/crash_diagnostics.h"
#include "core/diagnostics/file_entries.h"

namespace vantrel::core::diagnostics {

namespace fs = std::filesystem;
using base::IoError;

namespace {

// Callers must rule out the busy case first, as std::get throws when the error holds another
// alternative. An error without an errno is reported as EIO.
IoError from_lock_error(const base::LockError& e) {
    const auto& os = std::get<base::LockOsError>(e).error;
    return IoError{os.os_error().value_or(EIO), os.to_string()};
}

// Keeps the move's own text, which also names the path where the record was retained.
IoError from_move(const base::DurableMoveError& e) {
    return IoError{e.kind(), e.to_string()};
}

// Drops the new path, as callers here need to know only whether it failed. An existing quarantined
// file is not overwritten; the newcomer gets a numbered name such as crash-5-q1.failed.
IoResult<void> quarantine(const fs::path& path) {
    auto q = quarantine_record_no_replace(path);
    if (!q) return std::unexpected(q.error());
    return {};
}

}  // namespace

IoResult<CrashUploadLease> CrashUploadLease::acquire(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    fs::path lock_path = dir / std::string(QUEUE_LOCK_NAME);
    auto fd = base::open_lock_file(lock_path);
    if (!fd)
        return std::unexpected(
            IoError{fd.error().os_error().value_or(EIO), fd.error().to_string()});
    // Works on the open descriptor, so the file narrowed is the very one that gets locked. It also
    // corrects a lock file that already existed with a wider mode.
    if (::fchmod(fd->get(), 0600) != 0) return std::unexpected(IoError::from_errno(errno));
    auto lock = base::FileLock::try_acquire(std::move(*fd));
    if (!lock) {
        // Contention gets its own code, EWOULDBLOCK, which claim_pending_in uses to log a normal
        // second instance as information rather than as a warning.
        if (base::is_busy(lock.error()))
            return std::unexpected(IoError{
                EWOULDBLOCK,
                fmt::format("crash upload queue is already owned at {}", lock_path.string())});
        return std::unexpected(from_lock_error(lock.error()));
    }
    // The lock moves into the lease, so ownership lasts exactly as long as the lease object does.
    return CrashUploadLease(dir, std::move(*lock));
}

std::string PendingCrashReport::log_line() const {
    if (count == 1)
        return fmt::format("a crash report from the previous session is available ({})",
                           crash_kind_label(kind));
    return fmt::format("{} crash reports from the previous session are available; most recent ({})",
                       count, crash_kind_label(kind));
}

IoResult<void> harden_diagnostics_store_permissions(const fs::path& dir) {
    // Passes false because the folder may have existed before; whether it is narrowed then depends
    // on what it holds.
    if (auto h = harden_diagnostics_directory_permissions(dir, false); !h) return h;
    // Covers every state a record file can be in. The first failure ends the pass, and files
    // narrowed before it stay narrowed.
    for (std::string_view suffix : {"json", "claimed", "pending", "uploading", "failed"}) {
        auto files = record_seq_path_files_strict(dir, suffix);
        if (!files) return std::unexpected(files.error());
        for (const auto& [seq, path] : *files) {
            // Must come before chmod, which follows symbolic links and would change the mode of
            // whatever a link points to.
            auto present = regular_file_present(path, "diagnostics record is not a regular file");
            if (!present) return std::unexpected(present.error());
            // The file was listed a moment ago, so its absence means something else is changing
            // the store; the pass stops.
            if (!*present) return std::unexpected(IoError::from_errno(ENOENT));
            if (::chmod(path.c_str(), 0600) != 0)
                return std::unexpected(IoError::from_errno(errno));
        }
    }
    return {};
}

// Moves each record json -> claimed, reads it there, then moves it claimed -> pending. If the
// process dies in between, the claimed file remains and the next start quarantines it instead of
// reading it again. A failed first move or a failed quarantine ends the pass, while an unreadable
// record is set aside and the loop goes on. Whatever was admitted before a failure is still
// returned.
FreshClaim claim_fresh_records(const fs::path& dir, const DurableMove& move) {
    FreshClaim out;
    // Sorts here too, so the ascending order of `admitted` holds on the failure path as well.
    auto fail = [&](IoError e) {
        out.error = std::move(e);
        std::stable_sort(out.admitted.begin(), out.admitted.end(),
                         [](const CrashRecord& a, const CrashRecord& b) { return a.seq < b.seq; });
        return out;
    };
    // Names are gathered before anything is renamed, since renaming during a directory walk can
    // make entries show up twice or not at all.
    std::vector<std::string> fresh, stale;
    uint64_t newest_seq = 0;
    auto walked = for_each_entry_name(dir, true, [&](std::string_view name) {
        // Returning true continues the walk; a name that is not valid UTF-8 is left untouched.
        if (!base::text::is_valid_utf8(name)) return true;
        if (parse_record_seq_with_extension(name, "json"))
            fresh.emplace_back(name);
        else if (parse_record_seq_with_extension(name, "claimed"))
            stale.emplace_back(name);
        return true;
    });
    if (!walked) return fail(walked.error());
    // Leftovers go first because the moves do not replace files: an old crash-5.claimed would
    // otherwise block a new crash-5.json.
    for (const auto& name : stale)
        if (auto q = quarantine(dir / name); !q) return fail(q.error());
    for (const auto& name : fresh) {
        // The digits are kept as written, so the claimed name pairs with the fresh one.
        std::string stem = name.substr(0, name.size() - std::string_view(".json").size());
        fs::path source = dir / name, claimed = dir / (stem + ".claimed"),
                 pending = dir / (stem + ".pending");
        if (auto m = move(source, claimed); !m) return fail(from_move(m.error()));
        auto bytes = read_whole_file(claimed);
        auto record = bytes ? parse_crash_record(*bytes) : base::fail("unreadable");
        if (!record) {
            if (auto q = quarantine(claimed); !q) return fail(q.error());
            continue;
        }
        if (auto m = move(claimed, pending); !m) {
            VLOG_WARN(
                DIAGNOSTICS_LOG_TARGET,
                "crash-diagnostics: could not durably retain claimed record in pending queue: {}",
                m.error().to_string());
            // Uses the path given by the error, as the record may not be where this loop last put
            // it.
            if (auto q = quarantine(m.error().retained); !q) return fail(q.error());
            continue;
        }
        // Files come in directory order, so the newest is tracked on the way: for 7, 3, 9 it is
        // set at 7, kept at 3 and replaced at 9. On equal numbers the later one wins, which
        // matches the stable sort and back() in build_pending_report, so path and summary belong
        // to the same record.
        if (out.admitted.empty() || record->seq >= newest_seq) {
            newest_seq = record->seq;
            out.newest = pending;
        }
        out.admitted.push_back(std::move(*record));
    }
    std::stable_sort(out.admitted.begin(), out.admitted.end(),
                     [](const CrashRecord& a, const CrashRecord& b) { return a.seq < b.seq; });
    return out;
}

IoResult<std::vector<PendingRecordFile>> pending_record_files(const fs::path& dir) {
    auto listed = record_seq_path_files_strict(dir, "pending");
    if (!listed) return std::unexpected(listed.error());
    std::vector<PendingRecordFile> out;
    for (auto& [seq, path] : *listed) {
        // A record that cannot be read or parsed stays in the list without a capture time. It then
        // cannot expire by age but still counts towards the size limit.
        PendingRecordFile f{std::nullopt, path, seq};
        if (auto bytes = read_whole_file(path))
            if (auto r = parse_crash_record(*bytes)) f.captured_unix_ms = r->captured_unix_ms;
        out.push_back(std::move(f));
    }
    return out;
}

// Deleting by age needs a believable clock, so nothing expires when now_ms lies outside the
// window, whose two ends are included. The lower bound is tested first, because the unsigned
// subtraction would wrap for an earlier time.
bool pending_record_is_expired(const PendingRecordFile& f, uint64_t now_ms) {
    bool trusted = now_ms >= TRUSTED_TIME_FLOOR_MS &&
                   now_ms - TRUSTED_TIME_FLOOR_MS <= TRUSTED_CLOCK_WINDOW_MS;
    if (!trusted || !f.captured_unix_ms) return false;
    uint64_t captured = *f.captured_unix_ms;
    // A capture time before the floor or after now_ms cannot give a meaningful age, so the record
    // is kept. The limit is exclusive: at exactly 2,592,000,000 ms (30 days) a record stays, and
    // one millisecond later it goes.
    return captured >= TRUSTED_TIME_FLOOR_MS && now_ms >= captured &&
           now_ms - captured > PENDING_RECORD_EXPIRY_MS;
}

// Only decides, without touching the disk. Expired records are taken out first, so they use up no
// places among the 64 kept.
std::vector<fs::path> pending_upload_records_to_prune(std::vector<PendingRecordFile> files,
                                                      uint64_t now_ms) {
    std::vector<fs::path> remove;
    std::vector<PendingRecordFile> keep;
    for (auto& f : files) {
        if (pending_record_is_expired(f, now_ms))
            remove.push_back(f.path);
        else
            keep.push_back(std::move(f));
    }
    if (keep.size() > MAX_PENDING_RECORDS) {
        // Highest numbers first, so the entries from index 64 on are the oldest: of 70 unexpired
        // records, the six lowest numbers go.
        std::stable_sort(
            keep.begin(), keep.end(),
            [](const PendingRecordFile& a, const PendingRecordFile& b) { return a.seq > b.seq; });
        for (size_t i = MAX_PENDING_RECORDS; i < keep.size(); ++i) remove.push_back(keep[i].path);
    }
    return remove;
}

IoResult<void> prune_pending_upload_records(const fs::path& dir, uint64_t now_ms) {
    auto files = pending_record_files(dir);
    if (!files) return std::unexpected(files.error());
    // Stops at the first file that cannot be removed; the remaining ones are left for a later
    // start to prune.
    for (const fs::path& p : pending_upload_records_to_prune(std::move(*files), now_ms))
        if (auto r = base::remove_file_durable(p); !r) return r;
    return {};
}

std::string format_crash_details(const std::vector<CrashRecord>& records) {
    std::string out;
    for (const CrashRecord& r : records) {
        // Puts a blank line between records but none before the first. The order is the caller's.
        if (!out.empty()) out += "\n\n";
        out +=
            fmt::format("[{}] {}\n  v{} ({}) \u00b7 {} \u00b7 {}ms\n{}", crash_kind_label(r.kind),
                        r.summary, r.app_version, r.git_hash, r.os, r.captured_unix_ms, r.detail);
    }
    return out;
}

std::optional<PendingCrashReport> build_pending_report(const std::vector<CrashRecord>& admitted) {
    if (admitted.empty()) return std::nullopt;
    // Sorts a copy, so the result does not depend on the caller's order and back() is the highest
    // number.
    std::vector<CrashRecord> ordered = admitted;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const CrashRecord& a, const CrashRecord& b) { return a.seq < b.seq; });
    const CrashRecord& newest = ordered.back();
    // The record path stays empty here because a CrashRecord does not know its file;
    // claim_pending_in fills it in.
    return PendingCrashReport{
        newest.summary, format_crash_details(ordered), ordered.size(), newest.kind, {}};
}

// Best effort: a failed walk or unlink is ignored and does not cost the caller its lease.
void prune_quarantined_records(const fs::path& dir) {
    std::vector<std::pair<QuarantinedRecordIdentity, fs::path>> found;
    auto walked = for_each_entry_name(dir, false, [&](std::string_view name) {
        if (!base::text::is_valid_utf8(name)) return true;
        if (auto id = parse_quarantined_record_identity(name))
            found.emplace_back(*id, dir / std::string(name));
        return true;
    });
    if (!walked) return;
    if (found.size() <= MAX_QUARANTINED_RECORDS) return;
    // Sorted from the largest identity down, so the entries past the limit are the lowest-numbered
    // ones.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = MAX_QUARANTINED_RECORDS; i < found.size(); ++i)
        ::unlink(found[i].second.c_str());
}

StartupCrashClaim claim_pending_in(const std::optional<fs::path>& dir, uint64_t now_ms,
                                   const DurableMove& move) {
    StartupCrashClaim out;
    if (!dir) return out;
    auto lease = CrashUploadLease::acquire(*dir);
    if (!lease) {
        if (lease.error().code == EWOULDBLOCK)
            VLOG_INFO(DIAGNOSTICS_LOG_TARGET,
                      "crash-diagnostics: another process owns the upload queue");
        else
            VLOG_WARN(DIAGNOSTICS_LOG_TARGET, "crash-diagnostics: upload queue is unavailable: {}",
                      lease.error().to_string());
        return out;
    }
    // Runs before any record is read or moved, so a store with an unexpected entry is left as it
    // was found, apart from permissions.
    if (auto h = harden_diagnostics_store_permissions(*dir); !h) {
        VLOG_WARN(DIAGNOSTICS_LOG_TARGET,
                  "crash-diagnostics: store permission hardening failed: {}",
                  h.error().to_string());
        return out;
    }
    // A record whose writer died mid-write (a fault during the exit, a kill)
    // cannot be finished: its temporary goes, as no start would offer it.
    for (const auto& gone : base::remove_stale_temporaries(
             *dir, [](std::string_view target) { return target.starts_with("crash-"); }))
        VLOG_INFO(DIAGNOSTICS_LOG_TARGET,
                  "crash-diagnostics: removed a crash record left unfinished: {}",
                  gone.filename().string());
    FreshClaim fresh = claim_fresh_records(*dir, move);
    // Built before the error is examined, so records admitted ahead of a failure are still
    // reported.
    out.report = build_pending_report(fresh.admitted);
    if (out.report) out.report->record = fresh.newest;
    if (fresh.error) {
        VLOG_WARN(DIAGNOSTICS_LOG_TARGET,
                  "crash-diagnostics: queue admission remains unresolved: {}",
                  fresh.error->to_string());
        // Records admitted before the failure are pending now; a later start
        // would never report them again, so they are reported here.
    } else if (auto p = prune_pending_upload_records(*dir, now_ms); !p) {
        VLOG_WARN(DIAGNOSTICS_LOG_TARGET,
                  "crash-diagnostics: pending retention remains unresolved: {}",
                  p.error().to_string());
    } else {
        prune_quarantined_records(*dir);
        // The one place that hands out the lease: holding it tells the caller that admission and
        // pending retention went through.
        out.lease = std::move(*lease);
    }
    if (out.report) VLOG_WARN(DIAGNOSTICS_LOG_TARGET, "{}", out.report->log_line());
    return out;
}

// Needs arming to have happened; with no armed directory it returns an empty claim and logs
// nothing.
StartupCrashClaim claim_pending_at_startup() {
    return claim_pending_in(armed_dir(), current_unix_ms());
}

}  // namespace vantrel::core::diagnostics
