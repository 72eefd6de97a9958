/*
 * Sends actions to a shell on a clock the tests set themselves, then reads back the model, the UI
 * state, the launch schedule and the fake decoder's call log. Tempo tests give their times as
 * offsets from t0, so beat and bar instants can be worked out by hand. Where a decoder is
 * involved, a file is loaded first, and the effect of the transport action shows in that decoder's
 * log or in the layer's fault. Work that an action merely queues is checked in its queue, or the
 * test applies the queue by hand.
 */
#include "ui/actions/action_routes_test_fixture.h"
#include "ui/shell/sequence_host.h"

#include <chrono>
#include <thread>

#include "ui/runtime/midi_test_sequencer.h"

namespace vantrel::ui::actions::testing {
namespace {

using core::app::ClipLaunchMode;

std::vector<std::string> calls(const std::shared_ptr<runtime::testing::FakeDecoderLog>& log) {
    return log->snapshot_calls();
}
// Matches a whole log entry, arguments included, anywhere in the log so far. It says nothing about
// order or count, so a test should look for an entry that just one of its steps can produce.
bool called(const std::shared_ptr<runtime::testing::FakeDecoderLog>& log, const std::string& call) {
    const auto all = calls(log);
    return std::find(all.begin(), all.end(), call) != all.end();
}

TEST_F(RouteFixture, TapTempoTable) {
    struct Case {
        const char* name;
        std::vector<int64_t> taps_ms;
        float start_bpm;
        float bpm;
    };
    const Case cases[] = {
        {"half-second taps", {0, 500, 1000, 1500}, 100.0f, 120.0f},
        {"one tap keeps the tempo", {0}, 100.0f, 100.0f},
        {"a 2.5 s gap starts a new series", {0, 500, 3000}, 90.0f, 120.0f},
        {"only the newest eight taps count",
         {0, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500},
         100.0f,
         120.0f},
        {"taps faster than 0.2 s cap at 300", {0, 100, 200, 300}, 100.0f, 300.0f},
    };
    for (const auto& c : cases) {
        // A fresh shell per case keeps one case's taps and tempo out of the next.
        shell = build({});
        shell->model.bpm = c.start_bpm;
        // Far from the previous case's taps.
        for (auto ms : c.taps_ms)
            at(Duration::from_secs(100) + Duration::from_millis(ms), action::TapTempo{});
        EXPECT_FLOAT_EQ(shell->model.bpm, c.bpm) << c.name;
    }
}

// The third tap comes 2.5 s after the second. It counts as the first of a new series, hence the
// tap count of 1, and the tempo and its text field keep the value of the old series.
TEST_F(RouteFixture, ANewTapSeriesAfterAGapLeavesTheTempo) {
    at(Duration::from_millis(0), action::TapTempo{});
    at(Duration::from_millis(500), action::TapTempo{});
    ASSERT_FLOAT_EQ(shell->model.bpm, 120.0f);
    at(Duration::from_millis(3000), action::TapTempo{});
    EXPECT_FLOAT_EQ(shell->model.bpm, 120.0f);
    EXPECT_EQ(shell->tempo.tap_count(), 1u);
    EXPECT_EQ(shell->ui.bpm_input, "120.00");
}

// One tap cannot set a tempo, but it does move the beat grid onto itself, and queued work has to
// move by the same amount to stay on the grid. The tap at 2100 ms is nearest the beat at 2000, so
// everything moves 100 ms later; the one at 2900 is nearest 3000, so everything moves 100 ms
// earlier.
TEST_F(RouteFixture, TapShiftsQueuedWorkBySignedOffsetFromTheNearestBeat) {
    struct Case {
        const char* name;
        int64_t tap_ms;
        int64_t shift_ms;
    };
    // At 120 BPM the grid's beats fall every 500 ms from t0.
    const Case cases[] = {
        {"100 ms after the beat at 2.0 s", 2100, 100},
        {"100 ms before the beat at 3.0 s", 2900, -100},
        {"on the beat", 2500, 0},
    };
    for (const auto& c : cases) {
        shell = build({});
        // The fixture's clock outlives the shell, so each case winds it back before queuing
        // anything.
        now = t0;
        put_clip(0, 0, "/show/a.mov");
        shell->model.layers[0].clip_launch_mode = ClipLaunchMode::NextBar;
        // At 2050 ms the bar line at 2000 has just passed, so the launch waits for the one at
        // 4000. The restart queued below waits just for a beat and lands on 2500.
        at(Duration::from_millis(2050), action::TriggerClipSlot{LayerIndex(0), SlotIndex(0)});
        ASSERT_TRUE(trigger(0));
        ASSERT_EQ(trigger(0)->due, t0 + Duration::from_secs(4));
        send(action::ScheduleRestart{LayerIndex(1), core::app::QuantizedRestart::Beat});
        ASSERT_EQ(shell->launch_schedule.restart(LayerIndex(1))->due,
                  t0 + Duration::from_millis(2500));
        // The autopilot deadline is written by hand, which gives the tap a third kind of pending
        // time to move.
        shell->autopilot.state(LayerIndex(2))->next_deadline = t0 + Duration::from_secs(6);

        at(Duration::from_millis(c.tap_ms), action::TapTempo{});
        // The shift may be negative, but the sum stays positive (the least is 2500 - 100 = 2400),
        // so the cast to unsigned keeps its value.
        auto moved = [&](int64_t ms) {
            return t0 + Duration::from_millis(static_cast<uint64_t>(ms + c.shift_ms));
        };
        EXPECT_FLOAT_EQ(shell->model.bpm, 120.0f) << c.name;
        EXPECT_EQ(trigger(0)->due, moved(4000)) << c.name;
        EXPECT_EQ(shell->launch_schedule.restart(LayerIndex(1))->due, moved(2500)) << c.name;
        EXPECT_EQ(shell->autopilot.state(LayerIndex(2))->next_deadline, moved(6000)) << c.name;
        // Asks the tempo grid itself for the next bar, which shows that the queue and the grid
        // moved together and not just the queue.
        EXPECT_EQ(next(true), moved(4000)) << c.name << ": the grid moved with them";
    }
}

TEST_F(RouteFixture, TapWhilePausedRunsTheClock) {
    shell->tempo.pause(t0);
    at(Duration::from_millis(700), action::TapTempo{});
    EXPECT_FALSE(shell->tempo.is_paused());
}

// A queued launch is tied to a bar line rather than to an instant, so a new tempo must recompute
// its due time. Setting the tempo already in use must leave the due time exactly as it was.
TEST_F(RouteFixture, SetBpmKeepsQueuedLaunchesOnTheirBar) {
    put_clip(0, 0, "/show/a.mov");
    shell->model.layers[0].clip_launch_mode = ClipLaunchMode::NextBar;
    at(Duration::from_millis(2050), action::TriggerClipSlot{LayerIndex(0), SlotIndex(0)});
    const Instant due = trigger(0)->due;

    send(action::SetBpm{120.0f});
    EXPECT_EQ(trigger(0)->due, due) << "the same tempo moves nothing";

    send(action::SetBpm{60.0f});
    EXPECT_EQ(shell->model.bpm, 60.0f);
    EXPECT_EQ(shell->ui.bpm_input, "60.00");
    EXPECT_EQ(trigger(0)->due, next(true));

    // A tempo above the range is clamped, not refused: 1000 becomes 300, the same cap that fast
    // taps meet.
    send(action::SetBpm{1000.0f});
    EXPECT_EQ(shell->model.bpm, 300.0f);
}

// A pause by hand has to win over the autopilot, otherwise the pending deadline would move the
// layer on while it is held. The pause therefore resets the autopilot state as well as stopping
// playback, and a later play lifts the hold.
TEST_F(RouteFixture, PauseHoldsTheLayerAgainstItsAutopilotAndPlayReleases) {
    const auto media = file("a.png");
    send(action::LoadVideo{LayerIndex(0), media});
    ASSERT_TRUE(shell->standalone->layers()[0].installed);
    // A reference into the shell's own state, so the checks after the pause see what the pause did
    // to it. It holds as long as the shell is not rebuilt.
    auto& state = *shell->autopilot.state(LayerIndex(0));
    state.next_deadline = t0 + Duration::from_secs(8);

    send(action::PauseLayer{LayerIndex(0)});
    EXPECT_TRUE(shell->ui.layers[0].paused);
    EXPECT_TRUE(state.is_reset());
    EXPECT_FALSE(state.next_deadline);
    EXPECT_FALSE(shell->model.layers[0].playing);
    EXPECT_FALSE(fault(0));

    // The model's playing flag follows what the decoder reports, so the fake has to report playing
    // before the play is sent.
    opener->decoder(media)->set_snapshot({.playing = true});
    send(action::PlayLayer{LayerIndex(0)});
    EXPECT_FALSE(shell->ui.layers[0].paused);
    EXPECT_TRUE(shell->model.layers[0].playing);
}

// The cell and the layer both claim a loaded clip while no decoder is installed. Each transport
// action must report its own failure and leave no such claim behind.
TEST_F(RouteFixture, TransportOnAnEmptyLayerReportsNoClipLoaded) {
    put_clip(1, 2, "/show/a.mov");
    shell->ui.clip_scenes.slot_mut({SceneIndex(0), SlotIndex(2)})
        ->set_loaded_on(LayerIndex(1), true);
    shell->ui.layers[1].loaded_cell = ClipCellRef{SceneIndex(0), SlotIndex(2)};
    struct Case {
        AppAction action;
        std::string fault;
    };
    const Case cases[] = {
        {action::PlayLayer{LayerIndex(1)}, "Play failed: no clip loaded"},
        {action::PauseLayer{LayerIndex(1)}, "Pause failed: no clip loaded"},
        {action::RestartLayer{LayerIndex(1)}, "Restart failed: no clip loaded"},
        {action::ScrubLayer{LayerIndex(1), Duration::from_secs(2)}, "Scrub failed: no clip loaded"},
    };
    // The marks are set once, before the loop, so the play case is the one that clears them and
    // the later cases check that they stay cleared.
    for (const auto& c : cases) {
        send(c.action);
        EXPECT_EQ(fault(1), c.fault);
        EXPECT_FALSE(shell->model.layers[1].playing);
        EXPECT_FALSE(shell->ui.layers[1].loaded_cell);
        // An empty optional does not compare equal to false, so this also requires that the cell
        // still has an entry for the layer.
        EXPECT_EQ(
            shell->ui.clip_scenes.slot({SceneIndex(0), SlotIndex(2)})->loaded_on_opt(LayerIndex(1)),
            false);
    }
}

// A log entry holds the position in seconds and the state to take up after the seek. A restart
// keeps the layer's current state, while a scrub asks for pause even on a playing layer: 1500 ms
// is logged as 1.5 with pause.
TEST_F(RouteFixture, SeeksOnlyStartAndKeepThePlayingState) {
    const auto media = file("a.png");
    send(action::LoadVideo{LayerIndex(0), media});
    auto log = opener->log(media);
    send(action::PauseLayer{LayerIndex(0)});
    send(action::RestartLayer{LayerIndex(0)});
    EXPECT_TRUE(called(log, "seek_async 0 pause"));
    EXPECT_FALSE(shell->model.layers[0].playing);

    // The decoder reports its playing state through its snapshots.
    opener->decoder(media)->set_snapshot({.playing = true});
    send(action::PlayLayer{LayerIndex(0)});
    send(action::RestartLayer{LayerIndex(0)});
    EXPECT_TRUE(called(log, "seek_async 0 play"));
    EXPECT_TRUE(shell->model.layers[0].playing);

    send(action::ScrubLayer{LayerIndex(0), Duration::from_millis(1500)});
    EXPECT_TRUE(called(log, "seek_async 1.5 pause"));
    // The space in the prefix matters: without it the asynchronous entries would match too.
    for (const auto& c : calls(log))
        EXPECT_FALSE(c.starts_with("seek ")) << "a blocking seek: " << c;
}

TEST_F(RouteFixture, DecoderErrorsBecomeTheLayersFault) {
    const auto bad = file("bad.png");
    // The scripted error concerns seeks alone, so the load leaves no fault and the restart is the
    // first action to fail.
    opener->script(bad, {.seek_error = "pipeline refused"});
    send(action::LoadVideo{LayerIndex(2), bad});
    ASSERT_FALSE(fault(2));
    send(action::RestartLayer{LayerIndex(2)});
    ASSERT_TRUE(fault(2));
    // The fault must name the action that failed and carry the decoder's own text; the wording
    // between the two is left open.
    EXPECT_TRUE(fault(2)->starts_with("Restart failed: ")) << *fault(2);
    EXPECT_NE(fault(2)->find("pipeline refused"), std::string::npos) << *fault(2);
    send(action::PauseLayer{LayerIndex(2)});
    EXPECT_FALSE(fault(2)) << "a later success clears it";
}

// A layer holds one piece of queued work at a time: scheduling a restart removes the waiting
// launch, and playing by hand removes the restart.
TEST_F(RouteFixture, TransportDropsTheLayersQueuedWork) {
    put_clip(0, 0, "/show/a.mov");
    shell->model.layers[0].clip_launch_mode = ClipLaunchMode::NextBar;
    send(action::TriggerClipSlot{LayerIndex(0), SlotIndex(0)});
    ASSERT_TRUE(trigger(0));
    send(action::ScheduleRestart{LayerIndex(0), core::app::QuantizedRestart::Bar});
    EXPECT_FALSE(trigger(0)) << "a scheduled restart replaces the queued launch";
    EXPECT_EQ(shell->launch_schedule.restart(LayerIndex(0))->due, next(true));
    EXPECT_EQ(shell->launch_schedule.restart(LayerIndex(0))->quantization,
              core::app::QuantizedRestart::Bar);

    send(action::PlayLayer{LayerIndex(0)});
    // The restart entry itself remains after the drop; an empty due time is what marks it as not
    // scheduled.
    EXPECT_FALSE(shell->launch_schedule.restart(LayerIndex(0))->due);
}

TEST_F(RouteFixture, LoopFlagReachesTheDecoder) {
    const auto still = file("a.png");
    send(action::LoadVideo{LayerIndex(0), still});
    send(action::SetLayerLoopEnabled{LayerIndex(0), false});
    EXPECT_FALSE(shell->model.layers[0].loop_enabled);
    // Compares the last call, so the loop change must also be the final thing the decoder was
    // told.
    EXPECT_EQ(calls(opener->log(still)).back(), "loop 0");
}

TEST_F(RouteFixture, PreparationIsRefusedWhileTheOutputIsLive) {
    shell->ui.output.enabled = true;
    send(action::PrepareMedia{"/show/a.mov"});
    EXPECT_EQ(shell->ui.browser.status(), std::string(PREP_SKIPPED_NOTICE));
    EXPECT_TRUE(shell->media_prep.queued().empty());
    send(action::UsePreparedMedia{"/show/a.mov"});
    EXPECT_EQ(shell->ui.browser.status(), std::string(shell::USE_PREPARED_SKIPPED_NOTICE));

    shell->ui.output.enabled = false;
    // Clears the refusal notice so that the next status read can only come from the batch.
    shell->ui.browser.dismiss_notice();
    // The job only waits for its cancellation, so nothing runs out of turn.
    shell->media_prep.set_job_runner([](const auto&, auto, const auto& cancel, auto) {
        while (!cancel.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return media::prep::LibraryPrepOutcome{
            media::prep::LibraryPrepOutcome::Kind::Cancelled, {}, {}};
    });
    // The first clip becomes the active job at once and leaves the queue, so b and c are the ones
    // waiting.
    send(action::PrepareMediaBatch{{"/show/a.mov", "/show/b.mov", "/show/c.mov"}});
    EXPECT_EQ(shell->ui.browser.status(), "Queued 3 clips for preparation");
    EXPECT_EQ(shell->media_prep.active_source(), std::filesystem::path("/show/a.mov"));
    send(action::CancelMediaPrep{"/show/b.mov"});
    EXPECT_EQ(shell->media_prep.queued(), (std::vector<std::filesystem::path>{"/show/c.mov"}));
    EXPECT_EQ(shell->ui.prep_jobs.get("/show/b.mov"), nullptr);
    // A waiting job can simply be removed, as b was, but a running one is only asked to stop, so
    // its entry stays and reads Cancelling.
    send(action::CancelMediaPrep{"/show/a.mov"});
    EXPECT_EQ(shell->ui.prep_jobs.get("/show/a.mov")->kind,
              values::MediaPrepJobState::Kind::Cancelling);

    // Format changes are saved only once the saved one came back at launch.
    shell->media_prep.restore_saved_format(shell->ui, base::MediaPrepFormat::HapR);
    send(action::SetMediaPrepFormat{base::MediaPrepFormat::HapR});
    EXPECT_TRUE(shell->settings_saves.queue_empty()) << "no change";
    send(action::SetMediaPrepFormat{base::MediaPrepFormat::HapQ});
    EXPECT_EQ(shell->ui.prep_format, base::MediaPrepFormat::HapQ);
    EXPECT_FALSE(shell->settings_saves.queue_empty());
}

TEST_F(RouteFixture, ControllerLayoutReleasesHeldPads) {
    const auto target = core::app::ControlTarget::crossfader();
    send(action::StartMidiLearn{target});
    EXPECT_TRUE(shell->midi_mappings.is_learning(target));
    send(action::CancelMidiLearn{});
    EXPECT_FALSE(shell->midi_mappings.learn_target());
    shell->midi_mappings.bind(
        target, core::midi::MidiBinding{core::midi::MidiBinding::Kind::ControlChange, 1, 7});
    // A pad held through a learn leaves its press in the trigger state.
    auto seq = std::make_shared<runtime::testing::TestMidiSequencer>(
        std::vector<core::midi::MidiPortIdentity>{{"20:0", "Pad 20:0"}});
    // This local instant hides the fixture's clock and stays fixed through the connection loop
    // below.
    const auto now = base::Instant::from_offset(Duration::from_secs(1));
    shell->midi = runtime::IcedMidiRuntime(seq, now, nullptr);
    // The connection may not be ready on the first refresh, so this polls with 1 ms pauses and
    // gives up after 5000 tries; the assertion after it catches that case.
    for (int i = 0; i < 5000 && !shell->midi.has_midi_connection(); ++i) {
        shell->midi.refresh_midi_connection(shell->ui.midi_status, shell->midi_mappings, now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(shell->midi.has_midi_connection());
    shell->midi_mappings.start_learn(core::app::ControlTarget::clip_scene_trigger(0));
    seq->queue()->enqueue(core::midi::MidiMessage::note_on(0, 36, 100));
    shell->midi.process_midi_messages(4, shell->midi_mappings, shell->ui.midi_status);
    // Without a held press here, the check after the layout load would pass without proving
    // anything.
    ASSERT_FALSE(shell->midi.trigger_state().empty());
    send(action::LoadControllerLayout{core::app::ControllerModel::LaunchpadX});
    EXPECT_TRUE(shell->midi.trigger_state().empty());
    EXPECT_FALSE(shell->midi_mappings.get_binding_for(target));
    // The count covers the whole map, so the layout replaces the earlier bindings instead of
    // adding to them.
    EXPECT_EQ(shell->midi_mappings.mapping_count(), 36u);
    EXPECT_EQ(shell->midi_mappings.target_for(core::midi::MidiBinding::note(0, 81)),
              core::app::ControlTarget::clip_slot_trigger(LayerIndex(0), 0));
}

// The actions leave requests behind and start nothing themselves. The request for layer 7 must not
// keep the go that follows it from registering.
TEST_F(RouteFixture, SequenceRequestsWaitForTheNextTick) {
    send(action::PlaySequenceFrom{
        LayerIndex(1), {SceneIndex(0), SlotIndex(2)}, Duration::from_secs(3)});
    EXPECT_TRUE(shell->sequences.requests().has_layer_request(LayerIndex(1)));
    send(action::PlaySequenceFrom{
        LayerIndex(7), {SceneIndex(0), SlotIndex(2)}, Duration::from_secs(3)});
    send(action::SequenceGo{});
    EXPECT_TRUE(shell->sequences.requests().go());
}

TEST_F(RouteFixture, RunningSequenceTakesANewLoopPolicyAfterTheAction) {
    const ClipCellRef cell{SceneIndex(0), SlotIndex(0)};
    put_clip(0, 0, "/show/a.png");
    shell->ui.media_lengths["/show/a.png"] = Duration::from_secs(4);
    send(action::CreateSequence{LayerIndex(0), cell});
    ASSERT_TRUE(shell->ui.clip_scenes.slot(cell)->sequence_for_layer(LayerIndex(0)));
    send(action::PlaySequenceFrom{LayerIndex(0), cell, Duration::zero()});
    // Stands in for the tick: the play request takes effect only when the requests are applied
    // through a host around this shell.
    shell::ShellSequenceHost host(*shell);
    shell->sequences.apply_sequence_requests(host, now);
    ASSERT_TRUE(shell->sequences.playback(LayerIndex(0)));
    // The playback has to start out looping, or the change to false below would not show.
    ASSERT_TRUE(shell->sequences.playback(LayerIndex(0))->looping);

    send(action::SetLayerLoopEnabled{LayerIndex(0), false});
    EXPECT_FALSE(shell->sequences.playback(LayerIndex(0))->looping);
}

}  // namespace
}  // namespace vantrel::ui::actions::testing
