#include "core/diagnostics/file_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/capped_file.h"
#include "base/text_checks.h"

namespace vantrel::core::diagnostics {

using base::IoError;

IoResult<void> for_each_entry_name(const std::filesystem::path& dir, bool strict,
                                   const std::function<bool(std::string_view)>& visit) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::unexpected(IoError::from_errno(errno));
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            int err = errno;
            ::closedir(d);
            if (err != 0 && strict) return std::unexpected(IoError::from_errno(err));
            return {};
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!visit(name)) {
            ::closedir(d);
            return {};
        }
    }
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    auto bytes = base::read_capped_file(path, MAX_DIAGNOSTIC_FILE_BYTES);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

IoResult<bool> regular_file_present(const std::filesystem::path& path, std::string_view what) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(IoError::from_errno(errno));
    }
    if (!S_ISREG(st.st_mode))
        return std::unexpected(
            IoError{EILSEQ, fmt::format("{}: {}", what, base::text::utf8_lossy(path.native()))});
    return true;
}

}  // namespace vantrel::core::diagnostics
