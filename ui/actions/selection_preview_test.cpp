/*
 * Checks which actions yield a plan, then applies plans to a default model and UI state and reads
 * both back. The cases within a test share one model and one UI state, so later steps build on
 * earlier ones and also show what a refused or ignored action leaves untouched. Out-of-range
 * indexes appear throughout, because some plans ignore them and report success while others report
 * failure.
 */
#include "ui/actions/selection_preview.h"

#include <gtest/gtest.h>

namespace vantrel::ui::actions {
namespace {

// The show model's types and its actions under one short name.
namespace act {
using namespace ::vantrel::core::app;
using namespace ::vantrel::core::app::action;
}  // namespace act

using base::LayerIndex;

// Nothing is applied here, so no model is needed. The action's name is added to the message
// because a failing loop would not otherwise tell which entry it was on.
TEST(SelectionPlan, OnlySelectionActionsYieldAPlan) {
    const act::AppAction with_plan[] = {
        act::SelectClipScene{act::SceneIndex(2)},
        act::SetSceneLaunchMode{act::ClipLaunchMode::NextBar},
        act::SetLayerClipLaunchMode{LayerIndex(1), act::ClipLaunchMode::NextBeat},
        act::SelectPerformanceTargetLayer{LayerIndex(3)},
        act::SetLayerAutopilot{LayerIndex(0),
                               {act::AutopilotOrder::Random, act::AutopilotAfter::Bars8}},
        act::SetLayerWarpTestCard{LayerIndex(1), true},
        act::SelectOutputMonitor{std::string("HDMI-1")},
        act::SelectOutputPresentPolicy{act::OutputPresentPolicy::Smooth},
        act::LoadLiveInput{LayerIndex(2), act::LiveInputSource::ndi("CAM")},
        act::ClearLiveInput{LayerIndex(2)},
    };
    for (const auto& a : with_plan)
        EXPECT_TRUE(build_preview_selection_runtime_plan(a)) << act::action_name(a);
    // Launch and transport actions do more than select something, so they must come back without a
    // plan.
    const act::AppAction without[] = {act::TriggerClipSlot{LayerIndex(0), act::SlotIndex(0)},
                                      act::PlayLayer{LayerIndex(0)},
                                      act::TriggerClipScene{act::SceneIndex(1)}};
    for (const auto& a : without)
        EXPECT_FALSE(build_preview_selection_runtime_plan(a)) << act::action_name(a);
}

// Runs both stages as one. False means either that the action has no plan or that the plan could
// not be applied; the tests below pass only actions that do have one, so there it means the
// latter.
bool apply(const act::AppAction& a, act::AppModel& model, values::UiState& ui) {
    const auto plan = build_preview_selection_runtime_plan(a);
    return plan && apply_selection_preview_runtime_plan(*plan, model, ui);
}

TEST(SelectionPlan, AppliesSettingsToTheModelAndUiState) {
    act::AppModel model;
    values::UiState ui;
    EXPECT_TRUE(apply(act::SelectClipScene{act::SceneIndex(2)}, model, ui));
    EXPECT_EQ(ui.active_scene.get(), 2u);
    // Scene 4 is out of range: the call reports success, yet scene 2 from the step before stays
    // active.
    EXPECT_TRUE(apply(act::SelectClipScene{act::SceneIndex(4)}, model, ui));
    EXPECT_EQ(ui.active_scene.get(), 2u);
    EXPECT_TRUE(apply(act::SetSceneLaunchMode{act::ClipLaunchMode::NextBar}, model, ui));
    EXPECT_EQ(model.scene_launch_mode, act::ClipLaunchMode::NextBar);
    EXPECT_TRUE(apply(act::SetLayerClipLaunchMode{LayerIndex(1), act::ClipLaunchMode::NextBeat},
                      model, ui));
    EXPECT_EQ(model.layers[1].clip_launch_mode, act::ClipLaunchMode::NextBeat);
    // The show has no layer 9. A launch mode for it is ignored and still reported as applied.
    EXPECT_TRUE(apply(act::SetLayerClipLaunchMode{LayerIndex(9), act::ClipLaunchMode::NextBeat},
                      model, ui));
    EXPECT_TRUE(apply(act::SelectPerformanceTargetLayer{LayerIndex(3)}, model, ui));
    EXPECT_EQ(ui.selected_target, LayerIndex(3));
    const act::LayerAutopilot pilot{act::AutopilotOrder::Random, act::AutopilotAfter::Bars8};
    EXPECT_TRUE(apply(act::SetLayerAutopilot{LayerIndex(0), pilot}, model, ui));
    EXPECT_EQ(model.layers[0].autopilot, pilot);
    EXPECT_TRUE(apply(act::SelectOutputPresentPolicy{act::OutputPresentPolicy::Smooth}, model, ui));
    // The UI state stores the policy as a number, and Smooth is 2.
    EXPECT_EQ(ui.output_present_policy, 2u);
}

// Follows the single card through its moves: on for layer 0, an off for layer 1 that must not
// touch it, then on for layer 2, which takes it over without an off for layer 0.
TEST(SelectionPlan, WarpTestCardFollowsOneLayer) {
    act::AppModel model;
    values::UiState ui;
    EXPECT_TRUE(apply(act::SetLayerWarpTestCard{LayerIndex(0), true}, model, ui));
    EXPECT_TRUE(apply(act::SetLayerWarpTestCard{LayerIndex(1), false}, model, ui));
    EXPECT_EQ(ui.warp_test_card_layer, LayerIndex(0));
    EXPECT_TRUE(apply(act::SetLayerWarpTestCard{LayerIndex(2), true}, model, ui));
    EXPECT_EQ(ui.warp_test_card_layer, LayerIndex(2));
    // Layer 6 does not exist, so the plan is refused and the card stays on layer 2.
    EXPECT_FALSE(apply(act::SetLayerWarpTestCard{LayerIndex(6), true}, model, ui));
    EXPECT_EQ(ui.warp_test_card_layer, LayerIndex(2));
    EXPECT_TRUE(apply(act::SetLayerWarpTestCard{LayerIndex(2), false}, model, ui));
    EXPECT_FALSE(ui.warp_test_card_layer);
}

TEST(SelectionPlan, OutputMonitorIsMadeCanonicalOrKeptAsGiven) {
    act::AppModel model;
    values::UiState ui;
    // Each entry is an id followed by its label.
    ui.output_discovery.monitors = {{"HDMI-1@1920x0", "HDMI-1"}, {"DP-2@0x0", "DP-2"}};
    // A known id stays as it is, an unknown one is stored as given, and no id clears the
    // selection. The order matters: the last case finds VGA-9 still selected, so it shows a real
    // clearing and not just an untouched default.
    struct Case {
        std::optional<std::string> given, stored;
    } cases[] = {{"DP-2@0x0", "DP-2@0x0"}, {"VGA-9", "VGA-9"}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_TRUE(apply(act::SelectOutputMonitor{c.given}, model, ui));
        EXPECT_EQ(ui.selected_output_monitor, c.stored);
    }
}

// Starts with a layer playing a clip from a cell, then connects and clears a live input. The link
// is recorded both in the cell and in the layer, and both sides have to go, or the cell would
// still count as loaded while the layer shows a camera.
TEST(SelectionPlan, LiveInputOnAndOffDetachesTheLayerFromItsCell) {
    act::AppModel model;
    values::UiState ui;
    model.layers[1].set_media_source("/show/a.mp4");
    const act::ClipCellRef cell{act::SceneIndex(0), act::SlotIndex(2)};
    // Gives the cell an entry for layer 1 before the mark is set on it.
    ui.clip_scenes.slot_mut(cell)->ensure_layer_capacity(LayerIndex(1));
    ui.clip_scenes.slot_mut(cell)->set_loaded_on(LayerIndex(1), true);
    ui.layers[1].loaded_cell = cell;
    ui.layers[1].loading = true;

    const auto cam = act::LiveInputSource::camera("/dev/video2");
    EXPECT_TRUE(apply(act::LoadLiveInput{LayerIndex(1), cam}, model, ui));
    EXPECT_EQ(model.layers[1].live_source, cam);
    EXPECT_FALSE(model.layers[1].video_path);
    // A missing mark and a cleared one are equally good here, so an empty optional is read as
    // false.
    EXPECT_FALSE(ui.clip_scenes.slot(cell)->loaded_on_opt(LayerIndex(1)).value_or(false));
    EXPECT_FALSE(ui.layers[1].loaded_cell) << "the cell the layer played is forgotten";
    EXPECT_FALSE(ui.layers[1].has_loading_work());
    EXPECT_EQ(ui.layers[1].live_status->kind, values::LiveInputStatus::Kind::Connecting);

    // A missing layer is refused and not created: the model still has its four layers.
    EXPECT_FALSE(apply(act::LoadLiveInput{LayerIndex(7), cam}, model, ui));
    EXPECT_EQ(model.layers.size(), 4u);

    EXPECT_TRUE(apply(act::ClearLiveInput{LayerIndex(1)}, model, ui));
    EXPECT_FALSE(model.layers[1].live_source);
    EXPECT_FALSE(ui.layers[1].live_status);

    // Clearing the live input of a media layer leaves the media alone.
    model.layers[2].set_media_source("/show/b.mp4");
    // A live status on a layer whose source is media. Clearing must remove the status even though
    // there is no live source to drop.
    ui.layers[2].live_status =
        values::LiveInputStatus{values::LiveInputStatus::Kind::Unavailable, {}};
    EXPECT_TRUE(apply(act::ClearLiveInput{LayerIndex(2)}, model, ui));
    EXPECT_EQ(model.layers[2].video_path, std::filesystem::path("/show/b.mp4"));
    EXPECT_FALSE(ui.layers[2].live_status);
}

}  // namespace
}  // namespace vantrel::ui::actions
