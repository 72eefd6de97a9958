#pragma once
// Placing a layer on the canvas: the fitted local quad, the transform into canvas
// space, the corner pin, the layer's mesh-warp edits, and the transform edit plan
// built from the transform, corner-pin and mesh actions.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/layer_index.h"
#include "core/app/deck_model.h"
#include "core/app/deck_types.h"
#include "core/app/masks.h"
#include "core/app/mesh_warp.h"

namespace vantrel::core::app {

struct MeshWarpSelectedPoint {
    uint32_t column = 0;
    uint32_t row = 0;
    bool operator==(const MeshWarpSelectedPoint&) const = default;
};

// The mapping editors' per-layer state kept by the control window.
struct LayerMappingSelection {
    std::optional<MaskSelection> mask;
    std::optional<MeshWarpSelectedPoint> mesh_point;
    std::optional<uint8_t> corner;  // 0..3
    bool uniform_scale_lock = false;
    bool operator==(const LayerMappingSelection&) const = default;
};

// Canvas width and height with 0 taken as 1920 x 1080 and each capped at 8192.
std::pair<uint32_t, uint32_t> canvas_size(uint32_t width, uint32_t height);
float canvas_aspect(uint32_t width, uint32_t height);

// The canvas quad a layer currently shows (its uniforms).
Quad layer_corners(const LayerModel& layer);

namespace model {

Quad layer_local_quad(const LayerModel& layer, uint32_t canvas_width, uint32_t canvas_height);
Point2 place_layer_point(const LayerTransform& transform, Point2 local, float aspect);
Point2 unplace_layer_point(const LayerTransform& transform, Point2 canvas, float aspect);
// Recomputes the layer quad from its fit, transform and corner pin.
void refresh_layer_corners(LayerModel& layer, uint32_t canvas_width, uint32_t canvas_height);
void apply_source_dimensions_to_layer(LayerModel& layer, uint32_t canvas_width,
                                      uint32_t canvas_height, uint32_t source_width,
                                      uint32_t source_height);
bool apply_manual_warp_corner_position(LayerModel& layer, size_t corner, Point2 position,
                                       uint32_t canvas_width, uint32_t canvas_height);

}  // namespace model

// Stores the sanitised canvas and refits every layer; false when it is unchanged.
bool set_composition_canvas(AppModel& app, CompositionCanvas canvas);

struct LayerPlacement {
    Point2 position;
    Point2 scale;
    bool operator==(const LayerPlacement&) const = default;
};
LayerPlacement anchor_placement(LayerAnchor anchor);

// Clamps and stores one transform value, then refreshes the quad.
void apply_transform_param(LayerModel& layer, LayerTransformParam param, float value,
                           bool uniform_scale_lock, uint32_t canvas_width, uint32_t canvas_height);

std::optional<Point2> canvas_to_layer_uv(const LayerModel& layer, Point2 canvas, Point2 start_uv);

namespace mesh_warp {

std::optional<Point2> layer_uv_to_canvas(const LayerModel& layer, Point2 uv);
void resize_layer_mesh_warp(LayerModel& layer, uint8_t columns, uint8_t rows);
std::optional<MeshWarpPointInfo> layer_mesh_warp_point_info(const LayerModel& layer,
                                                            uint32_t column, uint32_t row);
std::optional<MeshWarpPointInfo> layer_mesh_warp_focused_point(const LayerModel& layer);
// Whether the layer changed.
bool nudge_mesh_warp_point_axis(LayerModel& layer, uint32_t column, uint32_t row, size_t axis,
                                float delta);

}  // namespace mesh_warp

bool enable_layer_mesh_warp(LayerModel& layer, uint8_t columns, uint8_t rows);
bool clear_layer_mesh_warp(LayerModel& layer);
bool apply_mesh_warp_point(LayerModel& layer, uint32_t column, uint32_t row, Point2 position);
bool apply_mesh_warp_point_axis(LayerModel& layer, uint32_t column, uint32_t row, size_t axis,
                                float value);
bool reset_mesh_warp_point(LayerModel& layer, uint32_t column, uint32_t row);
std::optional<std::vector<MeshWarpTriangle>> layer_mesh_warp_tessellated_triangles(
    const LayerModel& layer);
std::vector<MeshWarpPointInfo> layer_mesh_warp_points(const LayerModel& layer);
MeshWarpBounds mesh_warp_bounds_sanitized(const LayerModel& layer);
size_t mesh_warp_deformed_point_count_sanitized(const LayerModel& layer);

namespace transform_runtime {

struct SetLayerTransformParam {
    LayerTransformParam param;
    float value;
    bool operator==(const SetLayerTransformParam&) const = default;
};
struct SetLayerUniformScaleLock {
    bool locked;
    bool operator==(const SetLayerUniformScaleLock&) const = default;
};
struct SetLayerFitMode {
    LayerFitMode mode;
    bool operator==(const SetLayerFitMode&) const = default;
};
struct SetLayerTransformAnchor {
    LayerAnchor anchor;
    bool operator==(const SetLayerTransformAnchor&) const = default;
};
struct SetLayerWarpCorner {
    size_t corner;
    size_t axis;
    float value;
    bool operator==(const SetLayerWarpCorner&) const = default;
};
struct SetLayerWarpCornerPosition {
    size_t corner;
    Point2 position;
    bool operator==(const SetLayerWarpCornerPosition&) const = default;
};
struct SelectLayerWarpCorner {
    size_t corner;
    bool operator==(const SelectLayerWarpCorner&) const = default;
};
struct EnableLayerMeshWarp {
    uint8_t columns, rows;
    bool operator==(const EnableLayerMeshWarp&) const = default;
};
struct SetLayerMeshWarpResolution {
    uint8_t columns, rows;
    bool operator==(const SetLayerMeshWarpResolution&) const = default;
};
struct SetLayerMeshWarpPoint {
    uint32_t column, row;
    size_t axis;
    float value;
    bool operator==(const SetLayerMeshWarpPoint&) const = default;
};
struct SetLayerMeshWarpPointPosition {
    uint32_t column, row;
    Point2 position;
    bool operator==(const SetLayerMeshWarpPointPosition&) const = default;
};
struct NudgeLayerMeshWarpPointAxis {
    uint32_t column, row;
    size_t axis;
    float delta;
    bool operator==(const NudgeLayerMeshWarpPointAxis&) const = default;
};
struct NudgeLayerMeshWarpPoint {
    uint32_t column, row;
    Point2 delta;
    bool operator==(const NudgeLayerMeshWarpPoint&) const = default;
};
struct ResetLayerMeshWarpPoint {
    uint32_t column, row;
    bool operator==(const ResetLayerMeshWarpPoint&) const = default;
};
struct SelectLayerMeshWarpPoint {
    uint32_t column, row;
    bool operator==(const SelectLayerMeshWarpPoint&) const = default;
};
struct ClearLayerMeshWarp {
    bool operator==(const ClearLayerMeshWarp&) const = default;
};
struct ResetLayerTransform {
    bool operator==(const ResetLayerTransform&) const = default;
};
struct ResetLayerWarp {
    bool operator==(const ResetLayerWarp&) const = default;
};

using PreviewTransformEdit =
    std::variant<SetLayerTransformParam, SetLayerUniformScaleLock, SetLayerFitMode,
                 SetLayerTransformAnchor, SetLayerWarpCorner, SetLayerWarpCornerPosition,
                 SelectLayerWarpCorner, EnableLayerMeshWarp, SetLayerMeshWarpResolution,
                 SetLayerMeshWarpPoint, SetLayerMeshWarpPointPosition, NudgeLayerMeshWarpPointAxis,
                 NudgeLayerMeshWarpPoint, ResetLayerMeshWarpPoint, SelectLayerMeshWarpPoint,
                 ClearLayerMeshWarp, ResetLayerTransform, ResetLayerWarp>;

}  // namespace transform_runtime

struct PreviewTransformRuntimePlan {
    base::LayerIndex layer;
    transform_runtime::PreviewTransformEdit edit;
    bool operator==(const PreviewTransformRuntimePlan&) const = default;
};

namespace transform_runtime {

// Applies the plan to the layer and its editor selection (nullptr when the layer has
// no UI state); whether the model changed. A missing layer is a no-op.
bool apply_transform_preview_runtime_plan(AppModel& app, LayerMappingSelection* selection,
                                          const PreviewTransformRuntimePlan& plan);
void remap_selected_mesh_warp_point_after_resolution_change(
    std::optional<MeshWarpSelectedPoint> old_selected, uint32_t old_columns, uint32_t old_rows,
    uint32_t new_columns, uint32_t new_rows, const LayerModel& layer,
    LayerMappingSelection& selection);

}  // namespace transform_runtime

// Drops a selected mesh point that no longer exists.
void reconcile_mesh_warp_selection(const LayerModel& layer, LayerMappingSelection& selection);

}  // namespace vantrel::core::app
