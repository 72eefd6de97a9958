#pragma once
// Mapping geometry in the compositor's form: an owner's polygon masks packed
// into the four mask records the shader reads, and a layer's mesh warp
// tessellated into prepass vertices, cached per thread.

#include <cstdint>
#include <memory>

#include "core/app/deck_model.h"
#include "render/program/layer_input.h"

namespace vantrel::render::program {

enum class MaskSpace : uint8_t { LayerUv, CanvasNdc };

// Shown masks first (their union), then inverted ones (subtracted); at most four.
OwnerMasks owner_mask_uniforms(const core::app::MaskSet& masks, MaskSpace space);

inline constexpr size_t MESH_TESSELLATION_CACHE_ENTRIES = 8;
// None while the layer's mesh warp is off or yields no triangle. A mesh asked
// again on the same thread returns the same shared list.
std::shared_ptr<const MeshWarpVertices> mesh_warp_vertices_for_layer(
    const core::app::LayerModel& layer);
uint64_t mesh_warp_cache_key(const core::app::LayerModel& layer);

}  // namespace vantrel::render::program
