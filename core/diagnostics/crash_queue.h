#pragma once
// The local queue of crash records, claimed once at start-up: exclusive
// ownership through a lock file, private permissions, admission of the records
// earlier processes left (json -> claimed -> pending), quarantine of what cannot
// be admitted, retention of the queue and the quarantine, and the report of
// the newly admitted records for the control window.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/file_lock.h"
#include "core/diagnostics/crash_record.h"

namespace vantrel::core::diagnostics {

inline constexpr std::string_view DIAGNOSTICS_LOG_TARGET = "vantrel_ui::app::diagnostics";
inline constexpr std::string_view QUEUE_LOCK_NAME = ".vantrel-crash-upload.lock";
inline constexpr size_t MAX_PENDING_RECORDS = 64;
inline constexpr size_t MAX_QUARANTINED_RECORDS = 16;
inline constexpr uint64_t PENDING_RECORD_EXPIRY_MS = 2'592'000'000;
inline constexpr uint64_t TRUSTED_TIME_FLOOR_MS = 1'795'274'277'000;
inline constexpr uint64_t TRUSTED_CLOCK_WINDOW_MS = 315'360'000'000;

class CrashUploadLease {
  public:
    static IoResult<CrashUploadLease> acquire(const std::filesystem::path& dir);
    const std::filesystem::path& dir() const { return dir_; }

  private:
    CrashUploadLease(std::filesystem::path dir, base::FileLock lock)
        : dir_(std::move(dir)), lock_(std::move(lock)) {}
    std::filesystem::path dir_;
    base::FileLock lock_;
};

struct PendingCrashReport {
    std::string summary;  // of the newest admitted record
    std::string details;  // every admitted record, oldest first
    uint64_t count = 0;
    CrashKind kind = CrashKind::Panic;
    // The newest admitted record's file in the queue, which the control window shows.
    std::filesystem::path record;

    // Names the count and the kind only: the summary may hold paths and names,
    // and the log is not as private as the records.
    std::string log_line() const;
    bool operator==(const PendingCrashReport&) const = default;
};

struct StartupCrashClaim {
    std::optional<PendingCrashReport> report;
    std::optional<CrashUploadLease> lease;
};

// The durable no-replace move (tests hand in one that fails).
using DurableMove = std::function<std::expected<void, base::DurableMoveError>(
    const std::filesystem::path&, const std::filesystem::path&)>;

// Everything at start-up, with the armed directory (nothing when unarmed).
StartupCrashClaim claim_pending_at_startup();
StartupCrashClaim claim_pending_in(const std::optional<std::filesystem::path>& dir, uint64_t now_ms,
                                   const DurableMove& move = base::move_file_no_replace_durable);

IoResult<void> harden_diagnostics_store_permissions(const std::filesystem::path& dir);

// What the admission got through before it stopped; `error` is set when it failed.
struct FreshClaim {
    std::vector<CrashRecord> admitted;  // ascending sequence numbers
    std::filesystem::path newest;       // the pending file of the largest sequence number
    std::optional<IoError> error;
};
FreshClaim claim_fresh_records(const std::filesystem::path& dir,
                               const DurableMove& move = base::move_file_no_replace_durable);

struct PendingRecordFile {
    std::optional<uint64_t> captured_unix_ms;
    std::filesystem::path path;
    uint64_t seq = 0;
};
IoResult<std::vector<PendingRecordFile>> pending_record_files(const std::filesystem::path& dir);
bool pending_record_is_expired(const PendingRecordFile& file, uint64_t now_ms);
std::vector<std::filesystem::path> pending_upload_records_to_prune(
    std::vector<PendingRecordFile> files, uint64_t now_ms);
IoResult<void> prune_pending_upload_records(const std::filesystem::path& dir, uint64_t now_ms);

std::optional<PendingCrashReport> build_pending_report(const std::vector<CrashRecord>& admitted);
std::string format_crash_details(const std::vector<CrashRecord>& records);

void prune_quarantined_records(const std::filesystem::path& dir);

}  // namespace vantrel::core::diagnostics
