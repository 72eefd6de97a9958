/*
 * Reads regular files into strings under a byte limit and returns refusals as values. Both readers
 * start with open_regular, which checks the path, opens it, checks the descriptor again and hands
 * back the size that fstat gave. They then call read until the file ends or the buffer is full.
 * The whole-file reader refuses what exceeds the limit, while the head reader cuts it off.
 */
#include "base/capped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/error.h"
#include "base/host_process.h"

namespace vantrel::base {

namespace {

using Kind = CappedReadError::Kind;

// ENOENT alone becomes Missing; a path that runs through a plain file fails with ENOTDIR and so
// lands in Io.
CappedReadError os(int err) {
    return {err == ENOENT ? Kind::Missing : Kind::Io, err, 0, {}};
}

std::expected<void, CappedReadError> regular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return {};
    // EISDIR is what is_folder() looks for; the other refused kinds carry 0.
    if (S_ISDIR(st.st_mode))
        return std::unexpected(CappedReadError{Kind::NotRegular, EISDIR, 0, "a folder"});
    const char* what = S_ISFIFO(st.st_mode)                         ? "a named pipe"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                    : "not a plain file";
    return std::unexpected(CappedReadError{Kind::NotRegular, 0, 0, what});
}

}  // namespace

std::string CappedReadError::text(uint64_t max_bytes) const {
    switch (kind) {
        case Kind::Missing:
        case Kind::Io:
            return Error::from_errno(os_error).to_string();
        case Kind::NotRegular:
            if (is_folder()) return Error::from_errno(EISDIR).to_string();
            return fmt::format("not a regular file ({})", what_it_is);
        case Kind::TooLarge:
            return fmt::format("too large: {} bytes (maximum {})", size, max_bytes);
    }
    return {};
}

namespace {

// What is plainly not a regular file is never opened; the check on the open
// descriptor closes the race with a swap in between.
std::expected<std::pair<UniqueFd, uint64_t>, CappedReadError> open_regular(
    const std::filesystem::path& path) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return std::unexpected(os(errno));
    if (auto ok = regular(before); !ok) return std::unexpected(ok.error());
    // Should a pipe have taken the path since the stat, O_NONBLOCK keeps the open from waiting for
    // a writer. O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(os(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os(errno));
    if (auto ok = regular(st); !ok) return std::unexpected(ok.error());
    // A negative st_size would turn into a huge number in the unsigned cast, so it is raised to 0
    // first.
    return std::pair{std::move(fd), static_cast<uint64_t>(std::max<off_t>(st.st_size, 0))};
}

}  // namespace

std::expected<std::string, CappedReadError> read_capped_file_head(const std::filesystem::path& path,
                                                                  size_t max_bytes) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(opened.error());
    std::string out(max_bytes, '\0');
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(opened->first.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            // A signal that interrupted the read is no failure; the same read is tried again.
            if (errno == EINTR) continue;
            return std::unexpected(os(errno));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

std::expected<std::string, CappedReadError> read_capped_file(const std::filesystem::path& path,
                                                             uint64_t max_bytes) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(opened.error());
    auto& [fd, size] = *opened;
    if (size > max_bytes) return std::unexpected(CappedReadError{Kind::TooLarge, 0, size, {}});
    // Sized by the metadata, grown only while the file grows, never past the cap.
    std::string out(static_cast<size_t>(size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        // The spare byte lets an unchanged file reach its end without growing the buffer. With a
        // cap of 64, a 10-byte file starts with 11 bytes; if it fills them, the next size is
        // min(65, max(22, 4096)) = 65.
        if (got == out.size()) {
            // A full buffer of cap + 1 bytes already proves the file too long.
            if (out.size() > max_bytes) break;
            out.resize(static_cast<size_t>(
                std::min<uint64_t>(max_bytes + 1, std::max<uint64_t>(out.size() * 2, 4096))));
        }
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os(errno));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Catches growth after the fstat; the size reported is then the bytes read, not the file's
    // full length.
    if (got > max_bytes) return std::unexpected(CappedReadError{Kind::TooLarge, 0, got, {}});
    out.resize(got);
    return out;
}

}  // namespace vantrel::base
