#pragma once
// The program's cache folder: what it may lose without harm and finds again
// on its next start (XDG_CACHE_HOME, or ~/.cache, then the program's name).

#include <filesystem>
#include <optional>

namespace vantrel::base {

std::optional<std::filesystem::path> platform_cache_dir();

}  // namespace vantrel::base
