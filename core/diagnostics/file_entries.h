#pragma once
// The few file-system reads every part of crash diagnostics makes: the names
// in a folder, a whole file, and whether a name is a regular file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics/crash_record.h"

namespace vantrel::core::diagnostics {

// Calls `visit` with each name ("." and ".." left out) until it returns false.
// When `strict`, failing to read an entry fails the walk; otherwise the walk
// just ends there. Failing to open the folder always fails.
IoResult<void> for_each_entry_name(const std::filesystem::path& dir, bool strict,
                                   const std::function<bool(std::string_view)>& visit);

// Records and the system files read beside them are a few kilobytes; anything
// larger is not one of ours and is never read whole.
inline constexpr uint64_t MAX_DIAGNOSTIC_FILE_BYTES = 4 * 1024 * 1024;

// The whole regular file, or nothing when it is missing, unreadable, not a
// regular file or larger than MAX_DIAGNOSTIC_FILE_BYTES.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Missing: false; a regular file: true; anything else (links are not followed)
// an invalid-data error "{what}: {path}".
IoResult<bool> regular_file_present(const std::filesystem::path& path, std::string_view what);

}  // namespace vantrel::core::diagnostics
