#pragma once
// The mask and mesh repair rules a template applies on read, capture and restore.

#include <cstdint>
#include <vector>

#include "core/app/mapping_records.h"

namespace vantrel::core::app {
struct LayerModel;
}

namespace vantrel::core::preset {

// At most four masks of 3..16 finite points; points clamped into 0..1 for a
// layer, -1..1 for the output; feather into 0..0.2 (non-finite 0).
app::MaskSet layer_mask_set(const std::vector<std::optional<app::PolygonMask>>& masks);
app::MaskSet output_mask_set(const std::vector<std::optional<app::PolygonMask>>& masks);
app::MaskSet sanitized_layer_masks(const app::MaskSet& masks);
app::MaskSet sanitized_output_masks(const app::MaskSet& masks);
app::LayerMeshWarp sanitized_mesh(const app::LayerMeshWarp& mesh);
// The layer's uniform corners from its corner pin or fit quad and its transform.
void recompute_layer_corners(app::LayerModel& layer, uint32_t canvas_width, uint32_t canvas_height);

}  // namespace vantrel::core::preset
