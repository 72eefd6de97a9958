#pragma once
// Actions that only change what is selected or how the deck is set up are
// applied without a full rebuild: first turned into a plan (copying the
// action's fields, reading no state), then the plan is written into the model
// and the UI state.

#include <optional>
#include <variant>

#include "core/app/app_action.h"
#include "core/app/deck_model.h"
#include "ui/values/layer_ui_state.h"

namespace vantrel::ui::actions {

namespace selection_plan {
struct SelectClipScene {
    core::app::SceneIndex scene;
    bool operator==(const SelectClipScene&) const = default;
};
struct SceneLaunchMode {
    core::app::ClipLaunchMode mode;
    bool operator==(const SceneLaunchMode&) const = default;
};
struct LayerLaunchTiming {
    base::LayerIndex layer;
    core::app::ClipLaunchMode mode;
    bool operator==(const LayerLaunchTiming&) const = default;
};
struct PerformanceTargetLayer {
    base::LayerIndex layer;
    bool operator==(const PerformanceTargetLayer&) const = default;
};
struct LayerAutopilot {
    base::LayerIndex layer;
    core::app::LayerAutopilot autopilot;
    bool operator==(const LayerAutopilot&) const = default;
};
struct WarpTestCard {
    base::LayerIndex layer;
    bool on = false;
    bool operator==(const WarpTestCard&) const = default;
};
struct OutputMonitor {
    std::optional<std::string> monitor_id;
    bool operator==(const OutputMonitor&) const = default;
};
struct OutputPresentPolicy {
    core::app::OutputPresentPolicy policy;
    bool operator==(const OutputPresentPolicy&) const = default;
};
struct LoadLiveInput {
    base::LayerIndex layer;
    core::app::LiveInputSource source;
    bool operator==(const LoadLiveInput&) const = default;
};
struct ClearLiveInput {
    base::LayerIndex layer;
    bool operator==(const ClearLiveInput&) const = default;
};
}  // namespace selection_plan

using PreviewSelectionRuntimePlan =
    std::variant<selection_plan::SelectClipScene, selection_plan::SceneLaunchMode,
                 selection_plan::LayerLaunchTiming, selection_plan::PerformanceTargetLayer,
                 selection_plan::LayerAutopilot, selection_plan::WarpTestCard,
                 selection_plan::OutputMonitor, selection_plan::OutputPresentPolicy,
                 selection_plan::LoadLiveInput, selection_plan::ClearLiveInput>;

// Nothing for an action outside the selection kinds.
std::optional<PreviewSelectionRuntimePlan> build_preview_selection_runtime_plan(
    const core::app::AppAction& action);
// False when the plan could not apply (a live input or test card on a layer
// the show does not have).
bool apply_selection_preview_runtime_plan(const PreviewSelectionRuntimePlan& plan,
                                          core::app::AppModel& model, values::UiState& ui);

// Clears the layer's loaded and scheduled marks on every cell and forgets
// the cell it played.
void detach_layer_clip_cell_identity(values::UiState& ui, base::LayerIndex layer);

}  // namespace vantrel::ui::actions
