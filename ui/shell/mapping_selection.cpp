#include "ui/shell/mapping_selection.h"

#include "core/app/layer_geometry.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

std::optional<uint8_t> selected_warp_corner(const IcedShell& shell, base::LayerIndex layer) {
    const size_t i = layer.get();
    const auto& kept = shell.ui.mapping_selections;
    if (i < kept.size() && kept[i].corner) return kept[i].corner;
    // A layer nobody picked a corner on has its top-left one selected, as its
    // corner card and handle are drawn: the arrows move what the operator sees.
    if (i < shell.ui.layers.size()) return shell.ui.layers[i].selected_warp_corner.value_or(0);
    return std::nullopt;
}

std::optional<core::app::MeshWarpPointInfo> selected_mesh_point_info(const IcedShell& shell,
                                                                     base::LayerIndex layer) {
    const auto* model = shell.model.layer(layer);
    if (!model) return std::nullopt;
    const size_t i = layer.get();
    std::optional<std::pair<uint32_t, uint32_t>> point;
    const auto& kept = shell.ui.mapping_selections;
    if (i < kept.size() && kept[i].mesh_point)
        point = std::pair{kept[i].mesh_point->column, kept[i].mesh_point->row};
    else if (i < shell.ui.layers.size())
        point = shell.ui.layers[i].selected_mesh_point;
    if (point)
        if (auto info = core::app::mesh_warp::layer_mesh_warp_point_info(*model, point->first,
                                                                         point->second))
            return info;
    return core::app::mesh_warp::layer_mesh_warp_focused_point(*model);
}

}  // namespace vantrel::ui::shell
