#pragma once
// The mapping editors' selections of a layer as the editors show them: the
// mapping actions keep them in the UI state's mapping selections, a focused
// coordinate field on the layer's own record.

#include <cstdint>
#include <optional>

#include "base/layer_index.h"
#include "core/app/mesh_warp.h"

namespace vantrel::ui::shell {

class IcedShell;

std::optional<uint8_t> selected_warp_corner(const IcedShell& shell, base::LayerIndex layer);
// The selected mesh point, else the layer's focused one; nothing while the
// mesh warp is off.
std::optional<core::app::MeshWarpPointInfo> selected_mesh_point_info(const IcedShell& shell,
                                                                     base::LayerIndex layer);

}  // namespace vantrel::ui::shell
