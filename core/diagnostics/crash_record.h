#pragma once
// Crash records in the private diagnostics directory: their file names with
// the state suffixes and the quarantine form, the record format, the durable
// no-replace write of a new record, the strict listing of one state and the
// quarantine of a record that cannot be used.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_paths.h"
#include "base/crash_context.h"
#include "base/error.h"

namespace vantrel::core::diagnostics {

using base::GpuInfo;
using base::IoError;
template <class T>
using IoResult = std::expected<T, IoError>;

enum class CrashKind { Panic, RunFailure };

std::string_view crash_kind_wire(CrashKind kind);   // "panic", "run_failure"
std::string_view crash_kind_label(CrashKind kind);  // "panic", "run failure"

struct CrashRecord {
    uint32_t schema = 2;
    uint64_t seq = 0;
    CrashKind kind = CrashKind::Panic;
    std::string app_version;
    std::string git_hash;
    std::string os;
    std::string os_version;
    std::optional<GpuInfo> gpu;
    uint64_t captured_unix_ms = 0;
    std::string summary;
    std::string detail;

    bool operator==(const CrashRecord&) const = default;
};

// The file form: pretty JSON, keys in field order, no final newline.
std::string crash_record_to_json(const CrashRecord& record);
base::Result<CrashRecord> parse_crash_record(std::string_view bytes);

struct QuarantinedRecordIdentity {
    uint64_t seq = 0;
    uint32_t collision = 0;
    auto operator<=>(const QuarantinedRecordIdentity&) const = default;
};

inline constexpr std::string_view RECORD_STATES[] = {"json", "claimed", "pending", "uploading"};

std::optional<uint64_t> parse_record_seq_with_extension(std::string_view file_name,
                                                        std::string_view suffix);
std::optional<QuarantinedRecordIdentity> parse_quarantined_record_identity(
    std::string_view file_name);
std::optional<uint64_t> parse_record_seq_any(std::string_view file_name);

std::filesystem::path record_path(const std::filesystem::path& dir, uint64_t seq,
                                  std::string_view suffix);

// Records of one state ("failed" selects the quarantined ones), in directory order.
IoResult<std::vector<std::pair<uint64_t, std::filesystem::path>>> record_seq_path_files_strict(
    const std::filesystem::path& dir, std::string_view suffix);

IoResult<std::filesystem::path> write_record(const std::filesystem::path& dir,
                                             const CrashRecord& record);

IoResult<std::filesystem::path> quarantine_record_no_replace(const std::filesystem::path& path);

namespace detail {
// The quarantine walk from a given collision number (tests start near the top).
IoResult<std::filesystem::path> quarantine_record_from(const std::filesystem::path& path,
                                                       uint64_t first_k);
}  // namespace detail

}  // namespace vantrel::core::diagnostics
