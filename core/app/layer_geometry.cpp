/*
 * Keeps each layer's four canvas corners and its mesh warp in step with the edits made to it. A
 * corner goes through two steps: a local quad is worked out from the fit mode or the corner pin,
 * then scaled, rotated and moved into canvas space and stored in the layer's uniforms. Those
 * stored corners are a derived copy, so code that changes the transform, fit, pin, source size or
 * canvas must refresh them afterwards. Mesh edits work on a sanitised copy that is stored back
 * only if it differs. The plan function at the end dispatches each editor action to these helpers
 * and keeps the editor's selection valid.
 */
#include "core/app/layer_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/overloaded.h"

namespace vantrel::core::app {

namespace {

// The gap between 1 and the next float (2^-23), used below as an absolute tolerance when deciding
// whether a corner has moved.
constexpr float F32_EPSILON = 1.1920929e-7f;

bool finite(Point2 p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

// Packs two corners into each four-component uniform. layer_corners unpacks them in the same
// order, so the two must change together.
void store_corners(LayerModel& layer, const Quad& q) {
    layer.uniforms.corners_01 = {q[0][0], q[0][1], q[1][0], q[1][1]};
    layer.uniforms.corners_23 = {q[2][0], q[2][1], q[3][0], q[3][1]};
}

// Offsets are stored row by row: with 4 columns, column 2 of row 1 is index 1 * 4 + 2 = 6. The
// index is not checked here, so callers test in_grid first.
Point2& offset_ref(LayerMeshWarp& mesh, uint32_t column, uint32_t row) {
    return mesh.offsets[size_t(row) * mesh.columns + column];
}

bool in_grid(const LayerMeshWarp& mesh, uint32_t column, uint32_t row) {
    return column < mesh.columns && row < mesh.rows;
}

// Stores the sanitised result; whether the layer's record changed.
bool store_mesh(LayerModel& layer, LayerMeshWarp mesh) {
    // Sanitising comes before the comparison, so an edit that sanitises back to the stored record
    // reports no change.
    mesh = sanitized(mesh);
    if (layer.mesh_warp == mesh) return false;
    layer.mesh_warp = std::move(mesh);
    return true;
}

}  // namespace

std::pair<uint32_t, uint32_t> canvas_size(uint32_t width, uint32_t height) {
    CompositionCanvas c = CompositionCanvas{width, height}.sanitized();
    return {c.width, c.height};
}

// Dividing the sanitised sizes keeps a zero height out of the division; 0 x 0 gives 1920 / 1080,
// about 1.78.
float canvas_aspect(uint32_t width, uint32_t height) {
    auto [w, h] = canvas_size(width, height);
    return static_cast<float>(w) / static_cast<float>(h);
}

// The order is top left, top right, bottom left, bottom right, with y pointing up. Corner indices
// 0 to 3 elsewhere follow it.
Quad layer_corners(const LayerModel& layer) {
    const auto& a = layer.uniforms.corners_01;
    const auto& b = layer.uniforms.corners_23;
    return {Point2{a[0], a[1]}, Point2{a[2], a[3]}, Point2{b[0], b[1]}, Point2{b[2], b[3]}};
}

namespace model {

// Returns the quad before scale, rotation and position are applied. A corner pin is returned as it
// stands, so while one is set the fit mode and source size have no influence on the shape.
Quad layer_local_quad(const LayerModel& layer, uint32_t canvas_width, uint32_t canvas_height) {
    if (layer.corner_pin) return *layer.corner_pin;
    const float sx = layer.transform.scale[0], sy = layer.transform.scale[1];
    float w = sx, h = sy;
    const float aspect = canvas_aspect(canvas_width, canvas_height);
    // With an unknown or zero-sized source, w and h stay equal to the scale, and the division at
    // the end turns them into a plain quad from -1 to 1. A scale that is zero or negative on
    // either axis skips fitting in the same way.
    if (layer.source_dimensions && layer.source_dimensions->first != 0 &&
        layer.source_dimensions->second != 0) {
        const float source = static_cast<float>(layer.source_dimensions->first) /
                             static_cast<float>(layer.source_dimensions->second);
        const bool usable = std::isfinite(source) && source > 0 && std::isfinite(aspect) &&
                            aspect != 0 && std::isfinite(sx) && std::isfinite(sy) && sx > 0 &&
                            sy > 0;
        if (usable && layer.fit_mode != LayerFitMode::Stretch) {
            // The picture's shape in canvas units, where both canvas axes run from -1 to 1. A
            // square source on a 1920 x 1080 canvas gives r = 1 / 1.78 = 0.5625. At scale 1 x 1,
            // Contain then takes the full height with w = 0.5625, h = 1, while Cover takes the
            // full width with w = 1, h = 1.78.
            const float r = source / aspect;
            // Contain keeps the whole picture inside the slot, Cover fills the slot.
            const bool full_height =
                layer.fit_mode == LayerFitMode::Contain ? r < sx / sy : sx / sy < r;
            if (full_height) {
                w = r * sy;
                h = sy;
            } else {
                w = sx;
                h = sx / r;
            }
        }
    }
    // place_layer_point multiplies by the scale again, so it is divided out here. A zero scale
    // yields 0 instead of a division by zero.
    w = sx == 0.0f ? 0.0f : w / sx;
    h = sy == 0.0f ? 0.0f : h / sy;
    return {Point2{-w, h}, Point2{w, h}, Point2{-w, -h}, Point2{w, -h}};
}

// Canvas units are not square, so the rotation terms that cross between axes are corrected by the
// aspect to keep the shape rigid on screen. At aspect 2 and 90 degrees, local (1, 0) with scale 1
// lands at (0, 2): on a 2000 x 1000 canvas both are 1000 pixels from the centre.
Point2 place_layer_point(const LayerTransform& t, Point2 local, float aspect) {
    const double theta = double(t.rotation_degrees) * std::numbers::pi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    const double x = double(t.scale[0]) * local[0], y = double(t.scale[1]) * local[1];
    return {static_cast<float>(t.position[0] + x * c - y * s / aspect),
            static_cast<float>(t.position[1] + x * s * aspect + y * c)};
}

// Exact inverse of place_layer_point: undo the position, rotate back with the same aspect
// correction, then divide by the scale. A zero scale gives a non-finite result, which the corner
// edit below checks for; any change to the forward formula has to be mirrored here.
Point2 unplace_layer_point(const LayerTransform& t, Point2 canvas, float aspect) {
    const double theta = double(t.rotation_degrees) * std::numbers::pi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    const double dx = double(canvas[0]) - t.position[0], dy = double(canvas[1]) - t.position[1];
    return {static_cast<float>((dx * c + dy * s / aspect) / t.scale[0]),
            static_cast<float>((dy * c - dx * s * aspect) / t.scale[1])};
}

void refresh_layer_corners(LayerModel& layer, uint32_t canvas_width, uint32_t canvas_height) {
    const float aspect = canvas_aspect(canvas_width, canvas_height);
    Quad local = layer_local_quad(layer, canvas_width, canvas_height);
    Quad out;
    for (size_t i = 0; i < 4; ++i) out[i] = place_layer_point(layer.transform, local[i], aspect);
    store_corners(layer, out);
}

void apply_source_dimensions_to_layer(LayerModel& layer, uint32_t canvas_width,
                                      uint32_t canvas_height, uint32_t source_width,
                                      uint32_t source_height) {
    std::pair<uint32_t, uint32_t> dims{source_width, source_height};
    // An empty record never equals dims, so the first size reported always gets through. Repeats
    // of the same size skip the refresh.
    if (layer.source_dimensions == dims) return;
    // Stored before the refresh, because layer_local_quad reads the size from the layer.
    layer.source_dimensions = dims;
    refresh_layer_corners(layer, canvas_width, canvas_height);
}

bool apply_manual_warp_corner_position(LayerModel& layer, size_t corner, Point2 position,
                                       uint32_t canvas_width, uint32_t canvas_height) {
    if (corner > 3 || !finite(position)) return false;
    const Point2 current = layer_corners(layer)[corner];
    Point2 clamped;
    for (int k = 0; k < 2; ++k) {
        // The limits are -2 to 2, widened to include the corner's current place so that a corner
        // already outside is not pulled in. With the corner at 2.6, a request for 3 stays at 2.6
        // and a request for 2.3 is taken as given.
        clamped[k] =
            std::clamp(position[k], std::min(current[k], -2.0f), std::max(current[k], 2.0f));
    }
    // Returning before the pin is written means that a move too small to matter does not turn a
    // fitted layer into a pinned one.
    if (std::abs(clamped[0] - current[0]) <= F32_EPSILON &&
        std::abs(clamped[1] - current[1]) <= F32_EPSILON) {
        return false;
    }
    // The pin is kept in local space, so later changes to position, scale or rotation still carry
    // the pinned shape along.
    const Point2 local =
        unplace_layer_point(layer.transform, clamped, canvas_aspect(canvas_width, canvas_height));
    if (!finite(local)) return false;
    // The other three corners come from the present local quad, fitted or already pinned. Once
    // stored, this shape overrides the fit mode until the pin is reset.
    Quad quad = layer_local_quad(layer, canvas_width, canvas_height);
    quad[corner] = local;
    layer.corner_pin = quad;
    refresh_layer_corners(layer, canvas_width, canvas_height);
    return true;
}

}  // namespace model

bool set_composition_canvas(AppModel& app, CompositionCanvas canvas) {
    canvas = canvas.sanitized();
    // Compared after sanitising, so a raw size that sanitises to the current canvas leaves the
    // layers alone.
    if (canvas == app.composition_canvas) return false;
    app.composition_canvas = canvas;
    for (auto& layer : app.layers) model::refresh_layer_corners(layer, canvas.width, canvas.height);
    return true;
}

// Position is the slot's centre and scale its half extent, on a canvas running from -1 to 1 with y
// up. TopLeft has centre x = -2/3 and scale 1/3, so it spans -1 to -1/3, the left third.
LayerPlacement anchor_placement(LayerAnchor anchor) {
    constexpr float T = 1.0f / 3.0f, TT = 2.0f / 3.0f;
    switch (anchor) {
        case LayerAnchor::TopLeft:
            return {{-TT, TT}, {T, T}};
        case LayerAnchor::TopCenter:
            return {{0, TT}, {T, T}};
        case LayerAnchor::TopRight:
            return {{TT, TT}, {T, T}};
        case LayerAnchor::CenterLeft:
            return {{-TT, 0}, {T, T}};
        case LayerAnchor::Center:
            return {{0, 0}, {T, T}};
        case LayerAnchor::CenterRight:
            return {{TT, 0}, {T, T}};
        case LayerAnchor::BottomLeft:
            return {{-TT, -TT}, {T, T}};
        case LayerAnchor::BottomCenter:
            return {{0, -TT}, {T, T}};
        case LayerAnchor::BottomRight:
            return {{TT, -TT}, {T, T}};
        case LayerAnchor::LeftColumn:
            return {{-TT, 0}, {T, 1}};
        case LayerAnchor::CenterColumn:
            return {{0, 0}, {T, 1}};
        case LayerAnchor::RightColumn:
            return {{TT, 0}, {T, 1}};
        case LayerAnchor::TopRow:
            return {{0, TT}, {1, T}};
        case LayerAnchor::MiddleRow:
            return {{0, 0}, {1, T}};
        case LayerAnchor::BottomRow:
            return {{0, -TT}, {1, T}};
        case LayerAnchor::TopLeftQuadrant:
            return {{-0.5f, 0.5f}, {0.5f, 0.5f}};
        case LayerAnchor::TopRightQuadrant:
            return {{0.5f, 0.5f}, {0.5f, 0.5f}};
        case LayerAnchor::BottomLeftQuadrant:
            return {{-0.5f, -0.5f}, {0.5f, 0.5f}};
        case LayerAnchor::BottomRightQuadrant:
            return {{0.5f, -0.5f}, {0.5f, 0.5f}};
        case LayerAnchor::LeftHalf:
            return {{-0.5f, 0}, {0.5f, 1}};
        case LayerAnchor::RightHalf:
            return {{0.5f, 0}, {0.5f, 1}};
        case LayerAnchor::TopHalf:
            return {{0, 0.5f}, {1, 0.5f}};
        case LayerAnchor::BottomHalf:
            return {{0, -0.5f}, {1, 0.5f}};
        case LayerAnchor::FullBleed:
            return {{0, 0}, {1, 1}};
    }
    // Reached only by a value that matches none of the cases above; it gets the full canvas.
    return {{0, 0}, {1, 1}};
}

void apply_transform_param(LayerModel& layer, LayerTransformParam param, float value,
                           bool uniform_scale_lock, uint32_t canvas_width, uint32_t canvas_height) {
    // A non-finite value stores the field's substitute.
    auto& t = layer.transform;
    switch (param) {
        case LayerTransformParam::PositionX:
            t.position[0] = std::isfinite(value) ? std::clamp(value, -2.0f, 2.0f) : 0.0f;
            break;
        case LayerTransformParam::PositionY:
            t.position[1] = std::isfinite(value) ? std::clamp(value, -2.0f, 2.0f) : 0.0f;
            break;
        case LayerTransformParam::ScaleX:
        case LayerTransformParam::ScaleY: {
            // The lower bound of 0.05 keeps scales set here positive, which both the fitting and
            // the inverse placement need.
            const float v = std::isfinite(value) ? std::clamp(value, 0.05f, 2.0f) : 1.0f;
            const size_t axis = param == LayerTransformParam::ScaleX ? 0 : 1;
            t.scale[axis] = v;
            // The lock copies the value to the other axis and does not preserve the ratio: scale
            // (0.5, 1) with ScaleX set to 0.8 becomes (0.8, 0.8).
            if (uniform_scale_lock) t.scale[1 - axis] = v;
            break;
        }
        case LayerTransformParam::RotationDegrees:
            // Rotation is clamped, not wrapped: 190 becomes 180, not -170.
            t.rotation_degrees = std::isfinite(value) ? std::clamp(value, -180.0f, 180.0f) : 0.0f;
            break;
    }
    model::refresh_layer_corners(layer, canvas_width, canvas_height);
}

// Uses the corners stored in the uniforms, so the answer matches the last refresh, not a transform
// changed since then.
std::optional<Point2> canvas_to_layer_uv(const LayerModel& layer, Point2 canvas, Point2 start_uv) {
    return mesh_warp::canvas_to_uv(layer_corners(layer), layer.mesh_warp, canvas, start_uv);
}

namespace mesh_warp {

std::optional<Point2> layer_uv_to_canvas(const LayerModel& layer, Point2 uv) {
    return uv_to_canvas(layer_corners(layer), layer.mesh_warp, uv);
}

void resize_layer_mesh_warp(LayerModel& layer, uint8_t columns, uint8_t rows) {
    // When resized returns nothing, the mesh stays as it was. The caller gets no result, so it has
    // to compare the grid itself.
    if (auto next = resized(layer.mesh_warp, columns, rows)) layer.mesh_warp = std::move(*next);
}

std::optional<MeshWarpPointInfo> layer_mesh_warp_point_info(const LayerModel& layer,
                                                            uint32_t column, uint32_t row) {
    return point_info(layer_corners(layer), layer.mesh_warp, column, row);
}

std::optional<MeshWarpPointInfo> layer_mesh_warp_focused_point(const LayerModel& layer) {
    return focused_point(layer_corners(layer), layer.mesh_warp);
}

bool nudge_mesh_warp_point_axis(LayerModel& layer, uint32_t column, uint32_t row, size_t axis,
                                float delta) {
    // Rejected before anything is copied: a non-finite delta would spoil the offset, and an axis
    // above 1 would index past the point.
    if (!std::isfinite(delta) || axis > 1 || !layer.mesh_warp.enabled) return false;
    LayerMeshWarp mesh = sanitized(layer.mesh_warp);
    if (in_grid(mesh, column, row)) {
        float& v = offset_ref(mesh, column, row)[axis];
        // The delta goes straight onto the stored offset, so the point's base position is not
        // needed here, unlike in the absolute setters below.
        v = sanitize_mesh_coord(v + delta);
    }
    // Also reached for a point outside the grid. No offset is edited then, but the sanitised
    // record is still stored if it differs from the old one.
    return store_mesh(layer, std::move(mesh));
}

}  // namespace mesh_warp

// Starts from a fresh identity mesh, so calling this on a layer that is already warped discards
// its offsets.
bool enable_layer_mesh_warp(LayerModel& layer, uint8_t columns, uint8_t rows) {
    return store_mesh(layer, identity_mesh(columns, rows));
}

bool clear_layer_mesh_warp(LayerModel& layer) {
    return store_mesh(layer, LayerMeshWarp{});
}

// Takes an absolute canvas coordinate and stores it as an offset from the point's base. With the
// base at 0.5, a value of 0.7 is stored as 0.2. Both the input and the difference are sanitised,
// since the subtraction can produce a value outside what the first pass allowed.
bool apply_mesh_warp_point_axis(LayerModel& layer, uint32_t column, uint32_t row, size_t axis,
                                float value) {
    if (axis > 1) return false;
    // The work is done on a copy, so the early returns below leave the layer untouched.
    LayerMeshWarp mesh = sanitized(layer.mesh_warp);
    if (!mesh.enabled || !in_grid(mesh, column, row)) return false;
    auto info = mesh_warp::point_info(layer_corners(layer), mesh, column, row);
    if (!info) return false;
    const float coord = mesh_warp::sanitize_mesh_coord(value);
    offset_ref(mesh, column, row)[axis] = mesh_warp::sanitize_mesh_coord(coord - info->base[axis]);
    return store_mesh(layer, std::move(mesh));
}

// Sets both axes from a single base lookup and stores once, so the result covers the whole move.
bool apply_mesh_warp_point(LayerModel& layer, uint32_t column, uint32_t row, Point2 position) {
    LayerMeshWarp mesh = sanitized(layer.mesh_warp);
    if (!mesh.enabled || !in_grid(mesh, column, row)) return false;
    auto info = mesh_warp::point_info(layer_corners(layer), mesh, column, row);
    if (!info) return false;
    Point2& offset = offset_ref(mesh, column, row);
    for (size_t k = 0; k < 2; ++k) {
        offset[k] = mesh_warp::sanitize_mesh_coord(mesh_warp::sanitize_mesh_coord(position[k]) -
                                                   info->base[k]);
    }
    return store_mesh(layer, std::move(mesh));
}

bool reset_mesh_warp_point(LayerModel& layer, uint32_t column, uint32_t row) {
    LayerMeshWarp mesh = sanitized(layer.mesh_warp);
    if (!mesh.enabled || !in_grid(mesh, column, row)) return false;
    // A zero offset puts the point back on its base position; the other points keep their warp.
    offset_ref(mesh, column, row) = {0.0f, 0.0f};
    return store_mesh(layer, std::move(mesh));
}

std::optional<std::vector<MeshWarpTriangle>> layer_mesh_warp_tessellated_triangles(
    const LayerModel& layer) {
    return mesh_warp::tessellated_triangles(layer_corners(layer), layer.mesh_warp);
}

std::vector<MeshWarpPointInfo> layer_mesh_warp_points(const LayerModel& layer) {
    return mesh_warp::points(layer_corners(layer), layer.mesh_warp);
}

MeshWarpBounds mesh_warp_bounds_sanitized(const LayerModel& layer) {
    return mesh_warp::bounds(layer_corners(layer), layer.mesh_warp);
}

size_t mesh_warp_deformed_point_count_sanitized(const LayerModel& layer) {
    return mesh_warp::deformed_point_count(layer.mesh_warp);
}

// Clears only the mesh point; the mask, corner and scale lock in the selection are left as they
// are.
void reconcile_mesh_warp_selection(const LayerModel& layer, LayerMappingSelection& selection) {
    if (!selection.mesh_point) return;
    if (!mesh_warp::layer_mesh_warp_point_info(layer, selection.mesh_point->column,
                                               selection.mesh_point->row)) {
        selection.mesh_point.reset();
    }
}

namespace transform_runtime {

namespace {

// Maps an index to the same relative place in a grid of another size, rounding to the nearest
// point. Index 1 of 3 going to 5 points gives (4 * 1 + 1) / 2 = 2, the middle again, and the last
// index maps to the last.
uint32_t remap_index(uint32_t old_index, uint32_t old_count, uint32_t new_count) {
    // A single point has no span to scale by; returning 0 also avoids dividing by zero.
    if (old_count < 2 || new_count < 2) return 0;
    const uint32_t span = old_count - 1;
    return ((new_count - 1) * std::min(old_index, span) + span / 2) / span;
}

}  // namespace

// Must run after the resize, because the mapped point is checked against the layer's new mesh. If
// that point does not exist, or nothing was selected before, the present selection is kept when
// still valid and cleared otherwise.
void remap_selected_mesh_warp_point_after_resolution_change(
    std::optional<MeshWarpSelectedPoint> old_selected, uint32_t old_columns, uint32_t old_rows,
    uint32_t new_columns, uint32_t new_rows, const LayerModel& layer,
    LayerMappingSelection& selection) {
    if (old_selected) {
        MeshWarpSelectedPoint mapped{remap_index(old_selected->column, old_columns, new_columns),
                                     remap_index(old_selected->row, old_rows, new_rows)};
        if (mesh_warp::layer_mesh_warp_point_info(layer, mapped.column, mapped.row)) {
            selection.mesh_point = mapped;
            return;
        }
    }
    reconcile_mesh_warp_selection(layer, selection);
}

bool apply_transform_preview_runtime_plan(AppModel& app, LayerMappingSelection* selection,
                                          const PreviewTransformRuntimePlan& plan) {
    LayerModel* layer = app.layer(plan.layer);
    if (!layer) return false;
    const uint32_t w = app.composition_canvas.width, h = app.composition_canvas.height;
    // Stands in when there is no editor state, so the handlers can write to sel without checking.
    // Its scale lock is off, so scale edits then touch one axis.
    LayerMappingSelection scratch;
    LayerMappingSelection& sel = selection ? *selection : scratch;
    // The handlers ignore the results of the helpers they call. Comparing with this copy at the
    // end decides the return value, so an edit that only changes the selection or the scale lock
    // returns false.
    const LayerModel before = *layer;
    // A point that does not exist leaves the earlier selection in place instead of clearing it.
    auto select_point_if_valid = [&](uint32_t column, uint32_t row) {
        if (mesh_warp::layer_mesh_warp_point_info(*layer, column, row)) {
            sel.mesh_point = MeshWarpSelectedPoint{column, row};
        }
    };
    // std::visit needs a handler for each alternative of PreviewTransformEdit, so a type added to
    // the variant must get one here for this to compile.
    std::visit(
        base::Overloaded{
            [&](const SetLayerTransformParam& e) {
                apply_transform_param(*layer, e.param, e.value, sel.uniform_scale_lock, w, h);
            },
            [&](const SetLayerUniformScaleLock& e) { sel.uniform_scale_lock = e.locked; },
            [&](const SetLayerFitMode& e) {
                layer->fit_mode = e.mode;
                model::refresh_layer_corners(*layer, w, h);
            },
            [&](const SetLayerTransformAnchor& e) {
                // Snapping replaces position and scale and levels the rotation, but keeps any
                // corner pin, which is then placed inside the new slot.
                LayerPlacement p = anchor_placement(e.anchor);
                layer->transform.position = p.position;
                layer->transform.scale = p.scale;
                layer->transform.rotation_degrees = 0.0f;
                model::refresh_layer_corners(*layer, w, h);
            },
            [&](const SetLayerWarpCorner& e) {
                if (e.corner <= 3 && e.axis <= 1) {
                    // Starting from the corner's current place leaves the other axis where it is.
                    Point2 p = layer_corners(*layer)[e.corner];
                    p[e.axis] = e.value;
                    model::apply_manual_warp_corner_position(*layer, e.corner, p, w, h);
                }
                // The corner is selected even if the move was refused. The range check also keeps
                // the narrowing honest: 256 would otherwise become corner 0.
                if (e.corner <= 3) sel.corner = static_cast<uint8_t>(e.corner);
            },
            [&](const SetLayerWarpCornerPosition& e) {
                model::apply_manual_warp_corner_position(*layer, e.corner, e.position, w, h);
                if (e.corner <= 3) sel.corner = static_cast<uint8_t>(e.corner);
            },
            [&](const SelectLayerWarpCorner& e) {
                if (e.corner <= 3) sel.corner = static_cast<uint8_t>(e.corner);
            },
            [&](const EnableLayerMeshWarp& e) {
                enable_layer_mesh_warp(*layer, e.columns, e.rows);
                // The new grid may be smaller than the old one, so a selected point may have
                // ceased to exist.
                reconcile_mesh_warp_selection(*layer, sel);
            },
            [&](const SetLayerMeshWarpResolution& e) {
                // The old size and selection have to be taken before the resize. The new size is
                // read back from the layer, not from the request, since the resize may have left
                // the mesh alone.
                const LayerMeshWarp old = sanitized(layer->mesh_warp);
                const auto old_selected = sel.mesh_point;
                mesh_warp::resize_layer_mesh_warp(*layer, e.columns, e.rows);
                const LayerMeshWarp now = sanitized(layer->mesh_warp);
                remap_selected_mesh_warp_point_after_resolution_change(
                    old_selected, old.columns, old.rows, now.columns, now.rows, *layer, sel);
            },
            [&](const SetLayerMeshWarpPoint& e) {
                apply_mesh_warp_point_axis(*layer, e.column, e.row, e.axis, e.value);
                // Selects the point even when the edit changed nothing, as long as it exists.
                select_point_if_valid(e.column, e.row);
            },
            [&](const SetLayerMeshWarpPointPosition& e) {
                apply_mesh_warp_point(*layer, e.column, e.row, e.position);
                select_point_if_valid(e.column, e.row);
            },
            [&](const NudgeLayerMeshWarpPointAxis& e) {
                mesh_warp::nudge_mesh_warp_point_axis(*layer, e.column, e.row, e.axis, e.delta);
            },
            [&](const NudgeLayerMeshWarpPoint& e) {
                // Each axis is checked separately, so a non-finite delta on one does not stop the
                // other.
                mesh_warp::nudge_mesh_warp_point_axis(*layer, e.column, e.row, 0, e.delta[0]);
                mesh_warp::nudge_mesh_warp_point_axis(*layer, e.column, e.row, 1, e.delta[1]);
            },
            [&](const ResetLayerMeshWarpPoint& e) {
                reset_mesh_warp_point(*layer, e.column, e.row);
            },
            [&](const SelectLayerMeshWarpPoint& e) { select_point_if_valid(e.column, e.row); },
            [&](const ClearLayerMeshWarp&) { clear_layer_mesh_warp(*layer); },
            [&](const ResetLayerTransform&) {
                // Restores the default placement only; the corner pin, fit mode and mesh warp
                // stay.
                layer->transform = LayerTransform{};
                model::refresh_layer_corners(*layer, w, h);
            },
            [&](const ResetLayerWarp&) {
                // Without the pin the refresh goes back to the quad given by the fit mode. The
                // mesh warp is not affected.
                layer->corner_pin.reset();
                model::refresh_layer_corners(*layer, w, h);
            },
        },
        plan.edit);
    return !(*layer == before);
}

}  // namespace transform_runtime

}  // namespace vantrel::core::app
