/*
 * Exercises the publication gate and the worker handoff, on the test's own thread except where one
 * test parks a second thread on the gate. Frames enter through publish_timed_frame tagged with a
 * gate generation. They are rejected, queued for take_latest or offer_presentation, or handed back
 * as a direct publication for the caller to pass to deliver. A recording sink and the fixture's
 * counters show what became of each. The fixture's handoff is built around frame 1 at pts 0, so a
 * test that attaches a sink finds identity 1 there first.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "media/video/hap/native_hap_handoff.h"

namespace vantrel::media::video::hap {
namespace {

using base::Duration;
using base::Instant;

// Sets sizes and timing but no picture data; the tests tell frames apart by identity. Coded sizes
// round up to a multiple of 4: a width of 5 gives (5 + 3) / 4 * 4 = 8, while 4 stays 4.
HapFrame frame_at(uint64_t identity, uint64_t pts_ms, uint32_t w = 4, uint32_t h = 4) {
    HapFrame f;
    f.identity = identity;
    f.pts = Duration::from_millis(pts_ms);
    f.payload.width = w;
    f.payload.height = h;
    f.payload.coded_width = (w + 3) / 4 * 4;
    f.payload.coded_height = (h + 3) / 4 * 4;
    return f;
}

// The identity is recorded before the answer is returned, so shown lists every frame offered,
// whatever takes says. A payload of another kind makes std::get throw, which fails the test.
class RecordingSink : public DecodedFrameSink {
  public:
    bool publish(VideoSnapshotPayload payload) override {
        const auto& ref = std::get<HapFrameRef>(payload.value);
        shown.push_back(ref.frame->identity);
        return takes;
    }
    std::vector<uint64_t> shown;
    bool takes = true;
};

// The handoff's callbacks capture this and write to the counters, so a Fixture must stay where it
// was built. The handoff is declared last: the clock and counters exist before it is built and
// outlive it. The gate is not tied to it here; tests pass both to publish_timed_frame.
struct Fixture {
    // Starting at 100 s leaves room to subtract a pts from now.
    base::ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    int wakes = 0;
    std::vector<bool> deliveries;  // epoch flag of each counted delivery
    NativeHapPublicationGate gate;
    NativeHapWorkerHandoff handoff{frame_at(1, 0),
                                   clock.now(),
                                   [this] { ++wakes; },
                                   [this](bool present, uint8_t slot, bool epoch) {
                                       EXPECT_TRUE(present);
                                       // The slot must be the 2 given to the constructor below.
                                       EXPECT_EQ(slot, 2);
                                       deliveries.push_back(epoch);
                                   },
                                   uint8_t(2),
                                   clock};
};

TEST(NativeHapGate, SeekReopenOnlyForItsToken) {
    NativeHapPublicationGate gate;
    EXPECT_TRUE(gate.publication_active());
    EXPECT_EQ(gate.generation(), 0u);
    gate.reset_for_seek();
    EXPECT_EQ(gate.generation(), 1u);
    gate.arm_seek_reopen(5);
    EXPECT_FALSE(gate.publish_enabled());
    // Token 4 is not the armed 5, so the gate stays shut.
    gate.reopen_after_seek(4);
    EXPECT_FALSE(gate.publish_enabled());
    gate.reopen_after_seek(5);
    EXPECT_TRUE(gate.publish_enabled());
    // A later enable clears any token; shut down is final.
    gate.arm_seek_reopen(6);
    // The call drops token 6 even though it passes false, so the matching reopen on the next line
    // has no effect.
    gate.set_publish_enabled(false);
    gate.reopen_after_seek(6);
    EXPECT_FALSE(gate.publish_enabled());
    gate.shut_down();
    gate.set_publish_enabled(true);
    EXPECT_FALSE(gate.publication_active());
    EXPECT_TRUE(gate.is_shut_down());
}

TEST(NativeHapGate, ParkedThreadResumesWhenPublicationOpens) {
    NativeHapPublicationGate gate;
    gate.set_publish_enabled(false);
    // Waiting for the first park before opening the gate makes sure the worker really found it
    // closed; opened earlier, the call could return without parking.
    std::atomic<int> parks{0};
    std::optional<bool> result;
    // result is a plain optional: the join orders the worker's write before the read below.
    std::thread worker([&] { result = gate.await_publication_with([&] { ++parks; }); });
    while (parks.load() == 0) std::this_thread::yield();
    gate.set_publish_enabled(true);
    worker.join();
    EXPECT_EQ(parks.load(), 1);
    // False means publication opened, true that the gate was shut down.
    EXPECT_EQ(result, false);
    // Open already: no park at all; shut down: returns true.
    EXPECT_FALSE(gate.await_publication_with([&] { ++parks; }));
    gate.shut_down();
    EXPECT_TRUE(gate.await_publication_with([&] { ++parks; }));
    EXPECT_EQ(parks.load(), 1);
}

TEST(NativeHapHandoff, StaleGenerationIsRejected) {
    Fixture f;
    // Brings the generation to 7, so the sink is attached in the same generation that the frame
    // below claims.
    for (int i = 0; i < 7; ++i) f.gate.reset_for_seek();
    auto sink = std::make_shared<RecordingSink>();
    f.handoff.attach_sink(sink);
    f.gate.reset_for_seek();  // now 8
    auto r =
        publish_timed_frame(f.gate, f.handoff, 7, frame_at(2, 40), NativeHapFrameLateness::OnTime);
    EXPECT_TRUE(std::holds_alternative<NativeHapPublishRejected>(r));
    EXPECT_FALSE(f.handoff.take_latest().has_value());
    EXPECT_EQ(sink->shown, (std::vector<uint64_t>{1}));  // only the attach republication
    // Publication off rejects too.
    f.gate.set_publish_enabled(false);
    // Generation 8 is current, which leaves the closed gate as the reason for this rejection.
    r = publish_timed_frame(f.gate, f.handoff, 8, frame_at(3, 40), NativeHapFrameLateness::OnTime);
    EXPECT_TRUE(std::holds_alternative<NativeHapPublishRejected>(r));
}

TEST(NativeHapHandoff, QueueOutcomesStampsAndWakes) {
    Fixture f;
    using O = NativeHapHandoffOutcome;
    // std::get throws unless the frame was queued, so each use also checks that. No presentation
    // window is open in this test, hence nothing goes direct.
    auto queue = [&](uint64_t gen, uint64_t id, NativeHapFrameLateness late) {
        auto r = publish_timed_frame(f.gate, f.handoff, gen, frame_at(id, id * 40), late);
        return std::get<NativeHapPublishQueued>(r);
    };
    auto q1 = queue(0, 2, NativeHapFrameLateness::Late);
    EXPECT_EQ(q1.outcome, O::Vacant);
    EXPECT_TRUE(q1.wake);  // first of its generation
    // The outcome describes the frame being replaced, not the new one: frame 3 is on time but
    // reports that it pushed out the late frame 2.
    auto q2 = queue(0, 3, NativeHapFrameLateness::OnTime);
    EXPECT_EQ(q2.outcome, O::SupersededLate);
    EXPECT_FALSE(q2.wake);
    EXPECT_EQ(queue(0, 4, NativeHapFrameLateness::Unpaced).outcome, O::SupersededOnTime);
    EXPECT_EQ(queue(0, 5, NativeHapFrameLateness::OnTime).outcome, O::SupersededUnpaced);
    auto latest = f.handoff.take_latest();
    ASSERT_TRUE(latest && latest->frame.publication);
    const uint64_t producer = latest->frame.publication->producer;
    // Replaced frames use up ordinals too: 2, 3, 4 and 5 were queued, so the survivor carries 4.
    EXPECT_EQ(latest->frame.publication->ordinal, 4u);
    // Left untaken on purpose: after the reset, frame 7 finds this frame of generation 0 in its
    // way.
    queue(0, 6, NativeHapFrameLateness::OnTime);
    f.gate.reset_for_seek();
    auto q = queue(1, 7, NativeHapFrameLateness::OnTime);
    EXPECT_EQ(q.outcome, O::SupersededStaleGeneration);
    // A wake is due although a frame was already waiting, since this is the first one of
    // generation 1.
    EXPECT_TRUE(q.wake);
    latest = f.handoff.take_latest();
    EXPECT_NE(latest->frame.publication->producer, producer);  // a new producer per generation
    EXPECT_EQ(latest->frame.publication->ordinal, 1u);
}

TEST(NativeHapHandoff, TerminalFailuresMerge) {
    Fixture f;
    EXPECT_TRUE(f.handoff.queue_terminal_failure(NativeHapWorkerFailure::packet("bad packet")));
    // The second packet failure is refused, and its text does not appear in the merged message
    // below.
    EXPECT_FALSE(f.handoff.queue_terminal_failure(NativeHapWorkerFailure::packet("second")));
    // Merges with the waiting failure instead of replacing it: the texts are joined with "; " and
    // the result is of the worker-unavailable kind. All three calls cause one wake between them.
    f.handoff.publish_terminal_failure(NativeHapWorkerFailure::worker_unavailable(
        "GStreamer native HAP sample worker exited unexpectedly"));
    EXPECT_EQ(f.wakes, 1);
    EXPECT_FALSE(
        f.handoff.queue_terminal_failure(NativeHapWorkerFailure::worker_unavailable("again")));
    // While a failure is queued nothing more is queued.
    auto r =
        publish_timed_frame(f.gate, f.handoff, 0, frame_at(2, 40), NativeHapFrameLateness::OnTime);
    EXPECT_TRUE(std::holds_alternative<NativeHapPublishRejected>(r));
    EXPECT_FALSE(f.handoff.take_latest().has_value());
    auto out = f.handoff.take_terminal_output();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->failure,
              NativeHapWorkerFailure::worker_unavailable(
                  "bad packet; GStreamer native HAP sample worker exited unexpectedly"));
    // Taking the output empties it.
    EXPECT_FALSE(f.handoff.take_terminal_output().has_value());
}

TEST(NativeHapHandoff, DeliveryNeverGoesBackwards) {
    Fixture f;
    auto sink = std::make_shared<RecordingSink>();
    f.handoff.deliver({frame_at(5, 80), sink, 2, true});
    // Its third value, 1, is below the 2 already delivered, so the frame is neither shown nor
    // counted.
    f.handoff.deliver({frame_at(4, 40), sink, 1, true});
    EXPECT_EQ(sink->shown, (std::vector<uint64_t>{5}));
    EXPECT_EQ(f.deliveries, (std::vector<bool>{true}));
    // A picture first shown uncounted is counted once by a late counted copy.
    f.handoff.deliver({frame_at(6, 120), sink, 4, std::nullopt});
    // The same picture with a lower third value: not shown again, but its flag is counted because
    // the first copy had none. The repeat below adds nothing.
    f.handoff.deliver({frame_at(6, 120), sink, 3, false});
    f.handoff.deliver({frame_at(6, 120), sink, 3, false});
    EXPECT_EQ(sink->shown, (std::vector<uint64_t>{5, 6}));
    EXPECT_EQ(f.deliveries, (std::vector<bool>{true, false}));
}

TEST(NativeHapHandoff, DirectWindowHandsFramesStraightToTheSink) {
    Fixture f;
    auto sink = std::make_shared<RecordingSink>();
    f.handoff.attach_sink(sink);
    EXPECT_EQ(sink->shown, (std::vector<uint64_t>{1}));
    EXPECT_TRUE(f.deliveries.empty());  // the attach republication is not counted
    // Attaching a sink does not open the window by itself.
    EXPECT_FALSE(f.handoff.admits_directly(0));
    // The pump opens the window and does not show the same picture twice.
    f.handoff.offer_presentation(0, true, false);
    EXPECT_TRUE(f.handoff.admits_directly(0));
    EXPECT_EQ(sink->shown.size(), 1u);

    HapFrame next = frame_at(2, 40);
    // The flag is expected back as the publication's count, and then as the true in deliveries.
    next.benchmark = true;
    auto r = publish_timed_frame(f.gate, f.handoff, 0, next, NativeHapFrameLateness::OnTime);
    auto& direct = std::get<NativeHapPublishDirect>(r);
    ASSERT_TRUE(direct.publication.has_value());
    EXPECT_EQ(direct.publication->count, true);
    // A direct result leaves this step to the caller.
    f.handoff.deliver(std::move(*direct.publication));
    EXPECT_EQ(sink->shown, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(f.deliveries, (std::vector<bool>{true}));
    EXPECT_EQ(f.handoff.presentation().frame->identity, 2u);

    // Another size closes the window and queues; the next pump takes it and shows it.
    r = publish_timed_frame(f.gate, f.handoff, 0, frame_at(3, 80, 8, 8),
                            NativeHapFrameLateness::OnTime);
    EXPECT_TRUE(std::get<NativeHapPublishQueued>(r).wake);
    EXPECT_FALSE(f.handoff.admits_directly(0));
    f.handoff.offer_presentation(0, true, false);
    EXPECT_EQ(sink->shown, (std::vector<uint64_t>{1, 2, 3}));
    // Without admission the window shuts and later frames wait for the poll.
    f.handoff.offer_presentation(0, false, false);
    EXPECT_FALSE(f.handoff.admits_directly(0));
    // The same 8 by 8 size as frame 3, so size is not what makes this one queue.
    r = publish_timed_frame(f.gate, f.handoff, 0, frame_at(4, 120, 8, 8),
                            NativeHapFrameLateness::OnTime);
    EXPECT_TRUE(std::holds_alternative<NativeHapPublishQueued>(r));
    f.handoff.offer_presentation(0, false, false);
    EXPECT_EQ(sink->shown.size(), 3u);
    // The poll without admission left frame 4 in place.
    EXPECT_TRUE(f.handoff.take_latest().has_value());
}

TEST(NativeHapHandoff, WrappedLapRebasesPlayback) {
    Fixture f;
    f.handoff.adopt_frame(frame_at(2, 900), false);
    f.handoff.queue_lap();
    f.clock.advance(Duration::from_secs(5));
    f.handoff.adopt_frame(frame_at(3, 40), false);  // pts went backwards: a new lap
    auto p = f.handoff.presentation();
    // Now is 105 s, so the start becomes 104.96 s, and the lap queued above is used up.
    EXPECT_EQ(p.playback_start, f.clock.now() - Duration::from_millis(40));
    EXPECT_EQ(p.queued_laps, 0u);
    // With a seek pending the frame is retained without rebasing.
    f.clock.advance(Duration::from_secs(1));
    // A pts of 0 is also behind 40 ms and would look like another lap but for the pending seek.
    f.handoff.adopt_frame(frame_at(4, 0), true);
    EXPECT_EQ(f.handoff.presentation().playback_start, p.playback_start);
    // A failed dispatch gives its reserved lap back.
    auto failed = f.handoff.dispatch_with_reserved_lap([] { return base::fail("refused"); });
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(f.handoff.presentation().queued_laps, 0u);
    // A pts of 2 s is more than the 1 s on the clock, so the start stays at now instead of going
    // below zero.
    EXPECT_EQ(native_hap_playback_start_for_visible_pts(
                  Instant::from_offset(Duration::from_secs(1)), Duration::from_secs(2)),
              Instant::from_offset(Duration::from_secs(1)));
}

TEST(NativeHapHandoff, EndOfStreamAndFrameWake) {
    Fixture f;
    f.handoff.mark_end_of_stream(3);
    // Marking the same generation twice wakes once.
    f.handoff.mark_end_of_stream(3);
    EXPECT_EQ(f.wakes, 1);
    EXPECT_TRUE(f.handoff.reached_end_of_stream(3));
    EXPECT_FALSE(f.handoff.reached_end_of_stream(2));
    f.handoff.rearm_frame_wake();
    EXPECT_EQ(f.wakes, 1);  // nothing waiting
    publish_timed_frame(f.gate, f.handoff, 0, frame_at(2, 40), NativeHapFrameLateness::OnTime);
    // The publish and this call together add one wake, from 1 to 2.
    f.handoff.rearm_frame_wake();
    EXPECT_EQ(f.wakes, 2);
    // Returns whether there was a frame to drop.
    EXPECT_TRUE(f.handoff.clear_latest());
    EXPECT_FALSE(f.handoff.clear_latest());
}

}  // namespace
}  // namespace vantrel::media::video::hap
