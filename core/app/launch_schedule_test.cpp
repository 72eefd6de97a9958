/*
 * Checks the pending launches, scene switch, restarts and scrub pacing against hand-made instants,
 * so the time is whatever each call passes in. Most tests build a fresh LaunchSchedule, queue
 * items at millisecond offsets from one base instant, then read back the state or the next
 * deadline. Statements inside a test build on what earlier ones left queued, so their order
 * matters. The scrub display tests drive a bare session through the free functions instead.
 */
#include "core/app/launch_schedule.h"

#include <gtest/gtest.h>

namespace vantrel::core::app {
namespace {

using base::Duration;
using base::Instant;
using base::LayerIndex;
using Kind = PendingTriggerKind;

// Sits 1000 s past the zero offset, which leaves room for deadlines before it, such as T - 500 ms
// in the shift test.
const Instant T = Instant::from_offset(Duration::from_secs(1000));
Instant ms(uint64_t n) {
    return T + Duration::from_millis(n);
}
Duration d_ms(uint64_t n) {
    return Duration::from_millis(n);
}
const LayerIndex L0(0), L1(1), L2(2), L3(3);

// The cue stays default even for the sequence kinds, so tests using this tell triggers apart by
// kind, due time, slot and path.
PendingLayerTrigger trigger(Kind kind, Instant due, size_t slot = 0,
                            const char* path = "/clips/a.mov") {
    return PendingLayerTrigger{kind, SequenceCue{}, ResolvedCellSourceMedia{path}, due,
                               ClipCellRef{SceneIndex(0), SlotIndex(slot)}};
}

TEST(LaunchSchedule, QueueReplacesAndIgnoresOutsideLayers) {
    LaunchSchedule s;
    s.queue_trigger(L1, trigger(Kind::Launch, ms(100), 1));
    s.queue_trigger(L1, trigger(Kind::Launch, ms(200), 2));
    ASSERT_TRUE(*s.trigger(L1));
    EXPECT_EQ((*s.trigger(L1))->cell.slot, SlotIndex(2));
    // A default schedule covers layers 0 to 3, so this trigger is dropped. Asking for layer 4 then
    // gives a null pointer, not an empty optional, and its 50 ms due time must not become the next
    // deadline.
    s.queue_trigger(LayerIndex(4), trigger(Kind::Launch, ms(50)));
    EXPECT_EQ(s.trigger(LayerIndex(4)), nullptr);
    EXPECT_EQ(s.next_launch_deadline(false), ms(200));
}

TEST(LaunchSchedule, LaunchesAndRestartsReplaceEachOther) {
    LaunchSchedule s;
    s.queue_restart(L0, ms(500), QuantizedRestart::Bar);
    // The schedule_ calls also clear the layer's competing item: a launch removes the waiting
    // restart, and a restart removes the waiting launch.
    s.schedule_clip_launch(L0, trigger(Kind::Launch, ms(400)));
    // The restart record exists for a covered layer even when nothing waits; an empty due is what
    // says so.
    EXPECT_FALSE(s.restart(L0)->due);
    EXPECT_TRUE(*s.trigger(L0));
    s.schedule_quantized_restart(L0, ms(600), QuantizedRestart::Beat);
    EXPECT_FALSE(*s.trigger(L0));
    EXPECT_EQ(s.restart(L0)->due, ms(600));
    s.clear_layer_conflicts(L0);
    EXPECT_FALSE(s.restart(L0)->due);
    EXPECT_EQ(s.next_launch_deadline(false), std::nullopt);
}

TEST(LaunchSchedule, ShiftsMoveOnlyTempoBoundDeadlines) {
    LaunchSchedule s;
    s.queue_scene(PendingSceneSwitch{ms(1000), SceneIndex(1), false});
    s.queue_trigger(L0, trigger(Kind::Launch, ms(1000)));
    s.queue_trigger(L1, trigger(Kind::AutopilotLaunch, ms(1000)));
    s.queue_trigger(L2, trigger(Kind::SequencePreload, ms(1000)));
    s.queue_trigger(L3, trigger(Kind::SequenceCut, ms(1000)));
    s.queue_restart(L0, ms(1000), QuantizedRestart::Beat);  // replaces nothing: queue_restart alone
    s.queue_restart(L1, ms(1000), QuantizedRestart::Beat);
    s.cancel_restart(L1);  // a restart without a due instant

    // The leading true moves deadlines earlier: 1000 ms less 1500 ms lands on T - 500 ms, so a
    // deadline may fall before T rather than stop there.
    s.shift_deadlines(NearestBeat{true, d_ms(1500), 0});  // further back than the time left
    EXPECT_EQ(s.scene_switch()->due, ms(1000) - d_ms(1500));
    EXPECT_EQ((*s.trigger(L0))->due, T - d_ms(500));
    EXPECT_EQ((*s.trigger(L1))->due, T - d_ms(500));
    // Sequence triggers do not follow the tempo, so both kinds keep 1000 ms.
    EXPECT_EQ((*s.trigger(L2))->due, ms(1000));
    EXPECT_EQ((*s.trigger(L3))->due, ms(1000));
    EXPECT_EQ(s.restart(L0)->due, T - d_ms(500));
    // A shift must not give a due instant to a restart that has none.
    EXPECT_FALSE(s.restart(L1)->due);

    // A shift that cannot be represented leaves the deadline alone.
    s.shift_deadlines(NearestBeat{false, Duration::max(), 0});
    EXPECT_EQ((*s.trigger(L0))->due, T - d_ms(500));

    // A launch due in two beats at 120 BPM stays two beats away at 60 BPM.
    LaunchSchedule r;
    r.queue_trigger(L0, trigger(Kind::Launch, ms(1000)));
    r.queue_trigger(L1, trigger(Kind::SequenceCut, ms(1000)));
    // The 1000 ms left scales by 120/60 to 2000 ms; the sequence cut on the other layer keeps its
    // time.
    r.reschedule_for_bpm_change(std::nullopt, T, 120.0f, 60.0f);
    EXPECT_EQ((*r.trigger(L0))->due, ms(2000));
    EXPECT_EQ((*r.trigger(L1))->due, ms(1000));
}

TEST(LaunchSchedule, NextLaunchDeadlineWhilePausedAndInvalidScenes) {
    LaunchSchedule s;
    s.queue_trigger(L0, trigger(Kind::Launch, ms(300)));
    s.queue_scene(PendingSceneSwitch{ms(100), SceneIndex(2), true});
    s.queue_restart(L1, ms(200), QuantizedRestart::Bar);
    s.queue_trigger(L2, trigger(Kind::SequencePreload, ms(50)));
    // The scene switch at 100 ms wins although the preload is due at 50 ms: a preload does not
    // count as a launch deadline.
    EXPECT_EQ(s.next_launch_deadline(false), ms(100));
    // While paused, the tempo-bound launch, scene switch and restart all drop out, and the preload
    // still does not count. A sequence cut does, hence 900 ms below.
    EXPECT_EQ(s.next_launch_deadline(true), std::nullopt);
    s.queue_trigger(L3, trigger(Kind::SequenceCut, ms(900)));
    EXPECT_EQ(s.next_launch_deadline(true), ms(900));

    // Queuing stores scene 4 unchecked. valid_scene_switch filters it out, and the deadline skips
    // its 10 ms and falls to the restart at 200 ms.
    s.queue_scene(PendingSceneSwitch{ms(10), SceneIndex(4), false});
    EXPECT_TRUE(s.scene_switch());
    EXPECT_FALSE(s.valid_scene_switch());
    EXPECT_EQ(s.next_launch_deadline(false), ms(200));

    s.clear_launches();
    EXPECT_FALSE(s.scene_switch());
    EXPECT_EQ(s.next_launch_deadline(false), std::nullopt);
    // Clearing empties the due instant but keeps the last quantization, here Bar rather than the
    // default Beat.
    EXPECT_EQ(s.restart(L1)->quantization, QuantizedRestart::Bar);
}

TEST(LaunchSchedule, AutopilotAndSequenceCancels) {
    LaunchSchedule s;
    s.queue_trigger(L0, trigger(Kind::Launch, ms(1)));
    s.cancel_autopilot_trigger(L0);
    EXPECT_TRUE(*s.trigger(L0));  // an operator's launch stays
    s.cancel_sequence_cue(L0);
    EXPECT_TRUE(*s.trigger(L0));
    // Claiming changes the kind of the waiting launch in place, after which the autopilot cancel
    // that spared it above removes it.
    s.claim_autopilot_trigger(L0);
    EXPECT_EQ((*s.trigger(L0))->kind, Kind::AutopilotLaunch);
    s.cancel_autopilot_trigger(L0);
    EXPECT_FALSE(*s.trigger(L0));

    s.queue_trigger(L1, trigger(Kind::SequencePreload, ms(1)));
    s.cancel_sequence_cue(L1);
    EXPECT_FALSE(*s.trigger(L1));
}

TEST(LaunchSchedule, ReplaceMatchedTriggerSource) {
    LaunchSchedule s;
    s.queue_trigger(L0, trigger(Kind::SequenceCut, ms(1), 3));
    // A sequence trigger stays queued with the new path, and the empty result says there is no
    // cell to hand back.
    EXPECT_EQ(s.replace_matched_trigger_source(L0, "/prepared/a.hapr.mov"), std::nullopt);
    EXPECT_EQ(*media_path_of((*s.trigger(L0))->source), "/prepared/a.hapr.mov");
    s.queue_trigger(L1, trigger(Kind::Launch, ms(1), 5));
    // An operator launch is taken off the schedule instead, and its cell is returned.
    EXPECT_EQ(s.replace_matched_trigger_source(L1, "/p.mov"),
              (ClipCellRef{SceneIndex(0), SlotIndex(5)}));
    EXPECT_FALSE(*s.trigger(L1));
    EXPECT_EQ(s.replace_matched_trigger_source(L2, "/p.mov"), std::nullopt);
}

TEST(LaunchSchedule, ScrubRateLimit) {
    LaunchSchedule s;
    s.set_scrub_interval(scrub_dispatch_interval(std::nullopt, false));
    // With no earlier dispatch on the layer there is nothing to wait for, so the first seek passes
    // and starts the 50 ms interval at 0.
    EXPECT_TRUE(s.dispatch_scrub_or_defer(L2, Duration::from_secs(1), ms(0)));
    EXPECT_FALSE(s.dispatch_scrub_or_defer(L2, Duration::from_secs(2), ms(20)));
    EXPECT_EQ(s.pending_scrub(L2), Duration::from_secs(2));
    EXPECT_EQ(s.pending_scrub_dispatch_deadline(), TickNeed::at(ms(50)));
    EXPECT_EQ(s.take_due_scrub(L2, ms(30)), std::nullopt);
    // 60 ms after the last dispatch this passes and restarts the interval, so the target held
    // since 20 ms is refused at 70 ms and released at 60 + 50 = 110 ms, the boundary included.
    EXPECT_TRUE(s.dispatch_scrub_or_defer(L2, Duration::from_secs(3), ms(60)));
    // The held-back target is still pending; once the interval passes it is taken once.
    EXPECT_EQ(s.take_due_scrub(L2, ms(70)), std::nullopt);
    EXPECT_EQ(s.take_due_scrub(L2, ms(110)), Duration::from_secs(2));
    EXPECT_EQ(s.take_due_scrub(L2, ms(200)), std::nullopt);

    // A pending scrub on a layer never dispatched wants a tick now.
    LaunchSchedule n;
    n.dispatch_scrub_or_defer(L0, Duration::from_secs(1), ms(0));
    n.dispatch_scrub_or_defer(L0, Duration::from_secs(2), ms(10));
    // Dropping the target deferred at 10 ms also removes the wake-up it would have needed.
    n.discard_stale_scrub(L0);
    EXPECT_EQ(n.pending_scrub_dispatch_deadline(), std::nullopt);
}

TEST(LaunchSchedule, ScrubIntervals) {
    EXPECT_EQ(scrub_dispatch_interval(std::nullopt, true), d_ms(33));
    EXPECT_EQ(scrub_dispatch_interval(std::nullopt, false), d_ms(50));
    EXPECT_EQ(scrub_dispatch_interval(d_ms(20), true), d_ms(20));
    struct Case {
        std::optional<std::string_view> text;
        std::optional<uint64_t> ms;
    };
    // Readable numbers are clamped, 5 to 16 and 1000 to 100, but one too large to parse is refused
    // rather than clamped to 100.
    const Case cases[] = {{std::nullopt, std::nullopt},
                          {" 40 ", 40},
                          {"+25", 25},
                          {"5", 16},
                          {"1000", 100},
                          {"-5", std::nullopt},
                          {"4x", std::nullopt},
                          {"", std::nullopt},
                          {"99999999999999999999999", std::nullopt}};
    for (const auto& c : cases) {
        auto got = parse_scrub_interval_override(c.text);
        EXPECT_EQ(got, c.ms ? std::optional(d_ms(*c.ms)) : std::nullopt)
            << c.text.value_or("<none>");
    }
}

TEST(LaunchSchedule, DueTimesByMode) {
    const TempoEngine tempo(T);
    // At 120 BPM a beat lasts 500 ms and a bar 2000 ms, counted from T. An instant already on a
    // beat or bar gives the following one: beat 1000 gives 1500, bar 2000 gives 4000.
    EXPECT_EQ(launch_due_time(tempo, ClipLaunchMode::Immediate, ms(1000), 120.0f), std::nullopt);
    EXPECT_EQ(launch_due_time(tempo, ClipLaunchMode::NextBeat, ms(1000), 120.0f), ms(1500));
    EXPECT_EQ(launch_due_time(tempo, ClipLaunchMode::NextBar, ms(1000), 120.0f), ms(2000));
    EXPECT_EQ(restart_due_time(tempo, QuantizedRestart::Beat, ms(2000), 120.0f), ms(2500));
    EXPECT_EQ(restart_due_time(tempo, QuantizedRestart::Bar, ms(2000), 120.0f), ms(4000));
}

TEST(LaunchSchedule, TargetLanded) {
    const Duration target = Duration::from_secs(10);
    // The second argument is nanoseconds, so this is 10.1 s: exactly 100 ms off still counts, on
    // either side.
    EXPECT_TRUE(target_landed(Duration(10, 100'000'000), target));
    EXPECT_TRUE(target_landed(Duration(9, 900'000'000), target));
    EXPECT_FALSE(target_landed(Duration(10, 101'000'000), target));
    EXPECT_FALSE(target_landed(std::nullopt, target));
}

TEST(LaunchSchedule, ScrubIntentAndRelease) {
    LaunchSchedule s;
    // Already on target and not holding: nothing to show.
    ScrubIntent i =
        s.record_scrub_intent(L1, Duration::from_secs(5), Duration::from_secs(5), false, ms(0));
    EXPECT_TRUE(i.already_landed);
    EXPECT_FALSE(s.scrub_display(L1)->target);

    i = s.record_scrub_intent(L1, Duration::from_secs(5), Duration::from_secs(1), true, ms(0));
    EXPECT_FALSE(i.already_landed);
    EXPECT_FALSE(i.since_previous);
    // The jump is a magnitude: from 5 s back to 3 s reads as 2 s.
    i = s.record_scrub_intent(L1, Duration::from_secs(3), Duration::from_secs(3), false, ms(40));
    // The hold is sticky, so landing does not clear the session.
    EXPECT_FALSE(i.already_landed);
    EXPECT_EQ(i.since_previous, d_ms(40));
    EXPECT_EQ(i.jump, Duration::from_secs(2));
    EXPECT_TRUE(s.scrub_display(L1)->hold);

    s.dispatch_scrub_or_defer(L1, Duration::from_secs(3), ms(40));
    s.dispatch_scrub_or_defer(L1, Duration::from_secs(4), ms(50));
    // Release hands over the deferred 4 s target at 60 ms, without waiting for 40 + 50 = 90 ms,
    // records that dispatch and ends the display session.
    EXPECT_EQ(s.release_scrub(L1, ms(60)), Duration::from_secs(4));
    EXPECT_EQ(s.last_scrub_dispatch(L1), ms(60));
    EXPECT_FALSE(s.scrub_display(L1)->target);
    EXPECT_EQ(s.release_scrub(L3, ms(60)), std::nullopt);
}

TEST(ScrubDisplay, LandedSessionClearsAt150ms) {
    using K = ScrubDisplayDecision::Kind;
    ScrubDisplaySession session{Duration::from_secs(10), ms(0), false, false};
    const auto pos = std::optional(Duration::from_secs(10));
    EXPECT_EQ(advance_scrub_display(session, pos, ms(40))->kind, K::OverrideApplied);
    // The hold counts from the request at 0, not from the landing seen at 40 ms, which would give
    // 190.
    EXPECT_EQ(display_deadline(session, pos), ms(150));
    EXPECT_EQ(advance_scrub_display(session, pos, ms(149))->kind, K::OverrideApplied);
    EXPECT_EQ(advance_scrub_display(session, pos, ms(150))->kind, K::ClearedLanded);
    EXPECT_FALSE(session.target);
    EXPECT_EQ(advance_scrub_display(session, pos, ms(151)), std::nullopt);
}

TEST(ScrubDisplay, HoldingSessionTimesOutAfterOneSecond) {
    using K = ScrubDisplayDecision::Kind;
    ScrubDisplaySession session{Duration::from_secs(10), ms(0), false, true};
    // 50 ms off target is within the landing tolerance, but a holding session does not clear on
    // landing and waits for the timeout.
    const auto pos = std::optional(Duration(10, 50'000'000));
    EXPECT_EQ(advance_scrub_display(session, pos, ms(40))->kind, K::OverrideApplied);
    EXPECT_TRUE(session.landed);
    EXPECT_EQ(display_deadline(session, pos), ms(1000));
    // The timeout must be exceeded: 1000 ms still shows the target and 1001 clears it, whereas a
    // landed session clears at exactly 150 ms.
    EXPECT_EQ(advance_scrub_display(session, pos, ms(1000))->kind, K::OverrideApplied);
    const auto d = advance_scrub_display(session, pos, ms(1001));
    EXPECT_EQ(d->kind, K::ClearedTimeout);
    EXPECT_EQ(d->difference, d_ms(50));
    EXPECT_FALSE(session.target);

    // A target without a request time counts as timed out at once, and with no position the
    // difference is reported as zero.
    ScrubDisplaySession no_request{Duration::from_secs(1), std::nullopt, false, false};
    EXPECT_EQ(classify_scrub_display_decision(no_request, std::nullopt, ms(0)),
              (ScrubDisplayDecision{K::ClearedTimeout, Duration::zero()}));
}

}  // namespace
}  // namespace vantrel::core::app
