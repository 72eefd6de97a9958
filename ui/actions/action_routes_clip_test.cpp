/*
 * Drives clip and scene launches by sending actions through the fixture's shell, then reads back
 * the model, the deck's cell marks, the launch schedule and the browser notice. A launch either
 * acts at once or leaves an entry in the schedule that waits for a beat or bar, and the tests set
 * the fixture's clock by hand to decide which. Media opens go to a scripted opener that can fail,
 * or hold an open at a gate until the test releases it. Three records are compared repeatedly: the
 * mark on the cell, the layer's loaded_cell and what the decoder really plays, which may differ
 * while an open is pending or after it fails. The last two tests check source matching and move
 * snapshots without a shell.
 */
#include <thread>

#include "base/testing/test_time.h"
#include "ui/actions/action_routes_test_fixture.h"
#include "ui/update/due_work.h"
#include "ui/update/post_cycle.h"

namespace vantrel::ui::actions::testing {
namespace {

using core::app::ClipLaunchMode;

// The decision depends on mode, due time and scene range together. A quantized mode queues only
// when there is a due time, and without one it does nothing. An immediate launch needs no due
// time, yet scene index 4 is still refused because the deck ends at index 3.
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
    // Status texts count scenes from one while SceneIndex counts from zero, so index 3 reads
    // "Scene 4". Rows that queue nothing expect an empty status.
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
        // Dismissing the notice is checked only for a scene that activates, since that is the case
        // in which an older queued notice has become stale.
        if (c.kind == K::ActivateNow) {
            EXPECT_TRUE(d.dismiss_notice);
        }
    }
}

// A queued scene may touch only the notice and the schedule. The active scene and the crossfader
// are compared with their values from before the launch to show that nothing is applied early.
TEST_F(RouteFixture, QueuedSceneChangesNothingUntilDueAndIsReplacedByTheNext) {
    shell->model.scene_launch_mode = ClipLaunchMode::NextBar;
    const float crossfader = shell->model.crossfader;
    now = t0 + Duration::from_millis(300);
    send(action::TriggerClipScene{SceneIndex(3)});
    EXPECT_EQ(shell->ui.browser.status(), "Scene 4 queued for next bar");
    EXPECT_EQ(shell->ui.active_scene, SceneIndex(0));
    EXPECT_EQ(shell->model.crossfader, crossfader);
    // This has to be a fatal check, because the next line dereferences the switch.
    ASSERT_TRUE(shell->launch_schedule.scene_switch());
    EXPECT_EQ(shell->launch_schedule.scene_switch()->due, next(true));

    shell->model.scene_launch_mode = ClipLaunchMode::NextBeat;
    send(action::TriggerClipScene{SceneIndex(1)});
    EXPECT_EQ(shell->ui.browser.status(), "Scene 2 queued for next beat");
    // The schedule keeps one scene switch, so the second launch overwrites both scene and due
    // time: scene index 3 on the next bar becomes scene index 1 on the next beat.
    EXPECT_EQ(shell->launch_schedule.scene_switch()->scene, SceneIndex(1));
    EXPECT_EQ(shell->launch_schedule.scene_switch()->due, next(false));
}

// An immediate launch drops a pending switch whatever the notice says, but it clears the notice
// only when the text is about a queued scene. A notice from other work, such as a media scan, has
// to survive.
TEST_F(RouteFixture, ImmediateSceneClearsOnlyAQueuedSceneNotice) {
    struct Case {
        std::string notice;
        std::optional<std::string> after;
        // The defaults give the first row its text: queued index 2 with NextBar produces "Scene 3
        // queued for next bar". The third row queues the same scene and then has its own notice
        // reported over that text.
        size_t queued = 2;
        ClipLaunchMode mode = ClipLaunchMode::NextBar;
    };
    const Case cases[] = {
        {"Scene 3 queued for next bar", std::nullopt},
        {"Scene 1 queued for next beat", std::nullopt, 0, ClipLaunchMode::NextBeat},
        {"Scanning /media…", "Scanning /media…"},
    };
    for (const auto& c : cases) {
        // The mode is set again for each case, because the previous pass left it on Immediate and
        // this trigger would then activate the scene instead of queuing it.
        shell->model.scene_launch_mode = c.mode;
        send(action::TriggerClipScene{SceneIndex(c.queued)});
        // The switch reports its own notice; any other notice replaces it.
        if (shell->ui.browser.status() != c.notice) shell->ui.browser.report(c.notice);
        shell->model.scene_launch_mode = ClipLaunchMode::Immediate;
        send(action::TriggerClipScene{SceneIndex(1)});
        // An after value of nullopt means that no notice is left at all, which is different from
        // an empty text.
        EXPECT_EQ(shell->ui.browser.status(), c.after) << c.notice;
        EXPECT_FALSE(shell->launch_schedule.scene_switch()) << c.notice;
        EXPECT_EQ(shell->ui.active_scene, SceneIndex(1));
    }
}

// Launching a scene always makes it active, but the mix moves only if a look was saved for that
// scene.
TEST_F(RouteFixture, ImmediateSceneAppliesItsSavedLookOnly) {
    shell->model.crossfader = 0.8f;
    send(action::TriggerClipScene{SceneIndex(2)});
    EXPECT_EQ(shell->ui.active_scene, SceneIndex(2));
    EXPECT_EQ(shell->model.crossfader, 0.8f) << "no saved look: the mix stays";

    // The look saved for scene index 3 is crossfader 0.1 with layer 2 soloed. Both values are then
    // changed, to 0.9 and no solo, so the final checks can tell a restored look from one that was
    // merely left alone.
    shell->model.crossfader = 0.1f;
    shell->model.solo_layer = LayerIndex(2);
    send(action::SaveClipSceneMix{SceneIndex(3)});
    shell->model.crossfader = 0.9f;
    shell->model.solo_layer.reset();
    send(action::TriggerClipScene{SceneIndex(3)});
    EXPECT_EQ(shell->model.crossfader, 0.1f);
    EXPECT_EQ(shell->model.solo_layer, LayerIndex(2));
}

// A slot trigger names no scene, so the scene has to be worked out from timing. If the slot is due
// together with a queued scene switch it belongs to the incoming scene; if it is due earlier, the
// current scene is still showing and supplies the cell.
TEST_F(RouteFixture, SlotTriggerQueuedInTheQueuedSceneOrTheCurrentOne) {
    // Both clips sit on layer 0 in slot 1, one in scene 0 and one in scene 2, so the cell in the
    // trigger shows which scene was chosen.
    put_clip(0, 1, "/show/now.mov", 0);
    put_clip(0, 1, "/show/queued.mov", 2);
    shell->model.scene_launch_mode = ClipLaunchMode::NextBar;
    shell->model.layers[0].clip_launch_mode = ClipLaunchMode::NextBar;
    now = t0 + Duration::from_millis(100);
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
    // Replacing the trigger must also take the scheduled mark off the cell in scene 2. Otherwise
    // the deck would show two cells waiting for one layer.
    EXPECT_EQ(
        shell->ui.clip_scenes.slot({SceneIndex(2), SlotIndex(1)})->scheduled_on_opt(LayerIndex(0)),
        false);
}

// A column launch is a separate launch for each layer. Layers 0 and 3 load at once, layer 1 waits
// for the bar, and layer 2 has no clip in this column and keeps the file it already plays.
TEST_F(RouteFixture, ColumnLaunchesEachLayerByItsOwnModeAndSkipsEmptyCells) {
    put_clip(0, 4, "/show/l0.png");
    put_clip(1, 4, "/show/l1.mov");
    put_clip(3, 4, "/show/l3.png");
    shell->model.layers[1].clip_launch_mode = ClipLaunchMode::NextBar;
    const auto keep = file("keep.png");
    // Layer 2 gets a file of its own first, so that "untouched" is checked against a real path and
    // not against an empty layer.
    send(action::LoadVideo{LayerIndex(2), keep});
    send(action::TriggerClipColumn{SlotIndex(4)});

    EXPECT_EQ(shell->model.layers[0].video_path, std::filesystem::path("/show/l0.png"));
    EXPECT_FALSE(trigger(0));
    ASSERT_TRUE(trigger(1));
    EXPECT_EQ(trigger(1)->due, next(true));
    EXPECT_EQ(shell->model.layers[2].video_path, keep) << "empty cell: untouched";
    EXPECT_EQ(shell->model.layers[3].video_path, std::filesystem::path("/show/l3.png"));
    EXPECT_EQ(shell->ui.layers[3].loaded_cell, (ClipCellRef{SceneIndex(0), SlotIndex(4)}));
}

// An open error during an immediate launch ends up as a fault on the layer that was launched.
TEST_F(RouteFixture, ImmediateSlotFailureIsTheLayersLoadFault) {
    put_clip(1, 0, "/show/broken.png");
    opener->script("/show/broken.png", {.open_error = "no such file"});
    send(action::TriggerClipSlot{LayerIndex(1), SlotIndex(0)});
    ASSERT_TRUE(fault(1));
    EXPECT_TRUE(fault(1)->starts_with("Load failed: ")) << *fault(1);
    // Layer 9 and slot 8 are both past the end. These two sends have no checks after them; they
    // show that an index out of range is tolerated by the launch path.
    send(action::TriggerClipSlot{LayerIndex(9), SlotIndex(0)});
    send(action::TriggerClipSlot{LayerIndex(1), SlotIndex(8)});
}

// A cell launched straight through the live launch path, with the layer's
// own timing.
struct SlotTriggerFixture : RouteFixture {
    static ClipCellRef at(size_t scene, size_t slot) {
        return {SceneIndex(scene), SlotIndex(slot)};
    }
    // Writes the cell directly instead of sending an assign action, so the setup leaves no browser
    // notice and asks for no preview. The cell must exist, because the slot pointer is used
    // unchecked.
    void put_media(size_t layer, ClipCellRef cell, const std::filesystem::path& path) {
        auto* slot = shell->ui.clip_scenes.slot_mut(cell);
        slot->ensure_layer_capacity(LayerIndex(layer));
        slot->set_layer_media_path_and_optional_reference(LayerIndex(layer), path, std::nullopt);
    }
    // The live counterpart of put_media: only the cell is filled, and the layer itself gets the
    // source when the cell is launched.
    void put_live(size_t layer, ClipCellRef cell, core::app::LiveInputSource source) {
        auto* slot = shell->ui.clip_scenes.slot_mut(cell);
        slot->ensure_layer_capacity(LayerIndex(layer));
        slot->set_layer_live_source(LayerIndex(layer), std::move(source));
    }
    // A layer for which the cell holds no mark counts as not loaded, so a false result covers both
    // "cleared" and "never set". The same holds for scheduled() below.
    bool loaded(size_t layer, ClipCellRef cell) const {
        return shell->ui.clip_scenes.slot(cell)->loaded_on_opt(LayerIndex(layer)).value_or(false);
    }
    bool scheduled(size_t layer, ClipCellRef cell) const {
        return shell->ui.clip_scenes.slot(cell)
            ->scheduled_on_opt(LayerIndex(layer))
            .value_or(false);
    }
    // The operator's launch of the cell, in its scene, with the layer's timing.
    void launch(size_t layer, ClipCellRef cell, ClipLaunchMode mode = ClipLaunchMode::Immediate) {
        // The mode and active scene set here stay set after the launch. The scene is written
        // straight into the UI state because the slot action carries none, and this way no scene
        // switch is queued and no saved look is applied.
        shell->model.layers[layer].clip_launch_mode = mode;
        shell->ui.active_scene = cell.scene;
        send(action::TriggerClipSlot{LayerIndex(layer), cell.slot});
    }
    // Plays `path` from `cell` on the layer, as a finished earlier launch would have.
    void playing(size_t layer, ClipCellRef cell, const std::filesystem::path& path) {
        put_media(layer, cell, path);
        launch(layer, cell);
        // A shell that settles no open in the launch installs it at its next cycle.
        if (const auto* s = shell->standalone->layer_state(LayerIndex(layer));
            s && s->pending_open) {
            // The wait has a generous limit because the open runs on a worker in real time. It
            // only settles the open; the full cycle after it is what installs the decoder and
            // moves the marks.
            shell->standalone->try_settle_pending_decoder_open(
                LayerIndex(layer), s->pending_open->request_id, shell->model, shell->ui,
                Duration::from_secs(20));
            update::run_shell_post_message_cycle_with_kind_at(
                *shell, now, update::ShellMessagePostCycleKind::FullSyncAndRebuild,
                update::ShellRebuildScope::VideoTick);
        }
        // A fatal check inside a helper leaves only the helper, so the calling test goes on even
        // when this one fails.
        ASSERT_TRUE(loaded(layer, cell));
    }
};

// A refused launch must not disturb what the layer already has waiting. A real trigger is queued
// first, and each bad request is then made in Immediate mode, which would otherwise be the most
// likely to replace it.
TEST_F(SlotTriggerFixture, NothingToLaunchChangesNothing) {
    put_media(0, at(0, 1), "/show/a.png");
    launch(0, at(0, 1), ClipLaunchMode::NextBeat);
    ASSERT_TRUE(trigger(0));
    // Copied by value so that later comparisons are made against the trigger as it was queued, not
    // against whatever the schedule holds by then.
    const auto queued = *trigger(0);
    struct Case {
        const char* what;
        // Slot comes before scene in these rows: {1, 4} is slot 1 in scene 4, which is past the
        // last scene.
        size_t slot, scene;
    } cases[] = {{"empty cell", 2, 0}, {"scene out of range", 1, 4}, {"slot out of range", 8, 0}};
    for (const auto& c : cases) {
        const ClipCellRef cell{SceneIndex(c.scene), SlotIndex(c.slot)};
        // The planning step and the step that applies it are checked separately, since either one
        // alone could let a bad cell through.
        EXPECT_FALSE(preview_clip_slot_trigger_action(shell->ui.clip_scenes, LayerIndex(0),
                                                      cell.slot, cell.scene))
            << c.what;
        EXPECT_FALSE(apply_preview_trigger_clip_slot(
            *shell, LayerIndex(0), cell.slot, ClipLaunchMode::Immediate, std::nullopt, cell.scene))
            << c.what;
        ASSERT_TRUE(trigger(0)) << c.what;
        EXPECT_EQ(*trigger(0), queued) << c.what;
        EXPECT_TRUE(scheduled(0, at(0, 1))) << c.what;
    }
}

// A quantized launch changes the marks when it is asked for, not when it is due, and a layer holds
// one waiting trigger at a time.
TEST_F(SlotTriggerFixture, QuantizedLaunchQueuesOneTriggerAndMovesTheMarks) {
    put_media(1, at(2, 3), "/show/next.png");
    put_media(1, at(2, 4), "/show/later.png");
    playing(1, at(0, 0), "/show/playing.png");
    now = t0 + Duration::from_millis(100);
    launch(1, at(2, 3), ClipLaunchMode::NextBeat);
    EXPECT_FALSE(loaded(1, at(0, 0))) << "cleared at once, before the beat";
    EXPECT_TRUE(scheduled(1, at(2, 3)));
    // This pointer is used only before the second launch, which replaces the trigger; the checks
    // after that call trigger(1) again.
    const auto* first = trigger(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->due, next(false));
    EXPECT_EQ(first->cell, at(2, 3));
    // The trigger carries the resolved source as well as the cell.
    EXPECT_EQ(first->source,
              core::app::ResolvedCellSource(core::app::ResolvedCellSourceMedia{"/show/next.png"}));
    // A second launch of the layer replaces the first.
    launch(1, at(2, 4), ClipLaunchMode::NextBar);
    EXPECT_EQ(trigger(1)->cell, at(2, 4));
    EXPECT_EQ(trigger(1)->due, next(true));
    EXPECT_FALSE(scheduled(1, at(2, 3)));
    EXPECT_TRUE(scheduled(1, at(2, 4)));
}

TEST_F(SlotTriggerFixture, ImmediateInstalledLoadMarksTheCellAndPlaysIt) {
    // The still opens on a worker like a clip; one that lands within the
    // settle budget is installed by the launch itself.
    put_media(2, at(1, 5), "/show/still.png");
    launch(2, at(1, 5));
    EXPECT_TRUE(loaded(2, at(1, 5)));
    // The cell's mark, the layer's record and the decoder's path are separate states, so each is
    // checked. Agreement between them is what makes the load complete.
    EXPECT_EQ(shell->ui.layers[2].loaded_cell, at(1, 5));
    EXPECT_TRUE(shell->standalone->decoder_source_path_matches(LayerIndex(2), "/show/still.png"));
}

TEST_F(SlotTriggerFixture, OpeningLoadKeepsThePreviousCellMarkedUntilTheDecoderArrives) {
    // With no settle budget the launch cannot wait for the worker and returns with the open still
    // pending. The budget is set before build() so that the new shell is made with it.
    settle_budget = Duration::zero();
    shell = build({});
    playing(0, at(0, 0), "/show/old.png");
    // The gate keeps this open unfinished for as long as the test needs, so the checks after the
    // launch do not depend on worker speed.
    opener->script("/show/new.mp4", {.gated = true});
    put_media(0, at(0, 1), "/show/new.mp4");
    launch(0, at(0, 1));
    EXPECT_TRUE(loaded(0, at(0, 0)));
    EXPECT_FALSE(loaded(0, at(0, 1)));
    // Opens the gate so that the worker's open is not left held when the test ends.
    opener->release("/show/new.mp4");
}

// The launch fails while the old decoder is still running, so the old cell gets its mark back and
// the fault is shown next to a picture that still plays.
TEST_F(SlotTriggerFixture, FailedLoadPutsThePreviousCellBackAndShowsTheFault) {
    playing(3, at(0, 0), "/show/old.png");
    opener->script("/show/broken.png", {.open_error = "no such codec"});
    put_media(3, at(1, 2), "/show/broken.png");
    launch(3, at(1, 2));
    EXPECT_FALSE(loaded(3, at(1, 2)));
    EXPECT_TRUE(loaded(3, at(0, 0))) << "the verified previous cell is put back";
    ASSERT_TRUE(fault(3));
    EXPECT_TRUE(fault(3)->starts_with("Load failed: ")) << *fault(3);
    // A failed open must also end the loading state, or the layer would look busy and faulty at
    // once.
    EXPECT_FALSE(shell->ui.layers[3].has_loading_work());
}

// A launch on the beat takes the layer's playing mark when it is asked for;
// when the beat comes, the mark lands on the cell the layer then plays: the
// launched one when it shows the file (restarted in place if the layer
// already showed it), the one it still plays while the new file opens.
TEST_F(SlotTriggerFixture, ABeatLaunchLeavesTheCellTheLayerPlaysMarked) {
    settle_budget = Duration::zero();
    shell = build({});
    opener->script("/show/slow.mp4", {.gated = true});
    // This open is gated as well as failing, so the failure arrives after the beat and the two
    // moments can be checked apart.
    opener->script("/show/gone.mp4", {.open_error = "no such file", .gated = true});
    struct Case {
        const char* what;
        ClipCellRef launched;
        std::filesystem::path file;
        // Two expected marks per case. The slow file leaves the mark on (0, 0) at the beat and
        // moves it to (1, 3) once open, while the failing file leaves it on (0, 0) both times.
        ClipCellRef marked_on_beat, marked_after_open;
    } cases[] = {
        {"a file that fails to open", at(1, 4), "/show/gone.mp4", at(0, 0), at(0, 0)},
        {"a file still opening", at(1, 3), "/show/slow.mp4", at(0, 0), at(1, 3)},
        {"the playing cell again", at(0, 0), "/show/loop.png", at(0, 0), at(0, 0)},
        {"another cell of the playing file", at(1, 2), "/show/loop.png", at(1, 2), at(1, 2)},
    };
    // Checks all four cells used by the cases, so a mark left behind on a second cell fails as
    // surely as a missing one.
    const auto marks = [&](ClipCellRef want) {
        for (const auto cell : {at(0, 0), at(1, 2), at(1, 3), at(1, 4)})
            EXPECT_EQ(loaded(2, cell), cell == want) << cell.scene.get() << "/" << cell.slot.get();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts by playing the loop from (0, 0) again, because the previous case may
        // have left another cell or file on the layer.
        playing(2, at(0, 0), "/show/loop.png");
        put_media(2, c.launched, c.file);
        // The clock still stands on the previous case's due time; moving on by 10 ms makes this
        // launch aim at a later beat.
        now = now + Duration::from_millis(10);
        launch(2, c.launched, ClipLaunchMode::NextBeat);
        ASSERT_TRUE(trigger(2));
        EXPECT_FALSE(loaded(2, at(0, 0))) << "the mark leaves when the launch is queued";
        now = trigger(2)->due;
        // The pre-message cycle is what fires a trigger that has come due, so the clock is first
        // set exactly to the due time.
        update::run_shell_pre_message_cycle_at(*shell, now);
        EXPECT_FALSE(trigger(2));
        marks(c.marked_on_beat);
        opener->release(c.file);
        const auto give_up = vantrel::testing::deadline(std::chrono::seconds(10));
        // Workers finish in real time while the test clock stands still, so the loop polls with
        // short sleeps and gives up after ten seconds. Each pass syncs the shell, which is how a
        // finished open reaches the layer.
        while (shell->ui.layers[2].has_loading_work() &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            shell->standalone->sync_all_at(shell->model, shell->ui, now);
        }
        // A timeout stops here and is not mistaken for a mark on the wrong cell.
        ASSERT_FALSE(shell->ui.layers[2].has_loading_work());
        marks(c.marked_after_open);
    }
}

// For a live source, loaded_cell says which cell the layer was launched from, while the mark on
// the cell waits for a picture. While connecting, the record is set and neither the new nor the
// old cell is marked.
TEST_F(SlotTriggerFixture, LiveCellPutsTheSourceOnTheLayerAndIsMarkedOnlyOnceItConnects) {
    const auto camera = core::app::LiveInputSource::camera("/dev/video0");
    playing(0, at(0, 0), "/show/old.png");
    put_live(0, at(0, 6), camera);
    launch(0, at(0, 6));
    EXPECT_EQ(shell->model.layers[0].live_source, camera);
    EXPECT_EQ(shell->ui.layers[0].loaded_cell, at(0, 6));
    EXPECT_FALSE(loaded(0, at(0, 6))) << "nothing shows from the camera yet";
    EXPECT_FALSE(loaded(0, at(0, 0)));
    EXPECT_EQ(shell->ui.layers[0].live_status,
              (values::LiveInputStatus{values::LiveInputStatus::Kind::Connecting, {}}));
}

// The launch of a cell on a layer the model no longer has (the deck still
// shows it) is refused by the live plan: the failure stays on the layer.
TEST_F(SlotTriggerFixture, ALiveLaunchThatDoesNotApplyIsTheLayersClipFailure) {
    // Only the model loses its last layer; the UI state and the deck keep theirs, so index 3 is
    // valid for one and not the other.
    shell->model.layers.pop_back();
    const auto camera = core::app::LiveInputSource::camera("/dev/video0");
    put_live(3, at(0, 2), camera);
    // The earlier mark and record are set by hand, since the model has no such layer on which to
    // play a clip first.
    shell->ui.clip_scenes.slot_mut(at(1, 1))->ensure_layer_capacity(LayerIndex(3));
    shell->ui.clip_scenes.slot_mut(at(1, 1))->set_loaded_on(LayerIndex(3), true);
    shell->ui.layers[3].loaded_cell = at(1, 1);
    // The launch counts as handled although it fails, and the outcome is read from the layer's
    // state instead.
    EXPECT_TRUE(apply_preview_trigger_clip_slot(*shell, LayerIndex(3), SlotIndex(2),
                                                ClipLaunchMode::Immediate, std::nullopt,
                                                SceneIndex(0)));
    const auto& u = shell->ui.layers[3];
    EXPECT_EQ(u.live_status, (values::LiveInputStatus{values::LiveInputStatus::Kind::Error,
                                                      "live input trigger did not apply"}));
    EXPECT_EQ(u.live_clip_failure, (values::ClipFailure{at(0, 2), {camera}}));
    // The earlier record and mark are dropped, because no running decoder backs them.
    EXPECT_FALSE(u.loaded_cell);
    EXPECT_FALSE(loaded(3, at(1, 1)));
}

// A load refused at once: the cell and its media are the layer's clip
// failure, and the layer's earlier marks come back only where the running
// decoder still shows them.
TEST_F(SlotTriggerFixture, ARefusedLoadPutsBackOnlyAVerifiedCell) {
    opener->script("/show/broken.png", {.open_error = "no such codec"});
    // The image is empty on purpose: the check below compares pointers, so it only matters whether
    // the layer gets this same object back.
    const auto shown = std::make_shared<const core::app::UiImage>();
    struct Case {
        const char* what;
        bool two_marked;  // else one verified cell
        bool record;
    } cases[] = {{"the verified playing cell", false, true},
                 {"two cells marked and no record", true, false}};
    for (const auto& c : cases) {
        // Runs the fixture's setup again so that marks, records and faults from one case cannot
        // leak into the next.
        SetUp();
        playing(1, at(0, 0), "/show/old.png");
        shell->ui.layers[1].ui_image = shown;
        // Both (0, 0) and (2, 2) now hold the playing file and are marked. With the record removed
        // below, nothing tells which one the layer was launched from.
        if (c.two_marked) {
            put_media(1, at(2, 2), "/show/old.png");
            shell->ui.clip_scenes.slot_mut(at(2, 2))->set_loaded_on(LayerIndex(1), true);
        }
        if (!c.record) shell->ui.layers[1].loaded_cell.reset();
        put_media(1, at(1, 4), "/show/broken.png");
        launch(1, at(1, 4));
        const auto& u = shell->ui.layers[1];
        EXPECT_EQ(u.video_status.fault, "Load failed: no such codec") << c.what;
        EXPECT_EQ(u.playback_failure,
                  (values::ClipFailure{at(1, 4), {std::filesystem::path("/show/broken.png")}}))
            << c.what;
        EXPECT_FALSE(loaded(1, at(1, 4))) << c.what;
        // With one recorded cell, its mark, the image and the record all return. With two
        // candidates none of them does, since guessing could mark the wrong cell.
        EXPECT_EQ(loaded(1, at(0, 0)), !c.two_marked) << c.what;
        EXPECT_FALSE(loaded(1, at(2, 2))) << c.what;
        EXPECT_EQ(u.ui_image == shown, !c.two_marked) << c.what << ": the video state";
        EXPECT_EQ(u.loaded_cell.has_value(), !c.two_marked) << c.what;
    }
}

// One layer's open error must not stop the column: layer 0 still loads and is marked while layer 1
// shows its fault.
TEST_F(SlotTriggerFixture, ColumnLaunchIsHandledWhenAnyLayerLaunchedEvenIfALoadFailed) {
    put_media(0, at(0, 3), "/show/good.png");
    opener->script("/show/broken.png", {.open_error = "bad file"});
    put_media(1, at(0, 3), "/show/broken.png");
    send(action::TriggerClipColumn{SlotIndex(3)});
    EXPECT_TRUE(loaded(0, at(0, 3)));
    ASSERT_TRUE(fault(1));
    EXPECT_TRUE(fault(1)->starts_with("Load failed: "));
}

// Media is matched by path, with an absolute reference taking precedence over the stored path, and
// live sources by kind and text together. A media identity with no path fits any media but never a
// live source.
TEST(SourceIdentity, MatchesResolvedSourcesByPathComponentsOrLiveText) {
    namespace app = core::app;
    using Media = app::ClipCellSourceIdentityMedia;
    using Live = app::ClipCellSourceIdentityLive;
    const app::ResolvedCellSource media = app::ResolvedCellSourceMedia{"/show/clips/a.mp4"};
    const app::ResolvedCellSource ndi =
        app::ResolvedCellSourceLive{app::LiveInputSource::ndi("CAM")};
    struct Case {
        const char* what;
        std::optional<app::ClipCellSourceIdentity> identity;
        // Holds a reference to one of the two sources above, so those have to outlive the table.
        const app::ResolvedCellSource& resolved;
        bool matches;
    } cases[] = {
        {"same path", Media{"/show/clips/a.mp4", std::nullopt}, media, true},
        {"doubled separator", Media{"/show//clips/a.mp4", std::nullopt}, media, true},
        {"absolute reference wins",
         Media{"/elsewhere.mp4", app::absolute_media_reference("/show/clips/a.mp4")}, media, true},
        {"stored path behind another absolute reference",
         Media{"/show/clips/a.mp4", app::absolute_media_reference("/elsewhere.mp4")}, media, false},
        {"other path", Media{"/show/clips/b.mp4", std::nullopt}, media, false},
        {"no path matches any media", Media{std::nullopt, std::nullopt}, media, true},
        {"live never matches media", Live{app::LiveInputSource::ndi("CAM")}, media, false},
        {"none never matches", std::nullopt, media, false},
        {"same live source", Live{app::LiveInputSource::ndi("CAM")}, ndi, true},
        {"other kind, same text", Live{app::LiveInputSource::spout("CAM")}, ndi, false},
        {"media never matches live", Media{std::nullopt, std::nullopt}, ndi, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source_identity_matches_resolved(c.identity, c.resolved), c.matches) << c.what;
}

// The snapshot has to reach the highest layer used by either cell. The source cell uses layer 2
// and the target's shared clip belongs to layer 5, so there are six entries, indexes 0 to 5.
TEST(MoveSnapshot, CollectsEachSlotsIdentitiesOverAtLeastFourLayers) {
    values::UiState ui;
    const ClipCellRef first{SceneIndex(0), SlotIndex(1)}, second{SceneIndex(1), SlotIndex(1)};
    auto* a = ui.clip_scenes.slot_mut(first);
    a->ensure_layer_capacity(LayerIndex(2));
    a->set_layer_media_path_and_optional_reference(LayerIndex(2), "/x.mp4", std::nullopt);
    auto* b = ui.clip_scenes.slot_mut(second);
    b->set_shared_media_path_and_optional_reference("/shared.mp4", std::nullopt);
    // Shared content counts only for the layer that owns it, which is why layer 5 has a target
    // identity and layer 0 has none.
    b->shared_layer = LayerIndex(5);
    const auto snap = pending_clip_slot_move_snapshot(ui, first, second);
    ASSERT_EQ(snap.layers.size(), 6u);
    EXPECT_TRUE(snap.layers[2].source);
    EXPECT_FALSE(snap.layers[0].source);
    EXPECT_TRUE(snap.layers[5].target);
    EXPECT_FALSE(snap.layers[0].target);
    EXPECT_EQ(snap.source, first);
    EXPECT_EQ(snap.target, second);
}

}  // namespace
}  // namespace vantrel::ui::actions::testing
