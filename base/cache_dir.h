#pragma once
// The program's cache folder: what it may lose without harm and finds again
// on its next start (XDG_CACHE_HOME, or ~/.cache, then the program's name).

#include <filesystem>
#include <optional>

namespace vantrel::base {

std::optional<std::filesystem::path> platform_cache_dir();

// The caches name every clip browsed and hold what the GPU compiled from the
// show: like the program's other files they are for the user alone. Creates
// the folders of `dir` that are missing as 0700 and narrows `dir` itself to
// 0700; false when it is not a folder we can write into.
bool ensure_private_cache_dir(const std::filesystem::path& dir);
// The driver's own shader cache (Mesa's) goes into a private folder of the
// program's cache unless the user pointed it elsewhere. Called while the
// process has one thread, before any GPU driver is loaded.
void keep_driver_shader_cache_private();

}  // namespace vantrel::base
