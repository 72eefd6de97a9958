/*
 * Sends edit actions into a shell and checks what they leave in the model, the editor state and
 * the mapping history. Most tests go through the fixture's send; the scale lock test runs a whole
 * update cycle, and the refused moves are planned and applied by hand to see the returned flag.
 * Each test starts with its own fixture, but actions within a test build on one another, so their
 * order matters. Table tests either rebuild the shell, empty the grid or deliberately carry state
 * from one row to the next.
 */
#include <cmath>

#include "ui/actions/action_routes_test_fixture.h"
#include "ui/update/cycle_seam.h"

namespace vantrel::ui::actions::testing {
namespace {

using core::app::MaskOwner;
using core::app::MaskOwnerLayer;
using core::app::MaskOwnerOutput;
using core::app::Point2;

const MaskOwner OUTPUT = MaskOwnerOutput{};
MaskOwner layer_owner(size_t i) {
    return MaskOwnerLayer{LayerIndex(i)};
}

// A drag stays open until end_gesture is called, so tests that drag and then count steps close it
// first.
size_t undo_steps(const shell::IcedShell& shell) {
    return shell.ui.mapping_history.undo_steps().size();
}

// Enabling the mesh is the first step, and the thirty moves, from 0.01 to 0.30, together make the
// second.
TEST_F(RouteFixture, MeshPointDragOfThirtyMovesIsOneUndoStep) {
    send(action::EnableLayerMeshWarp{LayerIndex(1), 3, 3});
    ASSERT_EQ(undo_steps(*shell), 1u);
    const auto before = shell->model.layers[1].mesh_warp;
    for (int i = 1; i <= 30; ++i)
        send(action::SetLayerMeshWarpPoint{LayerIndex(1), 1, 1, 0, 0.01f * static_cast<float>(i)});
    // Stands in for releasing the mouse: it closes the drag so that the count below is final.
    shell->ui.mapping_history.end_gesture(shell->model);
    EXPECT_EQ(undo_steps(*shell), 2u);
    // Dragging a point also selects it, without a separate action.
    EXPECT_EQ(shell->ui.mapping_selections[1].mesh_point, (core::app::MeshWarpSelectedPoint{1, 1}));

    send(action::UndoMapping{});
    // One undo must return to the mesh before the first move, not to the twenty-ninth.
    EXPECT_EQ(shell->model.layers[1].mesh_warp, before);
    send(action::RedoMapping{});
    EXPECT_NE(shell->model.layers[1].mesh_warp, before);
}

// The lock and the selected corner are kept in mapping_selections, outside the model, so undo has
// nothing to restore and layer 0 still equals a default layer.
TEST_F(RouteFixture, UniformScaleLockAndSelectionsRecordNoStep) {
    send(action::SetLayerUniformScaleLock{LayerIndex(0), true});
    send(action::SelectLayerWarpCorner{LayerIndex(0), 2});
    EXPECT_EQ(undo_steps(*shell), 0u);
    EXPECT_TRUE(shell->ui.mapping_selections[0].uniform_scale_lock);
    EXPECT_EQ(shell->ui.mapping_selections[0].corner, 2);
    EXPECT_EQ(shell->model.layers[0], core::app::LayerModel{})
        << "the lock lives in the editor only";
}

// The Transform tab shows one Scale row while the lock is on: the record must
// carry the lock the scale edits obey, not a default of its own.
TEST_F(RouteFixture, TransformRecordsCarryTheEditorsScaleLock) {
    // The records checked here live in shell->prototype, so these actions go in as messages
    // through a full cycle instead of through send.
    auto cycle = [&](const AppAction& a) {
        update::cycle_one_message(*shell, values::IcedMessage(values::message::Dispatch{a}));
    };
    // Stops the test before the indexing below if the records are not there.
    ASSERT_EQ(shell->prototype.deck_transforms.size(), 4u);
    EXPECT_FALSE(shell->prototype.deck_transforms[1].lock_uniform_scale);
    cycle(action::SetLayerUniformScaleLock{LayerIndex(1), true});
    EXPECT_TRUE(shell->prototype.deck_transforms[1].lock_uniform_scale);
    // The lock belongs to one layer; locking layer 1 must not show on layer 0.
    EXPECT_FALSE(shell->prototype.deck_transforms[0].lock_uniform_scale);
    cycle(action::SetLayerTransformParam{LayerIndex(1), core::app::LayerTransformParam::ScaleX,
                                         0.5f});
    // Only ScaleX was sent. With the lock on, the other axis follows, hence 0.5 twice.
    EXPECT_EQ(shell->prototype.deck_transforms[1].scale, (core::app::Point2{0.5f, 0.5f}));
    cycle(action::SetLayerUniformScaleLock{LayerIndex(1), false});
    EXPECT_FALSE(shell->prototype.deck_transforms[1].lock_uniform_scale);
}

// Neither move is followed by end_gesture, so undo arrives in the middle of the drag and has to
// take back both moves.
TEST_F(RouteFixture, UndoWhileACornerDragIsOpenUndoesTheDrag) {
    const auto start = shell->model.layers[2].uniforms.corners_01;
    send(action::SetLayerWarpCorner{LayerIndex(2), 0, 0, -0.8f});
    send(action::SetLayerWarpCorner{LayerIndex(2), 0, 0, -0.7f});
    ASSERT_TRUE(shell->ui.mapping_history.gesture_open());
    send(action::UndoMapping{});
    EXPECT_EQ(shell->model.layers[2].uniforms.corners_01, start);
    // A single redo step shows that the two moves were joined, not stored one by one.
    EXPECT_EQ(shell->ui.mapping_history.redo_steps().size(), 1u);
}

// Each row lists actions and the number of undo steps left after them. In the last row the reset
// of an untouched layer records nothing and the fit mode records one step; undo removes it, the
// first redo returns it and the second finds nothing to redo.
TEST_F(RouteFixture, StepsRecordedOnlyForRealChanges) {
    struct Case {
        const char* name;
        std::vector<AppAction> actions;
        size_t steps;
    };
    const Case cases[] = {
        {"clearing a 4 by 3 mesh is one step",
         {action::EnableLayerMeshWarp{LayerIndex(0), 4, 3},
          action::ClearLayerMeshWarp{LayerIndex(0)}},
         2},
        {"clearing a cleared mesh records nothing", {action::ClearLayerMeshWarp{LayerIndex(0)}}, 0},
        {"pasting an equal mapping records nothing",
         {action::CopyLayerMapping{LayerIndex(0)}, action::PasteLayerMapping{LayerIndex(1)}},
         0},
        {"an undone step comes back once",
         {action::ResetLayerWarp{LayerIndex(0)},
          action::SetLayerFitMode{LayerIndex(0), core::app::LayerFitMode::Cover},
          action::UndoMapping{}, action::RedoMapping{}, action::RedoMapping{}},
         1},
    };
    for (const auto& c : cases) {
        // Every row needs an untouched shell, because steps or a copied mapping from the row
        // before would change its count.
        shell = build({});
        for (const auto& a : c.actions) send(a);
        EXPECT_EQ(undo_steps(*shell), c.steps) << c.name;
    }
    shell = build({});
    send(action::EnableLayerMeshWarp{LayerIndex(0), 4, 3});
    send(action::ClearLayerMeshWarp{LayerIndex(0)});
    const auto& mesh = shell->model.layers[0].mesh_warp;
    // Clearing does more than switch the mesh off: the 4 by 3 grid also shrinks back to 2 by 2.
    EXPECT_FALSE(mesh.enabled);
    EXPECT_EQ(mesh.columns, 2);
    EXPECT_EQ(mesh.rows, 2);
}

TEST_F(RouteFixture, MaskLimits) {
    // One more than the output holds. Four masks are kept, and the refused fifth must not leave an
    // empty undo step.
    for (int i = 0; i < 5; ++i) send(action::AddMask{OUTPUT});
    ASSERT_EQ(shell->model.output_masks.size(), 4u);
    EXPECT_EQ(undo_steps(*shell), 4u) << "the fifth mask records nothing";
    const auto& out = shell->model.output_masks[0];
    // A new output mask starts inverted and a new layer mask does not. Their points differ too:
    // the output's first point is at -0.5, 0.5, while the layer mask is the square from 0 to 1.
    EXPECT_TRUE(out.invert);
    EXPECT_EQ(out.points.front(), (core::app::Point2{-0.5f, 0.5f}));

    send(action::AddMask{layer_owner(0)});
    const auto& layer_mask = shell->model.layers[0].masks[0];
    EXPECT_FALSE(layer_mask.invert);
    EXPECT_EQ(layer_mask.points, (std::vector<core::app::Point2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));

    // A triangle never loses a point; a fifth point goes half-way back to the first.
    send(action::RemoveMaskPoint{layer_owner(0), 0, 0});
    // The new mask has four points, so the first removal is allowed and leaves the smallest shape
    // permitted.
    ASSERT_EQ(shell->model.layers[0].masks[0].points.size(), 3u);
    // Taken before the refused removal, to show that it adds no step.
    const size_t steps = undo_steps(*shell);
    send(action::RemoveMaskPoint{layer_owner(0), 0, 0});
    EXPECT_EQ(shell->model.layers[0].masks[0].points.size(), 3u);
    EXPECT_EQ(undo_steps(*shell), steps);
    // The last number names the point after which the new one goes. From three points, inserting
    // after 2 and then after 3 gives five, each time at the end of the list.
    send(action::InsertMaskPoint{layer_owner(0), 0, 2});
    send(action::InsertMaskPoint{layer_owner(0), 0, 3});
    // A copy, not a reference, since the next insert changes the list and the old points are
    // needed to work out the expected one.
    const auto pts = shell->model.layers[0].masks[0].points;
    ASSERT_EQ(pts.size(), 5u);
    send(action::InsertMaskPoint{layer_owner(0), 0, 4});
    const auto grown = shell->model.layers[0].masks[0].points;
    ASSERT_EQ(grown.size(), 6u);
    // Point 4 is the last, so the new point 5 lies between it and point 0, on the edge that closes
    // the shape.
    EXPECT_EQ(grown[5],
              (core::app::Point2{(pts[4][0] + pts[0][0]) / 2, (pts[4][1] + pts[0][1]) / 2}));

    send(action::SetMaskParam{layer_owner(0), 0, core::app::MaskParamFeather{0.9f}});
    // Feather stops at 0.2, and the NaN sent next must not get into the model: the value is still
    // 0.2 afterwards.
    EXPECT_FLOAT_EQ(shell->model.layers[0].masks[0].feather, 0.2f);
    send(action::SetMaskParam{layer_owner(0), 0, core::app::MaskParamFeather{NAN}});
    EXPECT_FLOAT_EQ(shell->model.layers[0].masks[0].feather, 0.2f);
    // There is no layer 7. Nothing is checked afterwards; the call only has to return.
    send(action::AddMask{layer_owner(7)});
}

// Resizing the canvas must drop both the undo steps and the copied mapping, while sending the
// current size must keep them.
TEST_F(RouteFixture, CanvasSizeChangeEmptiesTheMappingHistoryAndClipboard) {
    send(action::SetLayerTransformParam{LayerIndex(0),
                                        core::app::LayerTransformParam::RotationDegrees, 10.0f});
    // Closes the rotation edit, so that it counts as one finished step before the canvas is
    // touched.
    shell->ui.mapping_history.end_gesture(shell->model);
    send(action::CopyLayerMapping{LayerIndex(0)});
    ASSERT_EQ(undo_steps(*shell), 1u);

    send(action::SetCompositionCanvas{{1920, 1080}});
    EXPECT_EQ(undo_steps(*shell), 1u) << "the same size keeps both";
    send(action::PasteLayerMapping{LayerIndex(1)});
    EXPECT_EQ(shell->model.layers[1].transform.rotation_degrees, 10.0f);
    // Takes the paste back, which also shows that undo still works after the canvas was set to its
    // own size.
    send(action::UndoMapping{});
    ASSERT_EQ(shell->model.layers[1].transform.rotation_degrees, 0.0f);

    send(action::SetCompositionCanvas{{1280, 720}});
    EXPECT_EQ(undo_steps(*shell), 0u);
    EXPECT_EQ(shell->ui.mapping_history.view().copied_from, std::nullopt);
    send(action::PasteLayerMapping{LayerIndex(2)});
    // Layer 2 has not been touched so far, so a rotation other than 0 could only have come from
    // the clipboard.
    EXPECT_EQ(shell->model.layers[2].transform.rotation_degrees, 0.0f)
        << "nothing to paste until copied again";
    // The text in the width field follows the canvas, although only the size was sent.
    EXPECT_EQ(shell->ui.canvas_width_input, "1280");
}

// The rows run in order on one shell. The nudge starts from the 0.95 set before it and would reach
// 1.15, so it stops at 1.0; NaN then gives 0.0 rather than keeping that value.
TEST_F(RouteFixture, MixValuesAreClamped) {
    struct Case {
        AppAction action;
        // A pointer to member, so that each row can name the model field its action should change.
        float core::app::AppModel::*field;
        float expected;
    };
    const Case cases[] = {
        {action::SetCrossfader{0.95f}, &core::app::AppModel::crossfader, 0.95f},
        {action::NudgeCrossfader{0.2f}, &core::app::AppModel::crossfader, 1.0f},
        {action::SetCrossfader{NAN}, &core::app::AppModel::crossfader, 0.0f},
        {action::SetClipFadeSeconds{5.0f}, &core::app::AppModel::clip_fade_seconds, 2.0f},
        {action::SetOutputEffect{core::app::OutputEffectParam::Bloom, 1.5f},
         &core::app::AppModel::output_bloom, 1.0f},
    };
    for (const auto& c : cases) {
        send(c.action);
        EXPECT_FLOAT_EQ(shell->model.*c.field, c.expected) << core::app::action_name(c.action);
    }
}

// The model keeps a single solo_layer, so switching solo off on layer 2 must not end the solo of
// layer 1.
TEST_F(RouteFixture, SoloOffOnlyClearsItsOwnSolo) {
    send(action::SetLayerSoloed{LayerIndex(1), true});
    send(action::SetLayerSoloed{LayerIndex(2), false});
    EXPECT_EQ(shell->model.solo_layer, LayerIndex(1));
    send(action::SetLayerSoloed{LayerIndex(1), false});
    EXPECT_EQ(shell->model.solo_layer, std::nullopt);
}

TEST_F(RouteFixture, AudienceOverridesCountTheirChanges) {
    send(action::ToggleOutputFreeze{});
    send(action::ToggleOutputFreeze{});
    // Freezing and releasing count as one freeze but as two override changes.
    EXPECT_EQ(shell->ui.freeze_count, 1u);
    EXPECT_EQ(shell->ui.override_generation, 2u);
    send(action::SetOutputBlackLevelPattern{false});
    EXPECT_EQ(shell->ui.override_generation, 2u) << "the current pattern changes nothing";
    send(action::ToggleOutputBlackout{});
    EXPECT_TRUE(shell->ui.output_blackout);
    EXPECT_EQ(shell->ui.override_generation, 3u);
}

TEST_F(RouteFixture, OutputReopenNeedsADisplay) {
    // Set so that the first reopen can show that the lost monitor is forgotten even though no
    // display is found.
    shell->ui.output.lost_monitor_id = "gone";
    send(action::SetOutput{core::app::OutputAction::Reopen});
    EXPECT_FALSE(shell->ui.output.enabled);
    EXPECT_EQ(shell->ui.output.status, std::string(REOPEN_NO_DISPLAY_STATUS));
    EXPECT_FALSE(shell->ui.output.lost_monitor());

    shell->ui.output_discovery.record_monitors({{"HDMI-1|1920x1080|0,0", "HDMI-1"}});
    // The selected display is not among those discovered, so the reopen falls back to HDMI-1 and
    // says so. Once HDMI-1 itself is selected, the same action gives the plain status.
    shell->ui.selected_output_monitor = "DP-2|1920x1080|1920,0";
    send(action::SetOutput{core::app::OutputAction::Reopen});
    EXPECT_TRUE(shell->ui.output.enabled);
    EXPECT_EQ(shell->ui.output.status,
              "Output preview reopened on HDMI-1 — selected display unavailable");
    shell->ui.selected_output_monitor = "HDMI-1|1920x1080|0,0";
    send(action::SetOutput{core::app::OutputAction::Reopen});
    EXPECT_EQ(shell->ui.output.status, "Output preview reopened on HDMI-1");
    send(action::SetOutput{core::app::OutputAction::Disable});
    EXPECT_FALSE(shell->ui.output.enabled);
}

TEST_F(RouteFixture, DuplicateSceneCopiesBankLookAndNames) {
    put_clip(0, 1, "/show/a.mov", 0);
    shell->ui.scene_names.set(SceneIndex(0), "Intro");
    send(action::SaveClipSceneMix{SceneIndex(0)});
    // Marks the source cell as loaded, so that the copy can be seen to drop the flag.
    shell->ui.clip_scenes.slot_mut({SceneIndex(0), SlotIndex(1)})
        ->set_loaded_on(LayerIndex(0), true);
    // Layer 2 plays from scene 2, the one about to be overwritten.
    shell->ui.layers[2].loaded_cell = ClipCellRef{SceneIndex(2), SlotIndex(5)};

    send(action::DuplicateClipScene{SceneIndex(0), SceneIndex(2)});
    EXPECT_EQ(*shell->ui.scene_names.get(SceneIndex(2)), "Intro Copy");
    ASSERT_TRUE(shell->ui.scene_looks.get(SceneIndex(2)));
    const auto* copy = shell->ui.clip_scenes.slot({SceneIndex(2), SlotIndex(1)});
    EXPECT_TRUE(copy->plays_media_path_on_layer(LayerIndex(0), "/show/a.mov"));
    // An empty optional does not equal false, so this asks for a flag that is present and off, not
    // merely absent.
    EXPECT_EQ(copy->loaded_on_opt(LayerIndex(0)), false);
    EXPECT_FALSE(shell->ui.layers[2].loaded_cell) << "it played a cell of the overwritten scene";
}

// The shared cell is set without an owner and so serves all layers. Clearing it for layer 1 must
// first give layers 0, 2 and 3 copies of their own.
TEST_F(RouteFixture, ClearingASharedCellKeepsTheOtherLayers) {
    // The pointer is used again after the action, which works because clearing edits the slot in
    // place.
    auto* slot = shell->ui.clip_scenes.slot_mut({SceneIndex(0), SlotIndex(3)});
    slot->set_shared_media_path_and_optional_reference("/show/shared.mov", std::nullopt);
    send(action::ClearClipCell{LayerIndex(1), SlotIndex(3)});
    EXPECT_FALSE(slot->content_for_layer(LayerIndex(1)));
    for (size_t l : {0u, 2u, 3u})
        EXPECT_TRUE(slot->plays_media_path_on_layer(LayerIndex(l), "/show/shared.mov")) << l;
}

// After a cell moves or goes, the slot's shared cell follows the first layer
// cell left that names a source (with its presentation), or empties.
TEST_F(RouteFixture, TheSharedCellFollowsTheFirstSourceLeftInTheSlot) {
    // What one slot's shared cell should hold after the action. No owner and no path mean that it
    // was emptied.
    struct Expect {
        size_t slot;
        std::optional<size_t> owner;
        std::optional<std::string> path, label;
    };
    struct Case {
        std::string_view name;
        AppAction action;
        std::vector<Expect> slots;
    };
    // Slot 1 holds a.mov on layer 0, which owns the shared cell, and c.mov on layer 2. Removing
    // a.mov hands the shared cell to layer 2, while removing c.mov changes nothing for it. Slot 4
    // has only layer 3's clip, so moving that away empties the shared cell and leaves an empty
    // label, not a missing one.
    const Case cases[] = {
        {"clearing the owner's cell",
         action::ClearClipCell{LayerIndex(0), SlotIndex(1)},
         {{1, 2, "/show/c.mov", "c label"}}},
        {"clearing another layer's cell",
         action::ClearClipCell{LayerIndex(2), SlotIndex(1)},
         {{1, 0, "/show/a.mov", "a label"}}},
        {"moving the owner's cell away",
         action::MoveClipCell{LayerIndex(0), SceneIndex(0), SlotIndex(1), SlotIndex(2)},
         {{1, 2, "/show/c.mov", "c label"}, {2, 0, "/show/a.mov", "a label"}}},
        {"moving the last source away",
         action::MoveClipCell{LayerIndex(3), SceneIndex(0), SlotIndex(4), SlotIndex(5)},
         {{4, std::nullopt, std::nullopt, ""}, {5, 3, "/show/d.mov", "d label"}}},
    };
    for (const auto& c : cases) {
        // The shell is kept between rows, so the grid is emptied to remove the clips of the row
        // before.
        shell->ui.clip_scenes = {};
        const auto put = [&](size_t layer, size_t slot, const std::string& name) {
            put_clip(layer, slot, "/show/" + name + ".mov");
            auto* s = shell->ui.clip_scenes.slot_mut({SceneIndex(0), SlotIndex(slot)});
            s->set_layer_detail_label(LayerIndex(layer), name + " label");
            // Each call makes its own layer the owner, so for two clips in one slot the last call
            // decides.
            s->promote_layer_source_to_shared(LayerIndex(layer));
        };
        put(2, 1, "c");
        put(0, 1, "a");  // the slot's shared cell is layer 0's
        put(3, 4, "d");
        send(c.action);
        for (const auto& e : c.slots) {
            const auto* slot = shell->ui.clip_scenes.slot({SceneIndex(0), SlotIndex(e.slot)});
            const auto* path = slot->shared_absolute_reference_or_path();
            EXPECT_EQ(slot->shared_layer,
                      e.owner ? std::optional(LayerIndex(*e.owner)) : std::nullopt)
                << c.name << " slot " << e.slot;
            EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, e.path)
                << c.name << " slot " << e.slot;
            EXPECT_EQ(slot->shared_detail_label, e.label) << c.name << " slot " << e.slot;
        }
    }
}

// A refused move must report false and leave the clip in place; the valid move at the end shows
// the contrast.
TEST_F(RouteFixture, MovesWithIdenticalOrInvalidPlacesChangeNothing) {
    put_clip(0, 1, "/show/a.mov");
    // In order: the same slot twice, a layer that does not exist, a slot moved onto itself, and a
    // scene past the last one.
    const std::vector<AppAction> refused{
        action::MoveClipCell{LayerIndex(0), SceneIndex(0), SlotIndex(1), SlotIndex(1)},
        action::MoveClipCell{LayerIndex(6), SceneIndex(0), SlotIndex(1), SlotIndex(2)},
        action::MoveClipSlot{SceneIndex(0), SlotIndex(1), SceneIndex(0), SlotIndex(1)},
        action::MoveClipSlot{SceneIndex(4), SlotIndex(1), SceneIndex(0), SlotIndex(2)},
    };
    for (const auto& a : refused) {
        // Planned and applied directly, because the test needs the returned flag.
        const auto plan = runtime_preview_action_plan_at(*shell, a, now);
        EXPECT_FALSE(apply_preview_local_route(*shell, *plan.route.local)) << core::app::debug(a);
        EXPECT_TRUE(shell->ui.clip_scenes.slot({SceneIndex(0), SlotIndex(1)})
                        ->plays_media_path_on_layer(LayerIndex(0), "/show/a.mov"));
    }
    // Layer 0 now plays the cell, so moving the slot to another scene must carry this reference
    // along with the clip.
    shell->ui.layers[0].loaded_cell = ClipCellRef{SceneIndex(0), SlotIndex(1)};
    send(action::MoveClipSlot{SceneIndex(0), SlotIndex(1), SceneIndex(3), SlotIndex(6)});
    EXPECT_TRUE(shell->ui.clip_scenes.slot({SceneIndex(3), SlotIndex(6)})
                    ->plays_media_path_on_layer(LayerIndex(0), "/show/a.mov"));
    EXPECT_EQ(shell->ui.layers[0].loaded_cell, (ClipCellRef{SceneIndex(3), SlotIndex(6)}));
}

}  // namespace
}  // namespace vantrel::ui::actions::testing
