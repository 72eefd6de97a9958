/*
 * Closes the held descriptor, dropping the result in reset and returning it from close.
 */
#include "base/unique_fd.h"

#include <unistd.h>

namespace vantrel::base {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() {
    const int fd = release();
    return fd < 0 ? 0 : ::close(fd);
}

}  // namespace vantrel::base
