#pragma once
// Process-wide crash diagnostics: the directory chosen once at start-up, the
// record numbering shared by every thread, the operator's "Write local crash
// reports" choice, and the writer that any thread (also one that is faulting)
// calls to leave a record. Writing never reports anything.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/diagnostics/crash_record.h"

namespace vantrel::core::diagnostics {

inline constexpr std::string_view OS_NAME = "linux x86_64";
inline constexpr uint64_t MAX_RECORD_ATTEMPTS = 16;
inline constexpr int MAX_SEQUENCE_TRIES = 64;

// Whether new records are written at all; the control window may flip it any time.
inline std::atomic<bool> LOCAL_DIAGNOSTICS{true};

struct ArmInputs {
    std::optional<std::filesystem::path> dir;  // the directory chosen (`base::diagnostics_dir`)
    bool local_diagnostics = true;             // the setting
    std::string git_hash;                      // the build's source revision
};

// Reads the environment, the platform directories, the settings and the build identity.
void arm();
void arm_with(const ArmInputs& inputs);

std::optional<std::filesystem::path> armed_dir();
// The start-up made its directory choice (which may be "none").
bool is_armed();
std::optional<std::filesystem::path> write_dir();

uint64_t current_unix_ms();
CrashRecord build_record(uint64_t seq, CrashKind kind, std::string summary, std::string detail);

IoResult<bool> record_sequence_is_occupied(const std::filesystem::path& dir, uint64_t seq);
uint64_t next_seq_after_existing(const std::filesystem::path& dir);
uint64_t process_sequence_floor();
uint64_t process_sequence_floor_at(int64_t unix_seconds, uint32_t pid);

std::string detect_os_version();
std::string os_version_from(const std::optional<std::string>& os_release,
                            const std::optional<std::string>& kernel_release);
std::optional<std::string> parse_os_release_pretty_name(std::string_view text);

// Narrows the directory to 0700 only where that cannot take rights away from
// anything but our own files: a folder we created, an empty one, or one that
// holds nothing but diagnostics entries. Elsewhere the folder is left as it
// is (records are still written 0600).
IoResult<void> harden_diagnostics_directory_permissions(const std::filesystem::path& dir,
                                                        bool created_by_us);
bool is_diagnostics_entry_name(std::string_view name);

void record_crash(CrashKind kind, std::string summary, const std::function<std::string()>& detail);
IoResult<std::filesystem::path> write_record_at_next_available_sequence(
    const std::filesystem::path& dir, CrashKind kind, std::string summary, std::string detail);
void record_run_failure(const base::Error& error);

namespace testing {
// Clears the process cells so a test can arm again.
void reset_diagnostics_for_test();
uint64_t next_record_seq();
void set_next_record_seq(uint64_t seq);
}  // namespace testing

}  // namespace vantrel::core::diagnostics
