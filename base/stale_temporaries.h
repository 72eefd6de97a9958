#pragma once
// Temporaries of the program's atomic writes ("<name>.tmp-<pid>-<unix
// nanoseconds>", base/app_paths.h) that a kill or a fault left behind: a
// whole show beside the operator's templates, a crash record that no start
// would offer. The program removes its own wherever it writes them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::base {

// The target's file name and the writer's process id of a temporary named as
// `unique_temp_path` names them; nothing for any other name.
struct TemporaryName {
    std::string target;
    long pid = 0;
};
std::optional<TemporaryName> parse_temporary_name(std::string_view file_name);
// Removes the regular files in `dir` that are temporaries of a write cut
// short: whose target `ours` accepts and whose writer is no longer running. A
// running writer's temporary, this process's own among them, is left.
// Returns the paths removed.
std::vector<std::filesystem::path> remove_stale_temporaries(
    const std::filesystem::path& dir, const std::function<bool(std::string_view target)>& ours);

}  // namespace vantrel::base
