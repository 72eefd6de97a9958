#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::base {

std::expected<FileLock, LockError> FileLock::try_acquire(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return FileLock(fd);
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(LockError(LockBusy{}));
    return std::unexpected(LockError(LockOsError{Error::from_errno(err)}));
}

std::expected<FileLock, LockError> FileLock::try_acquire_path(const std::filesystem::path& path) {
    auto fd = open_lock_file(path);
    if (!fd) return std::unexpected(LockError(LockOsError{fd.error()}));
    return try_acquire(*fd);
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        release();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() {
    if (fd_ < 0) return;
    (void)::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

Result<int> open_lock_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    return fd;
}

}  // namespace vantrel::base
