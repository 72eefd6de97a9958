#pragma once
// The three-way existence probe of media paths.

#include <cstdint>
#include <filesystem>

namespace vantrel::core::app {

enum class PathResolution : uint8_t { Exists, Missing, Unknown };

// Follows symbolic links. Only "no such file" counts as missing; any other failure
// is unknown and logged at debug level.
PathResolution probe_path_resolution(const std::filesystem::path& path);

}  // namespace vantrel::core::app
