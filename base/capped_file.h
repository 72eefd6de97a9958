#pragma once
// The one way a state or text file is read whole: never a device, pipe or
// socket (opening one may block or have effects; reading /dev/zero never
// ends), never more than the caller's cap, and with the reason kept apart from
// its words so each reader can keep its own messages.

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vantrel::base {

struct CappedReadError {
    enum class Kind {
        Missing,     // nothing at the path (ENOENT)
        NotRegular,  // a folder, pipe, device or socket: never read
        TooLarge,    // more than the cap; `size` is what was seen
        Io,          // the system refused to open or read it; `os_error`
    };
    Kind kind = Kind::Io;
    int os_error = 0;        // errno for Missing and Io; EISDIR for a folder
    uint64_t size = 0;       // TooLarge: the size seen (at least cap + 1)
    std::string what_it_is;  // NotRegular: "a folder", "a named pipe", "a device", "a socket"

    bool is_folder() const { return kind == Kind::NotRegular && os_error == EISDIR; }
    // The system's words for Missing, Io and a folder ("Is a directory (os
    // error 21)"); "not a regular file (a named pipe)"; "too large: N bytes
    // (maximum M)" given the cap.
    std::string text(uint64_t max_bytes) const;
};

// Reads the whole regular file at `path` (links followed), at most
// `max_bytes`; a file that grows past the cap while being read is refused too.
std::expected<std::string, CappedReadError> read_capped_file(const std::filesystem::path& path,
                                                             uint64_t max_bytes);
// The first `max_bytes` of the same kind of file (fewer when it is shorter),
// for readers that only look at a header.
std::expected<std::string, CappedReadError> read_capped_file_head(const std::filesystem::path& path,
                                                                  size_t max_bytes);

}  // namespace vantrel::base
