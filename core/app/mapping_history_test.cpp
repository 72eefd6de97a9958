/*
 * Drives the history with actions against a default model and checks the steps, targets and
 * selections that result. A small harness does the work of a caller: it classifies an action,
 * applies its transform or mask plan and records it, and its drag puts begin_gesture and
 * end_gesture around the moves. Some tests also write to the model directly, which stands for a
 * change the history has not seen. Many checks count steps, so an action added to a test shifts
 * the numbers after it.
 */
#include "core/app/mapping_history.h"

#include <gtest/gtest.h>

#include "core/app/mapping_actions.h"

namespace vantrel::core::app {
namespace {

using base::LayerIndex;

const MaskOwner OUT = MaskOwnerOutput{};
MaskOwner layer_owner(size_t i) {
    return MaskOwnerLayer{LayerIndex(i)};
}

// The control window's route for a mapping action: classify, then edit inside the history.
struct MappingDesk {
    AppModel app;
    MappingHistory history;
    // One entry for each of layers 0 to 3, the ones that the tests edit.
    base::LayerValues<LayerMappingSelection> layers{std::vector<LayerMappingSelection>(4)};
    std::optional<MaskSelection> output_selection;

    // The callback captures this and the pointer refers to a member, so the result must not
    // outlive the desk.
    MappingSelections selections() {
        return MappingSelections{[this](LayerIndex l) { return layers.get_mut(l); },
                                 &output_selection};
    }
    void send(const AppAction& action) {
        auto edit = mapping_edit_for_action(action);
        auto apply = [&] {
            if (auto plan = transform_runtime::build_preview_transform_runtime_plan(action)) {
                return transform_runtime::apply_transform_preview_runtime_plan(
                    app, layers.get_mut(plan->layer), *plan);
            }
            if (auto plan = mask_runtime::build_mask_runtime_plan(action)) {
                // Bound by reference, so the plan updates the selection that a later undo
                // reconciles.
                auto& sel = is_output_owner(plan->owner)
                                ? output_selection
                                : layers[std::get<MaskOwnerLayer>(plan->owner).layer].mask;
                mask_runtime::apply_mask_runtime_plan(app, *plan, sel);
            }
            // This value does not decide whether a step is recorded; commit compares snapshots for
            // that.
            return true;
        };
        if (edit) {
            record_mapping_edit(history, *edit, app, apply);
        } else {
            // An action outside the history is applied without opening, closing or recording
            // anything.
            apply();
        }
    }
    // A drag: the editor opens the gesture, sends its moves, then ends it.
    void drag(const std::vector<AppAction>& moves) {
        // The first move supplies the key, so the list must not be empty and has to begin with an
        // action that has a key. A later move with another key would end the gesture early.
        history.begin_gesture(*MappingGestureKey::for_action(moves.front()), app);
        for (const auto& m : moves) send(m);
        history.end_gesture(app);
    }
    bool undo() { return history.apply_history_command(true, app, selections()); }
    bool redo() { return history.apply_history_command(false, app, selections()); }
};

AppAction move_output_point(float x, float y = 0.1f) {
    return action::SetMaskPointPosition{.owner = OUT, .mask = 0, .point = 0, .canvas = {x, y}};
}

TEST(MappingHistory, DragIsOneStepAndUndoRestoresTheStart) {
    MappingDesk d;
    d.send(action::AddMask{.owner = OUT});
    ASSERT_EQ(d.history.undo_steps().size(), 1u);
    const MaskSet start = d.app.output_masks;
    std::vector<AppAction> moves;
    for (int i = 0; i < 30; ++i) moves.push_back(move_output_point(0.01f * float(i)));
    d.drag(moves);
    // Adding the mask is one step and the thirty moves, which share a key, make one more.
    EXPECT_EQ(d.history.undo_steps().size(), 2u);
    // The last move has i = 29, so x is 0.01 * 29 = 0.29.
    EXPECT_EQ(d.app.output_masks[0].points[0], (Point2{0.29f, 0.1f}));
    EXPECT_TRUE(d.undo());
    EXPECT_EQ(d.app.output_masks, start);
    EXPECT_TRUE(d.redo());
    EXPECT_EQ(d.app.output_masks[0].points[0], (Point2{0.29f, 0.1f}));
}

TEST(MappingHistory, NoStepForNoChangeOrSelection) {
    MappingDesk d;
    d.send(action::AddMask{.owner = OUT});
    d.send(action::EnableLayerMeshWarp{.layer = LayerIndex(0), .columns = 3, .rows = 3});
    // Takes back the mesh warp, leaving one step to undo and one to redo. The redo step matters
    // below: any new step would clear it.
    ASSERT_TRUE(d.undo());
    ASSERT_EQ(d.history.redo_steps().size(), 1u);
    const Point2 start = d.app.output_masks[0].points[0];
    // The drag goes to 0.3 and then back to its exact start, so closing the gesture finds no
    // difference.
    d.drag({move_output_point(0.3f), move_output_point(start[0], start[1])});
    d.send(action::SelectMaskPoint{.owner = OUT, .mask = 0, .point = 2});
    d.send(action::SelectLayerMeshWarpPoint{.layer = LayerIndex(0), .column = 1, .row = 1});
    d.send(action::SelectLayerWarpCorner{.layer = LayerIndex(0), .corner = 1});
    // Both counts are unchanged, so neither the drag nor the three selections pushed a step.
    EXPECT_EQ(d.history.undo_steps().size(), 1u);
    EXPECT_EQ(d.history.redo_steps().size(), 1u);
    EXPECT_EQ(d.output_selection, (MaskSelection{0, 2}));
    EXPECT_FALSE(d.history.gesture_open());
}

TEST(MappingHistory, SeparateGesturesAndInterruptedGestures) {
    MappingDesk d;
    auto nudge = action::NudgeLayerMeshWarpPoint{
        .layer = LayerIndex(1), .column = 1, .row = 1, .delta = {0.01f, 0}};
    d.send(action::EnableLayerMeshWarp{.layer = LayerIndex(1), .columns = 3, .rows = 3});
    d.drag({nudge, nudge, nudge});
    d.drag({nudge});
    // One step for enabling the warp and one for each drag. The two drags have the same key, but
    // ending the first keeps them apart.
    EXPECT_EQ(d.history.undo_steps().size(), 3u);

    // A move with another key while a gesture is open commits that gesture first.
    d.send(action::AddMask{.owner = OUT});
    d.history.begin_gesture(*MappingGestureKey::for_action(nudge), d.app);
    d.send(nudge);
    // No gesture was begun for this move, so it closes the nudge and then becomes a step of its
    // own.
    d.send(move_output_point(0.4f));
    EXPECT_FALSE(d.history.gesture_open());
    // Three steps from above, then the added mask, the interrupted nudge and the output move. The
    // last two sit at indexes 4 and 5.
    ASSERT_EQ(d.history.undo_steps().size(), 6u);
    EXPECT_EQ(d.history.undo_steps()[4].before.target(),
              MappingTarget(MappingTargetLayer{LayerIndex(1)}));
    EXPECT_EQ(d.history.undo_steps()[5].before.target(), MappingTarget(MappingTargetOutput{}));

    // Feather drags coalesce; enabling does not.
    EXPECT_EQ(MappingGestureKey::for_action(
                  action::SetMaskParam{.owner = OUT, .mask = 0, .param = MaskParamFeather{0.1f}}),
              (MappingGestureKey{gesture::MaskFeather{OUT, 0}}));
    EXPECT_FALSE(MappingGestureKey::for_action(
        action::SetMaskParam{.owner = OUT, .mask = 0, .param = MaskParamEnabled{false}}));
    EXPECT_FALSE(mapping_edit_for_action(
        action::SetLayerUniformScaleLock{.layer = LayerIndex(0), .enabled = true}));
    EXPECT_FALSE(mapping_edit_for_action(action::TapTempo{}));
}

TEST(MappingHistory, DepthAndTargets) {
    MappingDesk d;
    // The value uses i + 1 because a first edit to 0 would equal the default position and record
    // no step.
    for (int i = 0; i < 70; ++i) {
        d.send(action::SetLayerTransformParam{.layer = LayerIndex(2),
                                              .param = LayerTransformParam::PositionX,
                                              .value = 0.01f * float(i + 1)});
    }
    // Of 70 steps 64 are kept, so those of edits 1 to 6 are gone, and edit 6 set x to 0.01 * 6 =
    // 0.06.
    EXPECT_EQ(d.history.undo_steps().size(), MAPPING_HISTORY_DEPTH);
    // The oldest surviving step starts from edit 6's result.
    auto& first = std::get<LayerMappingSnapshot>(d.history.undo_steps().front().before.value);
    EXPECT_EQ(first.mapping.transform.position[0], 0.06f);
    d.send(action::AddMask{.owner = OUT});
    d.send(action::AddMask{.owner = layer_owner(1)});
    auto view = d.history.view();
    EXPECT_EQ(mapping_target_label(*view.undo), "Layer 2");
    // Moves the layer step to the redo list and brings the output step below it to the top.
    d.undo();
    EXPECT_EQ(mapping_target_label(*d.history.view().undo), "Output");
    EXPECT_EQ(mapping_target_label(*d.history.view().redo), "Layer 2");
}

// What the Undo and Redo buttons name, read against the mapping as it is.
TEST(MappingHistory, ViewAgainstTheModelNamesOnlyStepsThatStillApply) {
    const auto layer = [](size_t i) { return MappingTarget(MappingTargetLayer{LayerIndex(i)}); };
    const MappingTarget output = MappingTargetOutput{};
    MappingDesk d;
    EXPECT_EQ(d.history.view(d.app), MappingHistoryView{});

    d.send(action::AddMask{.owner = OUT});
    d.send(action::SetLayerTransformParam{
        .layer = LayerIndex(1), .param = LayerTransformParam::PositionX, .value = 0.3f});
    // No gesture is open, so this changes nothing; the edit above was recorded when it was sent.
    d.history.end_gesture(d.app);
    EXPECT_EQ(d.history.view(d.app).undo, layer(1));
    EXPECT_EQ(d.history.view(d.app).redo, std::nullopt);
    d.undo();
    EXPECT_EQ(d.history.view(d.app).undo, output);
    EXPECT_EQ(d.history.view(d.app).redo, layer(1));

    // A held drag that has moved a corner: Undo already names its layer, Redo nothing.
    const auto corner =
        action::SetLayerWarpCorner{.layer = LayerIndex(2), .corner = 0, .axis = 0, .value = -0.8f};
    d.history.begin_gesture(*MappingGestureKey::for_action(corner), d.app);
    // The open gesture still matches its start, so the view falls through to the recorded steps.
    EXPECT_EQ(d.history.view(d.app).undo, output) << "the drag has changed nothing yet";
    EXPECT_EQ(d.history.view(d.app).redo, layer(1));
    d.send(corner);
    EXPECT_EQ(d.history.view(d.app).undo, layer(2));
    // The redo step is still held at this point, but committing the drag would clear it, so it is
    // no longer offered.
    EXPECT_EQ(d.history.view(d.app).redo, std::nullopt);
    d.history.end_gesture(d.app);
    EXPECT_EQ(d.history.view(d.app).undo, layer(2));

    // Changed outside the history since the newest step: no target, though a step is held.
    d.app.layers[2].transform.rotation_degrees = 10.0f;
    EXPECT_EQ(d.history.view(d.app).undo, std::nullopt);
    // Without a model the view only reads the lists, so it still names the step that the other
    // form rejects.
    EXPECT_TRUE(d.history.view().undo.has_value());
    // Setting back the exact earlier value makes the step match again, so the undo below goes
    // through.
    d.app.layers[2].transform.rotation_degrees = 0.0f;
    d.undo();
    ASSERT_EQ(d.history.view(d.app).redo, layer(2));
    // Redo is checked against the before side of its step, and this position differs from it.
    d.app.layers[2].transform.position[1] = 0.5f;
    EXPECT_EQ(d.history.view(d.app).redo, std::nullopt);

    d.history.apply_clipboard_command(true, LayerIndex(3), d.app, d.selections());
    EXPECT_EQ(d.history.view(d.app).copied_from, LayerIndex(3));
}

TEST(MappingHistory, OutsideChangeDiscardsEverything) {
    MappingDesk d;
    d.send(action::AddMask{.owner = OUT});
    d.send(action::AddMask{.owner = OUT});
    d.undo();
    d.app.output_masks.clear();  // bypassed the history
    const uint64_t rev = d.history.revision();
    // After the first undo, one step is held on each side. This undo finds no mask where its step
    // expects one, so it drops both lists and leaves the model alone.
    EXPECT_FALSE(d.undo());
    EXPECT_TRUE(d.app.output_masks.empty());
    EXPECT_TRUE(d.history.undo_steps().empty());
    EXPECT_TRUE(d.history.redo_steps().empty());
    // A refused command raises the revision by one, just as a successful one does.
    EXPECT_EQ(d.history.revision(), rev + 1);
    EXPECT_FALSE(d.undo());  // empty: still counts
    EXPECT_EQ(d.history.revision(), rev + 2);

    // Bit patterns: -0.0 is a change.
    d.app.layers[0].transform.position[0] = 0.0f;
    auto snap = MappingSnapshot::capture(MappingTargetLayer{LayerIndex(0)}, d.app);
    d.app.layers[0].transform.position[0] = -0.0f;
    EXPECT_FALSE(snap->matches(d.app));
    // There is no layer 7 to capture.
    EXPECT_FALSE(MappingSnapshot::capture(MappingTargetLayer{LayerIndex(7)}, d.app));
}

TEST(MappingHistory, ClipboardAndClear) {
    MappingDesk d;
    d.app.layers[0].transform.position = {0.5f, 0.0f};
    // Without a corner pin the quad follows from the fit and the transform, which the corner check
    // below depends on.
    d.app.layers[0].corner_pin.reset();
    // A 9:16 source fitted whole into a 16:9 canvas spans (9/16) / (16/9) = 0.3164 of its width.
    // The canvas runs from -1 to 1, so that is also the half width expected below.
    d.app.layers[3].source_dimensions = std::pair<uint32_t, uint32_t>{1080, 1920};
    d.history.apply_clipboard_command(true, LayerIndex(0), d.app, d.selections());
    EXPECT_EQ(d.history.view().copied_from, LayerIndex(0));
    EXPECT_TRUE(d.history.apply_clipboard_command(false, LayerIndex(3), d.app, d.selections()));
    EXPECT_EQ(d.app.layers[3].transform.position, (Point2{0.5f, 0.0f}));
    // Fitted to layer 3's own portrait source.
    EXPECT_NEAR(layer_corners(d.app.layers[3])[1][0], 0.5f + 0.3164f, 1e-4);
    EXPECT_EQ(d.history.undo_steps().size(), 1u);
    // Pasting the same mapping again changes nothing, so it reports false and adds no step.
    EXPECT_FALSE(d.history.apply_clipboard_command(false, LayerIndex(3), d.app, d.selections()));
    EXPECT_EQ(d.history.undo_steps().size(), 1u);
    EXPECT_FALSE(d.history.apply_clipboard_command(false, LayerIndex(9), d.app, d.selections()));
    d.undo();
    EXPECT_EQ(d.app.layers[3].transform.position, (Point2{0.0f, 0.0f}));
    // Opened so that clear has a gesture to drop.
    d.history.begin_gesture(MappingGestureKey{gesture::Corner{LayerIndex(0), 1}}, d.app);
    d.history.clear();
    EXPECT_TRUE(d.history.undo_steps().empty());
    EXPECT_TRUE(d.history.redo_steps().empty());
    EXPECT_FALSE(d.history.gesture_open());
    // An empty view also shows that the clipboard is gone.
    EXPECT_EQ(d.history.view(), MappingHistoryView{});
}

TEST(MappingHistory, UndoReconcilesSelections) {
    MappingDesk d;
    d.send(action::AddMask{.owner = layer_owner(0)});
    d.send(action::InsertMaskPoint{.owner = layer_owner(0), .mask = 0, .after = 3});
    // The point inserted after point 3 gets index 4 and becomes the selected one.
    EXPECT_EQ(d.layers[LayerIndex(0)].mask, (MaskSelection{0, 4}));
    d.undo();
    // With the point gone, index 4 is past the end and the selection falls back to the last point,
    // 3.
    EXPECT_EQ(d.layers[LayerIndex(0)].mask, (MaskSelection{0, 3}));
    d.undo();
    // The second undo removes the mask itself, so nothing is left to select.
    EXPECT_EQ(d.layers[LayerIndex(0)].mask, std::nullopt);

    d.send(action::EnableLayerMeshWarp{.layer = LayerIndex(1), .columns = 4, .rows = 4});
    d.send(action::SelectLayerMeshWarpPoint{.layer = LayerIndex(1), .column = 3, .row = 3});
    // Selecting the point made no step, so this undo takes back the enabling of the warp, and the
    // selected point goes with the grid.
    d.undo();
    EXPECT_EQ(d.layers[LayerIndex(1)].mesh_point, std::nullopt);
}

}  // namespace
}  // namespace vantrel::core::app
