/*
 * Finds per-user directories from the environment and the password database, and writes, moves and
 * removes files so that changes reach the disk in a fixed order. The atomic writes share one path:
 * bytes go to an exclusively created temporary, are synced, and then take the target's name by
 * rename, which replaces, or by hard link, which refuses an existing target. The parent directory
 * is synced after that, because a name is stored in the directory and not in the file. Failures
 * come back as values that carry errno, while the lookups return nothing when no base directory
 * can be found.
 */
#include "base/app_paths.h"
#include "base/cache_dir.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/debug_format.h"
#include "base/path_compare.h"
#include "base/unique_fd.h"

namespace vantrel::base {

namespace fs = std::filesystem;

// Keeps the number beside its text so that callers can branch on EEXIST or ENOENT without parsing
// a message.
IoError IoError::from_errno(int err) {
    return IoError{err, Error::from_errno(err).to_string()};
}

IoError IoError::invalid_input(std::string text) {
    return IoError{EINVAL, std::move(text)};
}

std::string DurableMoveError::to_string() const {
    return fmt::format("{} (retained at {})", source.text, retained.string());
}

std::string DurableMoveError::debug_string() const {
    return fmt::format("DurableMoveError {{ retained: {}, source: {} }}", debug_path(retained),
                       debug_str(source.text));
}

AppStrategyArgs app_strategy_args() {
    return {"io", "Vantrel", "Vantrel"};
}

std::string app_dir_name() {
    std::string name = app_strategy_args().app_name;
    // Works on ASCII letters alone, so the result does not depend on the locale: "Vantrel" becomes
    // "vantrel".
    for (char& c : name) {
        if (c == ' ')
            c = '-';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

namespace {

// Copies the value, since a later setenv may invalidate getenv's pointer. A variable that is set
// but empty gives an empty string, not nothing; callers treat the two cases themselves.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// An XDG base variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_base(const char* var, const char* home_relative) {
    if (auto v = env_text(var)) {
        // An empty value makes an empty path, which is not absolute, so it falls through to the
        // home directory as a relative one does.
        fs::path p(*v);
        if (p.is_absolute()) return p;
    }
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / home_relative;
}

// The parent the way a durable step needs it: nothing for the root or an empty
// path, "." for a bare file name (so the directory sync still finds it).
std::optional<fs::path> parent_of(const fs::path& path) {
    // With the slash left on, parent_path() of "/a/b/" would be "/a/b"; stripped, it is "/a". The
    // size check keeps "/" from becoming empty.
    std::string s = path.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    fs::path p(s);
    if (p.empty() || (p.has_root_path() && !p.has_relative_path())) return std::nullopt;
    fs::path parent = p.parent_path();
    if (parent.empty()) return fs::path(".");
    return parent;
}

// Call this straight after the failing call, before anything else can change errno. In a return
// statement it runs before local descriptors are closed.
IoError last_error() {
    return IoError::from_errno(errno);
}

// write() may take fewer bytes than asked: if 4 of 10 are accepted, the next round starts 4 bytes
// further on with 6 left. Empty input succeeds without a write.
IoResult write_all(int fd, const std::byte* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // EINTR means no byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

// Creates `temp` exclusively and fills it with `bytes`, synced. `created` tells
// the caller whether the file is ours to remove: a temporary that already
// existed belongs to another writer and must never be deleted here.
IoResult write_exclusive_temp(const fs::path& temp, std::span<const std::byte> bytes,
                              std::optional<unsigned> mode, bool& created) {
    created = false;
    // O_EXCL turns an existing name into EEXIST instead of opening it. Without a mode, the umask
    // trims 0666, so 022 gives 0644.
    UniqueFd f(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      static_cast<mode_t>(mode.value_or(0666))));
    if (!f) return std::unexpected(last_error());
    created = true;
    // The umask also trims a mode passed to open(), so fchmod sets the exact bits: 0640 under
    // umask 077 opens as 0600 and becomes 0640 here, before any data is written.
    if (mode && ::fchmod(f.get(), static_cast<mode_t>(*mode)) != 0)
        return std::unexpected(last_error());
    if (auto r = write_all(f.get(), bytes.data(), bytes.size()); !r) return r;
    // Must come before the caller gives the file its final name; otherwise a power loss could
    // leave that name on a file whose data never reached the disk.
    if (::fsync(f.get()) != 0) return std::unexpected(last_error());
    // Closed by hand because some file systems report a delayed write error only at close, and a
    // destructor could not return it.
    if (f.close() != 0) return std::unexpected(last_error());
    return {};
}

// Runs after the rename, when the target already holds the new bytes, so a failed directory sync
// is not reported as a failed write.
void sync_parent_ignoring_errors(const fs::path& path) {
    if (auto parent = parent_of(path)) (void)sync_directory(*parent);
}

std::span<const std::byte> as_bytes(std::string_view s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto h = env_text("HOME"); h && !h->empty()) return fs::path(*h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no size; 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // A return of 0 with a null result means the user has no entry. pw_dir points into buf, so the
    // path is built from it while buf is still alive.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_dir && result->pw_dir[0] != '\0')
        return fs::path(result->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> platform_data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / app_dir_name();
}

std::optional<fs::path> platform_cache_dir() {
    auto base = xdg_base("XDG_CACHE_HOME", ".cache");
    if (!base) return std::nullopt;
    return *base / app_dir_name();
}

bool ensure_private_cache_dir(const fs::path& dir) {
    fs::path at;
    // For "/a/b" this tries "/", "/a" and "/a/b" in turn. EEXIST is accepted, so parents that were
    // already there keep their mode and only new folders start at 0700.
    for (const auto& part : dir) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // mkdir reports EEXIST for a plain file too, so the type is checked here. lstat does not
    // follow a link in the last place, whereas the chmod below would.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A folder an older build made readable to all is narrowed.
    if (::chmod(dir.c_str(), 0700) != 0) return false;
    return ensure_writable_dir(dir);
}

// A value already set in either variable wins. Since this changes the process environment, no
// other thread may be using the environment at the same time.
void keep_driver_shader_cache_private() {
    if (std::getenv("MESA_SHADER_CACHE_DIR") || std::getenv("MESA_GLSL_CACHE_DIR")) return;
    auto root = platform_cache_dir();
    if (!root) return;
    const fs::path dir = *root / "driver-shaders";
    // ensure_private_cache_dir narrows only the last folder, so a root that existed before needs
    // its own chmod.
    if (!ensure_private_cache_dir(dir) || ::chmod(root->c_str(), 0700) != 0) return;
    ::setenv("MESA_SHADER_CACHE_DIR", dir.c_str(), 0);
}

// Only builds the path and creates nothing. Pass a bare name: an absolute one would replace the
// whole base, as operator/ does.
std::optional<fs::path> platform_config_file(std::string_view file_name) {
    auto base = xdg_base("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / app_dir_name() / fs::path(std::string(file_name));
}

std::optional<fs::path> update_trust_state_path() {
    return platform_config_file("update-trust.json");
}

// Takes both inputs as arguments, so it reads no environment itself. Unlike the XDG variables, a
// relative override is accepted; an empty one counts as unset.
std::optional<fs::path> resolve_diagnostics_dir(const std::optional<std::string>& env_value,
                                                const std::optional<fs::path>& data_dir) {
    if (env_value && !env_value->empty()) return fs::path(*env_value);
    if (data_dir) return *data_dir / "diagnostics";
    return std::nullopt;
}

std::optional<fs::path> diagnostics_dir() {
    return resolve_diagnostics_dir(env_text("VANTREL_DIAGNOSTICS_DIR"), platform_data_dir());
}

bool ensure_writable_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    if (!fs::is_directory(dir, ec)) return false;
    // Creating a real file also catches a read-only file system, which permission bits do not
    // show. The unique name keeps processes from sharing a probe.
    fs::path probe = unique_temp_path(dir / ".probe", "probe");
    if (!UniqueFd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)))
        return false;
    ::unlink(probe.c_str());
    return true;
}

fs::path unique_temp_path(const fs::path& path, std::string_view fallback_name) {
    std::string name;
    fs::path fname = path.filename();
    // "/x/a.json" gives "/x/a.json.tmp-77-1000", while "/x/" has no file name to extend and gives
    // "/x/data.tmp-77-1000" with the fallback "data".
    if (fname.empty() || fname == "." || fname == "..")
        name = std::string(fallback_name);
    else
        name = fname.native();
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos < 0) nanos = 0;
    // Process id and time make a clash unlikely, not impossible; the O_EXCL open in
    // write_exclusive_temp catches the rest.
    name += fmt::format(".tmp-{}-{}", static_cast<long>(::getpid()), nanos);
    fs::path dir = path;
    if (!fname.empty() && fname != "." && fname != "..") dir = path.parent_path();
    return dir / name;
}

namespace {
IoResult write_via(const fs::path& temp, const fs::path& target, std::span<const std::byte> bytes,
                   std::optional<unsigned> mode) {
    bool created = false;
    IoResult written = write_exclusive_temp(temp, bytes, mode, created);
    // rename swaps the name in one step, so a reader opens either the old file or the new one.
    // Both paths must be on one file system.
    if (written && ::rename(temp.c_str(), target.c_str()) != 0)
        written = std::unexpected(last_error());
    if (!written) {
        if (created) ::unlink(temp.c_str());
        return written;
    }
    sync_parent_ignoring_errors(target);
    return {};
}

IoResult write_new_via(const fs::path& temp, const fs::path& target, std::string_view json,
                       std::optional<unsigned> mode = 0600) {
    bool created = false;
    if (auto w = write_exclusive_temp(temp, as_bytes(json), mode, created); !w) {
        if (created) ::unlink(temp.c_str());
        return w;
    }
    auto moved = move_file_no_replace_durable(temp, target);
    if (moved) return {};
    const DurableMoveError& e = moved.error();
    // Keep the temporary only when it is the one place the data survives.
    bool data_only_in_temp = !e.source.already_exists() && paths_equal(e.retained, temp);
    if (!data_only_in_temp) ::unlink(temp.c_str());
    // The original errno is passed on, so already_exists() still works on the combined error.
    return std::unexpected(IoError{e.source.code, e.to_string()});
}
}  // namespace

IoResult detail::atomic_write_via(const fs::path& temp, const fs::path& target,
                                  std::string_view bytes, std::optional<unsigned> mode) {
    return write_via(temp, target, as_bytes(bytes), mode);
}

IoResult detail::atomic_write_new_via(const fs::path& temp, const fs::path& target,
                                      std::string_view json) {
    return write_new_via(temp, target, json);
}

IoResult atomic_write_file_with_unix_mode(const fs::path& target, std::span<const std::byte> bytes,
                                          std::optional<unsigned> mode) {
    return write_via(unique_temp_path(target, "data"), target, bytes, mode);
}

IoResult atomic_write_file(const fs::path& target, std::span<const std::byte> bytes) {
    return atomic_write_file_with_unix_mode(target, bytes, std::nullopt);
}

IoResult atomic_write_file(const fs::path& target, std::string_view bytes) {
    return atomic_write_file_with_unix_mode(target, as_bytes(bytes), std::nullopt);
}

IoResult atomic_write_json(const fs::path& target, std::string_view json) {
    return atomic_write_file_with_unix_mode(target, as_bytes(json), std::nullopt);
}

IoResult atomic_write_private_json(const fs::path& target, std::string_view json) {
    return atomic_write_file_with_unix_mode(target, as_bytes(json), 0600);
}

IoResult atomic_write_new_private_json(const fs::path& target, std::string_view json) {
    return write_new_via(unique_temp_path(target, "new-data"), target, json);
}

IoResult atomic_write_new_file(const fs::path& target, std::string_view bytes) {
    return write_new_via(unique_temp_path(target, "new-data"), target, bytes, std::nullopt);
}

// The order is link, sync, unlink, sync, so a crash at any point leaves at least one name on the
// data. The error says which name to look under.
std::expected<void, DurableMoveError> move_file_no_replace_durable(const fs::path& source,
                                                                   const fs::path& target) {
    auto fail = [](const fs::path& retained, IoError err) {
        return std::unexpected(DurableMoveError{retained, std::move(err)});
    };
    auto dir = parent_of(source);
    if (!dir) return fail(source, IoError::invalid_input("source has no parent directory"));
    auto target_dir = parent_of(target);
    // One directory sync has to cover both names, so they must share a parent.
    if (!target_dir || !paths_equal(*target_dir, *dir))
        return fail(source, IoError::invalid_input("move target is not a sibling"));
    // link() fails with EEXIST if the target exists, with no gap between check and creation.
    if (::link(source.c_str(), target.c_str()) != 0) return fail(source, last_error());
    // The new name may not be on disk yet, so it is taken back and the source remains the place to
    // look.
    if (auto s = sync_directory(*dir); !s) {
        ::unlink(target.c_str());
        (void)sync_directory(*dir);
        return fail(source, s.error());
    }
    // The target is durable from here on, so failures report it as retained, even if the source
    // name is still there too.
    if (::unlink(source.c_str()) != 0) return fail(target, last_error());
    if (auto s = sync_directory(*dir); !s) return fail(target, s.error());
    return {};
}

IoResult move_aside_no_replace_durable(const fs::path& source, const fs::path& target) {
    auto dir = parent_of(source);
    auto target_dir = parent_of(target);
    if (!dir || !target_dir || !paths_equal(*dir, *target_dir))
        return std::unexpected(IoError::invalid_input("move target is not a sibling"));
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                  RENAME_NOREPLACE) != 0) {
        // A file system without no-replace renames: the hard-link move, for all but folders.
        if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
        // Hard links cannot be made to folders, so a folder fails here with link()'s error.
        auto moved = move_file_no_replace_durable(source, target);
        if (!moved) return std::unexpected(moved.error().source);
        return {};
    }
    return sync_directory(*dir);
}

// A missing file is reported as ENOENT, not treated as success. Without the directory sync the
// name could come back after a power loss.
IoResult remove_file_durable(const fs::path& path) {
    auto dir = parent_of(path);
    if (!dir) return std::unexpected(IoError::invalid_input("removal path has no parent"));
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    return sync_directory(*dir);
}

IoResult sync_directory(const fs::path& dir) {
    // O_DIRECTORY makes the open fail on anything but a directory; a read-only descriptor is
    // enough for fsync.
    UniqueFd f(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f) return std::unexpected(last_error());
    if (::fsync(f.get()) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace vantrel::base
