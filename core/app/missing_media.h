#pragma once
// Missing media on the clip grid: which path each cell plays from and whether
// it is there, the folder scan that gathers those facts off the main thread,
// the relink planners, the grid rewrite of a plan and the relink status texts.
// Everything but the scan is pure over the grid and a resolution map.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/path_compare.h"
#include "core/app/clip_bank.h"
#include "core/app/deck_model.h"
#include "core/app/presentation.h"

namespace vantrel::core::app {

inline constexpr std::string_view MISSING_MEDIA_LOG_TARGET = "vantrel_core::app::missing_media";

using ResolutionMap =
    std::unordered_map<std::filesystem::path, PathResolution, base::PathHash, base::PathEqual>;
using PathProbe = std::function<PathResolution(const std::filesystem::path&)>;

// ---- Detection ------------------------------------------------------------------

// The layer indices a slot examines: 0 up to the largest of 4, its layer list
// length and the shared cell's bound layer plus one.
size_t clip_slot_layer_scan_len(const ClipSlot& slot);
// The path the content on the layer plays from (absolute reference first, else
// the stored path); none for live inputs, empty cells and media without either.
std::optional<std::filesystem::path> clip_slot_media_candidate_path(const ClipSlot& slot,
                                                                    base::LayerIndex layer);
// The paths of the second and later clips of the layer's sequence.
std::vector<std::filesystem::path> later_sequence_paths_for_layer(const ClipSlot& slot,
                                                                  base::LayerIndex layer);

// Probes every candidate and later sequence path the map does not hold yet.
void ensure_clip_scene_path_resolutions(const ClipScenes& grid, ResolutionMap& map,
                                        const PathProbe& probe);
std::vector<std::filesystem::path> collect_clip_scene_paths_resolved_as(const ClipScenes& grid,
                                                                        const ResolutionMap& map,
                                                                        PathResolution wanted);
std::vector<std::filesystem::path> collect_missing_clip_scene_paths(const ClipScenes& grid,
                                                                    const ResolutionMap& map);
// The media file each layer holds (what it plays, or loads when the show
// starts) is a reference of the show as much as a cell's: a relink that left
// it would save a show whose layers open nothing.
std::vector<std::filesystem::path> layer_media_paths(const std::vector<LayerModel>& layers);
// The grid's missing paths, then those of the layers that no cell names.
std::vector<std::filesystem::path> collect_missing_show_paths(const ClipScenes& grid,
                                                              const std::vector<LayerModel>& layers,
                                                              const ResolutionMap& map);
bool clip_slot_layer_has_missing_path(const ClipSlot& slot, base::LayerIndex layer,
                                      const ResolutionMap& map);
std::optional<std::filesystem::path> common_path_prefix(
    const std::vector<std::filesystem::path>& paths);

struct UnresolvedReferencesNotice {
    enum class Folder : uint8_t { NothingMissing, NoUsableFolder, Folder };
    Folder folder_kind = Folder::NothingMissing;
    std::filesystem::path common_missing_folder;  // Folder
    size_t missing_count = 0;
    size_t unverifiable_count = 0;
    bool operator==(const UnresolvedReferencesNotice&) const = default;
};
std::optional<UnresolvedReferencesNotice> compute_unresolved_references_notice(
    const ClipScenes& grid, const ResolutionMap& map);
// Grows each slot's layer list to its scan length and recomputes every flag.
void refresh_clip_scene_missing_flags(ClipScenes& grid, ResolutionMap& map, const PathProbe& probe);

// ---- Folder scan --------------------------------------------------------------------

struct MissingMediaScanMode {
    enum class Kind : uint8_t { Folder, VerifyPaths, ClipSlot };
    Kind kind = Kind::Folder;
    std::vector<std::filesystem::path> slot_paths;  // ClipSlot
    std::filesystem::path selected_file;            // ClipSlot
};

struct RelinkCandidates {
    enum class Kind : uint8_t { NotScanned, Files, ScanFailed };
    Kind kind = Kind::NotScanned;
    std::vector<std::filesystem::path> file_list;  // Files, sorted
    bool incomplete_flag = false;                  // Files
    std::string message;                           // ScanFailed

    const std::vector<std::filesystem::path>& files() const { return file_list; }
    std::optional<std::string> failure() const {
        return kind == Kind::ScanFailed ? std::optional(message) : std::nullopt;
    }
    bool incomplete() const { return kind == Kind::Files && incomplete_flag; }
};

struct PreparedMissingMediaScan {
    RelinkCandidates candidates;
    ResolutionMap path_resolutions;
};

// The walk never runs away: it stops at these bounds (and marks the list
// incomplete), never re-enters a folder it is already inside (a symbolic link
// cycle), and gives up when cancelled.
struct FolderWalkLimits {
    size_t max_depth = 32;
    size_t max_entries = 200000;
    std::chrono::milliseconds time_limit{20000};
    // Polled between entries; true stops the walk (a newer scan superseded it).
    std::function<bool()> cancelled;
};

struct FolderWalk {
    std::vector<std::filesystem::path> files;
    bool incomplete = false;
};
// Fails only when the folder itself cannot be examined or opened.
base::Result<FolderWalk> scan_files_recursively(const std::filesystem::path& folder,
                                                const FolderWalkLimits& limits);
PreparedMissingMediaScan prepare_missing_media_scan(const std::filesystem::path& folder,
                                                    std::vector<std::filesystem::path> media_paths,
                                                    const MissingMediaScanMode& mode,
                                                    const FolderWalkLimits& limits = {});
// Component-wise order, each component compared byte-wise.
bool path_component_less(const std::filesystem::path& a, const std::filesystem::path& b);
void sort_and_dedup_paths(std::vector<std::filesystem::path>& paths);

// ---- Planning -------------------------------------------------------------------------

struct RelinkMatch {
    std::filesystem::path missing_path;
    std::filesystem::path replacement_path;
    bool operator==(const RelinkMatch& other) const {
        return base::paths_equal(missing_path, other.missing_path) &&
               base::paths_equal(replacement_path, other.replacement_path);
    }
};

struct MissingMediaRelinkAmbiguity {
    std::filesystem::path missing;
    std::vector<std::filesystem::path> candidates;
    bool operator==(const MissingMediaRelinkAmbiguity&) const = default;
};

struct RelinkPlan {
    std::vector<RelinkMatch> matches;
    std::vector<std::filesystem::path> unmatched;
    std::vector<MissingMediaRelinkAmbiguity> ambiguities;
    bool incomplete = false;
};

struct BulkRelinkPlanClass {
    enum class Kind : uint8_t { NoMissing, ScanFailed, NoMatches, Apply, Review };
    Kind kind = Kind::NoMissing;
    std::string message;  // ScanFailed
};

std::optional<std::string> relink_filename_key(const std::filesystem::path& path);
RelinkPlan compute_relink_plan(const std::vector<std::filesystem::path>& missing,
                               const RelinkCandidates& candidates);
BulkRelinkPlanClass classify_bulk_relink_plan(size_t missing_count,
                                              const RelinkCandidates& candidates,
                                              size_t match_count, size_t unmatched_count);
std::filesystem::path relink_anchor(
    const std::filesystem::path& first, const std::vector<std::filesystem::path>& further,
    const std::function<bool(const std::filesystem::path&)>& is_missing);
size_t longest_common_path_suffix_component_count(const std::filesystem::path& a,
                                                  const std::filesystem::path& b);
std::optional<std::filesystem::path> path_with_prefix_swap(const std::filesystem::path& path,
                                                           const std::filesystem::path& old_prefix,
                                                           const std::filesystem::path& new_prefix);
RelinkPlan compute_sibling_relink_plan(
    const std::filesystem::path& anchor, const std::filesystem::path& replacement,
    const std::vector<std::filesystem::path>& missing,
    const std::function<bool(const std::filesystem::path&)>& resolves);
std::vector<std::filesystem::path> sibling_relink_candidate_paths(
    const std::filesystem::path& anchor, const std::filesystem::path& selected,
    const std::vector<std::filesystem::path>& missing);

// ---- Applying --------------------------------------------------------------------------

// Rewrites every cell and sequence clip known by a matched path; a shared
// sequence keeps its other clips (only the matched ones move). Returns the
// number of rewritten cells and sequences.
size_t apply_relink_plan_to_clip_scenes(ClipScenes& grid, const std::vector<RelinkMatch>& matches);
// Points every layer whose media file is a matched path at its replacement;
// live layers keep their source. Returns the number of rewritten layers.
size_t apply_relink_plan_to_layers(std::vector<LayerModel>& layers,
                                   const std::vector<RelinkMatch>& matches);

// ---- Texts ---------------------------------------------------------------------------------

std::string path_display(const std::filesystem::path& path);
std::string relink_ambiguous_suffix(size_t count);
std::string relink_partial_candidates_suffix(bool incomplete);
std::string pending_missing_media_relink_review_status(const std::filesystem::path& folder,
                                                       size_t matched, size_t unmatched,
                                                       size_t ambiguous, bool incomplete);
std::string no_unambiguous_missing_media_matches_status(const std::filesystem::path& folder,
                                                        size_t ambiguous, bool incomplete);
std::string missing_media_candidate_scan_failed_status(const std::filesystem::path& folder,
                                                       std::string_view error);
std::string missing_media_relink_scan_pending_status(const std::filesystem::path& folder);
inline constexpr std::string_view MISSING_MEDIA_RELINK_LIVE_OUTPUT_SKIP_STATUS =
    "Relink skipped: stop live output before changing missing media references";
// The folder holding a file; the path itself when it has none.
std::filesystem::path parent_folder_or_self(const std::filesystem::path& path);

}  // namespace vantrel::core::app
