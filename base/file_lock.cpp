/*
 * Holds an exclusive flock for as long as a FileLock owns its descriptor. flock ties the lock to
 * the open file description, so two opens of one path compete even within one process.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantrel::base {

std::expected<FileLock, LockError> FileLock::try_acquire(UniqueFd fd) {
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return FileLock(std::move(fd));
    // Saved first, because closing the descriptor may overwrite errno.
    int err = errno;
    fd.reset();
    if (err == EWOULDBLOCK) return std::unexpected(LockError(LockBusy{}));
    return std::unexpected(LockError(LockOsError{Error::from_errno(err)}));
}

std::expected<FileLock, LockError> FileLock::try_acquire_path(const std::filesystem::path& path) {
    auto fd = open_lock_file(path);
    if (!fd) return std::unexpected(LockError(LockOsError{fd.error()}));
    return try_acquire(std::move(*fd));
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        release();
        fd_ = std::move(o.fd_);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

// The explicit unlock frees the lock even while a duplicate of the descriptor, such as one
// inherited by a forked child, stays open; closing alone would not.
void FileLock::release() {
    if (!fd_) return;
    (void)::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

Result<UniqueFd> open_lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(Error::from_errno(errno));
    return fd;
}

}  // namespace vantrel::base
