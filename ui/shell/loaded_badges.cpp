/*
 * Keeps two records of where a layer's media came from in step: loaded_cell on the layer and the
 * loaded flag on the slot. The mark and restore functions write both, while the pending one writes
 * just the layer's record, as its media has not loaded yet. When a load is known only by its path,
 * the cell is searched for, and an ambiguous match leaves the layer with no cell and no badge.
 * Calls for a layer beyond ui.layers change nothing.
 */
#include "ui/shell/loaded_badges.h"

#include "base/path_compare.h"
#include "core/app/clip_status.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::shell {

namespace app = core::app;
using base::LayerIndex;

namespace {

values::LayerUiState* recordable(values::UiState& ui, LayerIndex layer) {
    return layer.get() < ui.layers.size() ? &ui.layers[layer.get()] : nullptr;
}

// A cell outside the grid may be stored in loaded_cell but has no slot to badge; callers check
// this before they use the slot pointer.
bool badge_cell(app::ClipCellRef cell) {
    return cell.scene.is_within() && cell.slot.is_within();
}

// The one cell of the 32 whose content for the layer is media with this path.
std::optional<app::ClipCellRef> unique_clip_cell_for_layer_path(const values::UiState& ui,
                                                                LayerIndex layer,
                                                                const std::filesystem::path& path) {
    std::optional<app::ClipCellRef> found;
    for (size_t s = 0; s < app::SCENE_COUNT; ++s)
        for (size_t i = 0; i < app::SLOTS_PER_SCENE; ++i) {
            const app::ClipCellRef cell{app::SceneIndex(s), app::SlotIndex(i)};
            const auto* p = ui.clip_scenes.slot(cell)->materialized_media_path_for_layer(layer);
            if (!p || !base::paths_equal(*p, path)) continue;
            // A second match ends the search with no cell: a path held in slots 3 and 4 belongs to
            // neither.
            if (found) return std::nullopt;
            found = cell;
        }
    return found;
}

}  // namespace

void mark_immediate_clip_slot_loaded(values::UiState& ui, LayerIndex layer, app::ClipCellRef cell) {
    auto* u = recordable(ui, layer);
    if (!u) return;
    u->loaded_cell = cell;
    if (!badge_cell(cell)) return;
    auto* slot = ui.clip_scenes.slot_mut(cell);
    // Has to come before layer_state_mut, whose result is used unchecked.
    slot->ensure_layer_capacity(layer);
    auto* state = slot->layer_state_mut(layer);
    state->loaded = true;
    state->scheduled = false;
}

void record_pending_clip_slot_origin_cell(values::UiState& ui, LayerIndex layer,
                                          app::ClipCellRef cell) {
    if (auto* u = recordable(ui, layer)) u->loaded_cell = cell;
}

void restore_loaded_cell_badge(values::UiState& ui, LayerIndex layer,
                               std::optional<app::ClipCellRef> cell) {
    auto* u = recordable(ui, layer);
    if (!u) return;
    u->loaded_cell = cell;
    if (!cell || !badge_cell(*cell)) return;
    auto* slot = ui.clip_scenes.slot_mut(*cell);
    slot->ensure_layer_capacity(layer);
    slot->set_loaded_on(layer, true);
}

void restore_layer_loaded_badges_for_path(values::UiState& ui, LayerIndex layer,
                                          const std::filesystem::path& path) {
    auto* u = recordable(ui, layer);
    if (!u) return;
    std::optional<app::ClipCellRef> cell;
    // The recorded cell wins if it still plays the path, which keeps the badge right even when
    // other cells hold the same path; the search would give up there.
    if (u->loaded_cell && badge_cell(*u->loaded_cell) &&
        ui.clip_scenes.slot(*u->loaded_cell)->plays_media_path_on_layer(layer, path))
        cell = u->loaded_cell;
    else
        cell = unique_clip_cell_for_layer_path(ui, layer, path);
    // Cleared after the cell is chosen but before the early return, so a path with no match leaves
    // no old badge behind.
    app::clear_layer_loaded_clip_statuses(ui.clip_scenes, layer);
    u->loaded_cell = cell;
    if (!cell) return;
    auto* slot = ui.clip_scenes.slot_mut(*cell);
    slot->ensure_layer_capacity(layer);
    slot->set_loaded_on(layer, true);
}

bool layer_has_loaded_badge_for_path(const values::UiState& ui, LayerIndex layer,
                                     const std::filesystem::path& path) {
    if (layer.get() >= ui.layers.size()) return false;
    if (const auto& cell = ui.layers[layer.get()].loaded_cell) {
        // A recorded cell decides alone; the scan below runs only when there is none.
        if (!badge_cell(*cell)) return false;
        const auto* slot = ui.clip_scenes.slot(*cell);
        return slot->loaded_on_opt(layer).value_or(false) &&
               slot->plays_media_path_on_layer(layer, path);
    }
    std::optional<bool> matches;
    for (const auto& bank : ui.clip_scenes.banks())
        for (const auto& slot : bank.slots()) {
            if (!slot.loaded_on_opt(layer).value_or(false)) continue;
            // Two loaded cells mean no, even if both hold the path.
            if (matches) return false;
            const auto* p = slot.materialized_media_path_for_layer(layer);
            matches = p && base::paths_equal(*p, path);
        }
    return matches.value_or(false);
}

bool decoder_source_live_matches(const runtime::IcedStandaloneRuntime& runtime, LayerIndex layer,
                                 const app::LiveInputSource& source) {
    const auto& layers = runtime.layers();
    if (layer.get() >= layers.size() || !layers[layer.get()].installed) return false;
    // get_if gives null for a source of another kind, so a layer playing a file is no match.
    const auto* live =
        std::get_if<app::LiveInputSource>(&layers[layer.get()].installed->source.value);
    return live && *live == source;
}

}  // namespace vantrel::ui::shell
