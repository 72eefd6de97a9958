/*
 * Carries a media relink request from its finished scan to the clip grid, the layers and the
 * preset's status report. The dispatcher at the end picks a flow by action kind; folder relinks,
 * and confirmations without prepared matches, meet in settle_missing_media_relink_plan, which
 * offers, applies or reports a plan. Flows that edit share one order: rewrite the references,
 * record the new path as Exists in the scan's map, then refresh flags and notice from that map.
 * The pending review in PresetState links requests: one offers it, and a later Confirm or
 * ApplyAmbiguousCandidate works from it. While output is enabled, relinks only report.
 */
#include "ui/shell/preset_relink.h"

#include <fmt/format.h>

#include <algorithm>

#include "ui/values/layer_ui_state.h"

namespace vantrel::ui::shell {

namespace fs = std::filesystem;
namespace app = core::app;
using app::path_display;
using app::PathResolution;

// Both paths must match within one and the same entry. With entries a: [x, y] and b: [z], the pair
// (a, x) is found but (a, z) is not. An empty list gives false.
bool pending_relink_review_contains_ambiguous_candidate(
    const std::vector<core::app::MissingMediaRelinkAmbiguity>& ambiguous, const fs::path& missing,
    const fs::path& candidate) {
    return std::any_of(ambiguous.begin(), ambiguous.end(), [&](const auto& a) {
        return base::paths_equal(a.missing, missing) &&
               std::any_of(a.candidates.begin(), a.candidates.end(),
                           [&](const fs::path& c) { return base::paths_equal(c, candidate); });
    });
}

// ---- Refresh and plans -----------------------------------------------------------

void refresh_missing_media_resolution_ui_on_slices(app::ClipScenes& grid,
                                                   values::PresetState& preset,
                                                   app::ResolutionMap& map,
                                                   const app::PathProbe& probe) {
    // The flags pass gets the probe as well as the map; the notice after it is computed from grid
    // and map alone.
    app::refresh_clip_scene_missing_flags(grid, map, probe);
    preset.refresh_notice(app::compute_unresolved_references_notice(grid, map));
}

app::PathProbe unknown_for_unseen_paths() {
    return [](const fs::path&) { return PathResolution::Unknown; };
}

size_t apply_relink_plan_and_refresh(app::ClipScenes& grid, std::vector<app::LayerModel>& layers,
                                     values::PresetState& preset, app::ResolutionMap& cache,
                                     const std::vector<app::RelinkMatch>& matches) {
    const size_t n = app::apply_relink_plan_to_clip_scenes(grid, matches) +
                     app::apply_relink_plan_to_layers(layers, matches);
    // Recorded before the refresh, replacing any older entry. The refresh probes with
    // unknown_for_unseen_paths, so a replacement the map lacks would come out as Unknown instead
    // of present.
    for (const auto& m : matches)
        cache.insert_or_assign(m.replacement_path, PathResolution::Exists);
    // A pending review describes the references as they stood before this rewrite, so it ends
    // here. A caller that still needs its contents must hold a copy.
    preset.retire_review();
    refresh_missing_media_resolution_ui_on_slices(grid, preset, cache, unknown_for_unseen_paths());
    return n;
}

void apply_bulk_relink_plan_to_ui(app::ClipScenes& grid, std::vector<app::LayerModel>& layers,
                                  values::PresetState& preset, app::ResolutionMap& cache,
                                  const fs::path& folder, const app::RelinkPlan& plan) {
    const size_t n = apply_relink_plan_and_refresh(grid, layers, preset, cache, plan.matches);
    preset.report(fmt::format("Relinked {} media reference{} from {}; {} missing remain{}", n,
                              n == 1 ? "" : "s", path_display(folder), plan.unmatched.size(),
                              app::relink_partial_candidates_suffix(plan.incomplete)));
}

// ---- Applying a completed scan ---------------------------------------------------------

namespace {

// Turns a zero-based index into the number shown to the operator: 0 becomes 1. SIZE_MAX is passed
// through because adding 1 would wrap it to 0.
size_t display_number(size_t index) {
    return index == SIZE_MAX ? index : index + 1;
}

// A path without an entry matches no wanted value, not even Unknown. A false answer for Missing
// therefore does not mean that the file exists.
bool recorded_as(const app::ResolutionMap& map, const fs::path& p, PathResolution wanted) {
    const auto it = map.find(p);
    return it != map.end() && it->second == wanted;
}

struct Classified {
    app::RelinkPlan plan;
    app::BulkRelinkPlanClass cls;
};

// Builds the plan from what is missing now, not from an earlier review. The map is changed on the
// way, since grid paths it lacks are resolved first, and the caller goes on using it when
// applying.
Classified classify_missing_media_relink(values::UiState& ui,
                                         const std::vector<app::LayerModel>& layers,
                                         app::ResolutionMap& map,
                                         const app::RelinkCandidates& candidates) {
    app::ensure_clip_scene_path_resolutions(ui.clip_scenes, map, unknown_for_unseen_paths());
    const auto missing = app::collect_missing_show_paths(ui.clip_scenes, layers, map);
    Classified out{app::compute_relink_plan(missing, candidates), {}};
    // Filled in second because the class depends on the match and unmatched counts of the plan
    // just computed.
    out.cls = app::classify_bulk_relink_plan(missing.size(), candidates, out.plan.matches.size(),
                                             out.plan.unmatched.size());
    return out;
}

void dismiss_relink_without_missing_paths(values::PresetState& preset) {
    preset.unresolved = {};
    preset.retire_review();
    preset.report("No missing media references to relink");
}

void dismiss_relink_without_unambiguous_matches(values::PresetState& preset, const fs::path& folder,
                                                size_t ambiguous, bool incomplete) {
    preset.retire_review();
    preset.report(app::no_unambiguous_missing_media_matches_status(folder, ambiguous, incomplete));
}

// The last field, the prepared matches, stays empty. That is how
// confirm_missing_media_relink_to_ui knows to plan again from its own scan instead of applying
// stored matches.
values::PendingMissingMediaRelinkReview pending_missing_media_relink_review(
    const fs::path& folder, const app::RelinkPlan& plan) {
    return {folder, plan.ambiguities, plan.matches.size(), plan.unmatched.size(), {}};
}

// A confirmed review has been seen by the operator, so a plan that would ask
// for review again is applied; a fresh folder scan offers it instead.
enum class PlanToReview { Offer, Apply };

// Shared end of the folder and confirm flows. Both classify in the same way; `review` only decides
// whether a plan of kind Review is offered or applied at once.
void settle_missing_media_relink_plan(values::UiState& ui, std::vector<app::LayerModel>& layers,
                                      app::PreparedMissingMediaScan& scan, const fs::path& folder,
                                      PlanToReview review) {
    using K = app::BulkRelinkPlanClass::Kind;
    auto& preset = ui.preset;
    auto [plan, cls] =
        classify_missing_media_relink(ui, layers, scan.path_resolutions, scan.candidates);
    if (cls.kind == K::Review && review == PlanToReview::Offer)
        return preset.offer_review(pending_missing_media_relink_review(folder, plan),
                                   app::pending_missing_media_relink_review_status(
                                       folder, plan.matches.size(), plan.unmatched.size(),
                                       plan.ambiguities.size(), plan.incomplete));
    switch (cls.kind) {
        case K::NoMissing:
            return dismiss_relink_without_missing_paths(preset);
        // Reports without retiring the review. The folder flow has already retired its own before
        // coming here.
        case K::ScanFailed:
            return preset.report(
                app::missing_media_candidate_scan_failed_status(folder, cls.message));
        case K::NoMatches:
            return dismiss_relink_without_unambiguous_matches(
                preset, folder, plan.ambiguities.size(), plan.incomplete);
        // Review gets this far only with PlanToReview::Apply, as the Offer case has returned
        // above.
        case K::Apply:
        case K::Review:
            return apply_bulk_relink_plan_to_ui(ui.clip_scenes, layers, preset,
                                                scan.path_resolutions, folder, plan);
    }
}

void relink_missing_media_in_folder_to_ui(values::UiState& ui, std::vector<app::LayerModel>& layers,
                                          const fs::path& folder,
                                          app::PreparedMissingMediaScan scan) {
    auto& preset = ui.preset;
    if (ui.output.enabled)
        return preset.report(std::string(app::MISSING_MEDIA_RELINK_LIVE_OUTPUT_SKIP_STATUS));
    // Retired before the new plan is settled, so that an older folder's review cannot be confirmed
    // after this request, even if the scan turns out to have failed.
    preset.retire_review();
    settle_missing_media_relink_plan(ui, layers, scan, folder, PlanToReview::Offer);
}

// Applies the sibling matches stored when a single cell was relinked. `review` must not refer to
// the one held by the preset: the first call retires that, and the folder is still read for the
// report afterwards.
void apply_prepared_missing_media_relink_review_to_ui(
    values::UiState& ui, std::vector<app::LayerModel>& layers, app::ResolutionMap& map,
    const values::PendingMissingMediaRelinkReview& review) {
    const size_t n = apply_relink_plan_and_refresh(ui.clip_scenes, layers, ui.preset, map,
                                                   review.prepared_matches);
    // Counted again after the rewrite, with the replacements already marked Exists, so the figure
    // covers what is still missing in both grid and layers.
    const size_t remaining = app::collect_missing_show_paths(ui.clip_scenes, layers, map).size();
    ui.preset.report(fmt::format("Relinked {} sibling media reference{} from {}; {} missing remain",
                                 n, n == 1 ? "" : "s", path_display(review.folder), remaining));
}

void confirm_missing_media_relink_to_ui(values::UiState& ui, std::vector<app::LayerModel>& layers,
                                        app::PreparedMissingMediaScan scan) {
    auto& preset = ui.preset;
    if (ui.output.enabled)
        return preset.report(std::string(app::MISSING_MEDIA_RELINK_LIVE_OUTPUT_SKIP_STATUS));
    if (!preset.review()) return preset.report("No pending missing media relink to apply");
    // A copy, because applying retires the preset's review while its folder and matches are still
    // in use.
    const values::PendingMissingMediaRelinkReview review = *preset.review();
    // Checked ahead of both branches, so a failed scan also holds back prepared matches and leaves
    // the review pending for another try.
    if (auto failure = scan.candidates.failure())
        return preset.report(
            app::missing_media_candidate_scan_failed_status(review.folder, *failure));
    if (!review.prepared_matches.empty())
        return apply_prepared_missing_media_relink_review_to_ui(ui, layers, scan.path_resolutions,
                                                                review);
    settle_missing_media_relink_plan(ui, layers, scan, review.folder, PlanToReview::Apply);
}

// Relinks one cell, then looks for other missing files that the same move would explain. Those
// siblings are only offered as a review; the cell itself is changed at once.
void relink_clip_slot_media_to_ui(values::UiState& ui, std::vector<app::LayerModel>& layers,
                                  const MissingMediaRelinkAction& a, app::ResolutionMap& map) {
    auto& preset = ui.preset;
    if (ui.output.enabled)
        return preset.report(std::string(app::MISSING_MEDIA_RELINK_LIVE_OUTPUT_SKIP_STATUS));
    const auto old = apply_single_clip_slot_relink(
        ui.clip_scenes, a.scene, a.slot, a.layer, a.file,
        [&](const fs::path& p) { return recorded_as(map, p, PathResolution::Missing); });
    // No path came back, so the cell named no media and no reference was replaced. The pending
    // review is left as it was.
    if (!old) {
        return preset.report(
            fmt::format("Relink skipped: no media reference at scene {}, column {}",
                        display_number(a.scene.get()), display_number(a.slot.get())));
    }
    preset.retire_review();
    // A layer holding the missing file the cell gave up follows the cell; a
    // file that is still there is the layer's own choice and stays.
    if (recorded_as(map, *old, PathResolution::Missing))
        app::apply_relink_plan_to_layers(layers, {{*old, a.file}});
    map.insert_or_assign(a.file, PathResolution::Exists);
    refresh_missing_media_resolution_ui_on_slices(ui.clip_scenes, preset, map,
                                                  unknown_for_unseen_paths());
    // Collected after the refresh, so the cell just repaired no longer counts through its old
    // path.
    const auto missing = app::collect_missing_show_paths(ui.clip_scenes, layers, map);
    // A sibling is accepted only if the scan recorded it as Exists; a path the scan did not look
    // at is turned down rather than probed.
    const auto plan = app::compute_sibling_relink_plan(
        *old, a.file, missing,
        [&](const fs::path& p) { return recorded_as(map, p, PathResolution::Exists); });
    if (plan.matches.empty())
        return preset.report(
            fmt::format("Relinked {} \u2192 {}", path_display(*old), path_display(a.file)));
    const size_t n = plan.matches.size();
    const fs::path root = app::parent_folder_or_self(a.file);
    // The matches travel inside the review, so Confirm applies exactly these. The ambiguity list
    // is empty, which leaves ApplyAmbiguousCandidate nothing to pick from.
    values::PendingMissingMediaRelinkReview review{
        root, {}, n, plan.unmatched.size(), plan.matches};
    preset.offer_review(
        std::move(review),
        fmt::format("Relinked {} \u2192 {}; found {} sibling match{} under {} \u2014 apply?",
                    path_display(*old), path_display(a.file), n, n == 1 ? "" : "es",
                    path_display(root)));
}

void apply_ambiguous_bulk_relink_candidate_to_ui(values::UiState& ui,
                                                 std::vector<app::LayerModel>& layers,
                                                 const fs::path& missing, const fs::path& candidate,
                                                 app::ResolutionMap& map) {
    auto& preset = ui.preset;
    if (ui.output.enabled)
        return preset.report(
            "Ambiguous relink apply skipped: stop live output before changing missing media "
            "references");
    if (!preset.review())
        return preset.report("Ambiguous relink apply ignored: no pending missing-media review");
    // The choice may have been made against a review that has since been replaced, so the pair
    // must still be listed in the current one.
    if (!pending_relink_review_contains_ambiguous_candidate(preset.review()->ambiguous, missing,
                                                            candidate))
        return preset.report(
            "Ambiguous relink apply ignored: candidate is no longer in current pending review");
    const std::vector<app::RelinkMatch> choice{{missing, candidate}};
    // The line counts cells; the layers holding the file follow unnamed.
    const size_t n = app::apply_relink_plan_to_clip_scenes(ui.clip_scenes, choice);
    app::apply_relink_plan_to_layers(layers, choice);
    map.insert_or_assign(candidate, PathResolution::Exists);
    // Settles this one missing path instead of retiring the whole review, unlike the other flows
    // that edit.
    preset.resolve_ambiguity(missing);
    refresh_missing_media_resolution_ui_on_slices(ui.clip_scenes, preset, map,
                                                  unknown_for_unseen_paths());
    preset.report(fmt::format("Relinked {} cell{} to ambiguous match: {}", n, n == 1 ? "" : "s",
                              path_display(candidate)));
}

}  // namespace

void apply_prepared_missing_media_relink_snapshot_action(MissingMediaRelinkAction action,
                                                         values::UiState& ui,
                                                         std::vector<app::LayerModel>& layers,
                                                         app::PreparedMissingMediaScan scan) {
    using K = MissingMediaRelinkAction::Kind;
    // Refers into `scan`, which this call owns. The branches that move the scan away do not touch
    // the map afterwards.
    auto& map = scan.path_resolutions;
    switch (action.kind) {
        case K::RelinkInFolder:
            return relink_missing_media_in_folder_to_ui(ui, layers, action.folder, std::move(scan));
        case K::RelinkClipSlot:
            // The scan's record decides, not the disk. A file with no entry is refused just like
            // one recorded as Missing.
            if (!recorded_as(map, action.file, PathResolution::Exists))
                return ui.preset.report(
                    fmt::format("Relink failed: selected file is no longer available: {}",
                                path_display(action.file)));
            return relink_clip_slot_media_to_ui(ui, layers, action, map);
        case K::Confirm:
            return confirm_missing_media_relink_to_ui(ui, layers, std::move(scan));
        case K::Cancel:
            return;
        case K::ApplyAmbiguousCandidate:
            if (!recorded_as(map, action.file, PathResolution::Exists))
                return ui.preset.report(
                    fmt::format("Ambiguous relink failed: candidate is no longer available: {}",
                                path_display(action.file)));
            return apply_ambiguous_bulk_relink_candidate_to_ui(ui, layers, action.missing_path,
                                                               action.file, map);
    }
}

// Replaces the first of these that applies: the layer's sequence, the layer's own media, or the
// slot's shared media. The returned path is the one given up, which the caller uses to find layers
// and siblings to follow.
std::optional<fs::path> apply_single_clip_slot_relink(
    app::ClipScenes& grid, app::SceneIndex scene, app::SlotIndex slot_index, base::LayerIndex layer,
    const fs::path& picked, const std::function<bool(const fs::path&)>& is_missing) {
    app::ClipSlot* slot = grid.slot_mut(app::ClipCellRef{scene, slot_index});
    if (!slot) return std::nullopt;
    const auto resolved = slot->resolved_path_for_layer(layer, {});
    if (!resolved) return std::nullopt;
    if (const app::SharedSequence seq = slot->sequence_for_layer(layer)) {
        // Holds the clips after the first, for which `resolved` stands in: clips a, b, c give b,
        // c. The anchor picked from these is the path that gets replaced, so it may be a later
        // clip than the first.
        std::vector<fs::path> further;
        for (size_t i = 1; i < seq->clips().size(); ++i) further.push_back(seq->clips()[i].path);
        const fs::path anchor = app::relink_anchor(*resolved, further, is_missing);
        slot->set_sequence_for_layer(layer, app::share(seq->relinked_paths({{anchor, picked}})));
        return anchor;
    }
    // Done before layer_state, so that no growth comes between taking the pointer and using it.
    slot->ensure_layer_capacity(layer);
    const app::ClipLayerState* own = slot->layer_state(layer);
    const app::ClipCellMedia* own_media = own && own->content ? own->content->media() : nullptr;
    if (own_media && own_media->has_truth()) {
        // Read before the setter below overwrites the reference.
        const auto replaced =
            slot->layer_absolute_reference_or_materialized_path_for_layer(layer).value_or(
                *resolved);
        slot->set_layer_media_path_and_reference(layer, picked,
                                                 app::absolute_media_reference(picked));
        return replaced;
    }
    const fs::path* shared = slot->shared_absolute_reference_or_path();
    // Copied by value, since `shared` points at the path that the next call replaces. The pick
    // goes to the shared media and so is not confined to this layer.
    const fs::path replaced = shared ? *shared : *resolved;
    slot->set_shared_media_path_and_reference(picked, app::absolute_media_reference(picked));
    return replaced;
}

}  // namespace vantrel::ui::shell
