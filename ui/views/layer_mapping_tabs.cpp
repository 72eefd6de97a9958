/*
 * Builds the corner pin, mesh and mask editors for the selected layer. Each public function goes
 * through responsive_page, which copies that layer's warp state and hands it to a page function
 * together with the width available at layout time. The pages hold no state of their own: controls
 * show values from the copy and send actions, and a result becomes visible once the tab is built
 * again from the shell. The shell's mapping_interactions_cancelled count, read at build time,
 * travels along as the generation given to coordinate entries and map overlays. Callbacks run
 * after the page function has returned, so they keep what they need by value.
 */
#include "ui/views/layer_mapping_tabs.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text_checks.h"
#include "core/app/mesh_warp.h"
#include "ui/kit/slider_row.h"
#include "ui/kit/styles.h"
#include "ui/kit/widgets.h"
#include "ui/shell/mapping_coordinate_entry.h"
#include "ui/shell/mapping_coordinate_policy.h"
#include "ui/views/deck_block.h"
#include "ui/views/deck_readouts.h"
#include "ui/views/mapping_overlays.h"

namespace vantrel::ui::views {

using namespace element;
namespace act = core::app::action;
using core::app::AppAction;
using shell::CanvasCoordinateAxis;
using shell::CoordinateRange;
using shell::MappingCoordinateContext;

namespace {

// Wraps an app action as a UI message. The mask scope switch does not use it, because the scope
// lives in the shell's chrome and has a message of its own.
Message dispatch(AppAction action) {
    return values::IcedMessage(values::message::Dispatch{std::move(action)});
}

// Puts the id on a wrapping container, so an element of any kind can be given one without having
// an id field itself.
Element with_id(Element child, std::string id) {
    return Container{.child = std::move(child), .id = std::move(id)};
}

// Matches on layer_index rather than on position in deck_warps, so the list may lack a layer or
// hold them in another order. Returns null when the selected layer has no entry. The pointer
// refers into the shell and is good only as long as that list stays unchanged.
const view_model::IcedDeckWarpState* selected_warp(const shell::IcedShell& shell) {
    const size_t sel = selected_layer_index(shell);
    const auto& warps = shell.prototype.deck_warps;
    auto it = std::find_if(warps.begin(), warps.end(),
                           [&](const auto& w) { return w.layer_index == base::LayerIndex(sel); });
    return it == warps.end() ? nullptr : &*it;
}

Element unavailable() {
    return Text{.content = "Warp unavailable", .size = 12, .color = kit::palette::MUTED_TEXT};
}

// The typed coordinate of a row. Its draft lives in the realised input (the
// entry program), so a rebuild never takes what the operator is typing; the
// value here is what a fresh, idle entry shows.
Element coordinate_input(const MappingCoordinateContext& context,
                         std::optional<CoordinateRange> range, std::string id) {
    // This entry is made only to produce the idle text. The program below gets the same context
    // and range, so what is shown and what is accepted rest on the same data.
    const shell::MappingCoordinateEntry entry(context, range);
    return TextInput{.id = std::move(id),
                     .placeholder = "\u2014",
                     .value = entry.shown(),
                     .size = 11,
                     .line_height = 14,
                     .font = FontKind::Monospace,
                     .padding = Padding(2, 4),
                     .width = fixed(88),
                     .style = kit::input_style,
                     .entry = shell::mapping_coordinate_entry_program(context, range),
                     .invalid_border = Color{0.9216f, 0.4157f, 0.3882f, 1.0f}};
}

// Explains which pixel range the entry takes. It needs a finite value, a range and two limits that
// can be formatted; if one of these is missing, it falls through to the text that says the
// coordinate is unavailable.
std::string coordinate_tooltip(const MappingCoordinateContext& context,
                               std::optional<CoordinateRange> range) {
    using shell::mapping_coordinate_policy::format_canvas_coordinate;
    if (std::isfinite(context.value) && range) {
        auto lo = format_canvas_coordinate(range->first, context.axis(), context.canvas_size());
        auto hi = format_canvas_coordinate(range->second, context.axis(), context.canvas_size());
        if (lo && hi) {
            // The vertical axis is flipped: its maximum is the smaller pixel.
            if (context.axis() == CanvasCoordinateAxis::Vertical) std::swap(lo, hi);
            return fmt::format(
                "Approx. range: {} to {} px. Enter pixels or a value ending in %. Enter applies; "
                "Escape, Tab or clicking elsewhere cancels.",
                *lo, *hi);
        }
    }
    return "Coordinate unavailable for this point. Reset its mapping to restore editable "
           "coordinates.";
}

// One axis of one point: a slider with a typed entry in the place of its readout. The two ranges
// are separate because the handle needs fixed ends, while typed values follow the accepted range,
// which may be absent. Corners pass the same range for both; mesh points do not.
Element coordinate_slider(const MappingCoordinateContext& context, CoordinateRange slider,
                          std::optional<CoordinateRange> accepted, std::string id) {
    Element field = kit::operator_tooltip(coordinate_input(context, accepted, std::move(id)),
                                          coordinate_tooltip(context, accepted));
    // The callback keeps its own copy of the field, as the context belongs to the caller and is
    // gone by the time the slider moves.
    const auto f = context.field;
    MessageFn<float> on_change = [f](float v) -> Message {
        // The same field type describes both kinds of point. For a corner, column holds the corner
        // index and row is not used.
        if (f.mesh_point)
            return dispatch(act::SetLayerMeshWarpPoint{f.layer, f.column, f.row, f.axis, v});
        return dispatch(act::SetLayerWarpCorner{f.layer, f.column, f.axis, v});
    };
    // A slider cannot place NaN or infinity, so the handle rests at 0 then. The entry still
    // receives the raw value through the context, and moving the handle sends an ordinary number
    // again.
    const float value = std::isfinite(context.value) ? context.value : 0.0f;
    return kit::SliderRow::make(f.axis == 0 ? "X" : "Y", slider.first, slider.second, value)
        .view_with_readout(std::move(on_change), std::move(field));
}

// Gathers what identifies a coordinate (layer, point, axis and generation) and the canvas size
// needed to express it in pixels. Corner callers pass the corner as column and 0 as row.
MappingCoordinateContext context_for(const view_model::IcedDeckWarpState& warp, uint64_t generation,
                                     bool mesh_point, uint32_t column, uint32_t row, uint8_t axis,
                                     float value) {
    MappingCoordinateContext c;
    c.field.layer = warp.layer_index;
    c.field.mesh_point = mesh_point;
    c.field.column = column;
    c.field.row = row;
    c.field.axis = axis;
    c.field.generation = generation;
    c.field.canvas_width = warp.canvas.width;
    c.field.canvas_height = warp.canvas.height;
    c.value = value;
    return c;
}

CoordinateRange corner_range(float v) {
    return {std::min(v, -2.0f), std::max(v, 2.0f)};
}

Element warp_corner_nudge(const view_model::IcedDeckWarpState& warp, uint8_t corner, size_t axis,
                          std::string label, float step) {
    // The target is worked out when the view is built and sent as a finished coordinate. From 1.99
    // a step of 0.02 gives 2.01, which is clamped to 2. A corner already at 2.5 stays there on an
    // outward step and can still move inward.
    const float v = warp.corners[corner][axis];
    const auto [lo, hi] = corner_range(v);
    const float next = std::clamp(v + step, lo, hi);
    return kit::action_button(std::move(label))
        .sends(dispatch(act::SetLayerWarpCorner{warp.layer_index, corner, axis, next}));
}

// The position in this table is the corner index used in the warp state and the actions, so index
// 2 is BL. The lower-case form also goes into the element ids, so renaming a label changes the ids
// with it.
const char* const CORNER_LABELS[4] = {"TL", "TR", "BL", "BR"};

Element corner_card(const view_model::IcedDeckWarpState& warp, uint64_t generation, uint8_t c) {
    const std::string label = CORNER_LABELS[c];
    const std::string lower = base::text::ascii_lower(label);
    std::vector<Element> rows;
    rows.push_back(Text{.content = label, .size = 12});
    for (uint8_t axis = 0; axis < 2; ++axis) {
        const float v = warp.corners[c][axis];
        const auto ctx = context_for(warp, generation, false, c, 0, axis, v);
        const auto range = corner_range(v);
        // For a corner the slider and the typed entry share one range, including any widening for
        // a point that lies far out.
        rows.push_back(coordinate_slider(
            ctx, range, range,
            fmt::format("corner-{}-coordinate-{}", lower, axis == 0 ? "x" : "y")));
    }
    // Vertical canvas coordinates grow upward, so the up arrow adds to the second axis and the
    // down arrow subtracts from it.
    rows.push_back(Row{.children = {warp_corner_nudge(warp, c, 0, "\u2190", -0.02f),
                                    warp_corner_nudge(warp, c, 0, "\u2192", 0.02f),
                                    warp_corner_nudge(warp, c, 1, "\u2191", 0.02f),
                                    warp_corner_nudge(warp, c, 1, "\u2193", -0.02f)},
                       .spacing = 6});
    Element card = kit::selectable_inset_card(Column{.children = std::move(rows), .spacing = 6},
                                              warp.selected_corner == c);
    // The whole card is the press target for selecting its corner, not just the heading. The
    // highlight follows selected_corner from the state, so it changes with the next build.
    return with_id(MouseArea{.content = std::move(card),
                             .on_press = dispatch(act::SelectLayerWarpCorner{warp.layer_index, c})},
                   "warp-corner-card-" + lower);
}

Element corner_pin_page(const view_model::IcedDeckWarpState& warp, uint64_t generation,
                        float width) {
    std::vector<Element> cards;
    for (uint8_t c = 0; c < 4; ++c) cards.push_back(corner_card(warp, generation, c));
    // Four cards in a row need a width of at least 1120; below that they are stacked.
    Element corners = width < 1120 ? Element(Column{.children = std::move(cards), .spacing = 8})
                                   : Element(Row{.children = std::move(cards), .spacing = 8});
    // Tells whether the corners were set by hand or follow from the layer's transform. It affects
    // only the badge, and the sliders remain usable in both modes.
    const bool manual = warp.mapping_mode == view_model::WarpMappingMode::Manual;
    const bool card_on = warp.test_card_visible;
    // The toggle sends the opposite of the state shown, so the label, the highlight and the
    // message all come from the same card_on value.
    Element toggle = kit::operator_tooltip(
        kit::outlined_toggle_button(card_on ? "Test card on" : "Test card", card_on)
            .sends(dispatch(act::SetLayerWarpTestCard{warp.layer_index, !card_on})),
        "Temporarily replace this layer source with an alignment test card.");
    Element mapping = Column{
        .children = {Text{.content = "MAPPING", .size = 11},
                     Row{.children = {manual ? kit::badge("Manual", kit::BadgeTone::Violet)
                                             : kit::badge("From transform", kit::BadgeTone::Muted),
                                      std::move(toggle)},
                         .spacing = 6,
                         .align_y = Align::Center}},
        .spacing = 6};
    return Column{
        .children = {kit::operator_tooltip(Text{.content = "CORNER PIN", .size = 11},
                                           "Drag the Output Monitor handles, adjust the sliders, "
                                           "or enter canvas coordinates in px or %."),
                     std::move(corners), std::move(mapping)},
        .spacing = 12};
}

// --- mesh --------------------------------------------------------------------

enum class WidthClass : uint8_t { Narrow, Medium, Wide };

// NaN needs its own test because each comparison with it is false, which would otherwise end in
// Wide. The limits belong to the larger class: 760 is already Medium and 1360 is already Wide.
WidthClass width_class(float width) {
    if (std::isnan(width) || width < 760) return WidthClass::Narrow;
    return width < 1360 ? WidthClass::Medium : WidthClass::Wide;
}

// All three sizes keep a 16:9 shape. Medium has the smallest map because it shares a limited width
// with the controls, while in Narrow the map has a line of its own.
Size map_size(WidthClass c) {
    switch (c) {
        case WidthClass::Narrow:
            return {288, 162};
        case WidthClass::Medium:
            return {176, 99};
        case WidthClass::Wide:
            return {416, 234};
    }
    // Catches a value outside the enum and gives it the Narrow size.
    return {288, 162};
}

// The order matters as much as the text: entry i stands for i + 2 cells, and the pickers convert
// by that offset in both directions.
std::vector<std::string> grid_choices() {
    return {"2", "3", "4", "5", "6", "7", "8"};
}

// Turns the mesh off, on or to another size. Off is highlighted by the enabled flag, while its
// message depends on shape_mode, so the button can act whenever there is still a mesh shape to
// clear.
Element mesh_resolution_row(const view_model::MeshWarpViewData& mesh, base::LayerIndex layer) {
    const bool can_clear = mesh.shape_mode != view_model::MeshWarpShapeMode::Off;
    Button off = kit::segmented_button("Off", !mesh.enabled);
    // A button that was given no message does nothing when pressed, which is how Off is disabled
    // when there is nothing to clear.
    if (can_clear) off = std::move(off).sends(dispatch(act::ClearLayerMeshWarp{layer}));
    Element off_control =
        with_id(kit::operator_tooltip(
                    kit::segmented_control(Row{.children = {std::move(off)}, .spacing = 2}),
                    "Disable mesh warp and return to four-corner mapping."),
                "mesh-grid-off");
    // With the mesh off the pickers show 4 by 4. This matches the 4 that the enable action below
    // uses for the axis the operator did not touch, so the shown size is the one that results.
    const uint8_t columns = mesh.enabled ? mesh.columns : 4;
    const uint8_t rows = mesh.enabled ? mesh.rows : 4;
    const bool enabled = mesh.enabled;
    const auto picker = [&](std::string label, std::string id, uint8_t current, bool is_columns) {
        // Capturing by copy is needed because the choice arrives after this function has returned.
        // With the mesh off, entry 4 under Columns gives n = 6 and enables a 6 by 4 grid. With a 5
        // by 3 mesh on, entry 0 under Rows gives n = 2 and changes it to 5 by 2.
        MessageFn<size_t> on_select = [=](size_t i) -> Message {
            const auto n = static_cast<uint8_t>(i + 2);
            if (!enabled)
                return dispatch(act::EnableLayerMeshWarp{layer, is_columns ? n : uint8_t(4),
                                                         is_columns ? uint8_t(4) : n});
            return dispatch(act::SetLayerMeshWarpResolution{layer, is_columns ? n : columns,
                                                            is_columns ? rows : n});
        };
        // The selected index is the inverse of that offset, so current has to lie between 2 and 8
        // to match an entry.
        return Row{.children = {Text{.content = std::move(label), .size = 12},
                                with_id(PickList{.options = grid_choices(),
                                                 .selected = static_cast<size_t>(current - 2),
                                                 .on_select = std::move(on_select)},
                                        std::move(id))},
                   .spacing = 6,
                   .align_y = Align::Center};
    };
    Element chip =
        kit::chip(mesh.shape_label, mesh.deformed ? kit::BadgeTone::Violet : kit::BadgeTone::Muted,
                  FontKind::Default, false);
    // The chip is wrapped in a tooltip only when there is a bounds text to show.
    if (mesh.bounds_label) chip = kit::operator_tooltip(std::move(chip), *mesh.bounds_label);
    return Row{.children = {Text{.content = "Grid", .size = 12}, std::move(off_control),
                            picker("Columns", "mesh-grid-columns", columns, true),
                            picker("Rows", "mesh-grid-rows", rows, false), std::move(chip)},
               .spacing = 8,
               .align_y = Align::Center};
}

Element mesh_point_controls(const view_model::IcedDeckWarpState& warp, uint64_t generation,
                            WidthClass size) {
    const auto& mesh = warp.mesh;
    const auto layer = warp.layer_index;
    // With the mesh off or no point to edit, only the grid row and a hint are shown. Everything
    // after this return may dereference edit_point.
    if (!mesh.enabled || !mesh.edit_point)
        return Column{.children = {mesh_resolution_row(mesh, layer),
                                   Text{.content = "Choose a grid to start mapping.",
                                        .size = 12,
                                        .color = kit::palette::MUTED_TEXT}},
                      .spacing = 12};
    const auto& point = *mesh.edit_point;
    // Labels and points are filled side by side, so a picker index leads straight to its grid
    // position.
    std::vector<std::string> labels;
    std::optional<size_t> chosen;
    std::vector<std::pair<uint32_t, uint32_t>> points;
    for (const auto& h : mesh.handles) {
        // The size is read before this handle is added, so it equals the index the handle is about
        // to get: when the third handle matches, chosen is 2. If no handle matches the edit point,
        // the picker shows no choice.
        if (h.column == point.column && h.row == point.row) chosen = points.size();
        // Labels count from one while the actions count from zero, so column 0, row 2 reads "Point
        // C1 R3".
        labels.push_back(fmt::format("Point C{} R{}", h.column + 1, h.row + 1));
        points.emplace_back(h.column, h.row);
    }
    MessageFn<size_t> select = [layer, points](size_t i) -> Message {
        // An index beyond the list is brought back to the last point instead of reading past the
        // end.
        const auto& p = points[std::min(i, points.size() - 1)];
        return dispatch(act::SelectLayerMeshWarpPoint{layer, p.first, p.second});
    };
    Element picker =
        Row{.children = {with_id(PickList{.options = std::move(labels),
                                          .selected = chosen,
                                          .on_select = std::move(select),
                                          .text_size = 12,
                                          .padding = Padding(5, 10)},
                                 "mesh-point-picker"),
                         point.deformed ? kit::badge("Edited", kit::BadgeTone::Violet)
                                        : kit::badge("Unchanged", kit::BadgeTone::Muted)},
            .spacing = 8,
            .align_y = Align::Center};
    // Medium spreads the grid row and picker, and later the two axes, sideways because its height
    // is small beside the 176 by 99 map. The other two classes stack them.
    const bool medium = size == WidthClass::Medium;
    Element top =
        medium ? Element(Row{.children = {mesh_resolution_row(mesh, layer), std::move(picker)},
                             .spacing = 12,
                             .align_y = Align::Center})
               : Element(Column{.children = {mesh_resolution_row(mesh, layer), std::move(picker)},
                                .spacing = 12});
    std::vector<Element> axes;
    for (uint8_t axis = 0; axis < 2; ++axis) {
        const auto ctx = context_for(warp, generation, true, point.column, point.row, axis,
                                     point.position[axis]);
        std::optional<CoordinateRange> accepted;
        // The limits come from the point's baseline rather than its present position, so they stay
        // put while the point is being moved. If there are none, the entry gets no range and its
        // tooltip says the coordinate is unavailable, though the slider still runs from -2 to 2.
        if (auto b =
                core::app::mesh_warp::mesh_warp_point_axis_bounds(point.baseline_position[axis]))
            accepted = CoordinateRange{(*b)[0], (*b)[1]};
        const char* xy = axis == 0 ? "x" : "y";
        axes.push_back(with_id(
            coordinate_slider(ctx, {-2.0f, 2.0f}, accepted, fmt::format("mesh-coordinate-{}", xy)),
            fmt::format("mesh-point-{}", xy)));
    }
    Element xy = medium ? Element(Row{.children = std::move(axes), .spacing = 12})
                        : Element(Column{.children = std::move(axes), .spacing = 6});
    // Unlike the corner nudges, these send the step itself and leave the new position to the
    // receiver of the action. Repeated presses therefore need no fresh value from the view.
    const auto nudge = [&](std::string label, size_t axis, float step) {
        return kit::action_button(std::move(label))
            .sends(dispatch(
                act::NudgeLayerMeshWarpPointAxis{layer, point.column, point.row, axis, step}));
    };
    // Up is positive here as well, as on the corner cards.
    Element nudges = Row{.children = {nudge("\u2190", 0, -0.02f),
                                      with_id(nudge("\u2192", 0, 0.02f), "mesh-nudge-right"),
                                      nudge("\u2191", 1, 0.02f), nudge("\u2193", 1, -0.02f),
                                      kit::action_button("Reset point")
                                          .sends(dispatch(act::ResetLayerMeshWarpPoint{
                                              layer, point.column, point.row}))},
                         .spacing = 6};
    return Column{.children = {std::move(top), std::move(xy), std::move(nudges),
                               Text{.content = "Drag a handle to move it. Use the point picker "
                                               "for any point.",
                                    .size = 12,
                                    .color = kit::palette::MUTED_TEXT}},
                  .spacing = 8};
}

// Gives the map a fixed width and height so its shape does not change with the controls next to
// it.
Element sized(Element e, Size s, std::string id) {
    return Container{.child = std::move(e),
                     .id = std::move(id),
                     .width = fixed(s.width),
                     .height = fixed(s.height)};
}

// Fills the available width up to 960, which keeps sliders from growing very long on a wide dock.
// The card is never marked as selected, since it is used for its frame alone.
Element editor_card(Element content, std::string id) {
    return Container{.child = kit::selectable_inset_card(std::move(content), false),
                     .id = std::move(id),
                     .width = fill(),
                     .max_width = 960.0f};
}

// Sets the map and the point controls next to each other, or the map on top when the width is
// narrow. The overlay carries the generation and names the canvas as the source of its gestures.
Element mesh_page(uint64_t generation, const view_model::IcedDeckWarpState& warp, float width) {
    const auto size = width_class(width);
    Element map =
        sized(mesh_warp_handle_overlay(
                  warp, {}, true, OverlayGesture{generation, values::MappingGestureSource::Canvas}),
              map_size(size), "mesh-map");
    Element controls = mesh_point_controls(warp, generation, size);
    Element body =
        size == WidthClass::Narrow
            ? Element(Column{.children = {std::move(map), std::move(controls)}, .spacing = 12})
            : Element(Row{.children = {std::move(map), std::move(controls)},
                          .spacing = 12,
                          .align_y = Align::Center});
    return editor_card(std::move(body), "mesh-editor");
}

// --- masks -------------------------------------------------------------------

Element line(std::vector<Element> children) {
    return Row{.children = std::move(children), .spacing = 6, .align_y = Align::Center};
}
Element stack(std::vector<Element> children) {
    return Column{.children = std::move(children), .spacing = 6};
}

// Scope 0 edits the selected layer's masks and scope 1 those of the output. The layer number is
// raised by one for display, so layer index 0 reads "Layer 1".
Element mask_scope_switch(base::LayerIndex layer, uint8_t scope) {
    const auto button = [&](std::string label, uint8_t value, std::string id) {
        return with_id(
            kit::segmented_button(std::move(label), scope == value)
                .sends(values::IcedMessage(values::message::SelectMaskScope{.scope = value})),
            std::move(id));
    };
    return kit::segmented_control(
        Row{.children = {button(fmt::format("Layer {}", layer.get() + 1), 0, "mask-scope-layer"),
                         button("Output", 1, "mask-scope-output")},
            .spacing = 2});
}

// Turns the scope into the owner that the mask actions expect. Only 1 means the output and any
// other value means the layer, the same test mask_page uses to choose its data, so what is shown
// and what is edited stay the same.
core::app::MaskOwner owner_of(uint8_t scope, base::LayerIndex layer) {
    if (scope == 1) return core::app::MaskOwnerOutput{};
    return core::app::MaskOwnerLayer{layer};
}

// A list holds up to four masks from this button: with 3 present it still adds the fourth, and
// with 4 it has no message and does nothing.
Element mask_add_button(uint8_t scope, base::LayerIndex layer, size_t count) {
    Button add = kit::action_button("Add mask");
    if (count <= 3) add = std::move(add).sends(dispatch(act::AddMask{owner_of(scope, layer)}));
    return with_id(std::move(add), "mask-add");
}

// Edits one mask of the chosen scope: its switches, feather and one selected point. All controls
// are built first and then placed by width class, so each behaves alike in the three layouts.
Element mask_page(uint64_t generation, const view_model::IcedDeckWarpState& warp, uint8_t scope,
                  float width) {
    const auto size = width_class(width);
    const auto layer = warp.layer_index;
    const auto& data = scope == 1 ? warp.output_masks : warp.layer_masks;
    const auto owner = owner_of(scope, layer);
    // Covers a missing selection and one whose mask index is past the end, which includes an empty
    // list. Only the scope switch, the add button and a note are offered then. Below this point k
    // is a valid index.
    if (!data.selection || data.selection->mask >= data.masks.size()) {
        std::string note = scope == 1
                               ? "No output masks. Add one to keep light off part of the wall."
                               : "No masks on this layer. Add one to cut the layer to a shape.";
        return editor_card(stack({line({mask_scope_switch(layer, scope),
                                        mask_add_button(scope, layer, data.masks.size())}),
                                  Text{.content = std::move(note),
                                       .size = 12,
                                       .color = Color::rgb8(168, 168, 168)}}),
                           "mask-editor");
    }
    const size_t k = data.selection->mask;
    const auto& mask = data.masks[k];
    // The selected point can lie past the end of a mask that has fewer points. With 5 points and a
    // selection of 7, the last one, p = 4, is edited.
    const size_t p = std::min(data.selection->point, mask.points.size() - 1);
    const Point2 at = mask.points[p];
    Element map =
        sized(mask_handle_overlay(warp, scope, true, {},
                                  OverlayGesture{generation, values::MappingGestureSource::Canvas}),
              map_size(size), "mask-map");
    // Choosing a mask also selects its first point, so a point index from the former mask is not
    // carried over.
    std::vector<Element> selectors;
    for (size_t i = 0; i < data.masks.size(); ++i)
        selectors.push_back(with_id(kit::segmented_button(fmt::format("Mask {}", i + 1), i == k)
                                        .sends(dispatch(act::SelectMaskPoint{owner, i, 0})),
                                    fmt::format("mask-{}-select", i)));
    Element selector = kit::segmented_control(Row{.children = std::move(selectors), .spacing = 2});
    // Like the other toggles, this sends the state to be reached. The mask index is part of the
    // id, so the id tells which mask the button acts on.
    Element on = with_id(kit::outlined_toggle_button("On", mask.enabled)
                             .sends(dispatch(act::SetMaskParam{
                                 owner, k, core::app::MaskParamEnabled{!mask.enabled}})),
                         fmt::format("mask-{}-enabled", k));
    Element invert = with_id(
        kit::outlined_toggle_button("Invert", mask.invert)
            .sends(dispatch(act::SetMaskParam{owner, k, core::app::MaskParamInvert{!mask.invert}})),
        fmt::format("mask-{}-invert", k));
    Element remove_mask =
        with_id(kit::action_button("Delete").sends(dispatch(act::DeleteMask{owner, k})),
                fmt::format("mask-{}-delete", k));
    // Feather runs from 0 to 0.2, with no softening as its default. The callback holds copies of
    // owner and k, so it refers to the mask that was selected when the page was built.
    Element feather = with_id(
        kit::SliderRow::make("Feather", 0.0f, 0.2f, mask.feather)
            .default_value(0.0f)
            .readout(percent_readout)
            .view([owner, k](float v) -> Message {
                return dispatch(act::SetMaskParam{owner, k, core::app::MaskParamFeather{v}});
            }),
        "mask-feather");
    std::vector<std::string> point_labels;
    for (size_t i = 0; i < mask.points.size(); ++i)
        point_labels.push_back(fmt::format("Point {}", i + 1));
    // Points are listed from one but selected by their zero-based index, which goes into the
    // action unchanged.
    Element picker = with_id(PickList{.options = std::move(point_labels),
                                      .selected = p,
                                      .on_select = [owner, k](size_t i) -> Message {
                                          return dispatch(act::SelectMaskPoint{owner, k, i});
                                      },
                                      .text_size = 12,
                                      .padding = Padding(5, 10)},
                             "mask-point-picker");
    // The two scopes use different coordinates: layer points run from 0 to 1 and are read as
    // percentages, output points run from -1 to 1 and are read as canvas positions. The slider
    // limits, the readouts and the nudge steps below all follow this flag.
    const bool output = scope == 1;
    const float lo = output ? -1.0f : 0.0f;
    const auto axis_row = [&](std::string label, size_t axis, std::string id) {
        auto row = kit::SliderRow::make(std::move(label), lo, 1.0f, at[axis]);
        if (output)
            row = std::move(row).readout(axis == 0 ? canvas_x_readout : canvas_y_readout);
        else
            row = std::move(row).readout(percent_readout);
        // The row is displayed later, so its callback copies the point's identity and does not
        // refer to this lambda's own parameters.
        return with_id(row.view([owner, k, p, axis](float v) -> Message {
            return dispatch(act::SetMaskPointAxis{owner, k, p, axis, v});
        }),
                       std::move(id));
    };
    // Up is up on the picture: layer points grow downward, output points upward.
    const float side = output ? 0.02f : 0.01f;
    // The sign carries the direction. From y = 0.5 the up arrow sends 0.49 for a layer and 0.52
    // for the output, and the down arrow subtracts the same amount, which gives 0.51 and 0.48.
    const float up = output ? 0.02f : -0.01f;
    // Takes the finished coordinate, not a step, because the action sets an axis to a value. The
    // sums are made from the point as it was when the page was built.
    const auto nudge = [&](std::string label, size_t axis, float value) {
        return kit::action_button(std::move(label))
            .sends(dispatch(act::SetMaskPointAxis{owner, k, p, axis, value}));
    };
    Element left = nudge("\u2190", 0, at[0] - side);
    Element right = nudge("\u2192", 0, at[0] + side);
    Element upb = with_id(nudge("\u2191", 1, at[1] + up), "mask-nudge-up");
    Element down = nudge("\u2193", 1, at[1] - up);
    // Insertion is offered up to 15 points, so a mask can grow to 16 here. The action names the
    // selected point p as the place of insertion.
    Button insert = kit::action_button("Insert point");
    if (mask.points.size() < 16)
        insert = std::move(insert).sends(dispatch(act::InsertMaskPoint{owner, k, p}));
    // Removal stops at three points, the fewest that can enclose an area.
    Button remove = kit::action_button("Remove point");
    if (mask.points.size() > 3)
        remove = std::move(remove).sends(dispatch(act::RemoveMaskPoint{owner, k, p}));
    Element insert_e = with_id(std::move(insert), "mask-insert-point");
    Element remove_e = with_id(std::move(remove), "mask-remove-point");
    Element scope_switch = mask_scope_switch(layer, scope);
    Element add = mask_add_button(scope, layer, data.masks.size());
    Element x = axis_row("X", 0, "mask-point-x");
    Element y = axis_row("Y", 1, "mask-point-y");
    Element body;
    // Each case moves the finished controls into its own arrangement, so only one may run and the
    // locals are used up afterwards. A new control has to be added to all three cases or it will
    // be missing at some widths.
    switch (size) {
        case WidthClass::Narrow:
            body = stack({line({std::move(scope_switch), std::move(add)}),
                          line({std::move(selector), std::move(on), std::move(invert),
                                std::move(remove_mask)}),
                          std::move(map), std::move(feather), std::move(picker), std::move(x),
                          std::move(y),
                          line({std::move(left), std::move(right), std::move(upb), std::move(down),
                                std::move(insert_e), std::move(remove_e)})});
            break;
        // Sets the map beside three compact lines, with feather, X and Y sharing the last one to
        // save height.
        case WidthClass::Medium:
            body = Row{
                .children =
                    {std::move(map),
                     stack({line({std::move(scope_switch), std::move(selector), std::move(add)}),
                            line({std::move(on), std::move(invert), std::move(remove_mask),
                                  std::move(picker), std::move(left), std::move(right),
                                  std::move(upb), std::move(down), std::move(insert_e),
                                  std::move(remove_e)}),
                            Row{.children = {std::move(feather), std::move(x), std::move(y)},
                                .spacing = 12}})},
                .spacing = 12};
            break;
        // Has the map at the side as well, but gives feather, the picker and each axis a line of
        // its own.
        case WidthClass::Wide:
            body = Row{.children = {std::move(map),
                                    stack({line({std::move(scope_switch), std::move(add)}),
                                           line({std::move(selector), std::move(on),
                                                 std::move(invert), std::move(remove_mask)}),
                                           std::move(feather), std::move(picker), std::move(x),
                                           std::move(y),
                                           line({std::move(left), std::move(right), std::move(upb),
                                                 std::move(down), std::move(insert_e),
                                                 std::move(remove_e)})})},
                       .spacing = 12};
            break;
    }
    return editor_card(std::move(body), "mask-editor");
}

// Shared frame of the three tabs: it finds the warp, reads the generation and delays building the
// page until the width is known. The page is a callable that takes generation, warp and width.
template <class Page>
Element responsive_page(const shell::IcedShell& shell, Page page) {
    // Without a warp entry the notice is returned at once, so page functions can rely on having a
    // warp.
    const auto* warp = selected_warp(shell);
    if (!warp) return unavailable();
    const uint64_t generation = shell.mapping_interactions_cancelled;
    // The build function may run after this call has returned, and again with another size, so it
    // owns copies of the warp and the page. Keeping the pointer would tie it to a list in the
    // shell that can change in between. The height comes from the content, since a page gets
    // taller as it gets narrower.
    return Responsive{.build = [generation, w = *warp,
                                page](Size size) { return page(generation, w, size.width); },
                      .height_follows_content = true};
}

}  // namespace

Element corner_pin_tab_body(const shell::IcedShell& shell) {
    // The lambda only adapts the argument order, because corner_pin_page takes the warp first.
    return responsive_page(
        shell, [](uint64_t generation, const view_model::IcedDeckWarpState& warp, float width) {
            return corner_pin_page(warp, generation, width);
        });
}

Element mesh_tab_body(const shell::IcedShell& shell) {
    return responsive_page(shell, [](uint64_t generation, const view_model::IcedDeckWarpState& warp,
                                     float width) { return mesh_page(generation, warp, width); });
}

Element masks_tab_body(const shell::IcedShell& shell) {
    // The scope is read once here and copied into the page, so one built page keeps to a single
    // scope. A switch of scope shows when the tab body is built again.
    const uint8_t scope = shell.chrome.mask_scope;
    return responsive_page(
        shell, [scope](uint64_t generation, const view_model::IcedDeckWarpState& warp,
                       float width) { return mask_page(generation, warp, scope, width); });
}

}  // namespace vantrel::ui::views
