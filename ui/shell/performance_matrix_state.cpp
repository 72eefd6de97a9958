/*
 * Gathers what one matrix row shows and tells whether a row gathered earlier is still current.
 * Collecting walks the shell's clip slots, keeps those of one layer and resolves a thumbnail and a
 * live preview for each. The comparison repeats that walk against the held cells without building
 * new ones, so the two must change together: a value collected but not compared would leave a
 * stale row. Both only read the shell.
 */
#include "ui/shell/performance_matrix_state.h"

#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

size_t active_clip_slot_count(size_t viewed_scene) {
    return viewed_scene < core::app::SCENE_COUNT ? core::app::SLOTS_PER_SCENE : 0;
}

LiveCellPreview resolve_live_cell_preview(const shell::IcedShell& shell,
                                          const view_model::IcedClipSlotState& slot) {
    if (!slot.is_live) return nullptr;
    // Both indices are range-checked before they are used to address a slot.
    const size_t scene = shell.ui.active_scene.get();
    if (scene >= core::app::SCENE_COUNT || slot.slot_index.get() >= core::app::SLOTS_PER_SCENE)
        return nullptr;
    const auto* clip_slot =
        shell.ui.clip_scenes.slot({core::app::SceneIndex(scene), slot.slot_index});
    if (!clip_slot) return nullptr;
    const auto* source = clip_slot->live_source_for_layer(slot.layer_index);
    if (!source) return nullptr;
    // The layer showing the source need not be the cell's own. One that has the source but is not
    // yet live is passed over and the search goes on.
    for (size_t i = 0; i < shell.model.layers.size() && i < shell.ui.layers.size(); ++i) {
        const auto& playing = shell.model.layers[i].live_source;
        if (!playing || !(*playing == *source)) continue;
        const auto& ui = shell.ui.layers[i];
        if (!ui.live_status || ui.live_status->kind != values::LiveInputStatus::Kind::Live)
            continue;
        // A preview without a cached handle does not end the search, so a later layer can still
        // supply the frame.
        for (const auto& preview : shell.prototype.deck_previews)
            if (preview.layer_index.get() == i)
                if (auto handle = shell.deck_preview_handle(preview.cache_key)) return handle;
    }
    return nullptr;
}

PerformanceMatrixCellState PerformanceMatrixCellState::collect(
    const shell::IcedShell& shell, const view_model::IcedClipSlotState& slot) {
    PerformanceMatrixCellState cell;
    cell.slot = slot;
    if (slot.thumbnail_cache_key)
        cell.thumbnail = shell.browser_thumbnail_handle(*slot.thumbnail_cache_key);
    cell.live_preview = resolve_live_cell_preview(shell, slot);
    return cell;
}

PerformanceMatrixRowState PerformanceMatrixRowState::collect(const shell::IcedShell& shell,
                                                             base::LayerIndex layer) {
    PerformanceMatrixRowState row;
    row.layer = layer;
    row.scene = shell.ui.active_scene.get();
    row.slot_count = active_clip_slot_count(row.scene);
    // Cells are taken in list order and capped at the slot count, so their position in the row is
    // what later comparisons go by.
    for (const auto& slot : shell.prototype.clip_slots) {
        if (row.cells.size() >= row.slot_count) break;
        if (slot.layer_index == layer)
            row.cells.push_back(PerformanceMatrixCellState::collect(shell, slot));
    }
    if (shell.library_drag) row.drop_hover = shell.library_drag->hovered_cell;
    row.output_live = shell.ui.output.enabled;
    row.library_drag_active = shell.library_drag.has_value();
    return row;
}

bool PerformanceMatrixRowState::differs_from(const shell::IcedShell& shell, base::LayerIndex l,
                                             uint64_t thumbnails_then) const {
    const size_t viewed = shell.ui.active_scene.get();
    if (layer != l || scene != viewed || slot_count != active_clip_slot_count(viewed)) return true;
    if (output_live != shell.ui.output.enabled) return true;
    if (library_drag_active != shell.library_drag.has_value()) return true;
    const auto hover = shell.library_drag ? shell.library_drag->hovered_cell : std::nullopt;
    if (drop_hover != hover) return true;
    const bool thumbnails_moved = shell.images.thumbnails.version() != thumbnails_then;
    size_t k = 0;
    for (const auto& slot : shell.prototype.clip_slots) {
        // Stops at the same cap as the collect, so slots beyond it do not count as a change.
        if (k >= slot_count) break;
        if (slot.layer_index != l) continue;
        if (k >= cells.size()) return true;
        const auto& cell = cells[k++];
        if (!(cell.slot == slot)) return true;
        if (thumbnails_moved) {
            const auto thumbnail = slot.thumbnail_cache_key
                                       ? shell.browser_thumbnail_handle(*slot.thumbnail_cache_key)
                                       : nullptr;
            if (cell.thumbnail != thumbnail) return true;
        }
        // The slots were found equal above, so a cell that is not live has no preview on either
        // side and needs no lookup.
        if (slot.is_live && cell.live_preview != resolve_live_cell_preview(shell, slot))
            return true;
    }
    // Catches slots that went away: 8 held cells against 6 found leaves k at 6, which is a
    // difference.
    return k != cells.size();
}

}  // namespace vantrel::ui::shell
