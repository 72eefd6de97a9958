#pragma once
// The mask and mesh repair rules a template applies on read, capture and restore.

#include <vector>

#include "core/app/mapping_records.h"

namespace vantrel::core::preset {

// At most four masks of 3..16 finite points; points clamped into 0..1 for a
// layer, -1..1 for the output; feather into 0..0.2 (non-finite 0).
app::MaskSet layer_mask_set(const std::vector<app::PolygonMask>& masks);
app::MaskSet output_mask_set(const std::vector<app::PolygonMask>& masks);
app::LayerMeshWarp sanitized_mesh(const app::LayerMeshWarp& mesh);

}  // namespace vantrel::core::preset
