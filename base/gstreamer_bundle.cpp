/*
 * Looks for a private GStreamer tree and, when one holds plug-ins, points this process's GST_
 * variables at it. The surroundings are read into a GstreamerBundleEnv, from which an ordered list
 * of candidate roots is derived. The first root with a plug-in directory becomes the layout, and
 * the layout is turned into a list of variables. The environment is changed only in the configure
 * step, after the remember callback has been given the list.
 */
#include "base/gstreamer_bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/app_paths.h"
#include "base/log.h"
#include "base/path_compare.h"
#include "base/runtime_options.h"
#include "base/text_checks.h"

namespace vantrel::base {

namespace fs = std::filesystem;

namespace {

// A variable set to an empty value counts as unset, so it never yields an empty path as a root.
std::optional<fs::path> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return fs::path(v);
}

// Gives nothing for "/" and for a bare name such as "app", where parent_path would return the root
// itself or an empty path.
std::optional<fs::path> rust_parent(const fs::path& p) {
    if (!p.has_relative_path()) return std::nullopt;
    fs::path parent = p.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

// The path as the file system resolves it; lexical when it does not exist.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

// The root is resolved before the comparison, so a symbolic link to /usr is recognised as /usr
// too.
bool is_system_prefix(const fs::path& root) {
    fs::path r = resolved(root);
    for (const char* prefix : {"/", "/usr", "/usr/local"})
        if (paths_equal(r, fs::path(prefix))) return true;
    return false;
}

// Compares whole components, so /opt/app2/bin does not lie inside /opt/app as a plain prefix test
// would claim. A path counts as lying inside itself.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
    const fs::path in = resolved(inner), out = resolved(outer);
    PathComponentWalk in_walk(in.native()), out_walk(out.native());
    std::string_view in_part, out_part;
    while (out_walk.next(out_part)) {
        if (!in_walk.next(in_part) || in_part != out_part) return false;
    }
    return true;
}

// Only the last extension counts: libx.so qualifies, libx.so.0 does not. A directory that is
// missing or cannot be read counts as having no plug-ins.
bool has_plugin(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (it->path().extension() == ".so") return true;
    }
    return false;
}

// stat follows symbolic links, so a link to a regular file passes. One execute bit for owner,
// group or others is enough, whether or not it applies to the current user.
bool is_executable_file(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string display_text(const fs::path& p) {
    return text::utf8_lossy(p.native());
}

std::optional<fs::path> current_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

}  // namespace

bool bundle_disable_value_is_truthy(const char* value) {
    return value != nullptr && opt_in_value(value);
}

GstreamerBundleEnv read_gstreamer_bundle_env() {
    GstreamerBundleEnv env;
    env.disabled = bundle_disable_value_is_truthy(std::getenv("VANTREL_DISABLE_BUNDLED_GSTREAMER"));
    env.explicit_root = non_empty_env("VANTREL_GSTREAMER_BUNDLE_DIR");
    env.image_root = non_empty_env("APPDIR");
    env.executable = current_executable();
    if (auto data = platform_data_dir()) env.registry_path = *data / "gstreamer-registry.bin";
    return env;
}

// For /opt/app/usr/bin/prog the roots are /opt/app/usr/bin, /opt/app and /opt/app/usr. The parent
// of "usr" comes before "usr" itself, so a tree with usr/lib/gstreamer-1.0 is reported with
// /opt/app as its root.
std::vector<fs::path> current_exe_bundle_roots(const fs::path& executable) {
    std::vector<fs::path> roots;
    auto d = rust_parent(executable);
    if (!d) return roots;
    roots.push_back(*d);
    if (auto p = rust_parent(*d)) {
        if (p->filename() == "usr") {
            if (auto pp = rust_parent(*p)) roots.push_back(*pp);
        }
        roots.push_back(*p);
    }
    return roots;
}

std::vector<fs::path> bundle_root_candidates(const GstreamerBundleEnv& env) {
    std::vector<fs::path> candidates;
    if (env.explicit_root) candidates.push_back(*env.explicit_root);
    if (env.image_root && env.executable && lies_inside(*env.executable, *env.image_root))
        candidates.push_back(*env.image_root);
    if (env.executable)
        for (auto& r : current_exe_bundle_roots(*env.executable)) candidates.push_back(r);
    // Filtering last applies the rule to every source, the explicitly named root included.
    std::erase_if(candidates, is_system_prefix);
    return candidates;
}

// Every directory with a plug-in is kept, but only the first executable scanner. A missing scanner
// still gives a layout; missing plug-ins do not.
std::optional<GstreamerBundleLayout> layout_for_root(const fs::path& root) {
    GstreamerBundleLayout layout{root, {}, std::nullopt};
    for (const char* rel : {"usr/lib/gstreamer-1.0", "usr/lib64/gstreamer-1.0", "lib/gstreamer-1.0",
                            "lib64/gstreamer-1.0"}) {
        fs::path dir = root / rel;
        if (has_plugin(dir)) layout.plugin_dirs.push_back(dir);
    }
    if (layout.plugin_dirs.empty()) return std::nullopt;
    for (const char* rel :
         {"usr/libexec/gstreamer-1.0/gst-plugin-scanner",
          "usr/lib/gstreamer-1.0/gst-plugin-scanner", "usr/lib64/gstreamer-1.0/gst-plugin-scanner",
          "libexec/gstreamer-1.0/gst-plugin-scanner", "lib/gstreamer-1.0/gst-plugin-scanner",
          "lib64/gstreamer-1.0/gst-plugin-scanner"}) {
        if (is_executable_file(root / rel)) {
            layout.scanner = root / rel;
            break;
        }
    }
    return layout;
}

std::string plugin_path_value(const std::vector<fs::path>& dirs) {
    bool plain = true;
    for (const auto& d : dirs)
        if (!text::is_valid_utf8(d.native()) || d.native().find(':') != std::string::npos)
            plain = false;
    std::string out;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (i) out += ':';
        out += plain ? dirs[i].native() : display_text(dirs[i]);
    }
    return out;
}

// The plug-in path must stay the first entry, because the log call in the configure step reads it
// with front(). The list has two entries, plus one each for a scanner and a registry.
std::vector<GstreamerVariable> bundled_gstreamer_updates(const GstreamerBundleLayout& layout,
                                                         const std::optional<fs::path>& registry) {
    std::vector<GstreamerVariable> updates;
    updates.push_back({"GST_PLUGIN_PATH_1_0", plugin_path_value(layout.plugin_dirs)});
    updates.push_back({"GST_PLUGIN_SYSTEM_PATH_1_0", ""});
    if (layout.scanner)
        updates.push_back({"GST_PLUGIN_SCANNER_1_0", display_text(*layout.scanner)});
    if (registry) updates.push_back({"GST_REGISTRY_1_0", display_text(*registry)});
    return updates;
}

std::optional<GstreamerBundlePlan> bundled_gstreamer_plan(const GstreamerBundleEnv& env) {
    if (env.disabled) return std::nullopt;
    // A root without plug-ins is passed over, so a wrong explicit root does not stop the later
    // candidates from being tried.
    for (const auto& root : bundle_root_candidates(env)) {
        if (auto layout = layout_for_root(root))
            return GstreamerBundlePlan{*layout,
                                       bundled_gstreamer_updates(*layout, env.registry_path)};
    }
    return std::nullopt;
}

void configure_bundled_gstreamer_before_init(const RememberHostValues& remember) {
    auto plan = bundled_gstreamer_plan(read_gstreamer_bundle_env());
    if (!plan) return;
    // Must come before the setenv loop: the callback may read the old values with getenv, and the
    // loop overwrites them.
    if (remember) remember(plan->layout.root, plan->updates);
    for (const auto& u : plan->updates) ::setenv(u.name.c_str(), u.value.c_str(), 1);
    VLOG_INFO("vantrel_ui::app::gstreamer_bundle",
              "Configured bundled GStreamer: root={} plugin_path={} scanner={} updates={}",
              display_text(plan->layout.root), plan->updates.front().value,
              plan->layout.scanner ? display_text(*plan->layout.scanner) : std::string("<none>"),
              plan->updates.size());
}

}  // namespace vantrel::base
