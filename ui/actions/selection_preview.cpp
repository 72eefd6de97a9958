/*
 * Handles selection and setup actions in two visits: one maps an action to a plan or to nothing,
 * the other writes the plan into the model and the UI state. Settings are plain assignments, while
 * monitor and present policy changes also refresh the output status text from the values just
 * stored. Switching a live input on or off does more, since the layer's source, its link to a clip
 * cell and its loading state have to change together.
 */
#include "ui/actions/selection_preview.h"

#include <vector>

#include "core/app/clip_status.h"
#include "ui/output/output_monitors.h"
#include "ui/output/output_window_lifecycle.h"

namespace vantrel::ui::actions {

namespace {
// The show model's types and its actions under one short name.
namespace act {
using namespace ::vantrel::core::app;
using namespace ::vantrel::core::app::action;
}  // namespace act
}  // namespace

namespace plan = selection_plan;

namespace {

// Returns copies in the form the output helpers take. The list is built anew on each call, so it
// reflects the monitors known at that moment.
std::vector<output::OutputMonitorOption> runtime_options(const values::UiState& ui) {
    std::vector<output::OutputMonitorOption> out;
    for (const auto& m : ui.output_discovery.monitors) out.push_back({m.id, m.label});
    return out;
}

// Recomputes the shown output status from the UI state alone, so callers must store their change
// first. The two views borrow strings held in the UI state and are used just for this call; an
// empty one means no monitor is saved or active.
void sync_output_status(values::UiState& ui) {
    const auto options = runtime_options(ui);
    std::optional<std::string_view> saved, active;
    if (ui.selected_output_monitor) saved = *ui.selected_output_monitor;
    if (ui.output.active_monitor) active = *ui.output.active_monitor;
    using Policy = output::OutputPresentPolicy;
    // The UI state keeps policies as plain numbers. The number written from the action's enum is
    // read back here as the output module's, so both must number their values alike.
    std::optional<Policy> applied;
    if (ui.output.applied_present_policy)
        applied = static_cast<Policy>(*ui.output.applied_present_policy);
    ui.output.show_status(
        output::sync_standalone_output_status(ui.output.enabled, options, saved, active, applied,
                                              static_cast<Policy>(ui.output_present_policy)));
}

// Maps an action to its plan by type. The fields are copied unchecked, so a layer or scene out of
// range still yields a plan and is dealt with when the plan is applied.
struct Builder {
    std::optional<PreviewSelectionRuntimePlan> operator()(const act::SelectClipScene& a) const {
        return selection_plan::SelectClipScene{a.scene};
    }
    std::optional<PreviewSelectionRuntimePlan> operator()(const act::SetSceneLaunchMode& a) const {
        return selection_plan::SceneLaunchMode{a.mode};
    }
    std::optional<PreviewSelectionRuntimePlan> operator()(
        const act::SetLayerClipLaunchMode& a) const {
        return selection_plan::LayerLaunchTiming{a.layer, a.mode};
    }
    std::optional<PreviewSelectionRuntimePlan> operator()(
        const act::SelectPerformanceTargetLayer& a) const {
        return selection_plan::PerformanceTargetLayer{a.layer};
    }
    std::optional<PreviewSelectionRuntimePlan> operator()(const act::SetLayerAutopilot& a) const {
        return selection_plan::LayerAutopilot{a.layer, a.autopilot};
    }
    std::optional<PreviewSelectionRuntimePlan> operator()(
        const act::SetLayerWarpTestCard& a) const {
        return selection_plan::WarpTestCard{a.layer, a.enabled};
    }
    std::optional<PreviewSelectionRuntimePlan> operator()(const act::SelectOutputMonitor& a) const {
        return selection_plan::OutputMonitor{a.monitor_id};
    }
    std::optional<PreviewSelectionRuntimePlan> operator()(
        const act::SelectOutputPresentPolicy& a) const {
        return selection_plan::OutputPresentPolicy{a.policy};
    }
    std::optional<PreviewSelectionRuntimePlan> operator()(const act::LoadLiveInput& a) const {
        return selection_plan::LoadLiveInput{a.layer, a.source};
    }
    std::optional<PreviewSelectionRuntimePlan> operator()(const act::ClearLiveInput& a) const {
        return selection_plan::ClearLiveInput{a.layer};
    }
    // Catches the remaining action types; an exact overload above wins over this template. A new
    // selection action without its own overload compiles and silently yields no plan.
    template <class A>
    std::optional<PreviewSelectionRuntimePlan> operator()(const A&) const {
        return std::nullopt;
    }
};

// Drops what belonged to the previous source. The live status and the loaded cell are left to the
// caller, because loading and clearing a live input treat them differently.
void reset_layer_ui_for_new_source(values::LayerUiState& layer) {
    layer.clear_loading_work();
    layer.video_status = {};
}

}  // namespace

std::optional<PreviewSelectionRuntimePlan> build_preview_selection_runtime_plan(
    const act::AppAction& action) {
    return std::visit(Builder{}, action);
}

void detach_layer_clip_cell_identity(values::UiState& ui, base::LayerIndex layer) {
    act::clear_layer_clip_statuses(ui.clip_scenes, layer);
    // The live connect takes its origin from here: a cell left behind would be
    // marked loaded once the live frames arrive.
    if (auto* u = ui.layer(layer)) u->loaded_cell.reset();
}

bool apply_selection_preview_runtime_plan(const PreviewSelectionRuntimePlan& p,
                                          act::AppModel& model, values::UiState& ui) {
    // Has one overload per plan type and no catch-all, so a new plan type does not compile until
    // it is handled here. The members are references, which is how const calls can write to the
    // model and the UI state.
    struct Apply {
        act::AppModel& model;
        values::UiState& ui;
        bool operator()(const selection_plan::SelectClipScene& s) const {
            // A scene out of range keeps the current one and still counts as applied.
            if (s.scene.is_within()) ui.active_scene = s.scene;
            return true;
        }
        bool operator()(const selection_plan::SceneLaunchMode& s) const {
            model.scene_launch_mode = s.mode;
            return true;
        }
        bool operator()(const selection_plan::LayerLaunchTiming& s) const {
            // A layer the model lacks is skipped and the plan still counts as applied, unlike a
            // live input or a test card.
            if (auto* l = model.layer(s.layer)) l->clip_launch_mode = s.mode;
            return true;
        }
        bool operator()(const selection_plan::PerformanceTargetLayer& s) const {
            ui.selected_target = s.layer;
            return true;
        }
        bool operator()(const selection_plan::LayerAutopilot& s) const {
            if (auto* l = model.layer(s.layer)) l->autopilot = s.autopilot;
            return true;
        }
        bool operator()(const selection_plan::WarpTestCard& s) const {
            // One field holds the layer showing the card, so switching it on for another layer
            // moves it. Switching it off counts only for the layer that holds it: with the card on
            // layer 0, an off for layer 1 changes nothing.
            if (s.on) {
                if (!model.layer(s.layer)) return false;
                ui.warp_test_card_layer = s.layer;
            } else if (ui.warp_test_card_layer == s.layer) {
                ui.warp_test_card_layer.reset();
            }
            return true;
        }
        bool operator()(const selection_plan::OutputMonitor& s) const {
            std::optional<std::string> id = s.monitor_id;
            if (id) {
                // The match points into this list, so the list has to live until the id has been
                // copied out of it.
                const auto options = runtime_options(ui);
                if (const auto* match = output::selected_output_monitor_option(options, *id))
                    id = match->id;
            }
            // An id that matches no known monitor is stored as given, and an empty one clears the
            // selection. The status is refreshed afterwards because it reads the stored value.
            ui.selected_output_monitor = std::move(id);
            sync_output_status(ui);
            return true;
        }
        bool operator()(const selection_plan::OutputPresentPolicy& s) const {
            ui.output_present_policy = static_cast<uint8_t>(s.policy);
            sync_output_status(ui);
            return true;
        }
        bool operator()(const selection_plan::LoadLiveInput& s) const {
            // Checked before anything is written, so a refused plan leaves the model and the UI
            // state as they were.
            auto* l = model.layer(s.layer);
            if (!l) return false;
            l->set_live_source(s.source);
            detach_layer_clip_cell_identity(ui, s.layer);
            // The UI state has its own list of layers, so its size is checked apart from the
            // model's.
            if (s.layer.get() < ui.layers.size()) {
                auto& u = ui.layers[s.layer.get()];
                reset_layer_ui_for_new_source(u);
                u.live_status =
                    values::LiveInputStatus{values::LiveInputStatus::Kind::Connecting, {}};
            }
            return true;
        }
        bool operator()(const selection_plan::ClearLiveInput& s) const {
            auto* l = model.layer(s.layer);
            // Only a live layer loses its source and its cell; a layer playing media keeps both.
            if (l && l->is_live()) {
                l->clear_source();
                detach_layer_clip_cell_identity(ui, s.layer);
                if (s.layer.get() < ui.layers.size())
                    reset_layer_ui_for_new_source(ui.layers[s.layer.get()]);
            }
            // Runs even when the layer is not live, so a status left over from an earlier attempt
            // goes away too.
            if (s.layer.get() < ui.layers.size()) ui.layers[s.layer.get()].live_status.reset();
            return true;
        }
    };
    return std::visit(Apply{model, ui}, p);
}

}  // namespace vantrel::ui::actions
