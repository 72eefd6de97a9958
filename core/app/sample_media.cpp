/*
 * Finds the sample media by turning the environment into an ordered list of folders and taking the
 * items of the first folder that holds any. The environment is read in one step into a plain
 * struct, and the later steps work from that struct, so they can be run with made-up values. The
 * folder order is the priority: override, bundle, folders near the executable, then the source
 * tree if it was compiled in.
 */
#include "core/app/sample_media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/path_compare.h"

namespace vantrel::core::app {

namespace fs = std::filesystem;

namespace {

// A variable set to an empty string counts as unset; otherwise an empty prefix would turn into a
// relative folder such as usr/share/vantrel/samples.
std::optional<fs::path> non_empty_path_from_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return fs::path(v);
}

}  // namespace

SampleMediaEnv current_sample_media_env() {
    SampleMediaEnv env;
    env.override_dir = non_empty_path_from_env("VANTREL_SAMPLE_MEDIA_DIR");
    env.bundle_root = non_empty_path_from_env("APPDIR");
    std::error_code ec;
    // The error code overload does not throw, so a failed read just leaves the executable unset
    // and its folders are skipped.
    if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) env.current_exe = exe;
#ifdef VANTREL_SOURCE_DIR
    env.source_sample_dir = fs::path(VANTREL_SOURCE_DIR) / "assets" / "samples";
#endif
    return env;
}

fs::path installed_sample_dir(const fs::path& prefix) {
    return prefix / "usr" / "share" / "vantrel" / "samples";
}
fs::path prefix_sample_dir(const fs::path& prefix) {
    return prefix / "share" / "vantrel" / "samples";
}

// For /opt/v/bin/app this gives /opt/v/bin/samples and /opt/v/share/vantrel/samples. An executable
// directly under the root gets just the first, since the root is its own parent.
std::vector<fs::path> current_exe_sample_dirs(const fs::path& exe) {
    std::vector<fs::path> out;
    const fs::path dir = exe.parent_path();
    out.push_back(dir / "samples");
    if (dir.has_parent_path() && dir.parent_path() != dir)
        out.push_back(prefix_sample_dir(dir.parent_path()));
    return out;
}

// A linear search keeps the first position of a folder, and with it its priority.
void push_unique_dir(std::vector<fs::path>& dirs, const fs::path& dir) {
    if (std::none_of(dirs.begin(), dirs.end(),
                     [&](const fs::path& d) { return base::paths_equal(d, dir); }))
        dirs.push_back(dir);
}

std::vector<fs::path> sample_dir_candidates(const SampleMediaEnv& env) {
    std::vector<fs::path> out;
    if (env.override_dir) push_unique_dir(out, *env.override_dir);
    if (env.bundle_root) push_unique_dir(out, installed_sample_dir(*env.bundle_root));
    if (env.current_exe)
        for (const auto& d : current_exe_sample_dirs(*env.current_exe)) push_unique_dir(out, d);
    if (env.source_sample_dir) push_unique_dir(out, *env.source_sample_dir);
    return out;
}

// Items follow the order of the definitions, and absent files are left out. stat follows links, so
// a link to a regular file counts.
std::vector<SampleMediaItem> sample_items_in_dir(const fs::path& dir) {
    std::vector<SampleMediaItem> out;
    for (const auto& def : SAMPLE_MEDIA_DEFINITIONS) {
        const fs::path p = dir / fs::path(std::string(def.file_name));
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back({p, def.label});
    }
    return out;
}

// Folders are not merged: one that holds a single sample hides all later ones.
std::vector<SampleMediaItem> sample_media_items_from_env(const SampleMediaEnv& env) {
    for (const auto& dir : sample_dir_candidates(env))
        if (auto items = sample_items_in_dir(dir); !items.empty()) return items;
    return {};
}

std::vector<fs::path> sample_media_paths(const std::vector<SampleMediaItem>& items) {
    std::vector<fs::path> out;
    for (const auto& i : items) out.push_back(i.path);
    return out;
}

}  // namespace vantrel::core::app
