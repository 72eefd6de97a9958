#pragma once
// What the mapping editors draw for each layer: the canvas, the corner pin,
// the mesh warp with its handles, the layer's outline and the masks of the
// layer and of the output, all in canvas coordinates (-1..1, y up).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app/deck_model.h"
#include "core/app/masks.h"
#include "core/app/mesh_warp.h"
#include "ui/values/record_equality.h"

namespace vantrel::ui::view_model {

// Round half away from zero of a 32-bit float, saturated into int32 (NaN 0).
int32_t round_readout(float v);

using core::app::Point2;

enum class WarpMappingMode : uint8_t { TransformDerived, Manual };
enum class MeshWarpShapeMode : uint8_t { Off, Identity, Edited };

struct MeshWarpHandleViewData {
    uint32_t column = 0, row = 0;
    Point2 position{};
    bool selected = false, deformed = false;
    auto fields() const { return std::tie(column, row, position, selected, deformed); }
    VANTREL_RECORD_EQUALITY(MeshWarpHandleViewData)
};

struct MeshWarpPointViewData {
    uint32_t column = 0, row = 0;
    Point2 position{}, baseline_position{};
    bool deformed = false;
    auto fields() const { return std::tie(column, row, position, baseline_position, deformed); }
    VANTREL_RECORD_EQUALITY(MeshWarpPointViewData)
};

struct MeshWarpViewData {
    bool enabled = false;
    uint8_t columns = 2, rows = 2;
    uint32_t point_count = 4;
    bool deformed = false;
    uint32_t deformed_point_count = 0;
    MeshWarpShapeMode shape_mode = MeshWarpShapeMode::Off;
    std::string shape_label = "Off";
    std::optional<std::string> bounds_label;
    std::vector<MeshWarpHandleViewData> handles;
    std::optional<MeshWarpPointViewData> edit_point;
    auto fields() const {
        return std::tie(enabled, columns, rows, point_count, deformed, deformed_point_count,
                        shape_mode, shape_label, bounds_label, handles, edit_point);
    }
    VANTREL_RECORD_EQUALITY(MeshWarpViewData)
};

struct OwnerMasksViewData {
    core::app::MaskSet masks;
    std::optional<core::app::MaskSelection> selection;
    std::vector<std::vector<Point2>> outlines;
    std::vector<std::pair<size_t, Point2>> handles;
    auto fields() const { return std::tie(masks, selection, outlines, handles); }
    VANTREL_RECORD_EQUALITY(OwnerMasksViewData)
};

// How an owner's mask points reach the canvas: unchanged for the output (no
// layer), through the layer's mapping for a layer.
struct MaskCanvasMap {
    const core::app::LayerModel* layer = nullptr;
    std::vector<Point2> outline(const std::vector<Point2>& points) const;
};

struct IcedDeckWarpState {
    base::LayerIndex layer_index{};
    core::app::CompositionCanvas canvas;
    std::array<Point2, 4> corners{};
    uint8_t selected_corner = 0;
    WarpMappingMode mapping_mode = WarpMappingMode::TransformDerived;
    MeshWarpViewData mesh;
    bool test_card_visible = false;
    std::vector<Point2> layer_outline;
    OwnerMasksViewData layer_masks, output_masks;
    auto fields() const {
        return std::tie(layer_index, canvas, corners, selected_corner, mapping_mode, mesh,
                        test_card_visible, layer_outline, layer_masks, output_masks);
    }
    VANTREL_RECORD_EQUALITY(IcedDeckWarpState)
};

std::string mesh_warp_shape_label(MeshWarpShapeMode mode, uint32_t deformed, uint32_t points);
std::string mesh_bounds_canvas_percent_label(const core::app::MeshWarpBounds& bounds);
WarpMappingMode warp_mapping_mode(const core::app::LayerModel& layer);
MeshWarpViewData mesh_warp_view_data(const core::app::LayerModel& layer,
                                     std::optional<std::pair<uint32_t, uint32_t>> selected_point);
OwnerMasksViewData owner_masks_view_data(const core::app::MaskSet& masks,
                                         std::optional<core::app::MaskSelection> selection,
                                         const MaskCanvasMap& map);
// A pixel of a preview area showing the canvas contained and centred, as a
// canvas point; pixels outside the fitted canvas fall beyond -1..1.
Point2 mesh_warp_preview_pixel_to_point(Point2 pixel, uint32_t canvas_width, uint32_t canvas_height,
                                        float area_width, float area_height);

// What the collector reads per layer of the UI state besides the model.
struct LayerWarpSelection {
    uint8_t selected_corner = 0;
    std::optional<std::pair<uint32_t, uint32_t>> selected_mesh_point;
    std::optional<core::app::MaskSelection> mask_selection;
};
std::vector<IcedDeckWarpState> collect_deck_warp_states(
    const core::app::AppModel& model, const std::vector<LayerWarpSelection>& layers,
    std::optional<core::app::MaskSelection> output_selection,
    std::optional<base::LayerIndex> test_card_layer);

}  // namespace vantrel::ui::view_model
