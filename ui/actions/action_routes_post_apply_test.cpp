/*
 * Checks that queued launches, restarts, scene switches and opens in flight stay in step with
 * edits to the clip bank. Most tests fill cells, place work in the launch schedule, send an action
 * through the shell and then look at what is still queued. One test calls the classifying step
 * directly, to show that invalid or empty edits produce no plan. Tests about opens hold a scripted
 * file at a gate, so that the edit arrives while the open is unfinished.
 */
#include "ui/actions/action_routes_test_fixture.h"

namespace vantrel::ui::actions::testing {
namespace {

using core::app::ClipLaunchMode;

struct PostApplyFixture : RouteFixture {
    // Writes a launch straight into the schedule without triggering the cell. The path need not
    // match what the cell holds, which is how the tests set up a stale launch.
    void queue(size_t layer, size_t slot, const std::string& path, size_t scene = 0) {
        shell->launch_schedule.queue_trigger(
            LayerIndex(layer),
            core::app::PendingLayerTrigger{core::app::PendingTriggerKind::Launch,
                                           {},
                                           core::app::ResolvedCellSourceMedia{path},
                                           next(true),
                                           {SceneIndex(scene), SlotIndex(slot)}});
    }
    // Keeps "nothing queued" apart from "queued on another cell", so a comparison with a cell
    // fails in both cases.
    std::optional<ClipCellRef> queued_cell(size_t layer) const {
        const auto* t = trigger(layer);
        return t ? std::optional(t->cell) : std::nullopt;
    }
    static ClipCellRef cell(size_t scene, size_t slot) {
        return {SceneIndex(scene), SlotIndex(slot)};
    }
};

// Slots 1 and 2 trade places: layer 0's launch goes from 1 to 2 and layer 1's from 2 to 1. Layer
// 2's cell holds c.mov while its launch names old.mov, so the identity check leaves it on slot 1.
TEST_F(PostApplyFixture, SlotMoveTakesQueuedLaunchesAlongWithTheirClips) {
    put_clip(0, 1, "/show/a.mov");
    put_clip(1, 2, "/show/b.mov");
    put_clip(2, 1, "/show/c.mov");
    queue(0, 1, "/show/a.mov");
    queue(1, 2, "/show/b.mov");
    queue(2, 1, "/show/old.mov");  // the cell was given another clip since
    send(action::MoveClipSlot{SceneIndex(0), SlotIndex(1), SceneIndex(0), SlotIndex(2)});
    EXPECT_EQ(queued_cell(0), cell(0, 2));
    EXPECT_EQ(queued_cell(1), cell(0, 1));
    EXPECT_EQ(queued_cell(2), cell(0, 1)) << "a stale launch stays where it was";
}

TEST_F(PostApplyFixture, MovesOntoThemselvesOrOutsideTheGridRecordNothing) {
    const std::vector<AppAction> none{
        action::MoveClipSlot{SceneIndex(0), SlotIndex(1), SceneIndex(0), SlotIndex(1)},
        action::MoveClipSlot{SceneIndex(4), SlotIndex(1), SceneIndex(0), SlotIndex(1)},
        action::MoveClipCell{LayerIndex(0), SceneIndex(0), SlotIndex(3), SlotIndex(3)},
        action::MoveClipCell{LayerIndex(5), SceneIndex(0), SlotIndex(3), SlotIndex(4)},
        action::AssignClipToCell{LayerIndex(0), SlotIndex(0), "/show/notes.txt"},
        action::ClearClipCell{LayerIndex(0), SlotIndex(6)},  // the cell holds nothing
    };
    // The actions are only classified, not sent, so the shell stays the same for each entry.
    for (const auto& a : none) {
        const auto plan = classify_shell_preview_post_apply(a, *shell);
        EXPECT_FALSE(plan.slot_move || plan.cell_move || plan.cell_replacement ||
                     plan.cleared_cell || plan.cleared_cell_effect)
            << core::app::debug(a);
    }
}

// Covers both directions of the swap at once. The open came from slot 2, the target, and the
// queued launch sits on slot 5, the source; after the move each must name the other slot.
TEST_F(PostApplyFixture, CellMoveRetargetsTheQueuedLaunchAndTheOpenInFlight) {
    // With no time to settle and the file gated, the open is still pending when the move is sent.
    settle_budget = Duration::zero();
    shell = build({});
    opener->script("/show/slow.mp4", {.gated = true});
    put_clip(1, 2, "/show/slow.mp4");
    send(action::TriggerClipSlot{LayerIndex(1), SlotIndex(2)});
    auto* state = shell->standalone->layer_state(LayerIndex(1));
    ASSERT_TRUE(state->pending_open);
    ASSERT_EQ(state->pending_open->origin_cell, cell(0, 2));
    put_clip(1, 5, "/show/next.mp4");
    queue(1, 5, "/show/next.mp4");

    send(action::MoveClipCell{LayerIndex(1), SceneIndex(0), SlotIndex(5), SlotIndex(2)});
    EXPECT_EQ(queued_cell(1), cell(0, 2));
    ASSERT_TRUE(state->pending_open);
    EXPECT_EQ(state->pending_open->origin_cell, cell(0, 5));
    // The gate is opened at the end so the scripted open is not left waiting.
    opener->release("/show/slow.mp4");
}

// Goes through both effects of clearing a cell: first releasing an open that has not finished,
// then ejecting a layer that shows the cell.
TEST_F(PostApplyFixture, ClearingACellStopsWhatWasStartedFromIt) {
    settle_budget = Duration::zero();
    shell = build({});
    // Another cell with a source: only the open started from it is released.
    opener->script("/show/slow.mp4", {.gated = true});
    put_clip(0, 3, "/show/slow.mp4");
    send(action::TriggerClipSlot{LayerIndex(0), SlotIndex(3)});
    ASSERT_TRUE(shell->standalone->layer_state(LayerIndex(0))->pending_open);
    // Queued by hand so that one clear has to drop both the launch and the open.
    queue(0, 3, "/show/slow.mp4");
    send(action::ClearClipCell{LayerIndex(0), SlotIndex(3)});
    EXPECT_FALSE(shell->standalone->layer_state(LayerIndex(0))->pending_open);
    EXPECT_FALSE(shell->ui.layers[0].loading);
    EXPECT_FALSE(trigger(0));
    opener->release("/show/slow.mp4");

    // The cell the layer shows: the layer is ejected.
    put_clip(2, 4, "/show/still.png");
    send(action::TriggerClipSlot{LayerIndex(2), SlotIndex(4)});
    // The still opens on a worker; this shell settles no open in the launch.
    if (const auto* s = shell->standalone->layer_state(LayerIndex(2)); s && s->pending_open)
        shell->standalone->try_settle_pending_decoder_open(
            LayerIndex(2), s->pending_open->request_id, shell->model, shell->ui,
            Duration::from_secs(20));
    // Both conditions are needed for the eject path: a source is installed, and the layer's loaded
    // cell is the one about to be cleared. Otherwise the clear would merely release an open.
    ASSERT_TRUE(shell->standalone->layers()[2].installed);
    ASSERT_EQ(shell->ui.layers[2].loaded_cell, cell(0, 4));
    // Gives the eject a restart to cancel; without it the last check would hold even if the
    // restart were left alone.
    shell->launch_schedule.queue_restart(LayerIndex(2), next(true),
                                         core::app::QuantizedRestart::Bar);
    send(action::ClearClipCell{LayerIndex(2), SlotIndex(4)});
    EXPECT_FALSE(shell->standalone->layers()[2].installed);
    EXPECT_FALSE(shell->model.layers[2].video_path);
    EXPECT_FALSE(shell->ui.layers[2].loaded_cell);
    EXPECT_FALSE(shell->launch_schedule.restart(LayerIndex(2))->due);
}

TEST_F(PostApplyFixture, AssigningAClipReplacesOnlyAStaleQueuedLaunch) {
    put_clip(0, 1, "/show/a.mov");
    queue(0, 1, "/show/a.mov");
    // The doubled slash does not make this another file, because paths are compared by their
    // elements.
    send(action::AssignClipToCell{LayerIndex(0), SlotIndex(1), "/show//a.mov"});
    EXPECT_TRUE(trigger(0)) << "the same clip: nothing replaced";

    queue(0, 1, "/show/b.mov");  // already launches the new clip
    send(action::AssignClipToCell{LayerIndex(0), SlotIndex(1), "/show/b.mov"});
    EXPECT_TRUE(trigger(0));

    // The cell now holds b.mov and so does the launch. Assigning c.mov leaves the launch naming
    // neither the new clip nor the cell's content, so it is cancelled.
    queue(0, 1, "/show/b.mov");
    send(action::AssignClipToCell{LayerIndex(0), SlotIndex(1), "/show/c.mov"});
    EXPECT_FALSE(trigger(0));
}

// The cell must hold a clip beforehand, since an assignment to an empty cell plans no
// cancellation. The last check shows that the live input did take the cell.
TEST_F(PostApplyFixture, ALiveInputTakingACellDropsTheLaunchQueuedForIt) {
    put_clip(1, 6, "/show/a.mov");
    queue(1, 6, "/show/a.mov");
    send(action::AssignLiveInputToCell{LayerIndex(1), SlotIndex(6),
                                       core::app::LiveInputSource::camera("/dev/video0")});
    EXPECT_FALSE(trigger(1));
    EXPECT_TRUE(shell->ui.clip_scenes.slot(cell(0, 6))->live_source_for_layer(LayerIndex(1)));
}

// The switch is dropped in both cases, but the notice goes only when it is the one for the queued
// scene. Scene index 2 appears as "Scene 3" in the text, as indexes start at zero.
TEST_F(PostApplyFixture, ClearingAQueuedSceneDropsTheSwitchAndItsNotice) {
    struct Case {
        std::string notice;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"Scene 3 queued for next bar", std::nullopt},
        {"Prep skipped: stop live output before preparing media",
         "Prep skipped: stop live output before preparing media"},
    };
    for (const auto& c : cases) {
        shell->model.scene_launch_mode = ClipLaunchMode::NextBar;
        send(action::TriggerClipScene{SceneIndex(2)});
        // The switch reports its own notice; any other notice replaces it.
        if (shell->ui.browser.status() != c.notice) shell->ui.browser.report(c.notice);
        // Layer 1 waits on scene 2, which is cleared, and layer 2 on scene 1, which is not. The
        // second launch shows that the cancelling is limited to the affected scene.
        queue(1, 0, "/show/x.mov", 2);
        queue(2, 0, "/show/y.mov", 1);
        send(action::ClearClipScene{SceneIndex(2)});
        EXPECT_EQ(shell->ui.browser.status(), c.after);
        EXPECT_FALSE(shell->launch_schedule.scene_switch());
        EXPECT_FALSE(trigger(1)) << "it waited on the cleared scene";
        EXPECT_TRUE(trigger(2));
    }
}

// A direct load replaces what the layer plays, so both its queued launch and its queued restart
// must go. The final check confirms that the load itself went through.
TEST_F(PostApplyFixture, LoadingAFileOnALayerCancelsItsQueuedWork) {
    const auto media = file("now.png");
    queue(3, 0, "/show/x.mov");
    shell->launch_schedule.queue_restart(LayerIndex(3), next(true),
                                         core::app::QuantizedRestart::Beat);
    send(action::LoadVideo{LayerIndex(3), media});
    EXPECT_FALSE(trigger(3));
    EXPECT_FALSE(shell->launch_schedule.restart(LayerIndex(3))->due);
    EXPECT_EQ(shell->model.layers[3].video_path, media);
}

}  // namespace
}  // namespace vantrel::ui::actions::testing
