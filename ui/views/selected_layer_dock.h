#pragma once
// The selected-layer dock: a header naming the layer with its six-tab strip,
// the mapping clipboard, Undo and Redo and the tab's reset button, over the
// body of the tab in front. Every control sends one message; nothing is kept.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app/app_action.h"
#include "core/app/mapping_history.h"
#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

// What the tab bodies read of the selected layer. The records are the shell's
// own and live as long as the tree built from them.
struct SelectedLayerTabContext {
    const view_model::IcedDeckTransformState* transform = nullptr;
    const view_model::IcedDeckWarpState* warp = nullptr;
    uint64_t mapping_revision = 0;
    const view_model::IcedDeckMixFxState* mix_fx = nullptr;  // never null for a built body
    core::app::AutopilotOrder autopilot_order = core::app::AutopilotOrder::Off;
    core::app::AutopilotAfter autopilot_after = core::app::AutopilotAfter::ClipEnd;
    bool audio_input_off = true;
    uint8_t mask_scope = 0;  // 0 the layer, 1 the output
    bool midi_assignment = false;
    values::LayerDockTab tab = values::LayerDockTab::LayerFx;
    // The mapping pages build from the shell themselves.
    const shell::IcedShell* shell = nullptr;
};

enum class SelectedLayerControlLayout : uint8_t { Narrow, Medium, Wide };
inline constexpr float SELECTED_LAYER_MEDIUM_MIN_WIDTH = 1120;
inline constexpr float SELECTED_LAYER_WIDE_MIN_WIDTH = 1680;
// Wide from 1680 px, medium from 1120 px, narrow below (and for NaN).
SelectedLayerControlLayout selected_layer_control_layout(float width);

// The context for the layer the dock shows (the caller has checked that its
// mix-FX record exists).
SelectedLayerTabContext selected_layer_tab_context(const shell::IcedShell& shell, size_t layer);

bool tab_edits_mapping(values::LayerDockTab tab);

element::Element selected_layer_tab_body(const SelectedLayerTabContext& context, float width);

// The narrow layout stacks the groups; the others lay them in equal shares of a row.
element::Element bench_flow(SelectedLayerControlLayout layout,
                            std::vector<element::Element> groups);
element::Element stack_groups(std::vector<element::Element> groups);

// The Layer FX tab, its REACTIVE group, the Playback and the Transform tabs.
element::Element selected_layer_fx_groups(const view_model::IcedDeckMixFxState& mix,
                                          bool audio_input_off, bool midi_assignment,
                                          SelectedLayerControlLayout layout);
element::Element reactive_table(const view_model::IcedDeckMixFxState& mix, bool audio_input_off);
element::Element autopilot_page(base::LayerIndex layer, core::app::AutopilotOrder order,
                                core::app::AutopilotAfter after);
std::string_view autopilot_hint(core::app::AutopilotOrder order, core::app::AutopilotAfter after);
element::Element selected_layer_transform_groups(
    const view_model::IcedDeckTransformState& transform, SelectedLayerControlLayout layout);

// The hue shown for a stored hue (0..1) and the value a slider position stores.
float hue_shown(float stored);
float hue_stored(float slider);

// Header pieces.
element::Element layer_source_badge(view_model::LayerSourceState state);
element::Element selected_layer_tab_strip(values::LayerDockTab tab);
std::string mapping_paste_tooltip(std::optional<base::LayerIndex> copied_from);
element::Element mapping_clipboard_controls(base::LayerIndex layer,
                                            std::optional<base::LayerIndex> copied_from);
std::string mapping_history_tooltip(std::string_view label,
                                    const std::optional<core::app::MappingTarget>& target);
element::Element mapping_history_controls(const std::optional<core::app::MappingTarget>& undo,
                                          const std::optional<core::app::MappingTarget>& redo);
element::Element selected_layer_tab_reset(const SelectedLayerTabContext& context);

namespace layer_dock {
// The message that applies `action` through the update cycle.
element::Message dispatch(core::app::AppAction action);
}  // namespace layer_dock

}  // namespace vantrel::ui::views
