/*
 * Builds the selected layer's dock as a new element tree from the shell each time it is asked.
 * selected_layer_dock_body picks the layer, gathers a SelectedLayerTabContext for the header, and
 * puts the tab's body under it in a Responsive that gathers a context of its own whenever it
 * builds. Header buttons turn the context and the mapping history's view into actions, and a
 * button whose action has nothing to work on is left without on_press. On the mapping tabs the
 * body is wrapped so that its edits travel as parts of one gesture. State is only read here;
 * changes leave as messages.
 */
#include "ui/views/selected_layer_dock.h"

#include <cmath>

#include <fmt/format.h>

#include "base/text_checks.h"
#include "ui/kit/widgets.h"
#include "ui/views/deck_block.h"
#include "ui/views/deck_seams.h"
#include "ui/views/mapping_overlays.h"

namespace vantrel::ui::views {

using namespace element;
using core::app::MappingTarget;
namespace act = core::app::action;
using values::LayerDockTab;

namespace layer_dock {
// mapping_gesture_surface looks for exactly this Dispatch alternative, so a control in a tab body
// has to send its mapping edits through here for them to join the gesture.
Message dispatch(core::app::AppAction action) {
    return values::IcedMessage(values::message::Dispatch{std::move(action)});
}
}  // namespace layer_dock

using layer_dock::dispatch;

namespace {

// Closes both forms of the history tooltip, with and without a target.
constexpr std::string_view HISTORY_COVERS = "History covers transform, corner pin, mesh and masks.";

// Wraps the child only to give it an id; the tests find the clipboard and history buttons by it.
Element in_container(Element child, std::string id) {
    return Container{.child = std::move(child), .id = std::move(id)};
}

// The layer is a zero-based index, while layer_name counts from one: index 1 reads "Layer 2".
Element selected_layer_identity(size_t layer, view_model::LayerSourceState state) {
    return Row{.children = {Text{.content = layer_name(layer), .size = kit::text_size::TAB},
                            layer_source_badge(state)},
               .spacing = 6,
               .align_y = Align::Center};
}

std::string target_name(const MappingTarget& target) {
    if (const auto* layer = std::get_if<core::app::MappingTargetLayer>(&target))
        return layer_name(layer->layer.get());
    // Every target that is not a layer reads as the output, so a new kind of target would need its
    // own case above.
    return "Output";
}

// The target never travels with the action. It only decides whether the button is enabled and what
// the tooltip names.
Element mapping_history_button(std::string id, std::string label, core::app::AppAction action,
                               const std::optional<MappingTarget>& target) {
    // The label is passed without a move because the tooltip below reads it again.
    Button b = kit::action_button(label);
    if (target) b.on_press = dispatch(std::move(action));
    return kit::operator_tooltip(in_container(std::move(b), std::move(id)),
                                 mapping_history_tooltip(label, target));
}

// Action and tooltip are independent: without an action the button keeps its label and its tooltip
// but sends nothing, so the header looks the same whether or not there is something to reset.
Element reset_button(std::string label, std::optional<core::app::AppAction> action,
                     std::optional<std::string> tooltip) {
    Button b = kit::action_button(std::move(label));
    if (action) b.on_press = dispatch(std::move(*action));
    if (!tooltip) return b;
    return kit::operator_tooltip(std::move(b), std::move(*tooltip));
}

Element selected_layer_tab_header(const shell::IcedShell& shell, size_t layer,
                                  const SelectedLayerTabContext& context) {
    const auto& previews = shell.prototype.deck_previews;
    // The preview list can be shorter than the mix-FX list the dock checks, so it needs its own
    // bounds check; a layer past its end shows as Empty.
    const auto state = layer < previews.size() ? previews[layer].source_state
                                               : view_model::LayerSourceState::Empty;
    Row row{.spacing = 12, .width = fill(), .align_y = Align::Center};
    row.children.push_back(selected_layer_identity(layer, state));
    row.children.push_back(selected_layer_tab_strip(context.tab));
    // The filling space takes up the slack, which pushes the clipboard, history and reset controls
    // to the right end.
    row.children.push_back(Space{.width = fill()});
    if (tab_edits_mapping(context.tab)) {
        const auto& history = shell.ui.mapping_history;
        const auto view = history.view(shell.model);
        // Output masks belong to no single layer, so copying or pasting a layer's mapping is not
        // offered there, while undo and redo stay. The scope counts on the Masks tab alone: a
        // scope of 1 still set while Mesh is in front hides nothing.
        const bool output_masks = context.tab == LayerDockTab::Masks && context.mask_scope == 1;
        if (!output_masks)
            row.children.push_back(
                mapping_clipboard_controls(base::LayerIndex(layer), view.copied_from));
        row.children.push_back(mapping_history_controls(view.undo, view.redo));
    }
    row.children.push_back(selected_layer_tab_reset(context));
    return Container{.child = std::move(row), .id = "selected-layer-header", .width = fill()};
}

// One drag of a slider (or anything else in the body that edits the mapping)
// is one step of the mapping history, as a drag over the Output Monitor is.
Element mapping_gesture_surface(const shell::IcedShell& shell, Element body) {
    // Taken once and copied into both callbacks, so the surface's id, the rewritten edits and the
    // end message all name the same gesture.
    const OverlayGesture gesture = overlay_gesture(shell, values::MappingGestureSource::Canvas);
    return MappingGestureSurface{
        .content = std::move(body),
        .gesture_id = gesture.generation,
        .rewrite = [gesture](const Message& m) -> std::optional<Message> {
            const auto* iced = m.get<values::IcedMessage>();
            const auto* d = iced ? std::get_if<values::message::Dispatch>(iced) : nullptr;
            // Only actions that have a gesture key are rewritten; a button in the body that sends
            // something else yields nullopt here.
            if (!d || !core::app::MappingGestureKey::for_action(d->action)) return std::nullopt;
            return gesture_message(gesture, d->action);
        },
        .on_end = end_message(gesture)};
}

}  // namespace

SelectedLayerControlLayout selected_layer_control_layout(float width) {
    // Comparisons with NaN are false, so NaN falls through both tests to Narrow; tests written as
    // width < limit would make it Wide. 1119.9 fails both and is Narrow, 1120 passes the second
    // and is Medium.
    if (width >= SELECTED_LAYER_WIDE_MIN_WIDTH) return SelectedLayerControlLayout::Wide;
    if (width >= SELECTED_LAYER_MEDIUM_MIN_WIDTH) return SelectedLayerControlLayout::Medium;
    return SelectedLayerControlLayout::Narrow;
}

bool tab_edits_mapping(LayerDockTab tab) {
    // Depends on the order of the enum: Layer FX and Playback come before Transform, and Corner
    // pin, Mesh and Masks after it. A tab added after Transform counts as a mapping tab at once.
    return static_cast<uint8_t>(tab) >= static_cast<uint8_t>(LayerDockTab::Transform);
}

SelectedLayerTabContext selected_layer_tab_context(const shell::IcedShell& shell, size_t layer) {
    const auto& p = shell.prototype;
    SelectedLayerTabContext c;
    // Null when the list has no record for this layer; the reset buttons that need the record then
    // send nothing. The pointers lead into the shell's vectors, so a context must not be kept
    // across a resize or rebuild of them.
    c.transform = layer < p.deck_transforms.size() ? &p.deck_transforms[layer] : nullptr;
    c.warp = layer < p.deck_warps.size() ? &p.deck_warps[layer] : nullptr;
    c.mapping_revision = shell.ui.mapping_history.revision();
    c.mix_fx = layer < p.deck_mix_fx.size() ? &p.deck_mix_fx[layer] : nullptr;
    // A layer the model does not have keeps the defaults, order Off and after ClipEnd.
    if (const auto* l = shell.model.layer(base::LayerIndex(layer))) {
        c.autopilot_order = l->autopilot.order;
        c.autopilot_after = l->autopilot.after;
    }
    // Only Off counts as off; any other status reads as audio input being on.
    c.audio_input_off = shell.ui.audio_input_status == values::AudioInputStatus::Off;
    c.mask_scope = shell.chrome.mask_scope;
    c.midi_assignment = shell.chrome.midi_assignment_mode;
    c.tab = shell.chrome.layer_tab;
    c.shell = &shell;
    return c;
}

// Empty and Armed share the muted tone, so the word alone tells them apart.
Element layer_source_badge(view_model::LayerSourceState state) {
    using S = view_model::LayerSourceState;
    using kit::BadgeTone;
    switch (state) {
        case S::Empty:
            return kit::badge("Empty", BadgeTone::Muted);
        case S::Loading:
            return kit::badge("Loading", BadgeTone::Violet);
        case S::Armed:
            return kit::badge("Armed", BadgeTone::Muted);
        case S::Live:
            return kit::badge("Live", BadgeTone::Accent);
        case S::Error:
            return kit::badge("Error", BadgeTone::Danger);
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can still
    // warn when a new state lacks a case.
    return kit::badge("Empty", BadgeTone::Muted);
}

Element selected_layer_tab_strip(LayerDockTab tab) {
    // The order must match the values of LayerDockTab, because the index is both compared with the
    // tab in front and sent as the tab to select.
    static constexpr std::string_view LABELS[] = {"Layer FX",   "Playback", "Transform",
                                                  "Corner pin", "Mesh",     "Masks"};
    Row row{.spacing = 2, .align_y = Align::Center};
    for (uint8_t i = 0; i < std::size(LABELS); ++i) {
        Button b = kit::segmented_button(std::string(LABELS[i]), static_cast<uint8_t>(tab) == i);
        b.padding = Padding(5, 10);
        row.children.push_back(std::move(b).sends(
            values::IcedMessage(values::message::SelectSelectedLayerTab{.tab = i})));
    }
    return kit::segmented_control(std::move(row));
}

std::string mapping_paste_tooltip(std::optional<base::LayerIndex> copied_from) {
    if (!copied_from) return "Copy a layer's mapping first.";
    return fmt::format(
        "Replace this layer's mapping with the one copied from {}. Undo brings this one back.",
        layer_name(copied_from->get()));
}

Element mapping_clipboard_controls(base::LayerIndex layer,
                                   std::optional<base::LayerIndex> copied_from) {
    Element copy = kit::operator_tooltip(
        in_container(kit::action_button("Copy").sends(dispatch(act::CopyLayerMapping{layer})),
                     "mapping-copy"),
        "Copy this layer's transform, corner pin, mesh and masks.");
    Button paste = kit::action_button("Paste");
    // Paste waits for a copy, and the action names just the layer pasted onto. Source and
    // destination are not compared, so a layer may receive its own copied mapping.
    if (copied_from) paste.on_press = dispatch(act::PasteLayerMapping{layer});
    Element paste_el = kit::operator_tooltip(in_container(std::move(paste), "mapping-paste"),
                                             mapping_paste_tooltip(copied_from));
    return Row{
        .children = {std::move(copy), std::move(paste_el)}, .spacing = 6, .align_y = Align::Center};
}

std::string mapping_history_tooltip(std::string_view label,
                                    const std::optional<MappingTarget>& target) {
    if (!target) {
        // Lowered only here, where the label stands inside the sentence: "Undo" gives "Nothing to
        // undo." but opens the other form as it is.
        return fmt::format("Nothing to {}. {}", base::text::ascii_lower(label), HISTORY_COVERS);
    }
    return fmt::format("{} the last mapping change on {}. {}", label, target_name(*target),
                       HISTORY_COVERS);
}

Element mapping_history_controls(const std::optional<MappingTarget>& undo,
                                 const std::optional<MappingTarget>& redo) {
    return Row{
        .children = {mapping_history_button("mapping-undo", "Undo", act::UndoMapping{}, undo),
                     mapping_history_button("mapping-redo", "Redo", act::RedoMapping{}, redo)},
        .spacing = 6,
        .align_y = Align::Center};
}

// Each tab resets its own part of the layer. An action left as nullopt disables the button, which
// is how a missing record or an already reset state shows.
Element selected_layer_tab_reset(const SelectedLayerTabContext& c) {
    using A = std::optional<core::app::AppAction>;
    // The context holds no layer index, so the first two tabs take it from the mix record. The
    // dock checks that this record exists before it builds a context for the header.
    const base::LayerIndex mix_layer = c.mix_fx ? c.mix_fx->layer_index : base::LayerIndex(0);
    switch (c.tab) {
        case LayerDockTab::LayerFx:
            return reset_button("Reset FX", A(act::ResetLayerEffects{mix_layer}), std::nullopt);
        case LayerDockTab::Playback: {
            A action;
            // Switching off keeps the chosen interval: Random with Bars8 becomes Off with Bars8.
            if (c.autopilot_order != core::app::AutopilotOrder::Off)
                action = act::SetLayerAutopilot{
                    mix_layer, {core::app::AutopilotOrder::Off, c.autopilot_after}};
            return reset_button("Autopilot off", std::move(action), std::nullopt);
        }
        case LayerDockTab::Transform: {
            A action;
            if (c.transform) action = act::ResetLayerTransform{c.transform->layer_index};
            return reset_button(
                "Reset transform", std::move(action),
                "Reset position, scale and rotation. A corner pin keeps its shape.");
        }
        case LayerDockTab::CornerPin: {
            A action;
            // Only a Manual mapping has corners of its own to drop.
            if (c.warp && c.warp->mapping_mode == view_model::WarpMappingMode::Manual)
                action = act::ResetLayerWarp{c.warp->layer_index};
            return reset_button("Clear warp", std::move(action),
                                "Drop the corner pin. The layer fits its clip again at the same "
                                "position, scale and rotation.");
        }
        case LayerDockTab::Mesh: {
            A action;
            // The reset enables the mesh again at its present size, so a 5 by 3 mesh sends 5 and
            // 3. It is held back while the mesh is off, since the same action would turn it on.
            if (c.warp && c.warp->mesh.enabled)
                action = act::EnableLayerMeshWarp{c.warp->layer_index, c.warp->mesh.columns,
                                                  c.warp->mesh.rows};
            return reset_button("Reset mesh", std::move(action),
                                "Reset the active mesh to its identity grid.");
        }
        case LayerDockTab::Masks: {
            const bool output = c.mask_scope == 1;
            A action;
            if (c.warp) {
                // The list that decides whether there is anything to clear and the owner that is
                // sent follow the same scope. Both lists sit in the layer's warp record, so a null
                // warp disables the button in either scope.
                const auto& masks = output ? c.warp->output_masks : c.warp->layer_masks;
                core::app::MaskOwner owner = core::app::MaskOwnerOutput{};
                if (!output) owner = core::app::MaskOwnerLayer{c.warp->layer_index};
                if (!masks.masks.empty()) action = act::ClearMasks{owner};
            }
            return reset_button(
                "Clear masks", std::move(action),
                output ? "Delete every output mask." : "Delete every mask on this layer.");
        }
    }
    // Reached only by a tab value outside the six cases.
    return Empty{};
}

Element selected_layer_dock_body(const shell::IcedShell& shell) {
    const size_t layer = selected_layer_index(shell);
    // Checked before any record is read, so the header's context has a mix record.
    if (layer >= shell.prototype.deck_mix_fx.size()) return Text{.content = "No selected layer"};
    const SelectedLayerTabContext context = selected_layer_tab_context(shell, layer);
    // Built again on a resize, maybe after the view records were replaced:
    // the closure reads them afresh from the shell, which outlives the tree.
    const shell::IcedShell* s = &shell;
    // The index is captured by value, so the body stays on the layer the header names until the
    // whole dock is built again.
    Element body = Responsive{.build =
                                  [s, layer](Size size) {
                                      return selected_layer_tab_body(
                                          selected_layer_tab_context(*s, layer), size.width);
                                  },
                              .height_follows_content = true};
    // The surface goes around the Responsive, so it also covers sliders built on a later resize.
    // The header stays outside it: Paste, Undo and the reset go out as plain actions.
    if (tab_edits_mapping(context.tab)) body = mapping_gesture_surface(shell, std::move(body));
    Column column{.children = {selected_layer_tab_header(shell, layer, context), std::move(body)},
                  .spacing = 8,
                  .width = fill()};
    // Header and body scroll together, as both are in the column.
    Element scroll = Scrollable{
        .content = std::move(column),
        .id = "selected-layer-dock",
        .direction = ScrollDirection::Vertical,
        .scrollbar = Scrollbar{.width = 10, .scroller_width = 10, .margin = 0, .spacing = 6},
        .width = fill(),
        .height = fill()};
    return Container{
        .child = std::move(scroll), .padding = Padding(4, 6), .width = fill(), .height = fill()};
}

}  // namespace vantrel::ui::views
