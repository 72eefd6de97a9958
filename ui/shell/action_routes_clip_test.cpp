/*
 * Sends scene, slot and column triggers through the route fixture and checks what each launch mode
 * leaves behind. An immediate launch shows up at once in the model and the window state, while a
 * next-bar or next-beat launch only puts an entry in the launch schedule until it is due. Times
 * come from the fixture's clock, and due instants are compared with next(true) for the bar and
 * next(false) for the beat. The first test needs no shell: it calls the scene decision function
 * directly.
 */
#include "ui/shell/action_routes_test_fixture.h"

namespace vantrel::ui::shell::testing {
namespace {

using core::app::ClipLaunchMode;

TEST(SceneTrigger, DecisionAndQueuedTexts) {
    const Instant due = Instant::now();
    struct Case {
        size_t scene;
        ClipLaunchMode mode;
        std::optional<Instant> due;
        SceneTriggerDecision::Kind kind;
        std::string status;
    };
    using K = SceneTriggerDecision::Kind;
    // Status texts count scenes from one, so index 3 reads "Scene 4". A next-bar launch with no
    // due instant does nothing rather than switching at once, while an immediate launch needs no
    // due instant. Scene index 4 lies past the last scene and gives Nothing even in immediate
    // mode.
    const Case cases[] = {
        {3, ClipLaunchMode::NextBar, due, K::Queue, "Scene 4 queued for next bar"},
        {0, ClipLaunchMode::NextBeat, due, K::Queue, "Scene 1 queued for next beat"},
        {1, ClipLaunchMode::NextBar, std::nullopt, K::Nothing, ""},
        {2, ClipLaunchMode::Immediate, std::nullopt, K::ActivateNow, ""},
        {4, ClipLaunchMode::Immediate, std::nullopt, K::Nothing, ""},
    };
    for (const auto& c : cases) {
        const auto d = decide_scene_trigger(SceneIndex(c.scene), c.mode, c.due);
        EXPECT_EQ(d.kind, c.kind) << c.scene;
        EXPECT_EQ(d.status, c.status) << c.scene;
        if (c.kind == K::ActivateNow) {
            EXPECT_TRUE(d.dismiss_notice);
        }
    }
}

TEST_F(RouteFixture, QueuedSceneChangesNothingUntilDueAndIsReplacedByTheNext) {
    shell->model.scene_launch_mode = ClipLaunchMode::NextBar;
    const float crossfader = shell->model.crossfader;
    now = t0 + Duration::from_millis(300);
    send(action::TriggerClipScene{SceneIndex(3)});
    EXPECT_EQ(shell->ui.browser.status(), "Scene 4 queued for next bar");
    EXPECT_EQ(shell->ui.active_scene, SceneIndex(0));
    EXPECT_EQ(shell->model.crossfader, crossfader);
    // An ASSERT, because the following check dereferences the optional.
    ASSERT_TRUE(shell->launch_schedule.scene_switch());
    EXPECT_EQ(shell->launch_schedule.scene_switch()->due, next(true));

    // The schedule holds one scene switch, so the second trigger must replace the first: the scene
    // goes from 3 to 1 and the due instant from the next bar to the next beat.
    shell->model.scene_launch_mode = ClipLaunchMode::NextBeat;
    send(action::TriggerClipScene{SceneIndex(1)});
    EXPECT_EQ(shell->ui.browser.status(), "Scene 2 queued for next beat");
    EXPECT_EQ(shell->launch_schedule.scene_switch()->scene, SceneIndex(1));
    EXPECT_EQ(shell->launch_schedule.scene_switch()->due, next(false));
}

TEST_F(RouteFixture, ImmediateSceneClearsOnlyAQueuedSceneNotice) {
    struct Case {
        std::string notice;
        std::optional<std::string> after;
    };
    // The notice is recognised as a queued-scene notice whichever scene it names: activating scene
    // index 1 also clears the texts for "Scene 3" and "Scene 1". An unrelated text such as the
    // scanning one has to survive.
    const Case cases[] = {
        {"Scene 3 queued for next bar", std::nullopt},
        {"Scene 1 queued for next beat", std::nullopt},
        {"Scanning /media…", "Scanning /media…"},
    };
    for (const auto& c : cases) {
        // Every row queues a switch to scene index 2 first, so the immediate launch also has a
        // pending switch to cancel. The row's text is reported after that, because queueing sets a
        // status of its own.
        shell->model.scene_launch_mode = ClipLaunchMode::NextBar;
        send(action::TriggerClipScene{SceneIndex(2)});
        shell->ui.browser.report(c.notice);
        shell->model.scene_launch_mode = ClipLaunchMode::Immediate;
        send(action::TriggerClipScene{SceneIndex(1)});
        EXPECT_EQ(shell->ui.browser.status(), c.after) << c.notice;
        EXPECT_FALSE(shell->launch_schedule.scene_switch()) << c.notice;
        EXPECT_EQ(shell->ui.active_scene, SceneIndex(1));
    }
}

TEST_F(RouteFixture, ImmediateSceneAppliesItsSavedLookOnly) {
    shell->model.crossfader = 0.8f;
    send(action::TriggerClipScene{SceneIndex(2)});
    EXPECT_EQ(shell->ui.active_scene, SceneIndex(2));
    EXPECT_EQ(shell->model.crossfader, 0.8f) << "no saved look: the mix stays";

    shell->model.crossfader = 0.1f;
    shell->model.solo_layer = LayerIndex(2);
    send(action::SaveClipSceneMix{SceneIndex(3)});
    // Both values are moved away from what was saved, so finding 0.1 and layer index 2 afterwards
    // can only come from the saved look.
    shell->model.crossfader = 0.9f;
    shell->model.solo_layer.reset();
    send(action::TriggerClipScene{SceneIndex(3)});
    EXPECT_EQ(shell->model.crossfader, 0.1f);
    EXPECT_EQ(shell->model.solo_layer, LayerIndex(2));
}

TEST_F(RouteFixture, SlotTriggerQueuedInTheQueuedSceneOrTheCurrentOne) {
    // Layer 0 has a clip at slot index 1 in both scene 0 and scene 2, so the cell held by the
    // trigger tells which scene it was resolved against.
    put_clip(0, 1, "/show/now.mov", 0);
    put_clip(0, 1, "/show/queued.mov", 2);
    shell->model.scene_launch_mode = ClipLaunchMode::NextBar;
    shell->model.layers[0].clip_launch_mode = ClipLaunchMode::NextBar;
    now = t0 + Duration::from_millis(100);
    // The scene has to be queued before the slot. Both are then due on the same bar, so the slot
    // is taken from scene 2, which will be active by that time.
    send(action::TriggerClipScene{SceneIndex(2)});
    send(action::TriggerClipSlot{LayerIndex(0), SlotIndex(1)});
    ASSERT_TRUE(trigger(0));
    EXPECT_EQ(trigger(0)->cell, (ClipCellRef{SceneIndex(2), SlotIndex(1)}));
    EXPECT_EQ(trigger(0)->due, next(true));
    EXPECT_EQ(shell->ui.clip_scenes.slot(trigger(0)->cell)->scheduled_on_opt(LayerIndex(0)), true);

    // Due on an earlier beat than the switch: the current scene's cell.
    shell->model.layers[0].clip_launch_mode = ClipLaunchMode::NextBeat;
    send(action::TriggerClipSlot{LayerIndex(0), SlotIndex(1)});
    EXPECT_EQ(trigger(0)->cell, (ClipCellRef{SceneIndex(0), SlotIndex(1)}));
    // Moving the layer's trigger to another cell must also take the scheduled mark off the cell it
    // pointed to before.
    EXPECT_EQ(shell->ui.clip_scenes.slot({SceneIndex(2), SlotIndex(1)})->scheduled_on_opt(LayerIndex(0)), false);
}

TEST_F(RouteFixture, ColumnLaunchesEachLayerByItsOwnModeAndSkipsEmptyCells) {
    put_clip(0, 4, "/show/l0.png");
    put_clip(1, 4, "/show/l1.mov");
    put_clip(3, 4, "/show/l3.png");
    shell->model.layers[1].clip_launch_mode = ClipLaunchMode::NextBar;
    // Layer index 2 has no clip in this column. It is given a file beforehand, so that skipping
    // the layer can be told apart from clearing it.
    send(action::LoadVideo{LayerIndex(2), "/show/keep.png"});
    send(action::TriggerClipColumn{SlotIndex(4)});

    EXPECT_EQ(shell->model.layers[0].video_path, std::filesystem::path("/show/l0.png"));
    // Layer 0 loaded at once, so nothing may be left pending for it; layer 1 is in next-bar mode
    // and has to wait.
    EXPECT_FALSE(trigger(0));
    ASSERT_TRUE(trigger(1));
    EXPECT_EQ(trigger(1)->due, next(true));
    EXPECT_EQ(shell->model.layers[2].video_path, std::filesystem::path("/show/keep.png")) << "empty cell: untouched";
    EXPECT_EQ(shell->model.layers[3].video_path, std::filesystem::path("/show/l3.png"));
    EXPECT_EQ(shell->media_ui.layers[3].loaded_cell, (ClipCellRef{SceneIndex(0), SlotIndex(4)}));
}

TEST_F(RouteFixture, ImmediateSlotFailureIsTheLayersLoadFault) {
    put_clip(1, 0, "/show/broken.png");
    opener->script("/show/broken.png", {.open_error = "no such file"});
    send(action::TriggerClipSlot{LayerIndex(1), SlotIndex(0)});
    ASSERT_TRUE(fault(1));
    EXPECT_TRUE(fault(1)->starts_with("Load failed: ")) << *fault(1);
    // Nothing is asserted after these two sends: they exercise a layer index of 9 and a slot index
    // of 8, and the test passes as long as the calls return.
    send(action::TriggerClipSlot{LayerIndex(9), SlotIndex(0)});
    send(action::TriggerClipSlot{LayerIndex(1), SlotIndex(8)});
}

}  // namespace
}  // namespace vantrel::ui::shell::testing
