/*
 * Finds leftovers of interrupted writes in one directory and deletes them. Each entry's name is
 * parsed into a target and a process id, and the file goes only after the caller accepts the
 * target, the process proves gone and the entry is a regular file.
 */
#include "base/stale_temporaries.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/app_paths.h"

namespace vantrel::base {

namespace fs = std::filesystem;

std::optional<TemporaryName> parse_temporary_name(std::string_view file_name) {
    // "<target>.tmp-<pid>-<nanoseconds>": the last ".tmp-" is the marker.
    const size_t at = file_name.rfind(".tmp-");
    // With "a.tmp-1-2.tmp-42-7" the target is "a.tmp-1-2" and the pid 42; a name that starts with
    // the marker has no target.
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view rest = file_name.substr(at + 5);
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto digits = [](std::string_view t, size_t most) {
        return !t.empty() && t.size() <= most &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view pid = rest.substr(0, dash), nanos = rest.substr(dash + 1);
    if (!digits(pid, 10) || !digits(nanos, 20)) return std::nullopt;
    TemporaryName out{std::string(file_name.substr(0, at)), std::stol(std::string(pid))};
    // Zero must not get through, since kill(0, 0) would probe the caller's own process group.
    if (out.pid <= 0) return std::nullopt;
    return out;
}

std::vector<fs::path> remove_stale_temporaries(
    const fs::path& dir, const std::function<bool(std::string_view target)>& ours) {
    std::vector<fs::path> removed;
    const long self = static_cast<long>(::getpid());
    std::error_code ec;
    // A directory that can't be opened sets ec, so the loop is skipped and the result is empty.
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        auto temp = parse_temporary_name(name);
        if (!temp || temp->pid == self || !ours(temp->target)) continue;
        // A writer that still runs (or a process we may not signal, so one
        // that exists) may yet finish its write.
        if (::kill(static_cast<pid_t>(temp->pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        // lstat does not follow links, so a symlink is left in place.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
    }
    if (!removed.empty()) (void)sync_directory(dir);
    return removed;
}

}  // namespace vantrel::base
