#include "ui/loop/prepared_replacements.h"

#include "ui/runtime/layer_ui.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::loop {

using base::LayerIndex;

namespace {

// A sequence on the layer's cell keeps playing through its own steps, so the
// cell stays the layer's loaded one.
bool detaches_layer(const shell::IcedShell& shell, const runtime::PreparedCellReplacement& r, LayerIndex layer) {
    if (!r.applies_to_layer(layer)) return false;
    const auto* slot = shell.ui.clip_scenes.slot(r.cell);
    return !slot || !slot->sequence_for_layer(layer);
}

}  // namespace

void reconcile_prepared_cell_replacements(shell::IcedShell& shell,
                                          const std::vector<runtime::PreparedCellReplacement>& replacements) {
    if (replacements.empty()) return;
    auto& layers = shell.media_ui.layers;
    for (const auto& r : replacements)
        for (size_t i = 0; i < layers.size(); ++i)
            if (layers[i].loaded_cell == r.cell && detaches_layer(shell, r, LayerIndex(i))) layers[i].loaded_cell.reset();
    for (size_t i = 0; i < shell.model.layers.size(); ++i) {
        const LayerIndex layer(i);
        const auto* pending = shell.launch_schedule.trigger(layer);
        if (!pending || !*pending) continue;
        const auto* path = core::app::media_path_of((*pending)->source);
        if (!path) continue;
        for (const auto& r : replacements) {
            if (!r.applies_to_layer(layer) || r.cell != (*pending)->cell || !runtime::same_media_path(r.source_path, *path))
                continue;
            // A queued clip launch goes (its cell now names the prepared file);
            // a sequence cut keeps its timing and plays the prepared file.
            if (auto cell = shell.launch_schedule.replace_matched_trigger_source(layer, r.prepared_path))
                if (auto* slot = shell.ui.clip_scenes.slot_mut(*cell)) slot->set_scheduled_on(layer, false);
            break;
        }
    }
    if (shell.standalone) shell.standalone->reconcile_prepared_cell_replacements(replacements, shell.model, shell.ui);
}

}  // namespace vantrel::ui::loop
