#pragma once
// Where the per-user files live (XDG rules) and how state files are written so
// that a crash or power loss never leaves a half-written or missing file:
// unique sibling temporary, mode, fsync, rename (or a hard link where an
// existing file must not be replaced), then a directory fsync.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::base {

// An operating-system failure with its kind (the errno value).
struct IoError {
    int code = 0;
    std::string text;

    static IoError from_errno(int err);
    // EINVAL with a message of our own.
    static IoError invalid_input(std::string text);

    bool already_exists() const { return code == EEXIST; }
    bool not_found() const { return code == ENOENT; }
    const std::string& to_string() const { return text; }
    Error to_error() const { return Error(text); }
};

using IoResult = std::expected<void, IoError>;

// Failure of a no-replace move: the data is still to be found at `retained`.
struct DurableMoveError {
    std::filesystem::path retained;
    IoError source;

    int kind() const { return source.code; }
    std::string to_string() const;  // "{} (retained at {})"
    std::string debug_string() const;
};

struct AppStrategyArgs {
    std::string top_level_domain;
    std::string author;
    std::string app_name;
};
AppStrategyArgs app_strategy_args();
// The application's directory name on Linux: the name lower-cased, blanks as '-'.
std::string app_dir_name();

// `HOME`, else the password database; nothing without either.
std::optional<std::filesystem::path> home_dir();

std::optional<std::filesystem::path> platform_data_dir();
std::optional<std::filesystem::path> platform_config_file(std::string_view file_name);
std::optional<std::filesystem::path> update_trust_state_path();
// `env_value` is `VANTREL_DIAGNOSTICS_DIR` as read (nothing when unset).
std::optional<std::filesystem::path> resolve_diagnostics_dir(
    const std::optional<std::string>& env_value,
    const std::optional<std::filesystem::path>& data_dir);
std::optional<std::filesystem::path> diagnostics_dir();
bool ensure_writable_dir(const std::filesystem::path& dir);

// "<name>.tmp-<pid>-<unix nanoseconds>" beside `path`.
std::filesystem::path unique_temp_path(const std::filesystem::path& path,
                                       std::string_view fallback_name);

IoResult atomic_write_file_with_unix_mode(const std::filesystem::path& target,
                                          std::span<const std::byte> bytes,
                                          std::optional<unsigned> mode);
IoResult atomic_write_file(const std::filesystem::path& target, std::span<const std::byte> bytes);
IoResult atomic_write_file(const std::filesystem::path& target, std::string_view bytes);
IoResult atomic_write_json(const std::filesystem::path& target, std::string_view json);
IoResult atomic_write_private_json(const std::filesystem::path& target, std::string_view json);
IoResult atomic_write_new_private_json(const std::filesystem::path& target, std::string_view json);
// As the atomic write, but an existing file at the target is never replaced
// (EEXIST): the check and the write are one step.
IoResult atomic_write_new_file(const std::filesystem::path& target, std::string_view bytes);

std::expected<void, DurableMoveError> move_file_no_replace_durable(
    const std::filesystem::path& source, const std::filesystem::path& target);
// Moves whatever holds `source` (a file, a link, a folder, a pipe) to its
// sibling `target` when nothing is there (EEXIST otherwise), then syncs the
// folder: how a state file that cannot be used is kept aside.
IoResult move_aside_no_replace_durable(const std::filesystem::path& source,
                                       const std::filesystem::path& target);
IoResult remove_file_durable(const std::filesystem::path& path);
IoResult sync_directory(const std::filesystem::path& dir);

namespace detail {
// The writes above with the temporary named by the caller (tests use it to
// stage a name collision).
IoResult atomic_write_via(const std::filesystem::path& temp, const std::filesystem::path& target,
                          std::string_view bytes, std::optional<unsigned> mode);
IoResult atomic_write_new_via(const std::filesystem::path& temp,
                              const std::filesystem::path& target, std::string_view json);
}  // namespace detail

}  // namespace vantrel::base
