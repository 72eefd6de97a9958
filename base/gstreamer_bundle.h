#pragma once
// A private GStreamer installation shipped next to the program (for example
// inside an application image): when one is found before GStreamer starts,
// its variables point GStreamer at that installation only.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/host_process.h"

namespace vantrel::base {

struct GstreamerBundleEnv {
    bool disabled = false;                               // VANTREL_DISABLE_BUNDLED_GSTREAMER truthy
    std::optional<std::filesystem::path> explicit_root;  // VANTREL_GSTREAMER_BUNDLE_DIR
    std::optional<std::filesystem::path> image_root;     // APPDIR
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> registry_path;  // <data dir>/gstreamer-registry.bin
};

struct GstreamerBundleLayout {
    std::filesystem::path root;
    std::vector<std::filesystem::path> plugin_dirs;
    std::optional<std::filesystem::path> scanner;
};

// One variable the configuration sets; the host environment remembers the same records.
using GstreamerVariable = EnvUpdate;

struct GstreamerBundlePlan {
    GstreamerBundleLayout layout;
    std::vector<GstreamerVariable> updates;
};

GstreamerBundleEnv read_gstreamer_bundle_env();
bool bundle_disable_value_is_truthy(const char* value);

// d, then the parent of p when p is named "usr", then p (d: the executable's
// directory, p: its parent).
std::vector<std::filesystem::path> current_exe_bundle_roots(
    const std::filesystem::path& executable);
// Candidate roots in order. An image root counts only when the executable lies
// inside it, and the system prefixes /, /usr and /usr/local never count, so an
// installed program keeps the system GStreamer.
std::vector<std::filesystem::path> bundle_root_candidates(const GstreamerBundleEnv& env);
std::optional<GstreamerBundleLayout> layout_for_root(const std::filesystem::path& root);
std::string plugin_path_value(const std::vector<std::filesystem::path>& dirs);
std::vector<GstreamerVariable> bundled_gstreamer_updates(
    const GstreamerBundleLayout& layout, const std::optional<std::filesystem::path>& registry);
std::optional<GstreamerBundlePlan> bundled_gstreamer_plan(const GstreamerBundleEnv& env);

// Told the root and the variables before any of them is changed, so that child
// processes can be given the host's values back.
using RememberHostValues = std::function<void(const std::filesystem::path& root,
                                              std::span<const GstreamerVariable> updates)>;

// Runs once on the main thread, before any other thread and before GStreamer
// is initialised. Never fails; without a private installation nothing changes.
void configure_bundled_gstreamer_before_init(const RememberHostValues& remember);

}  // namespace vantrel::base
