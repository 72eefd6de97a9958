#pragma once
// An advisory, exclusive, non-blocking lock on an open lock file, held for as
// long as the value lives. Busy means another owner holds the resource.

#include <expected>
#include <filesystem>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vantrel::base {

struct LockBusy {};
struct LockOsError {
    Error error;
};
using LockError = std::variant<LockBusy, LockOsError>;

class FileLock {
  public:
    // Takes ownership of `fd` (an open lock file) whether or not the lock is had.
    static std::expected<FileLock, LockError> try_acquire(UniqueFd fd);

    // Opens (creating, mode 0600, never truncating) and locks `path`.
    static std::expected<FileLock, LockError> try_acquire_path(const std::filesystem::path& path);

    FileLock(FileLock&& o) noexcept = default;
    FileLock& operator=(FileLock&& o) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    int fd() const { return fd_.get(); }

  private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    void release();
    UniqueFd fd_;
};

// Opens a lock file the way every owner does: read-write, created 0600, not truncated.
Result<UniqueFd> open_lock_file(const std::filesystem::path& path);

inline bool is_busy(const LockError& e) {
    return std::holds_alternative<LockBusy>(e);
}

}  // namespace vantrel::base
