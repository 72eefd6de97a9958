#pragma once
// The mapping edit plans built from actions: the transform plan (transform,
// corner-pin and mesh actions) and the mask plan (the nine mask actions), and the
// mask plan applied to the deck model.

#include <optional>

#include "core/app/app_action.h"
#include "core/app/layer_geometry.h"
#include "core/app/masks.h"

namespace vantrel::core::app {

namespace transform_runtime {
std::optional<PreviewTransformRuntimePlan> build_preview_transform_runtime_plan(
    const AppAction& action);
}  // namespace transform_runtime

namespace mask_runtime {
std::optional<MaskRuntimePlan> build_mask_runtime_plan(const AppAction& action);
// Applies the plan to the owner's set; `selection` is that owner's mask selection.
// A layer owner that does not exist is a no-op.
void apply_mask_runtime_plan(AppModel& app, const MaskRuntimePlan& plan,
                             std::optional<MaskSelection>& selection);
// A canvas point in the owner's space: the point itself for the output, the layer's
// UV for a layer; nothing when there is none.
std::optional<Point2> owner_point_at_canvas(const AppModel& app, const MaskOwner& owner,
                                            Point2 canvas, Point2 start_uv);
}  // namespace mask_runtime

}  // namespace vantrel::core::app
