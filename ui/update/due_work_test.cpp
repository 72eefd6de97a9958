/*
 * Checks the due-work plan on bare schedules, then drives the whole pre-message cycle on a shell
 * whose decoders are scripted fakes. The plan tests cover the due boundary, pausing and layer
 * order. The cycle tests queue work at the fixture clock's time, run one cycle and read back the
 * UI state, the schedule and the calls the fake decoders logged. Sequence cuts are also followed
 * into the clip fade, with pictures published by hand so that each stage can be observed.
 */
#include "ui/update/due_work.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "base/perf/perf.h"
#include "core/app/sequence.h"
#include "render/program/materializer.h"
#include "ui/actions/action_routes.h"
#include "ui/shell/shell_test_fixture.h"

namespace vantrel::ui::update {
namespace {

namespace app = core::app;
using base::Duration;
using base::Instant;
using base::LayerIndex;

// Builds a media trigger with a default cue and cell, for tests where only kind, due time and path
// matter.
app::PendingLayerTrigger trigger_of(app::PendingTriggerKind kind, Instant due,
                                    std::string path = "/show/next.mp4") {
    return app::PendingLayerTrigger{
        kind, {}, app::ResolvedCellSourceMedia{std::move(path)}, due, {}};
}

// The table tries one trigger at a time against the due time and the pause. The second half checks
// ordering and restarts on a shared schedule.
TEST(DueWorkPlan, CollectsWhatIsDueInLayerOrder) {
    const Instant now = Instant::now();
    const Duration ns = Duration::from_nanos(1);
    using K = app::PendingTriggerKind;
    struct Row {
        std::string_view what;
        K kind;
        Instant due;
        bool paused;
        bool collected;
    };
    const std::vector<Row> rows = {
        {"due exactly now", K::Launch, now, false, true},
        {"due a nanosecond later", K::Launch, now + ns, false, false},
        {"late autopilot launch", K::AutopilotLaunch, now - Duration::from_millis(40), false, true},
        {"launch while paused", K::Launch, now, true, false},
        {"sequence cut while paused", K::SequenceCut, now, true, true},
        {"sequence preload", K::SequencePreload, now - ns, false, false},
    };
    // A new schedule per row, so a trigger that was not collected cannot turn up in the next row.
    for (const auto& r : rows) {
        app::LaunchSchedule schedule(4);
        schedule.queue_trigger(LayerIndex(2), trigger_of(r.kind, r.due));
        const auto plan = collect_due_work_plan(schedule, now, r.paused);
        ASSERT_EQ(plan.layer_triggers.size(), r.collected ? 1u : 0u) << r.what;
        if (r.collected) {
            EXPECT_EQ(plan.layer_triggers[0].layer, LayerIndex(2)) << r.what;
            // The autopilot row is due 40 ms early and must report 40 ms; the rows due exactly now
            // must report zero.
            EXPECT_EQ(plan.layer_triggers[0].lateness, now - r.due) << r.what;
        }
    }

    app::LaunchSchedule schedule(4);
    EXPECT_TRUE(collect_due_work_plan(schedule, now, false).empty());
    // Queued as layer 3, then layer 1, yet expected as 1, then 3: the plan follows the layer
    // index, not the order of queueing.
    schedule.queue_trigger(LayerIndex(3), trigger_of(K::Launch, now));
    schedule.queue_trigger(LayerIndex(1), trigger_of(K::Launch, now));
    schedule.queue_restart(LayerIndex(0), now - Duration::from_millis(3),
                           app::QuantizedRestart::Bar);
    // One nanosecond in the future, so only the restart on layer 0, 3 ms late, is collected.
    schedule.queue_restart(LayerIndex(2), now + ns, app::QuantizedRestart::Beat);
    const auto plan = collect_due_work_plan(schedule, now, false);
    ASSERT_EQ(plan.layer_triggers.size(), 2u);
    EXPECT_EQ(plan.layer_triggers[0].layer, LayerIndex(1));
    EXPECT_EQ(plan.layer_triggers[1].layer, LayerIndex(3));
    ASSERT_EQ(plan.restarts.size(), 1u);
    EXPECT_EQ(plan.restarts[0].layer, LayerIndex(0));
    EXPECT_EQ(plan.restarts[0].quantization, app::QuantizedRestart::Bar);
    EXPECT_EQ(plan.restarts[0].lateness, Duration::from_millis(3));
    // The same restart that was collected above disappears from the plan once the tempo is paused.
    EXPECT_TRUE(collect_due_work_plan(schedule, now, true).restarts.empty());
}

// Adds helpers for reading a fake decoder's call log, making pictures, and setting up a sequence
// with its cut and preload.
struct PreCycleTest : shell::testing::ShellTest {
    std::vector<std::string> calls(const std::string& path) {
        return opener->log(path)->snapshot_calls();
    }
    // Matches whole log entries, so "seek 0 play" does not also count "seek_async 0 play".
    static size_t count(const std::vector<std::string>& calls, std::string_view call) {
        return static_cast<size_t>(std::ranges::count(calls, std::string(call)));
    }
    // A playing decoder's snapshot: a 16x9 picture of one value.
    static media::video::VideoDecoderSnapshot playing(uint8_t value) {
        media::video::VideoFrame frame;
        // Four bytes per pixel, 16 * 9 * 4 = 576 in total, all set to `value` so that two clips
        // can carry different pictures.
        frame.pixels =
            media::video::SharedBytes::from_vector(std::vector<uint8_t>(16 * 9 * 4, value));
        frame.width = 16;
        frame.height = 9;
        media::video::VideoDecoderSnapshot snap;
        snap.payload = media::video::VideoSnapshotPayload::Rgba(frame);
        snap.playing = true;
        return snap;
    }
    // Layer 1's `cell` holds a sequence of `shown`, then `next` fading in.
    static void put_sequence(shell::IcedShell& shell, const app::ClipCellRef& cell,
                             const std::string& shown, const std::string& next, Duration fade) {
        shell.ui.scenes = &shell.ui.clip_scenes;
        auto second = app::SequenceClip::create(next);
        second.fade = fade;
        auto sequence = app::Sequence::create({app::SequenceClip::create(shown), second});
        // A fatal assertion returns from this helper only, not from the test. Callers therefore
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(sequence);
        auto* slot = shell.ui.clip_scenes.slot_mut(cell);
        slot->ensure_layer_capacity(LayerIndex(0));
        slot->set_sequence_for_layer(LayerIndex(0),
                                     std::make_shared<const app::Sequence>(*sequence));
    }
    void queue(shell::IcedShell& shell, app::PendingTriggerKind kind, const std::string& next,
               Duration fade, const app::ClipCellRef& cell) {
        // Due at the fixture clock's current time, so a cycle run without advancing the clock
        // finds a cut due.
        shell.launch_schedule.queue_trigger(
            LayerIndex(0), app::PendingLayerTrigger{kind,
                                                    {Duration::zero(), fade},
                                                    app::ResolvedCellSourceMedia{next},
                                                    clock->now,
                                                    cell});
    }
    // `next` opened ahead of the cut, as playback does.
    void preload(shell::IcedShell& shell, const std::string& next, Duration fade,
                 const app::ClipCellRef& cell) {
        // The cycle never fires a preload trigger. It is queued so that the runtime's preload pool
        // has a pending trigger to open from.
        queue(shell, app::PendingTriggerKind::SequencePreload, next, fade, cell);
        auto& runtime = *shell.standalone;
        runtime.sync_preload_pool_with_pending_layer_triggers(shell.launch_schedule, 4);
        // The open completes in the background, so this polls: up to 500 sleeps of 10 ms, about 5
        // s, before the assertion below fails the test.
        for (int i = 0; i < 500 && !runtime.layers()[0].completed_preload; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            runtime.drain_preload_decoder_opens();
        }
        ASSERT_TRUE(runtime.layers()[0].completed_preload);
    }
};

// While paused, a due switch neither reports as work nor fires, and it stays in the schedule.
// After the resume the same switch fires at the same clock time, without being queued again.
TEST_F(PreCycleTest, APausedTempoHoldsTheSceneSwitch) {
    auto shell = build();
    shell->launch_schedule.queue_scene({clock->now, app::SceneIndex(2), false});
    shell->tempo.pause(clock->now);
    EXPECT_FALSE(shell_pre_cycle_has_due_work(*shell, clock->now));
    run_shell_pre_message_cycle_at(*shell, clock->now);
    EXPECT_EQ(shell->ui.active_scene, app::SceneIndex(0));
    EXPECT_TRUE(shell->launch_schedule.scene_switch());

    shell->tempo.resume(clock->now);
    EXPECT_TRUE(shell_pre_cycle_has_due_work(*shell, clock->now));
    run_shell_pre_message_cycle_at(*shell, clock->now);
    EXPECT_EQ(shell->ui.active_scene, app::SceneIndex(2));
    EXPECT_FALSE(shell->launch_schedule.scene_switch());
}

// A switch that asks to dismiss its notice may clear only the notice it queued. A later message in
// the same place has to survive, and a scene that does not exist must never become active.
TEST_F(PreCycleTest, ADueSceneSwitchFiresOnlyWhenDueAndTakesDownOnlyItsQueuedNotice) {
    const Instant t0 = clock->now;
    const Instant later = t0 + Duration::from_millis(500);
    struct Case {
        const char* what;
        app::PendingSceneSwitch pending;
        bool queued_notice;                   // the switch's own notice was shown
        std::optional<std::string> replaced;  // then another notice took its place
        Instant now;
        size_t active;
        std::optional<std::string> status;
    } cases[] = {
        {"not yet due",
         {later, app::SceneIndex(1), true},
         true,
         std::nullopt,
         t0,
         0,
         "Scene 2 queued for next bar"},
        {"queued notice shown",
         {t0, app::SceneIndex(2), true},
         true,
         std::nullopt,
         later,
         2,
         std::nullopt},
        {"due exactly", {t0, app::SceneIndex(1), true}, true, std::nullopt, t0, 1, std::nullopt},
        {"notice replaced",
         {t0, app::SceneIndex(2), true},
         true,
         "Saved template",
         later,
         2,
         "Saved template"},
        {"no notice", {t0, app::SceneIndex(3), true}, false, std::nullopt, later, 3, std::nullopt},
        {"invalid scene however late",
         {t0, app::SceneIndex(4), true},
         false,
         std::nullopt,
         t0 + Duration::from_secs(3600),
         0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto shell = build();
        shell->launch_schedule.queue_scene(c.pending);
        if (c.queued_notice)
            shell->ui.browser.report_queued_scene(
                c.pending.scene, actions::queued_scene_status_label(c.pending.scene, true));
        // Reported after the queued notice, so it takes that notice's place before the switch
        // fires.
        if (c.replaced) shell->ui.browser.report(*c.replaced);
        run_shell_pre_message_cycle_at(*shell, c.now);
        EXPECT_EQ(shell->ui.active_scene, app::SceneIndex(c.active)) << c.what;
        EXPECT_EQ(shell->ui.browser.status(), c.status) << c.what;
    }
}

// A launch of the file already on the layer must reuse its decoder and rewind it through the
// queued seek, not the blocking one.
TEST_F(PreCycleTest, ATriggerForTheFileALayerShowsRestartsItInPlace) {
    auto shell = build(show_with_clips(1));
    const std::string path = "/show/clip0.mp4";
    ASSERT_TRUE(shell->standalone->layers()[0].installed);
    // Kept so that the comparison after the cycle can tell a reused decoder from a second open of
    // the same path.
    auto* first = opener->decoder(path);
    shell->launch_schedule.queue_trigger(
        LayerIndex(0), trigger_of(app::PendingTriggerKind::Launch, clock->now, path));
    run_shell_pre_message_cycle_at(*shell, clock->now);
    EXPECT_EQ(opener->decoder(path), first) << "the file is not opened again";
    EXPECT_EQ(count(calls(path), "seek_async 0 play"), 1u)
        << "the main thread only queues the seek";
    EXPECT_EQ(count(calls(path), "seek 0 play"), 0u);
    EXPECT_FALSE(shell->ui.layers[0].transport_note);
}

// A cut of a running sequence into its next clip fades from the picture the
// layer shows, as long as the clip's fade; a hard cut and the clip the layer
// already shows do not fade.
TEST_F(PreCycleTest, ASequenceCutFadesOutOfThePictureTheLayerShows) {
    const app::ClipCellRef cell{app::SceneIndex(0), app::SlotIndex(2)};
    const std::string shown = "/show/clip0.mp4";
    struct Row {
        std::string_view what;
        std::string next;
        Duration fade;
        bool preloaded;  // opened ahead of the cut, as playback does
        std::optional<Duration> expected;
    };
    // The two fading rows expect exactly the clip's own fade, 2 s opened at the cut and 500 ms
    // preloaded. A zero fade gives none. The last row names the file already showing, so it takes
    // the in-place restart, where no load takes place.
    const std::vector<Row> rows = {
        {"into the next clip", "/show/next.mp4", Duration::from_secs(2), false,
         Duration::from_secs(2)},
        {"into a preloaded clip", "/show/next.mp4", Duration::from_millis(500), true,
         Duration::from_millis(500)},
        {"hard cut", "/show/next.mp4", Duration::zero(), true, std::nullopt},
        {"the clip on show", shown, Duration::from_secs(2), false, std::nullopt},
    };
    for (const auto& r : rows) {
        auto shell = build(show_with_clips(1));
        ASSERT_NO_FATAL_FAILURE(put_sequence(*shell, cell, shown, r.next, r.fade)) << r.what;
        // The first clip on show, from the sequence's cell.
        opener->decoder(shown)->set_snapshot(playing(90));
        shell->standalone->sync_layer_at(LayerIndex(0), shell->model, shell->ui, clock->now);
        // Set by hand, because the clip was installed by the show setup and not launched from the
        // sequence's cell.
        shell->ui.layers[0].loaded_cell = cell;
        ASSERT_TRUE(shell->model.layers[0].playing) << r.what;
        if (r.preloaded) {
            ASSERT_NO_FATAL_FAILURE(preload(*shell, r.next, r.fade, cell)) << r.what;
        }
        // A layer has one trigger slot, so in the preloaded rows the cut takes the place of the
        // preload trigger queued earlier.
        queue(*shell, app::PendingTriggerKind::SequenceCut, r.next, r.fade, cell);
        run_shell_pre_message_cycle_at(*shell, clock->now);
        ASSERT_TRUE(shell->standalone->decoder_source_path_matches(LayerIndex(0), r.next))
            << r.what;
        const auto& fade = shell->ui.layers[0].clip_fade;
        // Presence is compared first, so the rows without a fade finish here and the duration is
        // read only when there is one.
        ASSERT_EQ(fade.has_value(), r.expected.has_value()) << r.what;
        if (fade) {
            EXPECT_EQ(fade->timing().duration, *r.expected) << r.what;
            EXPECT_EQ(fade->outgoing().entries.size(), 1u) << r.what;
        }
        // The output's program carries it: the old picture until the new
        // clip's first one shows.
        const auto program = render::program::program_preview_program(
            render::program::ProgramPreviewSurface::Output, shell->model, shell->ui.preview_scene(),
            {}, {}, clock->now);
        const bool fades_on_output =
            program && !program->layers.empty() && program->layers[0].fade.has_value();
        EXPECT_EQ(fades_on_output, r.expected.has_value()) << r.what;
        EXPECT_EQ(shell->model.layers[0].video_path, std::filesystem::path(r.next)) << r.what;
    }
}

// The incoming clip's picture reaches the output through the layer's slot,
// which shows the outgoing clip until the new decoder has claimed it and put
// its first frame there: the fade runs from then, not from the cut.
TEST_F(PreCycleTest, ASequenceCutFadesOnlyOnceTheSlotShowsTheNewClip) {
    // Scene 0, slot 2 holds the sequence. Both clips are scripted to accept a sink, so their
    // frames arrive through the layer's slot.
    const app::ClipCellRef cell{app::SceneIndex(0), app::SlotIndex(2)};
    const std::string shown = "/show/clip0.mp4";
    const std::string next = "/show/next.mp4";
    runtime::testing::FakeDecoderScript pushes;
    pushes.accepts_sink = true;
    opener->script(shown, pushes);
    opener->script(next, pushes);
    auto shell = build(show_with_clips(1));
    ASSERT_NO_FATAL_FAILURE(put_sequence(*shell, cell, shown, next, Duration::from_secs(2)));

    const auto sync = [&] {
        shell->standalone->sync_layer_at(LayerIndex(0), shell->model, shell->ui, clock->now);
    };
    auto* old_decoder = opener->decoder(shown);
    old_decoder->set_snapshot(playing(90));
    sync();
    shell->ui.layers[0].loaded_cell = cell;
    shell->refresh_lazy_view_snapshots();
    ASSERT_TRUE(old_decoder->sink);
    // Puts the outgoing picture into the slot. Its key, saved next, later shows whether the slot
    // has moved on to another frame.
    ASSERT_TRUE(old_decoder->sink->publish(*playing(90).payload));
    const auto outgoing_key = shell->frame_slots[0].current()->key;

    // Opened ahead of the cut, as playback does, its first frame decoded.
    ASSERT_NO_FATAL_FAILURE(preload(*shell, next, Duration::from_secs(2), cell));
    auto* new_decoder = opener->decoder(next);
    new_decoder->set_snapshot(playing(200));

    queue(*shell, app::PendingTriggerKind::SequenceCut, next, Duration::from_secs(2), cell);
    run_shell_pre_message_cycle_at(*shell, clock->now);
    ASSERT_TRUE(shell->standalone->decoder_source_path_matches(LayerIndex(0), next));
    // Held by reference to the layer's optional. A sync may clear it, which is why it is asserted
    // again after each one before use.
    const auto& fade = shell->ui.layers[0].clip_fade;
    ASSERT_TRUE(fade);
    EXPECT_FALSE(fade->timing().started_at) << "the fade began on the outgoing clip's slot";

    // Claimed, the slot still shows the outgoing picture until the first frame.
    shell->refresh_lazy_view_snapshots();
    // Refreshing the view snapshots hands the slot to the new decoder. Having a sink is not enough
    // to start the fade, since nothing has been published to it yet.
    ASSERT_TRUE(new_decoder->sink);
    sync();
    ASSERT_TRUE(fade);
    EXPECT_EQ(shell->frame_slots[0].current()->key, outgoing_key);
    EXPECT_FALSE(fade->timing().started_at) << "the fade began before the new clip's frame";

    // The new clip's first frame reaches the slot. The sync after it marks the fade ready at the
    // current clock time, but the fade has not started running.
    ASSERT_TRUE(new_decoder->sink->publish(*playing(200).payload));
    sync();
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->ready_at(), clock->now);
    // Its clock runs from the first frame that shows it.
    ASSERT_TRUE(fade->timing().shown);
    // Stands in for the output drawing that frame. The next sync takes the stamped time as the
    // fade's start.
    fade->timing().shown->stamp(clock->now);
    sync();
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->timing().started_at, clock->now);
}

// Two ways for a restart to fail, both worded with the same prefix. Layer 0 has a decoder whose
// seek is scripted to fail, and layer 1 has neither a decoder nor a file in its model.
TEST_F(PreCycleTest, RestartFailuresShowTheTransportText) {
    opener->script("/show/clip0.mp4", {.seek_error = std::string("seek refused")});
    auto shell = build(show_with_clips(1));
    shell->launch_schedule.queue_restart(LayerIndex(0), clock->now, app::QuantizedRestart::Beat);
    shell->launch_schedule.queue_restart(LayerIndex(1), clock->now, app::QuantizedRestart::Bar);
    run_shell_pre_message_cycle_at(*shell, clock->now);
    EXPECT_EQ(shell->ui.layers[0].transport_note, "Restart failed: seek refused");
    EXPECT_EQ(shell->ui.layers[1].transport_note, "Restart failed: no clip loaded");
    // The schedule keeps its entry for the layer; only the due time is emptied, so the entry is
    // still there to be read after firing.
    EXPECT_FALSE(shell->launch_schedule.restart(LayerIndex(0))->due)
        << "a fired restart leaves the schedule";
    EXPECT_EQ(shell->ui.layers[1].transport_note, "Restart failed: no clip loaded");
}

// The model names a file but no decoder was ever opened for it, so the restart has to go through
// the media load and must end with an installed decoder and no note.
TEST_F(PreCycleTest, ADueRestartOfAClipWithoutADecoderOpensItAgain) {
    auto shell = build();
    shell->model.layers[2].set_media_source("/show/late.mp4");
    shell->launch_schedule.queue_restart(LayerIndex(2), clock->now, app::QuantizedRestart::Beat);
    run_shell_pre_message_cycle_at(*shell, clock->now);
    EXPECT_TRUE(shell->standalone->layers()[2].installed);
    EXPECT_FALSE(shell->ui.layers[2].transport_note);
}

// A failed open must leave a fault on the layer that holds both the general prefix and the
// decoder's own reason, and must still use up the trigger.
TEST_F(PreCycleTest, AFileThatCannotOpenLeavesTheLoadFault) {
    opener->script("/show/broken.mp4", {.open_error = std::string("no such codec")});
    auto shell = build();
    shell->launch_schedule.queue_trigger(
        LayerIndex(1), trigger_of(app::PendingTriggerKind::Launch, clock->now, "/show/broken.mp4"));
    run_shell_pre_message_cycle_at(*shell, clock->now);
    ASSERT_TRUE(shell->ui.layers[1].video_status.fault);
    EXPECT_NE(shell->ui.layers[1].video_status.fault->find("Load failed: "), std::string::npos);
    EXPECT_NE(shell->ui.layers[1].video_status.fault->find("no such codec"), std::string::npos);
    EXPECT_FALSE(*shell->launch_schedule.trigger(LayerIndex(1)))
        << "fired once even though it failed";
}

// One trigger and one restart on existing layers must each add one sample, while a trigger for a
// removed layer adds none.
TEST_F(PreCycleTest, LatenessIsRecordedForLayersThatExistOnly) {
    // Turned on first so that the samples taken during the cycle can be read back through the
    // window.
    base::perf::resolve_perf_logging(true, std::nullopt);
    const std::string_view keys[] = {"operator.clip_trigger.quantized_lateness",
                                     "operator.restart.quantized_lateness"};
    // Reads the sample counts for both keys, trigger first, and gives zeros when there is no
    // window. The test compares counts before and after, so samples recorded by earlier tests do
    // not matter.
    const auto counts = [&] {
        std::pair<uint64_t, uint64_t> c{0, 0};
        if (auto w = base::perf::peek_window(keys)) {
            for (const auto& [key, stats] : w->stats)
                (key == keys[0] ? c.first : c.second) = stats.count;
        }
        return c;
    };
    auto shell = build(show_with_clips(1));
    const auto before = counts();
    const Instant due = clock->now;
    // Moves the clock 12 ms past the due time, so both items are late when the cycle runs.
    clock->advance(Duration::from_millis(12));
    shell->launch_schedule.queue_trigger(LayerIndex(1),
                                         trigger_of(app::PendingTriggerKind::Launch, due));
    shell->launch_schedule.queue_restart(LayerIndex(0), due, app::QuantizedRestart::Beat);
    // A layer the show no longer has: skipped without a sample.
    shell->model.layers.resize(3);
    // After the resize the model has layers 0 to 2. Index 3 still fits the schedule and is
    // collected, then fails the layer check when the plan is fired.
    shell->launch_schedule.queue_trigger(LayerIndex(3),
                                         trigger_of(app::PendingTriggerKind::Launch, due));
    run_shell_pre_message_cycle_at(*shell, clock->now);
    const auto after = counts();
    EXPECT_EQ(after.first - before.first, 1u);
    EXPECT_EQ(after.second - before.second, 1u);
}

}  // namespace
}  // namespace vantrel::ui::update
