#pragma once
// The one owner of a file descriptor: closed when dropped, on every path.

#include <utility>

namespace vantrel::base {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);
    // Closes now and says how: 0, or -1 with errno set. A writer whose data
    // must have reached the file reads this; the descriptor is gone either way.
    int close();

  private:
    int fd_ = -1;
};

}  // namespace vantrel::base
