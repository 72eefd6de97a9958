/*
 * Turns pointer events on the mapping handles into edit actions and draws the handles, with
 * fit_canvas as the shared geometry for hit testing, dragging and drawing. HandleOverlay::update
 * runs the drag: it asks the concrete overlay which handle was hit, then publishes its select
 * action on press and its move actions on motion. With a gesture set, a drag's edits share one
 * generation and source and are bracketed by end messages. The drag lives in the widget state, so
 * it survives rebuilds of the overlay for as long as key() stays the same. The functions at the
 * end fill the overlays from the shell's view state.
 */
#include "ui/views/mapping_overlays.h"

#include <algorithm>
#include <cmath>

#include "ui/shell/shell.h"
#include "ui/views/bottom_workspace.h"
#include "ui/views/deck_block.h"

namespace vantrel::ui::views {

using namespace element;
namespace act = core::app::action;
using core::app::AppAction;

namespace {

constexpr Color FRAME = Color::rgb8(230, 230, 230, 0.28f);
constexpr Color AREA = Color::rgb8(25, 25, 25);
constexpr Color SELECTED = Color::rgb8(108, 204, 174);
constexpr Color GREY = Color::rgb8(168, 168, 168);
constexpr Color LIGHT = Color::rgb8(230, 230, 230);
constexpr Color DEFORMED = Color::rgb8(117, 93, 145);

// NaN needs its own test because std::max(v, 1.0f) returns its first argument when the comparison
// is false, which would let NaN through.
float at_least_one(float v) {
    return std::isnan(v) ? 1.0f : std::max(v, 1.0f);
}

// A zero side means the size is not known and takes the fallback; larger sides are capped at 8192,
// so 10000 becomes 8192.
uint32_t canvas_side(uint32_t side, uint32_t fallback) {
    return side == 0 ? fallback : std::min<uint32_t>(side, 8192);
}

// Joins the points in the order given and closes back to the first. An empty list yields an empty
// path, with no close on a path that was never started.
Path closed(const CanvasFit& fit, const std::vector<Point2>& points, OverlayMirror mirror) {
    Path path;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point p = canvas_to_pixel(fit, points[i], mirror);
        if (i == 0)
            path.move_to(p);
        else
            path.line_to(p);
    }
    if (!points.empty()) path.close();
    return path;
}

float distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

Element filling(Element canvas, std::string id) {
    return Container{
        .child = std::move(canvas), .id = std::move(id), .width = fill(), .height = fill()};
}

}  // namespace

// The source goes out as point_kind with the same cast that end_message uses, so an edit and the
// end of its run carry matching generation and point_kind values.
Message gesture_message(const OverlayGesture& g, AppAction action) {
    return values::IcedMessage(
        values::message::DispatchExtended{.action = std::move(action),
                                          .generation = g.generation,
                                          .point_kind = static_cast<uint64_t>(g.source)});
}

Message end_message(const OverlayGesture& g) {
    return values::IcedMessage(
        values::message::EndMappingGesture{.source = g.source,
                                           .generation = g.generation,
                                           .point_kind = static_cast<uint64_t>(g.source)});
}

// Uses the smaller of the two scales so that the whole canvas fits, then centres it. A 1920x1080
// canvas in 400x300 with no margin has scales 0.208 and 0.278; the first wins, giving a 400x225
// rectangle at y 37.5.
CanvasFit fit_canvas(Size bounds, float margin, uint32_t canvas_width, uint32_t canvas_height) {
    CanvasFit fit;
    fit.canvas_width = canvas_width;
    fit.canvas_height = canvas_height;
    fit.area = {margin, margin, at_least_one(bounds.width - 2 * margin),
                at_least_one(bounds.height - 2 * margin)};
    const float cw = static_cast<float>(canvas_side(canvas_width, 1920));
    const float ch = static_cast<float>(canvas_side(canvas_height, 1080));
    float s = fit.area.width / cw;
    const float sy = fit.area.height / ch;
    if (std::isnan(s) || sy < s) s = sy;
    const float w = cw * s, h = ch * s;
    fit.fitted = {fit.area.x + (fit.area.width - w) / 2, fit.area.y + (fit.area.height - h) / 2, w,
                  h};
    return fit;
}

// Maps -1..1 onto the fitted rectangle and flips y, as pixels grow downwards. In a fitted
// rectangle of 400x225 at (0, 37.5), the point (0, 1) lands at (200, 37.5); mirrored vertically it
// lands at (200, 262.5).
Point canvas_to_pixel(const CanvasFit& fit, Point2 p, OverlayMirror mirror) {
    const float x = mirror.horizontal ? -p[0] : p[0];
    const float y = mirror.vertical ? -p[1] : p[1];
    return {fit.fitted.x + (x + 1) / 2 * fit.fitted.width,
            fit.fitted.y + (1 - y) / 2 * fit.fitted.height};
}

// The helper takes pixels relative to the area, not to the fitted rectangle or the widget, hence
// the subtraction. Negating an axis is its own inverse, so the same flags that mirrored the
// drawing undo it here.
Point2 pixel_to_canvas(const CanvasFit& fit, Point pixel, OverlayMirror mirror) {
    auto [x, y] = view_model::mesh_warp_preview_pixel_to_point(
        {pixel.x - fit.area.x, pixel.y - fit.area.y}, fit.canvas_width, fit.canvas_height,
        fit.area.width, fit.area.height);
    if (mirror.horizontal) x = -x;
    if (mirror.vertical) y = -y;
    return {x, y};
}

// --- the shared drag state machine ----------------------------------------

void HandleOverlay::send(HandleDragState& s, AppAction action,
                         std::vector<Message>& publish) const {
    // Without a gesture every edit goes out as a plain dispatch and claimed stays false, so end()
    // has nothing to publish for this drag.
    if (!gesture) {
        publish.push_back(values::IcedMessage(values::message::Dispatch{std::move(action)}));
        return;
    }
    // The end of any earlier drag under this generation goes first, so this
    // drag is an undo step of its own.
    if (!s.claimed) publish.push_back(end_message(*gesture));
    // Set on the first edit, be it a select or a move, so the end message above is sent once per
    // drag and end() knows there is a run to close.
    s.claimed = true;
    publish.push_back(gesture_message(*gesture, std::move(action)));
}

// May be called at any time: a second call, or one with no drag held, publishes nothing. A press
// that sent no edit also ends silently, because nothing was claimed.
void HandleOverlay::end(HandleDragState& s, std::vector<Message>& publish) const {
    if (s.dragging && s.claimed && gesture) publish.push_back(end_message(*gesture));
    s.dragging = false;
    s.claimed = false;
}

bool HandleOverlay::update(std::any& state, const InputEvent& event, Size size,
                           std::vector<Message>& publish) const {
    auto* s = std::any_cast<HandleDragState>(&state);
    // The pointer form of any_cast gives null when the state holds another type, so the drag
    // starts afresh instead of throwing.
    if (!s) {
        state = HandleDragState{};
        s = std::any_cast<HandleDragState>(&state);
    }
    // An inactive overlay counts as having an empty key, so losing the selection during a drag
    // changes the key and ends the drag before the early return below. This runs on the next event
    // of any kind, not at the rebuild itself.
    const auto k = active() ? key() : std::vector<uint64_t>{};
    if (!s->key || *s->key != k) {
        end(*s, publish);
        s->key = k;
    }
    if (!active()) return false;
    switch (event.kind) {
        // Leaving the widget ends the drag, so coming back with the button still down moves
        // nothing until a new press. Returning false leaves the event uncaptured.
        case EventKind::CursorLeft:
        case EventKind::WindowUnfocused:
            end(*s, publish);
            s->hovering = false;
            return false;
        case EventKind::MousePressed: {
            // A press while a drag is held means its release was lost.
            end(*s, publish);
            const Rect bounds{0, 0, size.width, size.height};
            if (!bounds.contains(event.position)) return false;
            const auto handle = hit(size, event.position);
            if (!handle) return false;
            // The drag must be recorded before sending, and it begins even if there is no select
            // action; in that case the first move claims the run.
            s->dragging = true;
            s->handle = *handle;
            if (auto select = select_action(*handle)) send(*s, std::move(*select), publish);
            return true;
        }
        case EventKind::MouseMoved: {
            s->hovering = hit(size, event.position).has_value();
            if (!s->dragging) return false;
            // The margin has to match the one used by the overlay's hit() and draw(), or the
            // handle would drift from the cursor. No grab offset is kept, so the first move puts
            // the handle's centre under the cursor, and positions outside the canvas pass through
            // unclamped.
            const auto fit = fit_canvas(size, margin(), canvas_width(), canvas_height());
            send(*s, move_action(s->handle, pixel_to_canvas(fit, event.position, overlay_mirror())),
                 publish);
            return true;
        }
        case EventKind::MouseReleased: {
            // Read before end() clears it, so that a release is captured only when this overlay
            // held the drag.
            const bool was = s->dragging;
            end(*s, publish);
            return was;
        }
        default:
            return false;
    }
}

OverlayCursor HandleOverlay::cursor(const std::any& state, Point position, Size size) const {
    const auto* s = std::any_cast<HandleDragState>(&state);
    // The key check stops a drag begun on another layer or mask from showing the grabbing hand
    // before update() has had an event on which to end it.
    if (s && s->dragging && s->key && *s->key == key()) return OverlayCursor::Grabbing;
    const Rect bounds{0, 0, size.width, size.height};
    if (active() && bounds.contains(position) && hit(size, position))
        return OverlayCursor::OpenHand;
    return OverlayCursor::None;
}

// --- corners ---------------------------------------------------------------

std::vector<uint64_t> WarpCornerOverlay::key() const {
    // The first number keeps the overlays apart: 0 corners, 1 mesh, 2 layer masks, 3 output masks.
    // The third is the selected mask, unused here. The selected corner must stay out, because the
    // press itself changes it and the drag would end at the next event.
    return {0, layer.get(), 0, mirror.horizontal, mirror.vertical};
}

// Tests a square reaching 12 pixels each way, edges included, and ranks by the larger axis offset.
// A cursor 10 across and 8 down from a corner scores 10 and hits; 13 across misses. On a tie the
// lower index wins.
std::optional<size_t> WarpCornerOverlay::hit(Size size, Point cursor) const {
    const auto fit = fit_canvas(size, 0, width, height);
    std::optional<size_t> best;
    float best_distance = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        const Point p = canvas_to_pixel(fit, corners[i], mirror);
        const float dx = std::abs(cursor.x - p.x), dy = std::abs(cursor.y - p.y);
        if (dx > 12 || dy > 12) continue;
        const float d = std::max(dx, dy);
        if (!best || d < best_distance) best = i, best_distance = d;
    }
    return best;
}

std::optional<AppAction> WarpCornerOverlay::select_action(size_t handle) const {
    return AppAction(act::SelectLayerWarpCorner{layer, handle});
}

AppAction WarpCornerOverlay::move_action(size_t handle, Point2 canvas) const {
    return act::SetLayerWarpCornerPosition{layer, handle, canvas};
}

void WarpCornerOverlay::draw(const std::any& state, Size size, DisplayList& out) const {
    const auto fit = fit_canvas(size, 0, width, height);
    const auto* s = std::any_cast<HandleDragState>(&state);
    const bool dragging = s && s->dragging;
    // corners.size() stands for no handle, as it equals no index in the loop below.
    const size_t dragged = dragging ? s->handle : corners.size();
    // With corners stored row by row, 0, 1, 3, 2 walks round the edge; plain index order would
    // draw two crossing diagonals.
    out.stroke(closed(fit, {corners[0], corners[1], corners[3], corners[2]}, mirror),
               Stroke{.color = FRAME, .width = 1});
    for (size_t i = 0; i < corners.size(); ++i) {
        const Point p = canvas_to_pixel(fit, corners[i], mirror);
        const Rect square{p.x - 6, p.y - 6, 12, 12};
        // During a drag the highlight follows the held corner, so it does not depend on the
        // selection having reached a rebuilt overlay.
        const bool hot = dragging ? dragged == i : selected_corner == i;
        out.fill_rect(square, hot ? SELECTED : GREY);
        out.stroke(Path().rectangle(square),
                   Stroke{.color = LIGHT, .width = dragged == i ? 1.5f : 1.0f});
    }
}

// --- mesh points -----------------------------------------------------------

std::vector<uint64_t> MeshWarpHandleOverlay::key() const {
    return {1, layer.get(), 0, mirror.horizontal, mirror.vertical};
}

std::optional<size_t> MeshWarpHandleOverlay::hit(Size size, Point cursor) const {
    const auto fit = fit_canvas(size, margin(), width, height);
    // The mini-map's handles are drawn smaller and take a tighter grab radius. Distance is
    // measured in a circle here, unlike the square of the corners.
    const float radius = editing ? 8.0f : 12.0f;
    std::optional<size_t> best;
    float best_distance = 0;
    for (size_t i = 0; i < handles.size(); ++i) {
        const float d = distance(canvas_to_pixel(fit, handles[i].position, mirror), cursor);
        if (d > radius) continue;
        if (!best || d < best_distance) best = i, best_distance = d;
    }
    return best;
}

std::optional<AppAction> MeshWarpHandleOverlay::select_action(size_t handle) const {
    if (handle >= handles.size()) return std::nullopt;
    return AppAction(
        act::SelectLayerMeshWarpPoint{layer, handles[handle].column, handles[handle].row});
}

// A rebuild under the same key can shrink the mesh while the drag keeps its old index, so the
// index is clamped: with 9 handles left, 12 becomes 8.
AppAction MeshWarpHandleOverlay::move_action(size_t handle, Point2 canvas) const {
    const auto& h = handles[std::min(handle, handles.size() - 1)];
    return act::SetLayerMeshWarpPointPosition{layer, h.column, h.row, canvas};
}

void MeshWarpHandleOverlay::draw(const std::any&, Size size, DisplayList& out) const {
    const auto fit = fit_canvas(size, margin(), width, height);
    const Stroke frame{.color = FRAME, .width = 1};
    if (editing) {
        out.fill(Path().rectangle(fit.fitted), AREA);
        // Finds neighbours by comparing every pair, so the handles may come in any order and no
        // grid size is needed. Looking only right and below draws each line once: a 3x3 mesh
        // compares 81 pairs and draws 12 lines.
        for (const auto& a : handles)
            for (const auto& b : handles) {
                const bool right = a.row == b.row && b.column == a.column + 1;
                const bool below = a.column == b.column && b.row == a.row + 1;
                if (!right && !below) continue;
                out.stroke(Path()
                               .move_to(canvas_to_pixel(fit, a.position, mirror))
                               .line_to(canvas_to_pixel(fit, b.position, mirror)),
                           frame);
            }
    }
    out.stroke(Path().rectangle(fit.fitted), frame);
    const float radius = editing ? 4.0f : 6.0f;
    for (const auto& h : handles) {
        const Point p = canvas_to_pixel(fit, h.position, mirror);
        // Selection takes precedence over the deformed colour, so a selected point does not show
        // whether it has been moved.
        if (h.selected) {
            out.fill(Path().circle(p, radius), SELECTED);
            out.stroke(Path().circle(p, radius), Stroke{.color = LIGHT, .width = 1.5f});
        } else {
            out.fill(Path().circle(p, radius), h.deformed ? DEFORMED : GREY);
        }
    }
}

// --- mask points -----------------------------------------------------------

MaskHandleOverlay MaskHandleOverlay::make(const view_model::IcedDeckWarpState& warp, uint8_t scope,
                                          bool editing, OverlayMirror mirror) {
    MaskHandleOverlay o;
    // Any scope other than 1 is treated as the layer's.
    o.output_owner = scope == 1;
    const auto& owner = o.output_owner ? warp.output_masks : warp.layer_masks;
    // Output masks belong to no layer, so a fixed index keeps their key unchanged when another
    // layer is selected.
    o.layer = o.output_owner ? base::LayerIndex(0) : warp.layer_index;
    if (!o.output_owner) o.layer_outline = warp.layer_outline;
    // Kept as a separate flag because without a selection the mask and point indices stay 0, which
    // are also valid indices.
    o.selection_present = owner.selection.has_value();
    if (owner.selection) {
        o.selected_mask = owner.selection->mask;
        o.selected_point = owner.selection->point;
    }
    o.mask_outlines = owner.outlines;
    o.handles = owner.handles;
    o.width = warp.canvas.width;
    o.height = warp.canvas.height;
    o.mirror = mirror;
    o.editing = editing;
    return o;
}

core::app::MaskOwner MaskHandleOverlay::owner() const {
    if (output_owner) return core::app::MaskOwnerOutput{};
    return core::app::MaskOwnerLayer{layer};
}

std::vector<uint64_t> MaskHandleOverlay::key() const {
    // Including the mask ends a drag when another mask is selected, so the remaining moves cannot
    // land on the same point number of the new mask. The selected point is left out, since
    // pressing a handle changes it.
    return {output_owner ? 3u : 2u, layer.get(), selected_mask, mirror.horizontal, mirror.vertical};
}

// Compares squared distances, which order the same way without a square root. A cursor 5 and 6
// pixels off gives 61, within the mini-map's 64; 6 and 6 gives 72, which misses there but is
// within the 144 used elsewhere.
std::optional<size_t> MaskHandleOverlay::hit(Size size, Point cursor) const {
    const auto fit = fit_canvas(size, margin(), width, height);
    const float radius = editing ? 8.0f : 12.0f;
    std::optional<size_t> best;
    float best_squared = 0;
    for (size_t i = 0; i < handles.size(); ++i) {
        const Point p = canvas_to_pixel(fit, handles[i].second, mirror);
        const float d = (p.x - cursor.x) * (p.x - cursor.x) + (p.y - cursor.y) * (p.y - cursor.y);
        if (d > radius * radius) continue;
        if (!best || d < best_squared) best = i, best_squared = d;
    }
    return best;
}

// The handle is a position in the handles list, and the point number stored with it is what the
// action needs; the two need not be equal.
std::optional<AppAction> MaskHandleOverlay::select_action(size_t handle) const {
    if (handle >= handles.size()) return std::nullopt;
    return AppAction(act::SelectMaskPoint{owner(), selected_mask, handles[handle].first});
}

AppAction MaskHandleOverlay::move_action(size_t handle, Point2 canvas) const {
    // If the list has shrunk during a drag, the list position itself is used as the point number.
    const size_t point = handle < handles.size() ? handles[handle].first : handle;
    return act::SetMaskPointPosition{owner(), selected_mask, point, canvas};
}

void MaskHandleOverlay::draw(const std::any&, Size size, DisplayList& out) const {
    const auto fit = fit_canvas(size, margin(), width, height);
    const Stroke frame{.color = FRAME, .width = 1};
    if (editing) {
        out.fill(Path().rectangle(fit.fitted), AREA);
        out.stroke(Path().rectangle(fit.fitted), frame);
    }
    // Empty for output masks, as make() fills it for the layer scope alone.
    if (!layer_outline.empty()) out.stroke(closed(fit, layer_outline, mirror), frame);
    for (size_t i = 0; i < mask_outlines.size(); ++i) {
        // Without the flag, mask 0 would look selected whenever nothing is.
        const bool selected = selection_present && i == selected_mask;
        out.stroke(closed(fit, mask_outlines[i], mirror),
                   selected ? Stroke{.color = SELECTED, .width = 1.5f}
                            : Stroke{.color = GREY, .width = 1});
    }
    const float radius = editing ? 4.0f : 6.0f;
    for (const auto& [index, point] : handles) {
        const Point p = canvas_to_pixel(fit, point, mirror);
        const bool selected = selection_present && index == selected_point;
        out.fill(Path().circle(p, radius), selected ? SELECTED : GREY);
        if (selected) out.stroke(Path().circle(p, radius), Stroke{.color = LIGHT, .width = 1.5f});
    }
}

// Has no test for a missing selection, because projector_mask_outline builds it only when there is
// one. Points are matched by their stored number, not by list position.
void ProjectorMaskOutline::draw(const std::any&, Size size, DisplayList& out) const {
    const auto fit = fit_canvas(size, 0, width, height);
    out.stroke(closed(fit, outline, mirror), Stroke{.color = SELECTED, .width = 2});
    for (const auto& [index, point] : handles) {
        const Point p = canvas_to_pixel(fit, point, mirror);
        out.fill(Path().circle(p, 6), index == selected_point ? SELECTED : GREY);
        if (index == selected_point)
            out.stroke(Path().circle(p, 6), Stroke{.color = LIGHT, .width = 1.5f});
    }
}

// --- placement ---------------------------------------------------------------

OverlayMirror overall_mirror(const shell::IcedShell& shell) {
    return {shell.model.overall_mirror_h, shell.model.overall_mirror_v};
}

// The count of cancelled interactions serves as the generation, so edits from a view built before
// a cancellation carry an older number than those from a view built after it.
OverlayGesture overlay_gesture(const shell::IcedShell& shell, values::MappingGestureSource source) {
    return {shell.mapping_interactions_cancelled, source};
}

// The gesture is not optional here, unlike in the two functions below, so corner drags always go
// out as grouped edits.
Element warp_corner_handle_overlay(const view_model::IcedDeckWarpState& warp, OverlayMirror mirror,
                                   OverlayGesture gesture) {
    auto o = std::make_shared<WarpCornerOverlay>();
    o->layer = warp.layer_index;
    o->width = warp.canvas.width;
    o->height = warp.canvas.height;
    o->corners = warp.corners;
    o->selected_corner = warp.selected_corner;
    o->mirror = mirror;
    o->gesture = gesture;
    return Canvas{.program = std::move(o), .width = fill(), .height = fill()};
}

Element mesh_warp_handle_overlay(const view_model::IcedDeckWarpState& warp, OverlayMirror mirror,
                                 bool editing, std::optional<OverlayGesture> gesture) {
    auto o = std::make_shared<MeshWarpHandleOverlay>();
    o->handles = warp.mesh.handles;
    o->layer = warp.layer_index;
    o->width = warp.canvas.width;
    o->height = warp.canvas.height;
    // The mini-map ignores the output mirror and shows the canvas as it is stored. Since the flags
    // are part of the key, toggling the mirror does not end a drag there either.
    o->mirror = editing ? OverlayMirror{} : mirror;
    o->editing = editing;
    o->gesture = gesture;
    return Canvas{.program = std::move(o), .width = fill(), .height = fill()};
}

Element mask_handle_overlay(const view_model::IcedDeckWarpState& warp, uint8_t scope, bool editing,
                            OverlayMirror mirror, std::optional<OverlayGesture> gesture) {
    auto o = std::make_shared<MaskHandleOverlay>(
        MaskHandleOverlay::make(warp, scope, editing, editing ? OverlayMirror{} : mirror));
    o->gesture = gesture;
    return Canvas{.program = std::move(o), .width = fill(), .height = fill()};
}

std::optional<Element> projector_mask_outline(const shell::IcedShell& shell) {
    if (!layer_tab_open(shell, values::LayerDockTab::Masks)) return std::nullopt;
    // Any one of these three replaces or holds the picture, and an outline drawn over it would be
    // seen by the audience.
    if (shell.ui.output_blackout || shell.ui.output_black_level_pattern || shell.ui.output_frozen)
        return std::nullopt;
    const size_t sel = selected_layer_index(shell);
    const auto& warps = shell.prototype.deck_warps;
    // Matched by the stored layer index, not by position in the list, so the warps may be sparse
    // or in another order.
    auto warp = std::find_if(warps.begin(), warps.end(),
                             [&](const auto& w) { return w.layer_index == base::LayerIndex(sel); });
    if (warp == warps.end()) return std::nullopt;
    const auto& owner = shell.chrome.mask_scope == 1 ? warp->output_masks : warp->layer_masks;
    // The mask index is checked against the outlines because it is used to subscript them just
    // below; a selection that outlived its mask gives no outline.
    if (!owner.selection || owner.selection->mask >= owner.outlines.size()) return std::nullopt;
    auto o = std::make_shared<ProjectorMaskOutline>();
    o->outline = owner.outlines[owner.selection->mask];
    o->handles = owner.handles;
    o->width = warp->canvas.width;
    o->height = warp->canvas.height;
    o->selected_point = owner.selection->point;
    // The projector picture is mirrored by the overall setting, so the outline takes the same
    // flags to stay on its mask.
    o->mirror = overall_mirror(shell);
    return filling(Canvas{.program = std::move(o), .width = fill(), .height = fill()},
                   "mask-projector-outline");
}

}  // namespace vantrel::ui::views
