/*
 * Translates app actions into plans, each pairing a target with one edit, and applies the mask
 * plans to the model. The two builders read nothing but the action and return no plan for kinds
 * they do not handle. Whether the target exists is therefore settled when a plan is applied. At
 * that point the positions in mask edits can be converted from the canvas to the owner's space,
 * which for a layer depends on its current geometry.
 */
#include "core/app/mapping_actions.h"

#include <limits>

#include "base/overloaded.h"

namespace vantrel::core::app {

namespace {

// Grid positions arrive as size_t; anything beyond 32 bits is outside every grid.
uint32_t grid_index(size_t v) {
    // Saturates instead of truncating. A plain cast would turn 4294967296 into 0 and so edit the
    // first column, while the maximum 4294967295 stays out of range.
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(v);
}

}  // namespace

namespace transform_runtime {

// Copies the fields of a layer action into the edit of the same name and moves the layer index out
// into the plan. An unqualified name such as SetLayerTransformParam is the edit type of this
// namespace; the action type is written with action::.
std::optional<PreviewTransformRuntimePlan> build_preview_transform_runtime_plan(
    const AppAction& action) {
    using Plan = std::optional<PreviewTransformRuntimePlan>;
    // Names Plan as its return type because std::visit needs the same type from each handler,
    // including the last one, which returns nullopt.
    auto plan = [](base::LayerIndex layer, PreviewTransformEdit edit) -> Plan {
        return PreviewTransformRuntimePlan{layer, std::move(edit)};
    };
    // The generic handler at the end takes whatever has no handler of its own. A new layer action
    // that is not listed here still compiles, but it yields no plan and has no effect through this
    // path.
    return std::visit(
        base::Overloaded{
            [&](const action::SetLayerTransformParam& a) {
                return plan(a.layer, SetLayerTransformParam{a.param, a.value});
            },
            [&](const action::SetLayerUniformScaleLock& a) {
                return plan(a.layer, SetLayerUniformScaleLock{a.enabled});
            },
            [&](const action::SetLayerFitMode& a) {
                return plan(a.layer, SetLayerFitMode{a.mode});
            },
            [&](const action::SetLayerTransformAnchor& a) {
                return plan(a.layer, SetLayerTransformAnchor{a.anchor});
            },
            [&](const action::SetLayerWarpCorner& a) {
                // Corner and axis are passed on as given; the range is judged when the edit is
                // applied.
                return plan(a.layer, SetLayerWarpCorner{a.corner, a.axis, a.value});
            },
            [&](const action::SetLayerWarpCornerPosition& a) {
                return plan(a.layer, SetLayerWarpCornerPosition{a.corner, a.position});
            },
            [&](const action::SelectLayerWarpCorner& a) {
                return plan(a.layer, SelectLayerWarpCorner{a.corner});
            },
            [&](const action::EnableLayerMeshWarp& a) {
                // Here columns and rows are the size of the mesh, not a position in it, so they do
                // not go through grid_index.
                return plan(a.layer, EnableLayerMeshWarp{a.columns, a.rows});
            },
            [&](const action::SetLayerMeshWarpResolution& a) {
                return plan(a.layer, SetLayerMeshWarpResolution{a.columns, a.rows});
            },
            [&](const action::SetLayerMeshWarpPoint& a) {
                // The column comes before the row in each of the mesh point edits. Both are plain
                // integers, so swapping them would compile and edit the mirrored point.
                return plan(a.layer, SetLayerMeshWarpPoint{grid_index(a.column), grid_index(a.row),
                                                           a.axis, a.value});
            },
            [&](const action::SetLayerMeshWarpPointPosition& a) {
                return plan(a.layer, SetLayerMeshWarpPointPosition{grid_index(a.column),
                                                                   grid_index(a.row), a.position});
            },
            [&](const action::NudgeLayerMeshWarpPointAxis& a) {
                return plan(a.layer, NudgeLayerMeshWarpPointAxis{
                                         grid_index(a.column), grid_index(a.row), a.axis, a.delta});
            },
            [&](const action::NudgeLayerMeshWarpPoint& a) {
                return plan(a.layer, NudgeLayerMeshWarpPoint{grid_index(a.column),
                                                             grid_index(a.row), a.delta});
            },
            [&](const action::ResetLayerMeshWarpPoint& a) {
                return plan(a.layer,
                            ResetLayerMeshWarpPoint{grid_index(a.column), grid_index(a.row)});
            },
            [&](const action::SelectLayerMeshWarpPoint& a) {
                return plan(a.layer,
                            SelectLayerMeshWarpPoint{grid_index(a.column), grid_index(a.row)});
            },
            [&](const action::ClearLayerMeshWarp& a) {
                return plan(a.layer, ClearLayerMeshWarp{});
            },
            [&](const action::ResetLayerTransform& a) {
                return plan(a.layer, ResetLayerTransform{});
            },
            [&](const action::ResetLayerWarp& a) { return plan(a.layer, ResetLayerWarp{}); },
            [](const auto&) -> Plan { return std::nullopt; },
        },
        action);
}

}  // namespace transform_runtime

namespace mask_runtime {

// Works like the transform builder, but the target is a mask owner, which may be the output or a
// layer. Edits such as add and clear hold no data, since the owner alone says which mask set they
// act on.
std::optional<MaskRuntimePlan> build_mask_runtime_plan(const AppAction& action) {
    using Plan = std::optional<MaskRuntimePlan>;
    return std::visit(base::Overloaded{
                          [](const action::AddMask& a) -> Plan {
                              return MaskRuntimePlan{a.owner, MaskEditAdd{}};
                          },
                          [](const action::DeleteMask& a) -> Plan {
                              return MaskRuntimePlan{a.owner, MaskEditDelete{a.mask}};
                          },
                          [](const action::ClearMasks& a) -> Plan {
                              return MaskRuntimePlan{a.owner, MaskEditClear{}};
                          },
                          [](const action::SetMaskParam& a) -> Plan {
                              return MaskRuntimePlan{a.owner, MaskEditSetParam{a.mask, a.param}};
                          },
                          [](const action::SetMaskPointAxis& a) -> Plan {
                              return MaskRuntimePlan{
                                  a.owner, MaskEditSetPointAxis{a.mask, a.point, a.axis, a.value}};
                          },
                          [](const action::SetMaskPointPosition& a) -> Plan {
                              // The point is still a canvas position here. Converting it needs the
                              // model, so that waits until the plan is applied.
                              return MaskRuntimePlan{
                                  a.owner, MaskEditSetPointPosition{a.mask, a.point, a.canvas}};
                          },
                          [](const action::InsertMaskPoint& a) -> Plan {
                              return MaskRuntimePlan{a.owner, MaskEditInsertPoint{a.mask, a.after}};
                          },
                          [](const action::RemoveMaskPoint& a) -> Plan {
                              return MaskRuntimePlan{a.owner, MaskEditRemovePoint{a.mask, a.point}};
                          },
                          [](const action::SelectMaskPoint& a) -> Plan {
                              return MaskRuntimePlan{a.owner, MaskEditSelectPoint{a.mask, a.point}};
                          },
                          [](const auto&) -> Plan { return std::nullopt; },
                      },
                      action);
}

// Gives the canvas point in the space the owner's masks use: unchanged for the output, as layer uv
// for a layer. Returns nothing if the layer does not exist. start_uv matters for layers only.
std::optional<Point2> owner_point_at_canvas(const AppModel& app, const MaskOwner& owner,
                                            Point2 canvas, Point2 start_uv) {
    // Must come first: std::get below throws if the owner does not hold a layer.
    if (is_output_owner(owner)) return canvas;
    const LayerModel* layer = app.layer(std::get<MaskOwnerLayer>(owner).layer);
    if (!layer) return std::nullopt;
    return canvas_to_layer_uv(*layer, canvas, start_uv);
}

// Finds the owner's mask set and hands it to apply_mask_edit together with the selection, which
// the edit may change.
void apply_mask_runtime_plan(AppModel& app, const MaskRuntimePlan& plan,
                             std::optional<MaskSelection>& selection) {
    MaskSet* masks = app.masks_mut(plan.owner);
    // An owner without a mask set ends the call with both the model and the selection untouched.
    if (!masks) return;
    const bool output = is_output_owner(plan.owner);
    // The edit receives a converter instead of the model, so it can ask for a point in the owner's
    // space without knowing how layers are placed. The lambda holds references to app and plan, so
    // it must not be kept beyond this call.
    apply_mask_edit(*masks, output, selection, plan.edit, [&](Point2 canvas, Point2 start_uv) {
        return owner_point_at_canvas(app, plan.owner, canvas, start_uv);
    });
}

}  // namespace mask_runtime

}  // namespace vantrel::core::app
