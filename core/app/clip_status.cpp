/*
 * Clears one layer's loaded or scheduled flag by walking the slots of each bank, and builds the
 * text shown when a transport action fails.
 */
#include "core/app/clip_status.h"

namespace vantrel::core::app {

void clear_layer_loaded_clip_statuses(ClipScenes& scenes, base::LayerIndex layer) {
    for (auto& bank : scenes.banks()) {
        // A slot whose layer list is too short to hold this layer is left alone, not grown.
        for (auto& slot : bank.slots()) slot.set_loaded_on_if_present(layer, false);
    }
}

void clear_layer_scheduled_clip_statuses(ClipScenes& scenes, base::LayerIndex layer) {
    for (auto& bank : scenes.banks()) {
        for (auto& slot : bank.slots()) slot.set_scheduled_on_if_present(layer, false);
    }
}

void clear_layer_clip_statuses(ClipScenes& scenes, base::LayerIndex layer) {
    clear_layer_loaded_clip_statuses(scenes, layer);
    clear_layer_scheduled_clip_statuses(scenes, layer);
}

std::string transport_failure_message(std::string_view label, std::string_view error) {
    std::string out(label);
    out += " failed: ";
    out += error;
    return out;
}

}  // namespace vantrel::core::app
