/*
 * Checks how queued triggers, restarts and scene switches are picked up once their time has come,
 * and what running them does to the shell. The plan tests fill a bare launch schedule and inspect
 * what is collected for a given instant and pause state. The cycle tests build a whole shell,
 * queue work, run one pre-message cycle at a chosen instant and read the window state, the decoder
 * log or the perf counters. Files are opened by a scripted opener, so open and seek failures are
 * set up by path.
 */
#include "ui/shell/due_work.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/perf/perf.h"
#include "ui/shell/action_routes.h"
#include "ui/shell/shell_test_fixture.h"

namespace vantrel::ui::shell {
namespace {

namespace app = core::app;
using base::Duration;
using base::Instant;
using base::LayerIndex;

// Builds a trigger for a media file; the fields passed as {} keep their defaults because these
// tests do not look at them.
app::PendingLayerTrigger trigger_of(app::PendingTriggerKind kind, Instant due,
                                    std::string path = "/show/next.mp4") {
    return app::PendingLayerTrigger{
        kind, {}, app::ResolvedCellSourceMedia{std::move(path)}, due, {}};
}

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
    // The due limit is inclusive: work due exactly now is collected, work due one nanosecond later
    // is not. A pause holds back a launch but not a sequence cut. A preload stays out of the layer
    // triggers even when its time has passed.
    const std::vector<Row> rows = {
        {"due exactly now", K::Launch, now, false, true},
        {"due a nanosecond later", K::Launch, now + ns, false, false},
        {"late autopilot launch", K::AutopilotLaunch, now - Duration::from_millis(40), false, true},
        {"launch while paused", K::Launch, now, true, false},
        {"sequence cut while paused", K::SequenceCut, now, true, true},
        {"sequence preload", K::SequencePreload, now - ns, false, false},
    };
    // Each row gets a fresh schedule with one trigger, so the plan holds either one entry or none.
    // Lateness is now minus due: 40 ms for the autopilot row, zero for those due exactly now.
    for (const auto& r : rows) {
        app::LaunchSchedule schedule(4);
        schedule.queue_trigger(LayerIndex(2), trigger_of(r.kind, r.due));
        const auto plan = collect_due_work_plan(schedule, now, r.paused);
        ASSERT_EQ(plan.layer_triggers.size(), r.collected ? 1u : 0u) << r.what;
        if (r.collected) {
            EXPECT_EQ(plan.layer_triggers[0].layer, LayerIndex(2)) << r.what;
            EXPECT_EQ(plan.layer_triggers[0].lateness, now - r.due) << r.what;
        }
    }

    app::LaunchSchedule schedule(4);
    EXPECT_TRUE(collect_due_work_plan(schedule, now, false).empty());
    // Layer 3 is queued before layer 1, yet the plan must list 1 first: the order comes from the
    // layer index and not from the time of queueing.
    schedule.queue_trigger(LayerIndex(3), trigger_of(K::Launch, now));
    schedule.queue_trigger(LayerIndex(1), trigger_of(K::Launch, now));
    // Only the restart on layer 0 is due, 3 ms late; the one on layer 2 is a nanosecond early and
    // must stay out.
    schedule.queue_restart(LayerIndex(0), now - Duration::from_millis(3),
                           app::QuantizedRestart::Bar);
    schedule.queue_restart(LayerIndex(2), now + ns, app::QuantizedRestart::Beat);
    const auto plan = collect_due_work_plan(schedule, now, false);
    ASSERT_EQ(plan.layer_triggers.size(), 2u);
    EXPECT_EQ(plan.layer_triggers[0].layer, LayerIndex(1));
    EXPECT_EQ(plan.layer_triggers[1].layer, LayerIndex(3));
    ASSERT_EQ(plan.restarts.size(), 1u);
    EXPECT_EQ(plan.restarts[0].layer, LayerIndex(0));
    EXPECT_EQ(plan.restarts[0].quantization, app::QuantizedRestart::Bar);
    EXPECT_EQ(plan.restarts[0].lateness, Duration::from_millis(3));
    // A pause holds back restarts too, even one that is already overdue.
    EXPECT_TRUE(collect_due_work_plan(schedule, now, true).restarts.empty());
}

struct PreCycleTest : testing::ShellTest {
    std::vector<std::string> calls(const std::string& path) {
        return opener->log(path)->snapshot_calls();
    }
    // Compares whole strings, so "seek 0 play" does not match a logged "seek_async 0 play".
    static size_t count(const std::vector<std::string>& calls, std::string_view call) {
        return static_cast<size_t>(std::ranges::count(calls, std::string(call)));
    }
};

TEST_F(PreCycleTest, APausedTempoHoldsTheSceneSwitch) {
    auto shell = build();
    // Due at the current instant, so the pause is the only thing that can hold it.
    shell->launch_schedule.queue_scene({clock->now, app::SceneIndex(2), false});
    shell->tempo.pause(clock->now);
    EXPECT_FALSE(shell_pre_cycle_has_due_work(*shell, clock->now));
    run_shell_pre_message_cycle_at(*shell, clock->now);
    EXPECT_EQ(shell->ui.active_scene, app::SceneIndex(0));
    EXPECT_TRUE(shell->launch_schedule.scene_switch());

    // The clock does not move between pause and resume. The switch was kept, not dropped, and is
    // due as soon as the tempo runs again.
    shell->tempo.resume(clock->now);
    EXPECT_TRUE(shell_pre_cycle_has_due_work(*shell, clock->now));
    run_shell_pre_message_cycle_at(*shell, clock->now);
    EXPECT_EQ(shell->ui.active_scene, app::SceneIndex(2));
    EXPECT_FALSE(shell->launch_schedule.scene_switch());
}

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
        // A status of nullopt means that no notice may be left. The last row is an hour late and
        // still changes nothing, since index 4 is not a valid scene.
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
        // The order matters: the switch's own notice goes up first and the replacement second, so
        // that "Saved template" is what the browser shows when the switch fires. Firing may remove
        // the first text but not the second.
        if (c.queued_notice)
            shell->ui.browser.report_queued_scene(c.pending.scene,
                                                  queued_scene_status_label(c.pending.scene, true));
        if (c.replaced) shell->ui.browser.report(*c.replaced);
        run_shell_pre_message_cycle_at(*shell, c.now);
        EXPECT_EQ(shell->ui.active_scene, app::SceneIndex(c.active)) << c.what;
        EXPECT_EQ(shell->ui.browser.status(), c.status) << c.what;
    }
}

TEST_F(PreCycleTest, ATriggerForTheFileALayerShowsRestartsItInPlace) {
    auto shell = build(show_with_clips(1));
    const std::string path = "/show/clip0.mp4";
    // The layer must already have its decoder; without one the trigger would have to open the
    // file, which is not the case tested here.
    ASSERT_TRUE(shell->standalone->layers()[0].installed);
    // The pointer is kept to be compared after the cycle: the same decoder means the file was
    // restarted and not opened again.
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

TEST_F(PreCycleTest, RestartFailuresShowTheTransportText) {
    // Scripted before build(), because building the show already opens the clip.
    opener->script("/show/clip0.mp4", {.seek_error = std::string("seek refused")});
    auto shell = build(show_with_clips(1));
    shell->launch_schedule.queue_restart(LayerIndex(0), clock->now, app::QuantizedRestart::Beat);
    // Layer 1 has no clip in this show, so its restart fails for another reason than the refused
    // seek on layer 0, and each layer must get its own text.
    shell->launch_schedule.queue_restart(LayerIndex(1), clock->now, app::QuantizedRestart::Bar);
    run_shell_pre_message_cycle_at(*shell, clock->now);
    EXPECT_EQ(shell->ui.layers[0].transport_note, "Restart failed: seek refused");
    EXPECT_EQ(shell->ui.layers[1].transport_note, "Restart failed: no clip loaded");
    EXPECT_FALSE(shell->launch_schedule.restart(LayerIndex(0))->due)
        << "a fired restart leaves the schedule";
    EXPECT_EQ(shell->ui.layers[1].transport_note, "Restart failed: no clip loaded");
}

TEST_F(PreCycleTest, ADueRestartOfAClipWithoutADecoderOpensItAgain) {
    auto shell = build();
    // Setting the source on the model opens nothing, which leaves a layer that has a file but no
    // decoder.
    shell->model.layers[2].set_media_source("/show/late.mp4");
    shell->launch_schedule.queue_restart(LayerIndex(2), clock->now, app::QuantizedRestart::Beat);
    run_shell_pre_message_cycle_at(*shell, clock->now);
    EXPECT_TRUE(shell->standalone->layers()[2].installed);
    EXPECT_FALSE(shell->ui.layers[2].transport_note);
}

TEST_F(PreCycleTest, AFileThatCannotOpenLeavesTheLoadFault) {
    opener->script("/show/broken.mp4", {.open_error = std::string("no such codec")});
    auto shell = build();
    shell->launch_schedule.queue_trigger(
        LayerIndex(1), trigger_of(app::PendingTriggerKind::Launch, clock->now, "/show/broken.mp4"));
    run_shell_pre_message_cycle_at(*shell, clock->now);
    // An ASSERT, because the checks below read through the optional.
    ASSERT_TRUE(shell->ui.layers[1].video_status.fault);
    EXPECT_NE(shell->ui.layers[1].video_status.fault->find("Load failed: "), std::string::npos);
    EXPECT_NE(shell->ui.layers[1].video_status.fault->find("no such codec"), std::string::npos);
    // The dereference reaches the layer's entry in the schedule; that entry must be empty, so the
    // failed launch is not tried again on the next cycle.
    EXPECT_FALSE(*shell->launch_schedule.trigger(LayerIndex(1)))
        << "fired once even though it failed";
}

TEST_F(PreCycleTest, LatenessIsRecordedForLayersThatExistOnly) {
    // Perf logging has to be on before the cycle runs, since the test reads its sample counts.
    base::perf::resolve_perf_logging(true, std::nullopt);
    const std::string_view keys[] = {"operator.clip_trigger.quantized_lateness",
                                     "operator.restart.quantized_lateness"};
    // Returns the sample counts as a pair, clip triggers first and restarts second. Without a
    // window both stay zero.
    const auto counts = [&] {
        std::pair<uint64_t, uint64_t> c{0, 0};
        if (auto w = base::perf::peek_window(keys)) {
            for (const auto& [key, stats] : w->stats)
                (key == keys[0] ? c.first : c.second) = stats.count;
        }
        return c;
    };
    auto shell = build(show_with_clips(1));
    // The test compares differences, so samples recorded earlier in the same process do not
    // matter.
    const auto before = counts();
    const Instant due = clock->now;
    // Moves the clock past the due instant, so the work queued below is 12 ms late when the cycle
    // runs.
    clock->advance(Duration::from_millis(12));
    shell->launch_schedule.queue_trigger(LayerIndex(1),
                                         trigger_of(app::PendingTriggerKind::Launch, due));
    shell->launch_schedule.queue_restart(LayerIndex(0), due, app::QuantizedRestart::Beat);
    // A layer the show no longer has: skipped without a sample.
    shell->model.layers.resize(3);
    shell->launch_schedule.queue_trigger(LayerIndex(3),
                                         trigger_of(app::PendingTriggerKind::Launch, due));
    run_shell_pre_message_cycle_at(*shell, clock->now);
    const auto after = counts();
    // Triggers were queued for layers 1 and 3, but the model now ends at index 2, so only layer 1
    // adds a sample.
    EXPECT_EQ(after.first - before.first, 1u);
    EXPECT_EQ(after.second - before.second, 1u);
}

}  // namespace
}  // namespace vantrel::ui::shell
