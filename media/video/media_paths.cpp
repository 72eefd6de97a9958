/*
 * Turns the text that names a piece of media into something that can be opened: remote URIs are
 * recognised, "file" URIs are decoded to local paths, and local paths are opened as descriptors.
 * open_regular_file and check_media_file share one opener, so both refuse the same kinds of file,
 * but they decode differently: the first refuses a URI whose decoded path is not UTF-8, the second
 * accepts any bytes. Failures travel back as base::Result errors and no state is kept between
 * calls. The extension tests and the thread count stand apart from that path.
 */
#include "media/video/media_paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/text_checks.h"

namespace vantrel::media::video {

namespace {
// -1 marks a character that is not a hex digit, which the decoder turns into an error; 'b' and 'B'
// both give 11.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

namespace still_image {

bool is_explicit_remote_uri(std::string_view path) {
    if (!base::text::is_valid_utf8(path)) return false;
    auto sep = path.find("://");
    if (sep == std::string_view::npos) return false;
    auto scheme = path.substr(0, sep);
    return base::text::ascii_iequals(scheme, "http") || base::text::ascii_iequals(scheme, "https");
}

base::Result<std::string> local_media_path(std::string_view path) {
    if (!base::text::is_valid_utf8(path)) return std::string(path);
    auto decoded = local_media_bytes(path);
    if (!decoded) return decoded;
    if (!base::text::is_valid_utf8(*decoded)) return base::fail("file URI path is not valid UTF-8");
    return decoded;
}

base::Result<std::string> local_media_bytes(std::string_view path) {
    auto sep = path.find("://");
    if (sep == std::string_view::npos) return std::string(path);
    if (!base::text::ascii_iequals(path.substr(0, sep), "file")) {
        return base::fail(fmt::format("URI is not a local file: {}", path));
    }
    std::string_view rest = path.substr(sep + 3);
    std::string_view encoded;
    if (!rest.empty() && rest.front() == '/') {
        encoded = rest;
    } else {
        auto slash = rest.find('/');
        if (slash == std::string_view::npos ||
            !base::text::ascii_iequals(rest.substr(0, slash), "localhost")) {
            return base::fail("non-local file URI is not supported");
        }
        encoded = rest.substr(slash);  // keeps the leading "/"
    }
    std::string decoded;
    decoded.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        // Only '%' is special: '+', '?' and '#' are copied and stay part of the file name.
        if (encoded[i] != '%') {
            decoded += encoded[i];
            continue;
        }
        // Needs the '%' and two digits. For "/a%2", i is 2 and the size 4, so 2 bytes remain and
        // nothing past the end is read.
        if (encoded.size() - i < 3) return base::fail("invalid percent-encoded file URI");
        int hi = hex(encoded[i + 1]), lo = hex(encoded[i + 2]);
        if (hi < 0 || lo < 0) return base::fail("invalid percent-encoded file URI");
        // "%20" gives 2 << 4 | 0 = 0x20, a space.
        decoded += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return decoded;
}

}  // namespace still_image

// The result is a view into the caller's text and must not outlive it. "a.tar.gz" gives "gz",
// while "clip." gives an empty extension, not nullopt.
std::optional<std::string_view> path_extension(std::string_view path) {
    // Last component, ignoring trailing separators as a path library would.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool path_has_quicktime_extension(std::string_view path) {
    auto ext = path_extension(path);
    if (!ext || !base::text::is_valid_utf8(*ext)) return false;
    return base::text::ascii_iequals(*ext, "mov") || base::text::ascii_iequals(*ext, "qt");
}

namespace {
base::Result<base::UniqueFd> open_regular_local_file(const std::string& local) {
    // Refuse what is plainly not a regular file before opening it at all, so a
    // device node is never opened; the check after opening closes the race.
    struct stat before {};
    // A failing stat is not reported here; the open below meets the same path and supplies the
    // errno.
    if (::stat(local.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        return base::fail("not a regular file");
    }
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO takes the path's place after
    // the stat.
    int fd = ::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(base::Error::from_errno(errno));
    base::UniqueFd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(base::Error::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return base::fail("not a regular file");
    return file;
}
}  // namespace

base::Result<base::UniqueFd> open_regular_file(std::string_view path) {
    auto local = still_image::local_media_path(path);
    if (!local) return std::unexpected(local.error());
    return open_regular_local_file(*local);
}

base::Result<void> check_media_file(std::string_view path) {
    if (still_image::is_explicit_remote_uri(path)) return {};
    // Only a "file" URI is decoded; any other text, other schemes included, is
    // a local name as it stands.
    std::string local(path);
    auto sep = path.find("://");
    if (sep != std::string_view::npos && base::text::ascii_iequals(path.substr(0, sep), "file")) {
        auto decoded = still_image::local_media_bytes(path);
        if (!decoded) return std::unexpected(decoded.error());
        local = std::move(*decoded);
    }
    auto file = open_regular_local_file(local);
    if (file) return {};
    const base::Error& error = file.error();
    // No system code means that the opener itself refused the file type. The text is rebuilt to
    // name the path as the caller wrote it, URI form included.
    if (!error.os_error()) return base::fail(fmt::format("not a regular file: {}", path));
    // ENOTDIR comes from a path that goes through a file, such as "clip.mov/inside.mov".
    if (*error.os_error() == ENOENT || *error.os_error() == ENOTDIR) {
        return std::unexpected(error.context(fmt::format("file not found: {}", path)));
    }
    return std::unexpected(error.context(fmt::format("cannot read file: {}", path)));
}

uint32_t software_threads_for(uint32_t available) {
    if (available == 0) return 1;
    return available > 8 ? 8 : available;
}

uint32_t software_threads() {
    // The cores this process may run on, not all the machine has: a process
    // pinned to a few cores would otherwise oversubscribe them.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return software_threads_for(static_cast<uint32_t>(CPU_COUNT(&set)));
    }
    // Reached when the affinity call fails, as it does when the kernel's mask is larger than
    // cpu_set_t. hardware_concurrency may return 0, which becomes 1.
    return software_threads_for(std::thread::hardware_concurrency());
}

}  // namespace vantrel::media::video
