/*
 * Copies the layers, then sets the progress of every started fade in the copy from its timing at
 * one instant and gives the layer's outgoing side that same value.
 */
#include "render/program/fade_instant.h"

namespace vantrel::render::program {

std::vector<ProgramPreviewLayerInput> layers_with_fades_at(
    std::span<const ProgramPreviewLayerInput> layers, base::Instant instant) {
    std::vector<ProgramPreviewLayerInput> out(layers.begin(), layers.end());
    for (auto& layer : out) {
        if (!layer.fade || !layer.fade->timing.started_at) continue;
        layer.fade->progress = layer.fade->timing.progress_at(instant);
        if (layer.outgoing) layer.outgoing->progress = layer.fade->progress;
    }
    return out;
}

}  // namespace vantrel::render::program
