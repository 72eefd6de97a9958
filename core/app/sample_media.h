#pragma once
// The sample still the Quick Start help loads, found once at start-up among
// fixed folders: an environment override, the install layouts of a packaged
// or self-contained program, and the source tree.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vantrel::core::app {

struct SampleMediaDefinition {
    std::string_view file_name;
    std::string_view label;
};
inline constexpr SampleMediaDefinition SAMPLE_MEDIA_DEFINITIONS[] = {
    {"vantrel-welcome.png", "Welcome still"}};

struct SampleMediaItem {
    std::filesystem::path path;
    std::string_view label;
    bool operator==(const SampleMediaItem&) const = default;
};

struct SampleMediaEnv {
    std::optional<std::filesystem::path> override_dir;  // VANTREL_SAMPLE_MEDIA_DIR
    std::optional<std::filesystem::path> bundle_root;   // APPDIR
    std::optional<std::filesystem::path> current_exe;
    std::optional<std::filesystem::path> source_sample_dir;
};

SampleMediaEnv current_sample_media_env();
std::vector<std::filesystem::path> sample_dir_candidates(const SampleMediaEnv& env);
std::vector<SampleMediaItem> sample_items_in_dir(const std::filesystem::path& dir);
std::vector<SampleMediaItem> sample_media_items_from_env(const SampleMediaEnv& env);
std::filesystem::path installed_sample_dir(const std::filesystem::path& prefix);
std::filesystem::path prefix_sample_dir(const std::filesystem::path& prefix);
std::vector<std::filesystem::path> current_exe_sample_dirs(const std::filesystem::path& exe);
void push_unique_dir(std::vector<std::filesystem::path>& dirs, const std::filesystem::path& dir);
// The items' paths, the catalogue a template restore relocates against.
std::vector<std::filesystem::path> sample_media_paths(const std::vector<SampleMediaItem>& items);

}  // namespace vantrel::core::app
