/*
 * Keeps the upload consent and empties the queue when consent is withdrawn. A withdrawal sets the
 * session override and leaves a request marker in the diagnostics directory; start_upload_drain
 * later settles that marker before it looks at consent. The override is shared by the whole
 * process and guarded by a mutex, while the markers carry the request across restarts.
 */
#include "core/diagnostics/upload_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "base/app_paths.h"
#include "base/log.h"
#include "core/diagnostics/crash_diagnostics.h"
#include "core/diagnostics/file_entries.h"
#include "core/settings/app_settings.h"

namespace vantrel::core::diagnostics {

namespace fs = std::filesystem;
using base::IoError;

namespace {
std::mutex OVERRIDE_MUTEX;
// Empty until a choice is made in this process, which differs from a stored false.
std::optional<bool> UPLOAD_CONSENT_SESSION_OVERRIDE;

void set_override(bool value) {
    std::lock_guard lock(OVERRIDE_MUTEX);
    UPLOAD_CONSENT_SESSION_OVERRIDE = value;
}
}  // namespace

// Only an unset endpoint falls back to the built-in one; an empty string in the settings is kept
// and means none.
std::string configured_crash_upload_endpoint(const settings::AppSettings& settings) {
    return settings.crash_upload_endpoint.value_or(std::string(CRASH_UPLOAD_ENDPOINT));
}

std::optional<bool> upload_consent_from_sources(std::optional<bool> session_override,
                                                std::optional<bool> setting) {
    // Tests whether an override exists, not its value: an override of false beats a setting of
    // true.
    return session_override ? session_override : setting;
}

std::optional<bool> upload_consent() {
    std::optional<bool> over;
    {
        // The lock covers only the copy, so the settings are loaded without holding it.
        std::lock_guard lock(OVERRIDE_MUTEX);
        over = UPLOAD_CONSENT_SESSION_OVERRIDE;
    }
    // The setting is read only when no choice of this session decides.
    return upload_consent_from_sources(
        over, over ? std::nullopt : settings::AppSettings::load().upload_diagnostics_consent());
}

// Granting and withdrawing differ in order: consent takes effect only once it is stored, a
// withdrawal before anything is written. A failed marker does not stop the setting from being
// stored.
base::Result<void> set_upload_consent_with(bool consent, const std::optional<fs::path>& dir,
                                           const std::function<base::Result<void>(bool)>& store) {
    std::optional<IoError> marker_failure;
    if (!consent) {
        // A withdrawal holds for this process at once, whatever fails below.
        set_override(false);
        if (dir) {
            constexpr std::string_view BODY = "{}\n";
            // The directory is synced after the file, so that the new name itself survives a power
            // loss.
            auto w = base::atomic_write_private_json(purge_request_path(*dir), BODY);
            if (!w)
                marker_failure = w.error();
            else if (auto s = base::sync_directory(*dir); !s)
                marker_failure = s.error();
        }
    }
    base::Result<void> stored = store(consent);
    if (stored) set_override(consent);
    if (marker_failure)
        VLOG_WARN(UPLOAD_LOG_TARGET, "failed to persist the crash-upload purge request: {}",
                  marker_failure->to_string());
    // If both steps failed, both are logged and the caller gets this error.
    if (!stored) {
        VLOG_WARN(UPLOAD_LOG_TARGET, "failed to persist the crash-upload consent setting: {}",
                  stored.error().to_string());
        return stored;
    }
    // The withdrawal is in force and stored here, but the caller still learns that the purge
    // request may not last.
    if (marker_failure) return std::unexpected(marker_failure->to_error());
    return {};
}

base::Result<void> set_upload_consent(bool consent) {
    // Without an armed directory no marker is written, and only the setting and the override
    // change.
    return set_upload_consent_with(consent, armed_dir(), [](bool value) -> base::Result<void> {
        auto updated =
            settings::AppSettings::update(settings::settings_update::UploadDiagnostics{value});
        if (!updated) return std::unexpected(updated.error());
        return {};
    });
}

IoResult<bool> regular_marker_exists(const fs::path& path) {
    return regular_file_present(path, "queue marker is not a regular file");
}

fs::path purge_request_path(const fs::path& dir) {
    return dir / std::string(PURGE_REQUEST_NAME);
}
fs::path purge_complete_path(const fs::path& dir) {
    return dir / std::string(PURGE_COMPLETE_NAME);
}

IoResult<std::vector<UploadQueueFile>> upload_queue_files(const fs::path& dir) {
    std::vector<UploadQueueFile> out;
    for (bool uploading : {true, false}) {
        auto listed = record_seq_path_files_strict(dir, uploading ? "uploading" : "pending");
        if (!listed) return std::unexpected(listed.error());
        for (auto& [seq, path] : *listed) out.push_back({path, seq, uploading});
    }
    // Orders by sequence number, and for equal numbers puts the uploading file first: pending 3,
    // uploading 3 and pending 2 come out as pending 2, uploading 3, pending 3.
    std::stable_sort(out.begin(), out.end(),
                     [](const UploadQueueFile& a, const UploadQueueFile& b) {
                         if (a.seq != b.seq) return a.seq < b.seq;
                         return a.uploading && !b.uploading;
                     });
    return out;
}

// The request marker stays until every listed file is gone, so a purge that is interrupted or
// fails is taken up again by the next call.
IoResult<std::optional<uint64_t>> settle_requested_upload_queue_purge(const fs::path& dir) {
    fs::path request = purge_request_path(dir), complete = purge_complete_path(dir);
    auto requested = regular_marker_exists(request);
    if (!requested) return std::unexpected(requested.error());
    auto completed = regular_marker_exists(complete);
    if (!completed) return std::unexpected(completed.error());
    if (!*requested) {
        // A complete marker alone is the remnant of a finished purge, so nothing is owed and
        // failing to remove it does no harm.
        if (*completed) (void)base::remove_file_durable(complete);
        return std::optional<uint64_t>();
    }
    // A stale complete marker has to go first, because the move at the end does not replace an
    // existing file.
    if (*completed)
        if (auto r = base::remove_file_durable(complete); !r) return std::unexpected(r.error());
    auto files = upload_queue_files(dir);
    if (!files) return std::unexpected(files.error());
    uint64_t purged = 0;
    for (const UploadQueueFile& f : *files) {
        // A file that is already gone is not counted but does not stop the purge; any other error
        // does, with the request still in place.
        auto r = base::remove_file_durable(f.path);
        if (r)
            ++purged;
        else if (!r.error().not_found())
            return std::unexpected(r.error());
    }
    // This move marks the purge as done. Removing the complete marker afterwards may fail, since
    // the next call clears it.
    if (auto m = base::move_file_no_replace_durable(request, complete); !m)
        return std::unexpected(IoError{m.error().kind(), m.error().to_string()});
    (void)base::remove_file_durable(complete);
    // Zero means a purge was owed but the queue was empty, unlike the empty optional above.
    return std::optional<uint64_t>(purged);
}

CrashUploadWorker::~CrashUploadWorker() {
    // The flag is set before the join, or the join could wait for a thread that was not told to
    // stop. A moved-from worker has neither flag nor thread and skips both.
    if (stop_) stop_->store(true);
    if (thread_.joinable()) thread_.join();
}

std::optional<CrashUploadWorker> start_upload_drain(
    std::optional<CrashUploadLease> lease, std::optional<uint32_t> accepted_legal_version) {
    if (!lease) return std::nullopt;
    // Settled ahead of the consent check, so an owed purge is carried out even when uploading is
    // not allowed.
    auto settled = settle_requested_upload_queue_purge(lease->dir());
    if (!settled) {
        VLOG_WARN(UPLOAD_LOG_TARGET, "crash-upload: retained purge request blocks upload: {}",
                  settled.error().to_string());
        return std::nullopt;
    }
    if (*settled)
        VLOG_INFO(UPLOAD_LOG_TARGET,
                  "crash-upload: purged {} queued crash report(s) from a retained revoke request",
                  **settled);
    // A missing version counts as 0.
    bool legal = accepted_legal_version.value_or(0) >= settings::CURRENT_LEGAL_VERSION;
    // An unanswered consent is not equal to true, so it counts as a refusal.
    bool consent = legal && upload_consent() == true;
    if (!legal || !consent ||
        configured_crash_upload_endpoint(settings::AppSettings::load()).empty())
        return std::nullopt;
    // Records stay queued on this machine until uploading is built; the lease goes out of scope.
    VLOG_INFO(UPLOAD_LOG_TARGET,
              "crash-upload: consent given, but this build cannot send reports yet; they stay "
              "queued on this machine");
    return std::nullopt;
}

namespace testing {
// The override would otherwise carry over into later tests of the same process.
void reset_upload_consent_override() {
    std::lock_guard lock(OVERRIDE_MUTEX);
    UPLOAD_CONSENT_SESSION_OVERRIDE.reset();
}
}  // namespace testing

}  // namespace vantrel::core::diagnostics
