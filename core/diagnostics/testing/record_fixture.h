/*
 * Builds sample records and inspects or fills test folders, through inline functions that keep no
 * state between calls.
 */
#pragma once
// Shared pieces of the diagnostics tests: a record with every field set, a
// directory listing, and a file dropped into a folder.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/testing/temp_dir.h"
#include "core/diagnostics/crash_record.h"

namespace vantrel::core::diagnostics::testing {

inline CrashRecord sample_record(uint64_t seq, std::string summary = "boom (at app/engine:82:5)",
                                 CrashKind kind = CrashKind::Panic) {
    CrashRecord r;
    r.seq = seq;
    r.kind = kind;
    r.app_version = "1.2.0";
    r.git_hash = "abcdef012";
    r.os = "linux x86_64";
    r.os_version = "Debian GNU/Linux 12 (bookworm)";
    // The time follows seq, so records with different numbers also differ in time: seq 3 gives
    // 1795274277003.
    r.captured_unix_ms = 1'795'274'277'000 + seq;
    r.summary = std::move(summary);
    r.detail = "   0: frame\n   1: caller";
    return r;
}

// A sorted set compares equal whatever order the directory is read in; subfolders are listed but
// not entered.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Replaces existing content, and the file is closed on return.
inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// lstat describes a link itself, not its target. The mask drops the file type, and a missing path
// gives 0.
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace vantrel::core::diagnostics::testing
