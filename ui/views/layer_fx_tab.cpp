// The selected layer's tab body and its Layer FX tab: mix, colour, looks, the
// reactive amounts and orientation.

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/kit/slider_row.h"
#include "ui/kit/widgets.h"
#include "ui/view_model/layer_looks.h"
#include "ui/views/deck_readouts.h"
#include "ui/views/deck_seams.h"
#include "ui/views/layer_mapping_tabs.h"
#include "ui/views/selected_layer_dock.h"

namespace vantrel::ui::views {

using namespace element;
using core::app::BlendMode;
using core::app::ControlTarget;
using core::app::layer_effect;
using core::app::LayerEffect;
using core::app::LayerEffectParam;
using core::app::LookPulseSource;
using core::app::PulsedLook;
using layer_dock::dispatch;
using values::LayerDockTab;
namespace act = core::app::action;
using EffectKind = LayerEffectParam::Kind;
using K = ControlTarget::Kind;

namespace {

Text caption(std::string label, float size = kit::text_size::CAPTION) {
    return Text{.content = std::move(label), .size = size};
}

// Stands in for a tab's whole body when the state that tab needs is absent.
Element unavailable(std::string label) {
    return caption(std::move(label));
}

// The title becomes the first child and the rows follow in the order given, hence the one extra
// place reserved.
Element titled_group(std::string title, std::vector<Element> rows) {
    Column column{.spacing = 6, .width = fill()};
    column.children.reserve(rows.size() + 1);
    column.children.push_back(caption(std::move(title)));
    for (auto& r : rows) column.children.push_back(std::move(r));
    return column;
}

Element column_of(std::vector<Element> groups) {
    return Column{.children = std::move(groups), .spacing = 12, .width = fill()};
}

// The returned function runs when the slider moves, long after this call has returned, so layer
// and param are captured by value.
MessageFn<float> effect_change(base::LayerIndex layer, LayerEffectParam param) {
    return [layer, param](float v) { return dispatch(act::SetLayerEffectParam{layer, param, v}); };
}

// What one slider row needs, gathered for the length of a single build. The effect and the binding
// are borrowed, so a row must not outlive the state it was made from, and binding must point at
// something because the row builder dereferences it unchecked.
struct EffectRow {
    const LayerEffect& effect;
    std::string (*readout)(float);
    float value;
    const view_model::MidiButtonViewData* binding;
    bool prominent = false;
};

// Range, label and resting value come from the effect's own entry, so a change there reaches the
// slider without an edit here. The MIDI wrapper gets the same effect's target and the same layer,
// which keeps a learned control and the slider on one parameter.
Element layer_effect_slider_row_with_midi(base::LayerIndex layer, const EffectRow& r,
                                          bool assignment) {
    const LayerEffect& e = r.effect;
    kit::SliderRow row = kit::SliderRow::make(std::string(e.dock_label), e.min, e.max, r.value)
                             .default_value(e.rest)
                             .readout(r.readout);
    if (r.prominent) row = std::move(row).prominent();
    Element control = Container{
        .child = row.view(effect_change(layer, LayerEffectParam::plain(e.param))), .width = fill()};
    return midi_assignable_control(ControlTarget::layer_target(e.target, layer), *r.binding,
                                   assignment, std::move(control));
}

Element hue_slider_row(const view_model::IcedDeckMixFxState& mix, bool assignment) {
    // The conversion has to come before the clamp. Clamping a stored 0.75 first would turn it into
    // 0.5 and put the handle at the wrong end.
    const float shown = std::clamp(hue_shown(mix.hue_shift), -0.5f, 0.5f);
    const base::LayerIndex layer = mix.layer_index;
    Element control = Container{
        .child = kit::SliderRow::make(std::string(layer_effect(K::LayerHueShift).dock_label), -0.5f,
                                      0.5f, shown)
                     .default_value(0)
                     .readout(hue_degrees_readout)
                     .view([layer](float x) {
                         return dispatch(act::SetLayerEffectParam{
                             layer, LayerEffectParam::plain(EffectKind::HueShift), hue_stored(x)});
                     }),
        .width = fill()};
    return midi_assignable_control(ControlTarget::layer_target(K::LayerHueShift, layer),
                                   mix.hue_shift_midi, assignment, std::move(control));
}

// Lays the eight blend modes out as two rows of four, between the opacity slider and the end of
// the group. Row 1, column 2 reads entry 1 * 4 + 2 = 6, which is Mask, so the loop bounds have to
// change along with the table.
Element mix_group(const view_model::IcedDeckMixFxState& mix, bool assignment) {
    static constexpr std::pair<std::string_view, BlendMode> MODES[] = {
        {"Normal", BlendMode::Normal},   {"Additive", BlendMode::Additive},
        {"Screen", BlendMode::Screen},   {"Multiply", BlendMode::Multiply},
        {"Overlay", BlendMode::Overlay}, {"Difference", BlendMode::Difference},
        {"Mask", BlendMode::Mask},       {"Luma Key", BlendMode::LumaKey}};
    Column grid{.spacing = 4, .width = fill()};
    for (size_t r = 0; r < 2; ++r) {
        Row row{.spacing = 4, .width = fill()};
        for (size_t c = 0; c < 4; ++c) {
            const auto& [label, mode] = MODES[r * 4 + c];
            Button b = kit::selectable_button(std::string(label), mix.blend_mode == mode);
            // Equal filling widths make the four buttons of a row line up with those of the other
            // row, whatever the length of their labels.
            b.width = fill();
            row.children.push_back(
                std::move(b).sends(dispatch(act::SetLayerBlendMode{mix.layer_index, mode})));
        }
        grid.children.push_back(std::move(row));
    }
    // The last value marks opacity as prominent; the other rows leave that at false.
    const EffectRow opacity{layer_effect(K::LayerOpacity), percent_readout, mix.opacity,
                            &mix.opacity_midi, true};
    std::vector<Element> rows;
    rows.push_back(layer_effect_slider_row_with_midi(mix.layer_index, opacity, assignment));
    rows.push_back(caption("Blend mode"));
    rows.push_back(std::move(grid));
    return titled_group("MIX", std::move(rows));
}

Element color_group(const view_model::IcedDeckMixFxState& mix, bool assignment) {
    const EffectRow brightness{layer_effect(K::LayerBrightness), signed_percent_readout,
                               mix.brightness, &mix.brightness_midi};
    const EffectRow contrast{layer_effect(K::LayerContrast), percent_readout, mix.contrast,
                             &mix.contrast_midi};
    const EffectRow saturation{layer_effect(K::LayerSaturation), percent_readout, mix.saturation,
                               &mix.saturation_midi};
    const EffectRow invert{layer_effect(K::LayerInvert), percent_readout, mix.invert,
                           &mix.invert_midi};
    std::vector<Element> rows;
    rows.push_back(layer_effect_slider_row_with_midi(mix.layer_index, brightness, assignment));
    rows.push_back(layer_effect_slider_row_with_midi(mix.layer_index, contrast, assignment));
    rows.push_back(layer_effect_slider_row_with_midi(mix.layer_index, saturation, assignment));
    // Hue sits between saturation and invert but goes through its own builder, because its value
    // needs converting in both directions.
    rows.push_back(hue_slider_row(mix, assignment));
    rows.push_back(layer_effect_slider_row_with_midi(mix.layer_index, invert, assignment));
    return titled_group("COLOR", std::move(rows));
}

Element looks_group(const view_model::IcedDeckMixFxState& mix, bool assignment) {
    std::vector<Element> rows;
    // Taking each slot by reference lets the row's binding point into mix itself.
    for (const auto& slot : mix.looks) {
        // A slot drives the effect of its kind, so two slots of one kind share it.
        const EffectRow row{view_model::layer_effect(slot.look), percent_readout, slot.value,
                            &slot.midi};
        rows.push_back(layer_effect_slider_row_with_midi(mix.layer_index, row, assignment));
    }
    return titled_group("LOOKS", std::move(rows));
}

// One lambda serves both axes: the flag picks the field to read, the label and the axis named in
// the action.
Element orientation_group(const view_model::IcedDeckMixFxState& mix) {
    auto toggle = [&](bool horizontal) -> Element {
        const bool on = horizontal ? mix.mirror_h : mix.mirror_v;
        std::string label = horizontal ? "Mirror H" : "Mirror V";
        if (on) label += " on";
        // The action carries the wanted state, not a request to flip. Pressing twice before the
        // view is rebuilt therefore sends the same value both times.
        return kit::outlined_toggle_button(std::move(label), on)
            .sends(dispatch(act::SetLayerMirror{mix.layer_index, horizontal, !on}));
    };
    std::vector<Element> rows;
    rows.push_back(Row{.children = {toggle(true), toggle(false)}, .spacing = 6});
    return titled_group("ORIENTATION", std::move(rows));
}

// One slider of the reactive table with its percentage. The range is asked of the parameter, so
// beat, audio and look amounts can all use this cell.
Element reactive_cell(base::LayerIndex layer, LayerEffectParam param, float value) {
    const auto [min, max] = param.value_range();
    // An amount this close to zero counts as off, and both the slider and its readout are dimmed
    // so that the active cells stand out.
    const bool dim = std::fabs(value) < kit::AT_DEFAULT_EPSILON;
    // Only the handle's position is clamped. The track and the readout get the raw value, so a
    // stored amount beyond the range still shows its true figure while the handle rests at the
    // end.
    Slider slider{
        .min = min,
        .max = max,
        .value = std::clamp(value, min, max),
        .step = kit::SLIDER_STEP,
        .shift_step = kit::SLIDER_FINE_STEP,
        .on_change = effect_change(layer, param),
        .width = fill(),
        .height = 18,
        .style = [dim](SliderStatus s) { return kit::origin_slider_style(false, dim, s); }};
    // The painted track is the lower layer and the slider lies over it. Both are 18 high and fill
    // the same width, which keeps the handle on the track.
    Element track =
        Stack{.layers = {kit::origin_track(false, min, max, value, 0), std::move(slider)},
              .width = fill(),
              .height = fixed(18)};
    Text readout{.content = percent_readout(value),
                 .size = kit::text_size::CAPTION,
                 .font = FontKind::Monospace,
                 .color = dim ? kit::palette::MUTED_TEXT : kit::palette::TEXT};
    // The readout's fixed width stops the slider from changing length as the number gains or loses
    // digits, and the equal portion splits the row evenly between beat and audio.
    return Row{
        .children = {std::move(track), Container{.child = std::move(readout), .width = fixed(52)}},
        .spacing = 8,
        .width = fill_portion(1),
        .align_y = Align::Center};
}

Element reactive_row(std::string label, base::LayerIndex layer,
                     std::pair<LayerEffectParam, float> beat,
                     std::pair<LayerEffectParam, float> audio) {
    // The width of 80 matches the "REACTIVE" title cell in reactive_table. The two must change
    // together or the headings drift off their columns.
    Text t = caption(std::move(label));
    t.width = fixed(80);
    return Row{.children = {std::move(t), reactive_cell(layer, beat.first, beat.second),
                            reactive_cell(layer, audio.first, audio.second)},
               .spacing = 8,
               .width = fill(),
               .align_y = Align::Center};
}

}  // namespace

// Folds the upper half of the stored turn onto the negative side: 0.75 becomes -0.25 and 0.2 stays
// as it is. The comparison is strict, so exactly 0.5 stays at the positive end.
float hue_shown(float stored) {
    return stored > 0.5f ? stored - 1.0f : stored;
}

float hue_stored(float slider) {
    // 0.5 itself would read back as +0.5: the far negative end stores just above it.
    return slider >= 0.0f ? slider : std::max(slider + 1.0f, 0.50000006f);
}

// Sets groups side by side in equal shares, or one under another when the layout is narrow, where
// columns would leave the sliders too short.
Element bench_flow(SelectedLayerControlLayout layout, std::vector<Element> groups) {
    if (layout == SelectedLayerControlLayout::Narrow) return stack_groups(std::move(groups));
    // Aligning to the start keeps shorter columns at the top instead of centring them against the
    // tallest one.
    Row row{.spacing = 16, .width = fill(), .align_y = Align::Start};
    row.children.reserve(groups.size());
    for (auto& g : groups)
        row.children.push_back(Container{.child = std::move(g), .width = fill_portion(1)});
    return row;
}

Element stack_groups(std::vector<Element> groups) {
    return Column{.children = std::move(groups), .spacing = 12, .width = fill()};
}

// Builds one grid out of separate rows: a heading, opacity, brightness, then a row for each pulsed
// look. The columns line up only because every row uses an 80 wide first cell, a spacing of 8 and
// two equal shares.
Element reactive_table(const view_model::IcedDeckMixFxState& mix, bool audio_input_off) {
    using P = LayerEffectParam;
    auto share = [](std::string label) {
        Text t = caption(std::move(label));
        t.width = fill_portion(1);
        return t;
    };
    Text title = caption("REACTIVE");
    title.width = fixed(80);
    Column column{.spacing = 6, .width = fill()};
    column.children.push_back(
        Row{.children = {std::move(title), share("On beat"), share("On audio")},
            .spacing = 8,
            .width = fill()});
    const base::LayerIndex layer = mix.layer_index;
    column.children.push_back(reactive_row(
        "Opacity", layer, {P::plain(EffectKind::BeatPulseOpacity), mix.beat_pulse_opacity},
        {P::plain(EffectKind::AudioPulseOpacity), mix.audio_pulse_opacity}));
    column.children.push_back(reactive_row(
        "Brightness", layer, {P::plain(EffectKind::BeatPulseBrightness), mix.beat_pulse_brightness},
        {P::plain(EffectKind::AudioPulseBrightness), mix.audio_pulse_brightness}));
    // The loop counter is both the enum value and the index into the beat and audio arrays, so
    // those arrays must be kept in PulsedLook order. Each pass pairs the two sources of one look.
    for (size_t i = 0; i < core::app::PULSED_LOOK_COUNT; ++i) {
        const auto look = static_cast<PulsedLook>(i);
        column.children.push_back(
            reactive_row(std::string(layer_effect(look).dock_label), layer,
                         {P::look_pulse(LookPulseSource::Beat, look), mix.look_pulses.beat[i]},
                         {P::look_pulse(LookPulseSource::Audio, look), mix.look_pulses.audio[i]}));
    }
    // The audio sliders stay in place and can still be set while the input is off. This row
    // explains why they have no effect yet and opens Preferences at the Control section.
    if (audio_input_off) {
        const auto preferences =
            values::IcedMenuDialog::preferences_on(values::PreferencesSection::Control);
        column.children.push_back(
            Row{.children = {caption("On audio needs audio input."),
                             kit::action_button("Preferences")
                                 .sends(values::IcedMessage(values::message::Menu{
                                     values::menu_interaction::OpenDialog{preferences}}))},
                .spacing = 8,
                .align_y = Align::Center});
    }
    return column;
}

// Builds the five groups once, then places them by layout. The groups are the same in each layout;
// only their arrangement differs.
Element selected_layer_fx_groups(const view_model::IcedDeckMixFxState& mix, bool audio_input_off,
                                 bool midi_assignment, SelectedLayerControlLayout layout) {
    Element mix_el = mix_group(mix, midi_assignment);
    Element color = color_group(mix, midi_assignment);
    Element looks = looks_group(mix, midi_assignment);
    Element reactive = reactive_table(mix, audio_input_off);
    Element orientation = orientation_group(mix);
    Element arrangement;
    // Each case moves the groups out of the locals, so one case only may run and none of them can
    // be used after the switch.
    switch (layout) {
        case SelectedLayerControlLayout::Narrow:
            arrangement = stack_groups({std::move(mix_el), std::move(color), std::move(looks),
                                        std::move(reactive), std::move(orientation)});
            break;
        // Two columns: the direct controls on the left, the reactive table and orientation on the
        // right.
        case SelectedLayerControlLayout::Medium:
            arrangement = bench_flow(
                layout, {column_of({std::move(mix_el), std::move(color), std::move(looks)}),
                         column_of({std::move(reactive), std::move(orientation)})});
            break;
        // Three columns, where orientation moves under the mix group and the reactive table gets a
        // column to itself.
        case SelectedLayerControlLayout::Wide:
            arrangement =
                bench_flow(layout, {column_of({std::move(mix_el), std::move(orientation)}),
                                    column_of({std::move(color), std::move(looks)}),
                                    column_of({std::move(reactive)})});
            break;
    }
    // The extra column exists only when there is a status text, so the usual case returns the
    // arrangement with no wrapper or added spacing.
    if (!mix.debug_status) return arrangement;
    return Column{.children = {std::move(arrangement),
                               Text{.content = *mix.debug_status, .size = kit::text_size::BUTTON}},
                  .spacing = 12,
                  .width = fill()};
}

// Picks the body for the open tab and checks the state each one needs before dereferencing it. The
// layout derived from width is used by the Layer FX and Transform tabs alone.
Element selected_layer_tab_body(const SelectedLayerTabContext& c, float width) {
    const auto layout = selected_layer_control_layout(width);
    switch (c.tab) {
        case LayerDockTab::LayerFx:
            if (!c.mix_fx) return Empty{};
            return selected_layer_fx_groups(*c.mix_fx, c.audio_input_off, c.midi_assignment,
                                            layout);
        case LayerDockTab::Playback:
            // This page needs no mix state beyond the layer number, so it is still built without
            // one and then falls back to layer 0.
            return autopilot_page(c.mix_fx ? c.mix_fx->layer_index : base::LayerIndex(0),
                                  c.autopilot_order, c.autopilot_after);
        case LayerDockTab::Transform:
            if (!c.transform) return unavailable("Transform unavailable");
            return selected_layer_transform_groups(*c.transform, layout);
        case LayerDockTab::CornerPin:
        case LayerDockTab::Mesh:
        case LayerDockTab::Masks:
            // The warp pointer is only tested for presence here. The three bodies receive the
            // shell and look up the selected layer's warp themselves, so both pointers have to be
            // set.
            if (!c.warp || !c.shell) return unavailable("Warp unavailable");
            if (c.tab == LayerDockTab::CornerPin) return corner_pin_tab_body(*c.shell);
            if (c.tab == LayerDockTab::Mesh) return mesh_tab_body(*c.shell);
            return masks_tab_body(*c.shell);
    }
    // Reached only by a tab value that matches none of the cases above.
    return Empty{};
}

}  // namespace vantrel::ui::views
