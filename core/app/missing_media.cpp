/*
 * Finds media paths that no longer resolve in the clip grid and the layers, looks for replacement
 * files and rewrites the references. Detection fills a ResolutionMap through a probe, and the
 * collectors, flags and notice then read that map without touching the disk. A folder walk or a
 * picked file supplies candidates; planning turns these into matches, unmatched paths and
 * ambiguities, and the apply functions write the matches back. Path comparison works mostly on
 * component lists, so a prefix or suffix ends at a folder boundary. The last functions build
 * status texts for these steps.
 */
#include "core/app/missing_media.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_set>

#include "base/log.h"
#include "base/text_checks.h"

namespace vantrel::core::app {

namespace fs = std::filesystem;
using base::LayerIndex;

namespace {

using Components = std::vector<std::string_view>;

// The result is a list of string views rather than copies, so the path passed in has to outlive
// the list; do not pass a temporary and keep the result.
Components components_of(const fs::path& p) {
    return base::path_components(p.native());
}

bool is_normal(std::string_view c) {
    return c != "/" && c != "." && c != "..";
}

// Appending "/" first makes the result absolute, so "/", "m", "a" becomes /m/a. An empty list
// gives the empty path.
fs::path join_components(const Components& parts) {
    fs::path out;
    for (auto c : parts) out /= fs::path(std::string(c));
    return out;
}

// The component list without its last part; none for the empty path and the root alone.
std::optional<Components> parent_components(const Components& c) {
    if (c.empty() || (c.size() == 1 && c[0] == "/")) return std::nullopt;
    return Components(c.begin(), c.end() - 1);
}

// The size check must come first: std::equal takes its length from the prefix and would read past
// the end of a shorter path.
bool starts_with_components(const Components& path, const Components& prefix) {
    if (prefix.size() > path.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Sort rank used by path_component_less: root first, then ".", then "..", then ordinary names.
int component_rank(std::string_view c) {
    if (c == "/") return 0;
    if (c == ".") return 1;
    if (c == "..") return 2;
    return 3;
}

// Visits layer indices up to the scan length, which can be larger than slot.layers.len(). Visitors
// must therefore cope with a layer that has no state of its own.
template <class Visit>
void for_each_examined_layer(const ClipScenes& grid, Visit&& visit) {
    for (const ClipBank& bank : grid.banks())
        for (const ClipSlot& slot : bank.slots()) {
            const size_t n = clip_slot_layer_scan_len(slot);
            for (size_t l = 0; l < n; ++l) visit(slot, LayerIndex(l));
        }
}

// An unrecorded path gives nullopt, which compares unequal to every PathResolution. Callers can
// compare the result directly, and a path nobody has probed never counts as missing.
std::optional<PathResolution> looked_up(const ResolutionMap& map, const fs::path& p) {
    const auto it = map.find(p);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// ---- Detection ------------------------------------------------------------------

size_t clip_slot_layer_scan_len(const ClipSlot& slot) {
    // At least four layers are examined, even in a slot that stores fewer. With 2 stored layers
    // and shared_layer 6 the length goes from 4 to 7, so indices 0 to 6 are scanned.
    size_t n = std::max<size_t>(4, slot.layers.len());
    if (slot.shared && slot.shared_layer) {
        const size_t bound = slot.shared_layer->get();
        // The bound is an index and the result a length, hence the plus one. At SIZE_MAX the
        // addition would wrap to 0 and the shared layer would be lost from the maximum, so the
        // bound is used as it is.
        n = std::max(n, bound == SIZE_MAX ? bound : bound + 1);
    }
    return n;
}

// Returns a copy, so the result stays valid when the slot is changed afterwards.
std::optional<fs::path> clip_slot_media_candidate_path(const ClipSlot& slot, LayerIndex layer) {
    const fs::path* p = slot.materialized_media_path_for_layer(layer);
    if (!p) return std::nullopt;
    return *p;
}

// Starts at clip 1; callers pair this list with clip_slot_media_candidate_path for the layer's
// main path. No sequence, or one with a single clip, gives an empty list.
std::vector<fs::path> later_sequence_paths_for_layer(const ClipSlot& slot, LayerIndex layer) {
    std::vector<fs::path> out;
    const SharedSequence seq = slot.sequence_for_layer(layer);
    if (!seq) return out;
    for (size_t i = 1; i < seq->clips().size(); ++i) out.push_back(seq->clips()[i].path);
    return out;
}

// Only adds entries. A path already in the map keeps its recorded resolution even if the disk has
// changed since, so a caller that wants a fresh answer has to remove the entry first.
void ensure_clip_scene_path_resolutions(const ClipScenes& grid, ResolutionMap& map,
                                        const PathProbe& probe) {
    auto record = [&](const fs::path& p) {
        // The lookup comes before emplace because the probe's result is an argument and would be
        // computed even when the key exists. This way a path shared by many slots is probed once.
        if (!map.contains(p)) map.emplace(p, probe(p));
    };
    for_each_examined_layer(grid, [&](const ClipSlot& slot, LayerIndex layer) {
        if (auto p = clip_slot_media_candidate_path(slot, layer)) record(*p);
        for (const auto& later : later_sequence_paths_for_layer(slot, layer)) record(later);
    });
}

// Lists each matching path once, in the order of its first appearance in the grid. Reads the map
// only, so ensure_clip_scene_path_resolutions has to run first for the result to cover the grid.
std::vector<fs::path> collect_clip_scene_paths_resolved_as(const ClipScenes& grid,
                                                           const ResolutionMap& map,
                                                           PathResolution wanted) {
    std::vector<fs::path> out;
    std::unordered_set<fs::path, base::PathHash, base::PathEqual> seen;
    auto consider = [&](const fs::path& p) {
        if (looked_up(map, p) == wanted && seen.insert(p).second) out.push_back(p);
    };
    for_each_examined_layer(grid, [&](const ClipSlot& slot, LayerIndex layer) {
        const auto candidate = clip_slot_media_candidate_path(slot, layer);
        if (!candidate) return;
        consider(*candidate);
        for (const auto& later : later_sequence_paths_for_layer(slot, layer)) consider(later);
    });
    return out;
}

std::vector<fs::path> collect_missing_clip_scene_paths(const ClipScenes& grid,
                                                       const ResolutionMap& map) {
    return collect_clip_scene_paths_resolved_as(grid, map, PathResolution::Missing);
}

// Live layers are left out even when they hold a path. Duplicates stay in; the caller removes
// them.
std::vector<fs::path> layer_media_paths(const std::vector<LayerModel>& layers) {
    std::vector<fs::path> out;
    for (const auto& layer : layers)
        if (!layer.live_source && layer.video_path) out.push_back(*layer.video_path);
    return out;
}

// Clip scene paths come first, then layer paths not already listed. Nothing is probed here: the
// clip scene probing above does not visit layers, so their paths must have been recorded in the
// map by other means to be reported.
std::vector<fs::path> collect_missing_show_paths(const ClipScenes& grid,
                                                 const std::vector<LayerModel>& layers,
                                                 const ResolutionMap& map) {
    std::vector<fs::path> out = collect_missing_clip_scene_paths(grid, map);
    std::unordered_set<fs::path, base::PathHash, base::PathEqual> seen(out.begin(), out.end());
    for (auto& p : layer_media_paths(layers))
        if (looked_up(map, p) == PathResolution::Missing && seen.insert(p).second)
            out.push_back(std::move(p));
    return out;
}

// True if the candidate path or a later clip of the layer's sequence is recorded as Missing.
// Unknown and unrecorded paths do not set it.
bool clip_slot_layer_has_missing_path(const ClipSlot& slot, LayerIndex layer,
                                      const ResolutionMap& map) {
    if (auto p = clip_slot_media_candidate_path(slot, layer);
        p && looked_up(map, *p) == PathResolution::Missing)
        return true;
    for (const auto& later : later_sequence_paths_for_layer(slot, layer))
        if (looked_up(map, later) == PathResolution::Missing) return true;
    return false;
}

// Finds the deepest folder that contains each of the paths. For /m/a/x.mov and /m/b/y.mov the
// prefix starts as /m/a, fails against /m/b, shrinks to /m and stays there. The views in prefix
// point into the caller's vector, which is why they survive from one loop round to the next.
std::optional<fs::path> common_path_prefix(const std::vector<fs::path>& paths) {
    std::optional<Components> prefix;
    for (const auto& p : paths) {
        const Components c = components_of(p);
        if (c.empty() || c.back() == "/") continue;  // no folder
        const Components folder(c.begin(), c.end() - 1);
        if (!prefix) {
            prefix = folder;
            continue;
        }
        while (!starts_with_components(folder, *prefix)) {
            auto up = parent_components(*prefix);
            // Reached when the prefix has shrunk to the root and the folder still does not start
            // with it, as when absolute and relative paths are mixed.
            if (!up) return std::nullopt;
            prefix = std::move(*up);
        }
    }
    // The bare root and the empty prefix are rejected, since they name no useful folder: /a/x.mov
    // and /b/y.mov share only "/", so the answer is none.
    if (!prefix || prefix->empty() || !parent_components(*prefix)) return std::nullopt;
    return join_components(*prefix);
}

// No notice when nothing is missing or unknown. The two groups are counted apart, and the common
// folder is taken from missing paths alone, so with only unverifiable paths folder_kind keeps its
// default.
std::optional<UnresolvedReferencesNotice> compute_unresolved_references_notice(
    const ClipScenes& grid, const ResolutionMap& map) {
    const auto missing = collect_missing_clip_scene_paths(grid, map);
    const auto unverifiable =
        collect_clip_scene_paths_resolved_as(grid, map, PathResolution::Unknown);
    if (missing.empty() && unverifiable.empty()) return std::nullopt;
    UnresolvedReferencesNotice notice;
    notice.missing_count = missing.size();
    notice.unverifiable_count = unverifiable.size();
    if (!missing.empty()) {
        if (auto folder = common_path_prefix(missing)) {
            notice.folder_kind = UnresolvedReferencesNotice::Folder::Folder;
            notice.common_missing_folder = std::move(*folder);
        } else {
            notice.folder_kind = UnresolvedReferencesNotice::Folder::NoUsableFolder;
        }
    }
    return notice;
}

void refresh_clip_scene_missing_flags(ClipScenes& grid, ResolutionMap& map,
                                      const PathProbe& probe) {
    // The flags below are read from the map, and an unrecorded path would be flagged as present,
    // so probing has to come first.
    ensure_clip_scene_path_resolutions(grid, map, probe);
    for (ClipBank& bank : grid.banks())
        for (ClipSlot& slot : bank.slots()) {
            const size_t n = clip_slot_layer_scan_len(slot);
            // Capacity is requested before the flag loop, whose condition rereads layers.len(), so
            // layers the slot reaches only through its shared cell can carry a flag too.
            if (n > 0) slot.ensure_layer_capacity(LayerIndex(n - 1));
            for (size_t l = 0; l < slot.layers.len(); ++l)
                slot.set_path_missing_on(
                    LayerIndex(l), clip_slot_layer_has_missing_path(slot, LayerIndex(l), map));
        }
}

// ---- Folder scan --------------------------------------------------------------------

bool path_component_less(const fs::path& a, const fs::path& b) {
    // Compares component by component, not by raw bytes. As plain strings /a-b/x sorts before /a/x
    // because "-" is below "/"; here "a" sorts before "a-b", so a folder's contents stay together.
    const Components ca = components_of(a), cb = components_of(b);
    return std::lexicographical_compare(
        ca.begin(), ca.end(), cb.begin(), cb.end(), [](std::string_view x, std::string_view y) {
            const int rx = component_rank(x), ry = component_rank(y);
            if (rx != ry) return rx < ry;
            return x < y;
        });
}

// std::unique only drops neighbours, so equal paths have to be brought together by the sort first.
void sort_and_dedup_paths(std::vector<fs::path>& paths) {
    std::stable_sort(paths.begin(), paths.end(), path_component_less);
    paths.erase(
        std::unique(paths.begin(), paths.end(),
                    [](const fs::path& a, const fs::path& b) { return base::paths_equal(a, b); }),
        paths.end());
}

namespace {

// Device and inode together identify a directory whatever path or link led to it. The ordering
// exists for std::set.
struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator<(const DirId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// One instance serves one scan: the entry count, the deadline and the stop state run on across the
// whole recursion. It keeps references to the limits and the output, so both must outlive it.
class Walker {
  public:
    Walker(const FolderWalkLimits& limits, FolderWalk& out)
        : limits_(limits),
          out_(out),
          deadline_(std::chrono::steady_clock::now() + limits.time_limit) {}

    // Lists one open directory and recurses into its subfolders. The caller opens the listing and
    // closes it afterwards. Failures below this level mark the walk incomplete and the walk goes
    // on with the next entry.
    void visit(const fs::path& dir, DIR* listing, DirId id, size_t depth) {
        ancestors_.insert(id);
        int read_error = 0;
        for (;;) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It must be cleared each round because the stat and opendir calls below can
            // leave it set.
            errno = 0;
            dirent* entry = ::readdir(listing);
            if (!entry) {
                read_error = errno;
                break;
            }
            // Runs before the "." and ".." check, so those two entries use up part of max_entries
            // as well. After a stop, each outer level also leaves its loop here.
            if (stopped()) break;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const fs::path p = dir / std::string(name);
            struct stat st {};
            // stat follows symbolic links, so linked files are listed and linked folders are
            // walked. A dangling link fails here and marks the result incomplete.
            if (::stat(p.c_str(), &st) != 0) {
                VLOG_DEBUG(MISSING_MEDIA_LOG_TARGET, "skipping unreadable path {}: {}", p.string(),
                           std::strerror(errno));
                out_.incomplete = true;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                const DirId child{st.st_dev, st.st_ino};
                // A link back to a folder the walk is inside would never end;
                // the files there are listed through the path that got us here.
                if (ancestors_.contains(child)) continue;
                // The starting folder has depth 0. With max_depth 1 its direct subfolders are
                // entered, but a folder inside those would be depth 2 and is skipped, which marks
                // the walk incomplete.
                if (depth + 1 > limits_.max_depth) {
                    out_.incomplete = true;
                    continue;
                }
                DIR* sub = ::opendir(p.c_str());
                if (!sub) {
                    VLOG_DEBUG(MISSING_MEDIA_LOG_TARGET, "skipping unreadable directory {}: {}",
                               p.string(), std::strerror(errno));
                    out_.incomplete = true;
                    continue;
                }
                // The parent's listing stays open during the recursion, so one directory handle is
                // held per level and max_depth also bounds the number of open handles.
                visit(p, sub, child, depth + 1);
                ::closedir(sub);
            } else if (S_ISREG(st.st_mode)) {
                // Sockets, devices and other special files are passed over without marking the
                // walk incomplete.
                out_.files.push_back(p);
            }
        }
        if (read_error != 0) {
            VLOG_DEBUG(MISSING_MEDIA_LOG_TARGET, "skipping unreadable entry under {}: {}",
                       dir.string(), std::strerror(read_error));
            out_.incomplete = true;
        }
        // Leaving the folder takes it off the chain, so the set holds only the folders the walk is
        // inside now. A folder reached through two separate links is therefore listed under both
        // paths.
        ancestors_.erase(id);
    }

  private:
    // Counts one entry per call and latches once a limit is hit. With max_entries 2 the first two
    // entries pass and the third stops the walk. The cancel callback is optional and is asked once
    // per entry until the stop.
    bool stopped() {
        if (stopped_) return true;
        if (++entries_ > limits_.max_entries || std::chrono::steady_clock::now() >= deadline_ ||
            (limits_.cancelled && limits_.cancelled())) {
            stopped_ = true;
            out_.incomplete = true;
        }
        return stopped_;
    }

    const FolderWalkLimits& limits_;
    FolderWalk& out_;
    // Taken from the steady clock at construction, so changes to the system time do not shorten or
    // extend the walk.
    std::chrono::steady_clock::time_point deadline_;
    std::set<DirId> ancestors_;
    size_t entries_ = 0;
    bool stopped_ = false;
};

// Reads errno, so it must be called straight after the failing system call, before anything else
// can overwrite it.
base::Error system_error_text() {
    return base::Error(std::strerror(errno));
}

}  // namespace

// Fails only when the starting path itself cannot be examined or opened; trouble deeper down shows
// up as the incomplete mark. A regular file yields a list holding just itself, and other file
// types yield an empty list.
base::Result<FolderWalk> scan_files_recursively(const fs::path& folder,
                                                const FolderWalkLimits& limits) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected(system_error_text());
    FolderWalk out;
    if (S_ISDIR(st.st_mode)) {
        DIR* listing = ::opendir(folder.c_str());
        if (!listing) return std::unexpected(system_error_text());
        Walker(limits, out).visit(folder, listing, DirId{st.st_dev, st.st_ino}, 0);
        ::closedir(listing);
        // readdir gives no defined order, so sorting makes the result repeatable.
        std::stable_sort(out.files.begin(), out.files.end(), path_component_less);
    } else if (S_ISREG(st.st_mode)) {
        out.files.push_back(folder);
    }
    return out;
}

// Does the disk work for a relink up front. Folder mode walks the folder for candidates; ClipSlot
// mode works from the selected file and the slot's paths. In each mode the resolutions of the
// given media paths are recorded.
PreparedMissingMediaScan prepare_missing_media_scan(const fs::path& folder,
                                                    std::vector<fs::path> media_paths,
                                                    const MissingMediaScanMode& mode,
                                                    const FolderWalkLimits& limits) {
    PreparedMissingMediaScan out;
    if (mode.kind == MissingMediaScanMode::Kind::Folder) {
        auto walked = scan_files_recursively(folder, limits);
        if (!walked) {
            out.candidates.kind = RelinkCandidates::Kind::ScanFailed;
            out.candidates.message = walked.error().message();
        } else {
            out.candidates.kind = RelinkCandidates::Kind::Files;
            out.candidates.file_list = std::move(walked->files);
            out.candidates.incomplete_flag = walked->incomplete;
        }
    }
    const bool clip_slot = mode.kind == MissingMediaScanMode::Kind::ClipSlot;
    if (clip_slot) {
        media_paths.insert(media_paths.end(), mode.slot_paths.begin(), mode.slot_paths.end());
        media_paths.push_back(mode.selected_file);
    }
    // Removing duplicates first keeps each path to a single probe.
    sort_and_dedup_paths(media_paths);
    for (const auto& p : media_paths)
        out.path_resolutions.insert_or_assign(p, probe_path_resolution(p));
    // The walk has already seen these files, so they are recorded without another probe. This runs
    // after the probes, and insert_or_assign lets the walk's finding replace an earlier result for
    // the same path.
    for (const auto& f : out.candidates.files())
        out.path_resolutions.insert_or_assign(f, PathResolution::Exists);
    // The check for an empty list protects front() and begin() + 1 below.
    if (clip_slot && !mode.slot_paths.empty()) {
        auto recorded_missing = [&](const fs::path& p) {
            return looked_up(out.path_resolutions, p) == PathResolution::Missing;
        };
        const std::vector<fs::path> further(mode.slot_paths.begin() + 1, mode.slot_paths.end());
        const fs::path anchor = relink_anchor(mode.slot_paths.front(), further, recorded_missing);
        std::vector<fs::path> missing;
        for (const auto& p : media_paths)
            if (recorded_missing(p)) missing.push_back(p);
        // Sibling paths the plan could propose are probed here too, so the map can answer for them
        // later. Paths already recorded keep their result.
        for (const auto& c : sibling_relink_candidate_paths(anchor, mode.selected_file, missing))
            if (!out.path_resolutions.contains(c))
                out.path_resolutions.emplace(c, probe_path_resolution(c));
    }
    return out;
}

// ---- Planning -------------------------------------------------------------------------

std::optional<std::string> relink_filename_key(const fs::path& path) {
    // The key is the last component with ASCII letters lowered, so /m/Clip.MOV gives "clip.mov".
    // Letters outside ASCII keep their case. The root, "." and ".." have no key and never match.
    const Components c = components_of(path);
    if (c.empty() || !is_normal(c.back())) return std::nullopt;
    std::string key = base::text::utf8_lossy(c.back());
    for (char& ch : key)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return key;
}

// Matches by file name alone, ignoring folders and ASCII case. One file with the key is a match;
// two or more make the path ambiguous, and it is then listed in both unmatched and ambiguities, so
// the two lists overlap.
RelinkPlan compute_relink_plan(const std::vector<fs::path>& missing,
                               const RelinkCandidates& candidates) {
    std::vector<fs::path> files = candidates.files();
    std::stable_sort(files.begin(), files.end(), path_component_less);
    std::unordered_map<std::string, std::vector<fs::path>> by_key;
    for (const auto& f : files) {
        auto key = relink_filename_key(f);
        if (!key) continue;
        auto& group = by_key[*key];
        // The same file listed twice must not look like two candidates, which would turn a clear
        // match into an ambiguity.
        if (std::none_of(group.begin(), group.end(),
                         [&](const fs::path& g) { return base::paths_equal(g, f); }))
            group.push_back(f);
    }
    RelinkPlan plan;
    for (const auto& m : missing) {
        const auto key = relink_filename_key(m);
        const auto it = key ? by_key.find(*key) : by_key.end();
        if (it == by_key.end()) {
            plan.unmatched.push_back(m);
        } else if (it->second.size() == 1) {
            plan.matches.push_back({m, it->second.front()});
        } else {
            plan.unmatched.push_back(m);
            plan.ambiguities.push_back({m, it->second});
        }
    }
    plan.incomplete = candidates.incomplete();
    return plan;
}

// The order of the checks decides the result. Failure comes first, since a failed scan would
// otherwise read as NoMatches. With 7 missing, 5 matched and 2 unmatched the class is Review;
// Apply needs unmatched to be 0.
BulkRelinkPlanClass classify_bulk_relink_plan(size_t missing_count,
                                              const RelinkCandidates& candidates,
                                              size_t match_count, size_t unmatched_count) {
    using K = BulkRelinkPlanClass::Kind;
    if (auto failure = candidates.failure()) return {K::ScanFailed, *failure};
    if (missing_count == 0) return {K::NoMissing, {}};
    if (match_count == 0) return {K::NoMatches, {}};
    if (unmatched_count == 0) return {K::Apply, {}};
    return {K::Review, {}};
}

// Prefers the first path that is missing, in slot order. When none is missing, the slot's first
// path serves as the anchor.
fs::path relink_anchor(const fs::path& first, const std::vector<fs::path>& further,
                       const std::function<bool(const fs::path&)>& is_missing) {
    if (is_missing(first)) return first;
    for (const auto& p : further)
        if (is_missing(p)) return p;
    return first;
}

size_t longest_common_path_suffix_component_count(const fs::path& a, const fs::path& b) {
    const Components ca = components_of(a), cb = components_of(b);
    size_t n = 0;
    while (n < ca.size() && n < cb.size() && ca[ca.size() - 1 - n] == cb[cb.size() - 1 - n]) ++n;
    return n;
}

// Only whole components match: /old is no prefix of /older/a.mov. Swapping /old for /new turns
// /old/x/b.mov into /new/x/b.mov, and a path equal to the old prefix becomes the new prefix
// itself.
std::optional<fs::path> path_with_prefix_swap(const fs::path& path, const fs::path& old_prefix,
                                              const fs::path& new_prefix) {
    const Components c = components_of(path), old = components_of(old_prefix);
    if (old.size() > c.size() || !std::equal(old.begin(), old.end(), c.begin()))
        return std::nullopt;
    fs::path out = new_prefix;
    for (size_t i = old.size(); i < c.size(); ++i) out /= fs::path(std::string(c[i]));
    return out;
}

// Infers a folder move from one replaced file and applies it to the other missing paths. For
// anchor /old/day1/a.mov and replacement /new/day1/a.mov the shared suffix is 2, leaving /old and
// /new, so /old/day2/b.mov is proposed as /new/day2/b.mov. A proposal becomes a match only if
// resolves accepts it.
RelinkPlan compute_sibling_relink_plan(const fs::path& anchor, const fs::path& replacement,
                                       const std::vector<fs::path>& missing,
                                       const std::function<bool(const fs::path&)>& resolves) {
    RelinkPlan plan;
    const size_t shared = longest_common_path_suffix_component_count(anchor, replacement);
    const Components ca = components_of(anchor), cr = components_of(replacement);
    const Components old_prefix(ca.begin(), ca.end() - static_cast<ptrdiff_t>(shared));
    const Components new_prefix(cr.begin(), cr.end() - static_cast<ptrdiff_t>(shared));
    auto has_normal = [](const Components& c) {
        return std::any_of(c.begin(), c.end(), is_normal);
    };
    // Each prefix needs an ordinary name. Moving /a.mov to /new/a.mov leaves only "/" as the old
    // prefix, which would fit every absolute path, so no swap is tried and the other paths stay
    // unmatched.
    const bool swappable = !old_prefix.empty() && !new_prefix.empty() && has_normal(old_prefix) &&
                           has_normal(new_prefix);
    const fs::path old_path = join_components(old_prefix), new_path = join_components(new_prefix);
    for (const auto& m : missing) {
        // The anchor already has its replacement, so it appears in neither list.
        if (base::paths_equal(m, anchor)) continue;
        if (!swappable) {
            plan.unmatched.push_back(m);
            continue;
        }
        auto proposed = path_with_prefix_swap(m, old_path, new_path);
        if (proposed && resolves(*proposed))
            plan.matches.push_back({m, std::move(*proposed)});
        else
            plan.unmatched.push_back(m);
    }
    return plan;
}

// Runs the sibling plan with a callback that records each proposal and refuses it. The plan itself
// is thrown away; using the same function keeps the paths probed in advance equal to those the
// real plan will ask about.
std::vector<fs::path> sibling_relink_candidate_paths(const fs::path& anchor,
                                                     const fs::path& selected,
                                                     const std::vector<fs::path>& missing) {
    std::vector<fs::path> proposed;
    (void)compute_sibling_relink_plan(anchor, selected, missing, [&](const fs::path& p) {
        proposed.push_back(p);
        return false;
    });
    sort_and_dedup_paths(proposed);
    return proposed;
}

// ---- Applying --------------------------------------------------------------------------

namespace {

using ReplacementTable = std::unordered_map<fs::path, fs::path, base::PathHash, base::PathEqual>;

// A later match for the same missing path wins.
ReplacementTable replacement_table(const std::vector<RelinkMatch>& matches) {
    ReplacementTable table;
    for (const auto& m : matches) table.insert_or_assign(m.missing_path, m.replacement_path);
    return table;
}

}  // namespace

// Each layer is looked up once by its old path, so a replacement is not itself replaced by another
// match. Returns the number of layers changed, which can exceed the number of matches when layers
// share a file.
size_t apply_relink_plan_to_layers(std::vector<LayerModel>& layers,
                                   const std::vector<RelinkMatch>& matches) {
    const ReplacementTable table = replacement_table(matches);
    size_t count = 0;
    for (auto& layer : layers) {
        if (layer.live_source || !layer.video_path) continue;
        if (const auto it = table.find(*layer.video_path); it != table.end()) {
            layer.set_media_source(it->second);
            ++count;
        }
    }
    return count;
}

// Handles the shared cell of each slot first, then the layers. The count is of changed cells and
// layers, not of distinct paths.
size_t apply_relink_plan_to_clip_scenes(ClipScenes& grid, const std::vector<RelinkMatch>& matches) {
    const ReplacementTable table = replacement_table(matches);
    // The returned pointer refers to the local table, so it stays valid while slots are modified.
    auto replacement_of = [&](const fs::path* p) -> const fs::path* {
        if (!p) return nullptr;
        const auto it = table.find(*p);
        return it == table.end() ? nullptr : &it->second;
    };
    // Every clip of the sequence known by a matched path moves, the rest stay.
    auto relinked = [&](const Sequence& seq) -> std::optional<Sequence> {
        Sequence working = seq;
        for (const auto& clip : seq.clips())
            if (const fs::path* to = replacement_of(&clip.path))
                working = working.relinked_paths({{clip.path, *to}});
        // An unchanged sequence gives none, so it is neither written back nor counted.
        if (working.clips() == seq.clips()) return std::nullopt;
        return working;
    };
    size_t count = 0;
    for (ClipBank& bank : grid.banks())
        for (ClipSlot& slot : bank.slots()) {
            if (slot.shared && !slot.shared->is_live()) {
                const ClipCellMedia* media = slot.shared->media();
                const SharedSequence seq = media ? media->sequence : nullptr;
                std::optional<Sequence> moved = seq ? relinked(*seq) : std::nullopt;
                if (moved) {
                    // The shared cell keeps playing its sequence for every layer it serves.
                    const SequenceClip first = moved->clips().front();
                    // The first clip is copied out beforehand because the next line moves the
                    // sequence away. Writing the sequence after the path means the cell ends up
                    // with the relinked one, whatever the path setter did to its media.
                    slot.set_shared_media_path_and_optional_reference(first.path, first.media);
                    slot.shared->media_mut()->sequence = share(std::move(*moved));
                    ++count;
                } else if (const fs::path* to =
                               replacement_of(slot.shared_absolute_reference_or_path())) {
                    const fs::path target = *to;
                    slot.set_shared_media_path_and_optional_reference(
                        target, absolute_media_reference(target));
                    // Only the cell's own path matched here, not a clip of its sequence. The
                    // handle taken before the setter call is used to put the unchanged sequence
                    // back.
                    if (seq) slot.shared->media_mut()->sequence = seq;
                    ++count;
                }
            }
            const size_t n = clip_slot_layer_scan_len(slot);
            for (size_t l = 0; l < n; ++l) {
                const LayerIndex layer(l);
                if (const SharedSequence seq = slot.sequence_for_layer(layer)) {
                    if (auto moved = relinked(*seq)) {
                        slot.set_sequence_for_layer(layer, share(std::move(*moved)));
                        ++count;
                    }
                    // A layer with a sequence is decided by its clips alone; the single path
                    // handling below is not tried for it.
                    continue;
                }
                const ClipLayerState* own = slot.layer_state(layer);
                // Layers without content of their own are passed over, so a path they merely get
                // from the shared cell is not written into them as their own.
                if (!own || !own->content || !own->content->has_truth()) continue;
                const auto known =
                    slot.layer_absolute_reference_or_materialized_path_for_layer(layer);
                // The lookup takes a pointer into known, which is why that value is kept in a
                // named local.
                if (const fs::path* to = replacement_of(known ? &*known : nullptr)) {
                    const fs::path target = *to;
                    slot.set_layer_media_path_and_optional_reference(
                        layer, target, absolute_media_reference(target));
                    ++count;
                }
            }
        }
    return count;
}

// ---- Texts ---------------------------------------------------------------------------------

std::string path_display(const fs::path& path) {
    // Intended for messages; file access should keep using the original path.
    return base::text::utf8_lossy(path.native());
}

// The leading space belongs to the suffix, and zero gives an empty string, so callers can append
// the result without checks.
std::string relink_ambiguous_suffix(size_t count) {
    if (count == 0) return {};
    if (count == 1) return " (1 ambiguous duplicate-basename candidate)";
    return fmt::format(" ({} ambiguous duplicate-basename candidates)", count);
}

std::string relink_partial_candidates_suffix(bool incomplete) {
    return incomplete ? " (some folders could not be read, so this list may be incomplete)" : "";
}

// The ambiguous paths are part of the unmatched ones in a plan, so the suffix follows that number.
// With 1 matched, 2 unmatched and 1 ambiguous it reads "Found 1 missing media match in /m; 2
// missing remain (1 ambiguous duplicate-basename candidate)", followed by the question.
std::string pending_missing_media_relink_review_status(const fs::path& folder, size_t matched,
                                                       size_t unmatched, size_t ambiguous,
                                                       bool incomplete) {
    return fmt::format(
        "Found {} missing media match{} in {}; {} missing remain{}{} \u2014 apply found matches?",
        matched, matched == 1 ? "" : "es", path_display(folder), unmatched,
        relink_ambiguous_suffix(ambiguous), relink_partial_candidates_suffix(incomplete));
}

std::string no_unambiguous_missing_media_matches_status(const fs::path& folder, size_t ambiguous,
                                                        bool incomplete) {
    return fmt::format("No unambiguous missing media matches found in {}{}{}", path_display(folder),
                       relink_ambiguous_suffix(ambiguous),
                       relink_partial_candidates_suffix(incomplete));
}

std::string missing_media_candidate_scan_failed_status(const fs::path& folder,
                                                       std::string_view error) {
    return fmt::format("Could not search {} for missing media: {}", path_display(folder), error);
}

std::string missing_media_relink_scan_pending_status(const fs::path& folder) {
    return fmt::format("Scanning {} for missing media\u2026", path_display(folder));
}

fs::path parent_folder_or_self(const fs::path& path) {
    const Components c = components_of(path);
    if (c.empty() || c.back() == "/") return path;
    const Components parent(c.begin(), c.end() - 1);
    if (parent.empty()) return path;
    return join_components(parent);
}

}  // namespace vantrel::core::app
