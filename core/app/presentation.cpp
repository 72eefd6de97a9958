/*
 * Asks the system with a single stat call and maps its error code to one of three answers.
 */
#include "core/app/presentation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/log.h"

namespace vantrel::core::app {

PathResolution probe_path_resolution(const std::filesystem::path& path) {
    const std::string& native = path.native();
    int err = 0;
    // stat would stop at an embedded null character and examine a shorter, different path, so such
    // a path is reported as unknown without a call.
    if (native.find('\0') != std::string::npos) {
        err = EINVAL;
    } else {
        struct stat st {};
        if (::stat(native.c_str(), &st) == 0) return PathResolution::Exists;
        err = errno;
    }
    // A dangling link also ends here as missing, while a denied folder falls through to unknown.
    if (err == ENOENT) return PathResolution::Missing;
    VLOG_DEBUG("vantrel_core::app::presentation", "could not determine whether {} exists: {}",
               path.string(), base::Error::from_errno(err).to_string());
    return PathResolution::Unknown;
}

}  // namespace vantrel::core::app
