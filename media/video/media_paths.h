#pragma once
// Media strings before anything is decoded: remote URIs, "file" URIs turned
// into local paths, opening a local media file without ever blocking on
// something that is not a regular file, and the software-decoding thread count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/host_process.h"

namespace vantrel::media::video {

namespace still_image {
// http:// or https:// in any letter case.
bool is_explicit_remote_uri(std::string_view path);
// A plain path unchanged; a "file" URI with an empty or "localhost" host
// percent-decoded to its local path.
base::Result<std::string> local_media_path(std::string_view path);
// As local_media_path, but the decoded path may be any bytes: local names are
// bytes, and a name that is not UTF-8 still opens.
base::Result<std::string> local_media_bytes(std::string_view path);
}  // namespace still_image

// True when the last component's extension is "mov" or "qt" (any case).
bool path_has_quicktime_extension(std::string_view path);
// The extension of the last path component (text after its last dot; none for
// ".." or a name whose only dot is its first character), as written.
std::optional<std::string_view> path_extension(std::string_view path);

// The open file of a local media path or file URI. Refuses anything that is
// not a regular file at once ("not a regular file"): opening never blocks on a
// FIFO or a device.
base::Result<base::UniqueFd> open_regular_file(std::string_view path);

// The one check every open of local media runs first, with the operator's
// texts naming the path: "file not found: P", "not a regular file: P",
// "cannot read file: P" (the system's reason as the cause), or the URI's own
// error. Remote URIs pass; a path of any bytes is checked as it stands.
base::Result<void> check_media_file(std::string_view path);

// Available parallelism, capped at 8; 1 when the platform cannot tell.
uint32_t software_threads();
uint32_t software_threads_for(uint32_t available);

}  // namespace vantrel::media::video
