// The selected layer's Transform tab: fit, canvas presets and placement.

#include <algorithm>
#include <cmath>

#include "core/app/layer_anchor.h"
#include "core/app/layer_geometry.h"
#include "ui/kit/slider_row.h"
#include "ui/kit/widgets.h"
#include "ui/views/deck_readouts.h"
#include "ui/views/placement_map.h"
#include "ui/views/selected_layer_dock.h"

namespace vantrel::ui::views {

using namespace element;
using core::app::LayerAnchor;
using core::app::LayerFitMode;
using core::app::LayerTransformParam;
using layer_dock::dispatch;
namespace act = core::app::action;

namespace {

// A canvas split into `columns` by `rows`, with one cell picked by zero-based `column` and `row`,
// each below its count. {3, 1, 2, 0} is the right third: three columns, one row, third column.
// Both counts must be at least 1 because `PresetGlyph::draw` divides by them. If the anchor count
// grows without a matching table entry, that entry is zero-filled and breaks this rule.
struct PresetGrid {
    std::string_view tooltip;
    uint8_t columns, rows, column, row;
};

// Indexed by `LayerAnchor`.
constexpr PresetGrid PRESETS[core::app::LAYER_ANCHOR_COUNT] = {
    {"Top-left 3 \u00d7 3 cell", 3, 3, 0, 0},
    {"Top-center 3 \u00d7 3 cell", 3, 3, 1, 0},
    {"Top-right 3 \u00d7 3 cell", 3, 3, 2, 0},
    {"Middle-left 3 \u00d7 3 cell", 3, 3, 0, 1},
    {"Center 3 \u00d7 3 cell", 3, 3, 1, 1},
    {"Middle-right 3 \u00d7 3 cell", 3, 3, 2, 1},
    {"Bottom-left 3 \u00d7 3 cell", 3, 3, 0, 2},
    {"Bottom-center 3 \u00d7 3 cell", 3, 3, 1, 2},
    {"Bottom-right 3 \u00d7 3 cell", 3, 3, 2, 2},
    {"Left third column", 3, 1, 0, 0},
    {"Center third column", 3, 1, 1, 0},
    {"Right third column", 3, 1, 2, 0},
    {"Top third row", 1, 3, 0, 0},
    {"Middle third row", 1, 3, 0, 1},
    {"Bottom third row", 1, 3, 0, 2},
    {"Top-left quadrant", 2, 2, 0, 0},
    {"Top-right quadrant", 2, 2, 1, 0},
    {"Bottom-left quadrant", 2, 2, 0, 1},
    {"Bottom-right quadrant", 2, 2, 1, 1},
    {"Left half", 2, 1, 0, 0},
    {"Right half", 2, 1, 1, 0},
    {"Top half", 1, 2, 0, 0},
    {"Bottom half", 1, 2, 0, 1},
    {"Full bleed", 1, 1, 0, 0},
};

// These colours belong to the preset glyphs. The optional last argument is the alpha: the two
// layer colours share one RGB value, translucent for an ordinary preset and opaque for the
// selected one.
constexpr Color CANVAS_FILL = Color::rgb8(25, 25, 25);
constexpr Color GRID_LINE = Color::rgb8(230, 230, 230, 0.28f);
constexpr Color LAYER_FILL = Color::rgb8(108, 204, 174, 0.45f);
constexpr Color LAYER_LINE = Color::rgb8(108, 204, 174);

// The preset's grid with its cell marked, drawn into the button.
class PresetGlyph final : public CanvasProgram {
  public:
    PresetGlyph(PresetGrid grid, bool selected) : grid_(grid), selected_(selected) {}
    // The order of drawing matters: background, marked cell, inner dividers, outer frame. The
    // lines come last so that the cell's fill does not cover them.
    void draw(const std::any&, Size size, DisplayList& out) const override {
        // The half-unit inset keeps the one-unit frame stroke, which is centred on its path,
        // inside the canvas. At 30 by 18 the frame runs from 0.5 to 29.5 across, so its right
        // stroke covers 29 to 30 instead of being cut in half.
        const Rect frame{0.5f, 0.5f, size.width - 1, size.height - 1};
        // The cell size comes from the inset frame, not the full canvas, so the cells tile it
        // exactly. Three columns in a width of 29 are about 9.67 each, and column 2 then starts at
        // about 19.83 and ends at 29.5.
        const float cw = frame.width / grid_.columns, ch = frame.height / grid_.rows;
        out.fill_rect(frame, CANVAS_FILL);
        out.fill_rect({frame.x + cw * grid_.column, frame.y + ch * grid_.row, cw, ch},
                      selected_ ? LAYER_LINE : LAYER_FILL);
        const Stroke line{GRID_LINE, 1};
        // Counting starts at 1 because only the inner dividers are drawn here; the frame rectangle
        // supplies the outer edges. Three columns give two lines, and a single column gives none.
        for (uint8_t c = 1; c < grid_.columns; ++c) {
            const float x = frame.x + cw * c;
            out.stroke(Path().move_to({x, frame.y}).line_to({x, frame.y + frame.height}), line);
        }
        for (uint8_t r = 1; r < grid_.rows; ++r) {
            const float y = frame.y + ch * r;
            out.stroke(Path().move_to({frame.x, y}).line_to({frame.x + frame.width, y}), line);
        }
        out.stroke(Path().rectangle(frame), line);
    }

  private:
    PresetGrid grid_;
    bool selected_;
};

Element anchor_button(base::LayerIndex layer, LayerAnchor anchor, bool current) {
    // The anchor's numeric value is the table index and is used without a range check, so callers
    // must pass a value below `LAYER_ANCHOR_COUNT`.
    const PresetGrid& grid = PRESETS[static_cast<size_t>(anchor)];
    Button b = kit::selectable_button_content(
        Canvas{.program = std::make_shared<PresetGlyph>(grid, current),
               .width = fixed(30),
               .height = fixed(18)},
        current);
    // The button size and padding are chosen around the 30 by 18 canvas: 44 less 7 on both sides
    // leaves 30, and 30 less 6 above and below leaves 18. Change one of the three and the others
    // have to follow, or the glyph no longer fits exactly.
    b.width = fixed(44);
    b.height = fixed(30);
    b.padding = Padding(6, 7);
    return kit::operator_tooltip(
        std::move(b).sends(dispatch(act::SetLayerTransformAnchor{layer, anchor})),
        std::string(grid.tooltip));
}

// `presets` holds raw `LayerAnchor` values, which are also indexes into `PRESETS`. An empty
// `current` compares unequal to every anchor, so no button is marked when the layer's transform
// matches no preset.
Element canvas_preset_row(base::LayerIndex layer, std::optional<LayerAnchor> current,
                          std::initializer_list<uint8_t> presets) {
    Row row{.spacing = 4};
    for (uint8_t p : presets) {
        const auto anchor = static_cast<LayerAnchor>(p);
        row.children.push_back(anchor_button(layer, anchor, current == anchor));
    }
    return row;
}

Element canvas_preset_group(std::string title, std::vector<Element> rows) {
    Column column{.spacing = 4};
    column.children.push_back(Text{.content = std::move(title), .size = kit::text_size::CAPTION});
    for (auto& r : rows) column.children.push_back(std::move(r));
    return column;
}

// The mode in use stays marked while a corner pin is active, but the segments get no `on_press`.
// The tooltip is then wrapped around the whole control rather than one segment, so the reason
// shows wherever the pointer rests on it.
Element fit_row(const view_model::IcedDeckTransformState& t) {
    static constexpr std::pair<std::string_view, LayerFitMode> MODES[] = {
        {"Stretch", LayerFitMode::Stretch},
        {"Contain", LayerFitMode::Contain},
        {"Cover", LayerFitMode::Cover}};
    Row segments{.spacing = 2};
    for (const auto& [label, mode] : MODES) {
        Button b = kit::segmented_button(std::string(label), t.fit_mode == mode);
        // A corner pin decides the layer's shape; fitting has nothing to say.
        if (!t.pinned) b.on_press = dispatch(act::SetLayerFitMode{t.layer_index, mode});
        segments.children.push_back(std::move(b));
    }
    Element control = kit::segmented_control(std::move(segments));
    if (t.pinned)
        control = kit::operator_tooltip(
            std::move(control),
            "The corner pin sets this layer's shape. Clear warp to fit it again.");
    return Row{
        .children = {Text{.content = "FIT", .size = kit::text_size::CAPTION}, std::move(control)},
        .spacing = 6,
        .align_y = Align::Center};
}

Element presets_block(const view_model::IcedDeckTransformState& t) {
    // The marked preset is worked out from the layer's present position, scale, rotation and pin
    // state. The last preset pressed is not remembered here, so a change made with the sliders is
    // judged by the same test as one made with a button.
    const auto current =
        core::app::anchor_for_transform({t.position, t.scale, t.rotation_degrees}, t.pinned);
    const base::LayerIndex l = t.layer_index;
    std::vector<Element> groups;
    // The numbers in these groups follow the order of `PRESETS`: 0 to 8 are the nine cells row by
    // row, 9 to 11 the columns, 12 to 14 the rows, 15 to 18 the quadrants, 19 to 22 the halves and
    // 23 the full canvas. Reordering the table or the enum means renumbering here, or buttons land
    // in the wrong group.
    groups.push_back(canvas_preset_group("3 \u00d7 3", {canvas_preset_row(l, current, {0, 1, 2}),
                                                        canvas_preset_row(l, current, {3, 4, 5}),
                                                        canvas_preset_row(l, current, {6, 7, 8})}));
    groups.push_back(canvas_preset_group("Thirds", {canvas_preset_row(l, current, {9, 10, 11}),
                                                    canvas_preset_row(l, current, {12, 13, 14})}));
    groups.push_back(canvas_preset_group("Quadrants", {canvas_preset_row(l, current, {15, 16}),
                                                       canvas_preset_row(l, current, {17, 18})}));
    groups.push_back(canvas_preset_group("Halves", {canvas_preset_row(l, current, {19, 20}),
                                                    canvas_preset_row(l, current, {21, 22})}));
    groups.push_back(canvas_preset_group("Canvas", {canvas_preset_row(l, current, {23})}));
    return Column{.children = {Text{.content = "CANVAS PRESETS", .size = kit::text_size::CAPTION},
                               Row{.children = std::move(groups), .spacing = 12}},
                  .spacing = 4};
}

// The layer and parameter are captured by value because the callback runs after this function has
// returned. Each call wraps the new slider value in an action for that one parameter.
MessageFn<float> transform_change(base::LayerIndex layer, LayerTransformParam param) {
    return [layer, param](float v) {
        return dispatch(act::SetLayerTransformParam{layer, param, v});
    };
}

Element transform_slider(std::string label, float min, float max, float default_value, float value,
                         std::string (*readout)(float), base::LayerIndex layer,
                         LayerTransformParam param) {
    return Container{.child = kit::SliderRow::make(std::move(label), min, max, value)
                                  .default_value(default_value)
                                  .readout(readout)
                                  .view(transform_change(layer, param)),
                     .width = fill()};
}

// The button sends an absolute position that is fixed when the view is built, not a relative step.
// From 0.5 with a step of 0.02 it sends 0.52, and the next step depends on the row being rebuilt
// with the new value.
Element position_nudge(base::LayerIndex layer, LayerTransformParam axis, std::string label,
                       float value, float step) {
    // The limits repeat the range of the position sliders and must change together with it. At
    // 1.99 a step up would give 2.01, which is clamped to 2.
    const float target = std::clamp(value + step, -2.0f, 2.0f);
    return kit::action_button(std::move(label))
        .sends(dispatch(act::SetLayerTransformParam{layer, axis, target}));
}

// `down` labels the button that lowers the value by 0.02 and `up` the one that raises it. The
// arrows passed in therefore fix the direction: left and right for X, and for Y the up arrow means
// a larger value.
Element position_row(Element slider, base::LayerIndex layer, LayerTransformParam axis,
                     std::string down, std::string up, float value) {
    return Row{
        .children = {std::move(slider), position_nudge(layer, axis, std::move(down), value, -0.02f),
                     position_nudge(layer, axis, std::move(up), value, 0.02f)},
        .spacing = 4,
        .width = fill(),
        .align_y = Align::Center};
}

Element placement_group(const view_model::IcedDeckTransformState& t) {
    const base::LayerIndex l = t.layer_index;
    using P = LayerTransformParam;
    Element pos_x = position_row(
        transform_slider("Pos X", -2, 2, 0, t.position[0], canvas_offset_readout, l, P::PositionX),
        l, P::PositionX, "\u2190", "\u2192", t.position[0]);
    Element pos_y = position_row(
        transform_slider("Pos Y", -2, 2, 0, t.position[1], canvas_offset_readout, l, P::PositionY),
        l, P::PositionY, "\u2193", "\u2191", t.position[1]);
    Element scales;
    // With the lock on, one slider stands for both axes. It shows `scale[0]` and sends only
    // `ScaleX`; `scale[1]` is neither shown nor written by this row. In both layouts the range
    // starts at 0.05, which leaves out zero and negative scales.
    if (t.lock_uniform_scale) {
        scales = transform_slider("Scale", 0.05f, 2, 1, t.scale[0], percent_readout, l, P::ScaleX);
    } else {
        scales = Row{.children = {transform_slider("Scale X", 0.05f, 2, 1, t.scale[0],
                                                   percent_readout, l, P::ScaleX),
                                  transform_slider("Scale Y", 0.05f, 2, 1, t.scale[1],
                                                   percent_readout, l, P::ScaleY)},
                     .spacing = 6,
                     .width = fill()};
    }
    // The message carries the wanted state, the opposite of the one shown, rather than asking for
    // a flip. A repeated press before the next rebuild therefore asks for the same state again.
    Element lock =
        kit::outlined_toggle_button(t.lock_uniform_scale ? "Lock on" : "Lock", t.lock_uniform_scale)
            .sends(dispatch(act::SetLayerUniformScaleLock{l, !t.lock_uniform_scale}));
    Element scale_row = Row{.children = {std::move(scales), std::move(lock)},
                            .spacing = 6,
                            .width = fill(),
                            .align_y = Align::Center};
    Element rotate = transform_slider("Rotate", -180, 180, 0, t.rotation_degrees, degrees_readout,
                                      l, P::RotationDegrees);
    Element map = placement_map(t);
    Element rows = Column{
        .children = {std::move(pos_x), std::move(pos_y), std::move(scale_row), std::move(rotate)},
        .spacing = 6,
        .width = fill()};
    return Column{.children = {Text{.content = "PLACEMENT", .size = kit::text_size::CAPTION},
                               Row{.children = {std::move(map), std::move(rows)},
                                   .spacing = 12,
                                   .width = fill()}},
                  .spacing = 6,
                  .width = fill()};
}

}  // namespace

// `layout` is not looked at here but handed to `bench_flow` with the two blocks, fit and presets
// first and placement second. Both blocks read the same state `t`, so the marked preset and the
// slider values agree within one build.
Element selected_layer_transform_groups(const view_model::IcedDeckTransformState& t,
                                        SelectedLayerControlLayout layout) {
    Element fit_and_presets =
        Column{.children = {fit_row(t), presets_block(t)}, .spacing = 12, .width = fill()};
    return bench_flow(layout, {std::move(fit_and_presets), placement_group(t)});
}

}  // namespace vantrel::ui::views
