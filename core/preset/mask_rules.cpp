/*
 * Forwards the template's mask, mesh and corner repairs to the app's own rules, so presets and
 * live state share one set.
 */
#include "core/preset/mask_rules.h"

#include "core/app/deck_model.h"
#include "core/app/layer_geometry.h"
#include "core/app/masks.h"
#include "core/app/mesh_warp.h"

namespace vantrel::core::preset {

app::MaskSet layer_mask_set(const std::vector<std::optional<app::PolygonMask>>& masks) {
    // The flag selects the point range: false for a layer, true for the output.
    return app::mask_set::create(masks, false);
}
app::MaskSet output_mask_set(const std::vector<std::optional<app::PolygonMask>>& masks) {
    return app::mask_set::create(masks, true);
}
app::MaskSet sanitized_layer_masks(const app::MaskSet& masks) {
    return app::mask_set::sanitized(masks, false);
}
app::MaskSet sanitized_output_masks(const app::MaskSet& masks) {
    return app::mask_set::sanitized(masks, true);
}
app::LayerMeshWarp sanitized_mesh(const app::LayerMeshWarp& mesh) {
    return app::sanitized(mesh);
}

// Changes the layer in place; call it after the pin, fit or transform has changed.
void recompute_layer_corners(app::LayerModel& layer, uint32_t canvas_width,
                             uint32_t canvas_height) {
    app::model::refresh_layer_corners(layer, canvas_width, canvas_height);
}

}  // namespace vantrel::core::preset
