#pragma once
// The relink flows over the control window's state: refreshing the missing
// flags and the notice, applying plans, and carrying out a relink request with
// the facts its scan gathered. Main thread only; nothing here touches the disk
// (every existence answer comes from a scan's map).

#include <filesystem>
#include <optional>
#include <vector>

#include "base/layer_index.h"
#include "core/app/clip_bank.h"
#include "core/app/missing_media.h"
#include "ui/values/view_model_inputs.h"

namespace vantrel::ui::values {
struct UiState;
}

namespace vantrel::ui::shell {

void refresh_missing_media_resolution_ui_on_slices(core::app::ClipScenes& grid,
                                                   values::PresetState& preset,
                                                   core::app::ResolutionMap& map,
                                                   const core::app::PathProbe& probe);
// A grid path no scan looked at is not known to be gone: it counts as
// unverifiable, never as missing (the main thread does not probe the disk).
core::app::PathProbe unknown_for_unseen_paths();

// Plans rewrite the grid's cells and sequences and the layers' media files;
// the count covers all of them.
size_t apply_relink_plan_and_refresh(core::app::ClipScenes& grid,
                                     std::vector<core::app::LayerModel>& layers,
                                     values::PresetState& preset, core::app::ResolutionMap& cache,
                                     const std::vector<core::app::RelinkMatch>& matches);
void apply_bulk_relink_plan_to_ui(core::app::ClipScenes& grid,
                                  std::vector<core::app::LayerModel>& layers,
                                  values::PresetState& preset, core::app::ResolutionMap& cache,
                                  const std::filesystem::path& folder,
                                  const core::app::RelinkPlan& plan);

// One relink request with its preceding scan.
struct MissingMediaRelinkAction {
    enum class Kind : uint8_t {
        RelinkInFolder,
        RelinkClipSlot,
        Confirm,
        Cancel,
        ApplyAmbiguousCandidate
    };
    Kind kind = Kind::Confirm;
    std::filesystem::path folder;   // RelinkInFolder
    core::app::SceneIndex scene{};  // RelinkClipSlot
    core::app::SlotIndex slot{};    // RelinkClipSlot
    base::LayerIndex layer{};       // RelinkClipSlot
    std::filesystem::path file;     // RelinkClipSlot: picked; ApplyAmbiguousCandidate: candidate
    std::filesystem::path missing_path;  // ApplyAmbiguousCandidate
};

void apply_prepared_missing_media_relink_snapshot_action(MissingMediaRelinkAction action,
                                                         values::UiState& ui,
                                                         std::vector<core::app::LayerModel>& layers,
                                                         core::app::PreparedMissingMediaScan scan);

// The path the relink of one cell replaced; none when the cell names no media.
std::optional<std::filesystem::path> apply_single_clip_slot_relink(
    core::app::ClipScenes& grid, core::app::SceneIndex scene, core::app::SlotIndex slot,
    base::LayerIndex layer, const std::filesystem::path& picked,
    const std::function<bool(const std::filesystem::path&)>& is_missing);

bool pending_relink_review_contains_ambiguous_candidate(
    const std::vector<core::app::MissingMediaRelinkAmbiguity>& ambiguous,
    const std::filesystem::path& missing, const std::filesystem::path& candidate);

}  // namespace vantrel::ui::shell
