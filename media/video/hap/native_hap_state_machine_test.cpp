// The native HAP decoder's seek, loop and end-of-stream state machine driven
// over a stand-in pipeline port and a manual clock: every transition is
// decided by what the pump sees, never by real time.

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "media/video/hap/native_hap_decoder.h"

namespace vantrel::media::video::hap {
namespace {

using base::Duration;
using base::Instant;
using gstreamer::AsyncSeekKind;
using Health = NativeHapRuntimeHealth;

Duration ms(uint64_t v) {
    return Duration::from_millis(v);
}

// An identity of 0 asks next_hap_frame_identity() for one, so callers that don't pass one leave
// the choice to it and nobody can build a frame with a forced identity of 0. Only sizes and the
// pts are filled in: these tests judge frames by time and identity, not by picture data.
HapFrame frame_at(uint64_t pts_ms, uint64_t identity = 0) {
    HapFrame f;
    f.identity = identity ? identity : next_hap_frame_identity();
    f.pts = ms(pts_ms);
    f.payload.width = 8;
    f.payload.height = 4;
    f.payload.coded_width = 8;
    f.payload.coded_height = 4;
    return f;
}

// Shared by the rig and the port, because the port itself is moved into the decoder and out of the
// test's reach. It works both ways: posted, sync_seeks, paused and bus_wakes record what the
// decoder did, while refuse_posts, clear_error, pipeline_duration, bus and completions script what
// it will meet.
struct PortLog {
    struct Posted {
        Duration target;
        bool restore_playing;
        uint8_t operation;
        // The number post() returned for this command. A completion has to carry the same number
        // to be taken as the answer to it.
        uint64_t sequence;
    };
    struct SyncSeek {
        Duration target;
        bool restore_playing;
    };
    std::vector<Posted> posted;
    std::vector<SyncSeek> sync_seeks;
    int paused = 0;
    // One counter for post() and invalidate(), raised before use, so the first post gets 1. Post,
    // invalidate, post gives the two commands the sequences 1 and 3: tests therefore read a
    // sequence from posted instead of counting posts.
    uint64_t token = 0;
    bool refuse_posts = false;
    std::optional<std::string> clear_error;
    std::optional<Duration> pipeline_duration;
    std::deque<NativeHapBusMessage> bus;
    std::deque<gstreamer::AsyncSeekCompletion> completions;
    // Counts just the wake requests that found messages still queued, so a drain that empties the
    // bus leaves it unchanged.
    int bus_wakes = 0;
};

// Runs no pipeline and no thread: commands are written to the log and return at once, and bus
// messages and completions appear when a test queues them. That keeps the decoder's transitions
// tied to explicit pump calls.
class FakePort final : public NativeHapPipelinePort {
  public:
    explicit FakePort(std::shared_ptr<PortLog> log) : log_(std::move(log)) {}
    // The blocking seek, kept apart from post() so a test can tell which path the decoder chose.
    // It succeeds at once and leaves no completion behind; the seek kind is not recorded.
    base::Result<void> run_seek_command(Duration target, bool restore_playing,
                                        AsyncSeekKind) override {
        log_->sync_seeks.push_back({target, restore_playing});
        return {};
    }
    base::Result<void> set_paused() override {
        ++log_->paused;
        return {};
    }
    // Reports the scripted error or success but does not empty the scripted bus, so messages a
    // test queued before a seek are still there for the next pump.
    base::Result<void> clear_bus_before_seek() override {
        if (log_->clear_error) return base::fail(*log_->clear_error);
        return {};
    }
    std::optional<NativeHapBusMessage> pop_bus() override {
        if (log_->bus.empty()) return std::nullopt;
        auto m = log_->bus.front();
        log_->bus.pop_front();
        return m;
    }
    void wake_if_bus_pending() override {
        if (!log_->bus.empty()) ++log_->bus_wakes;
    }
    std::optional<Duration> query_duration() override { return log_->pipeline_duration; }
    base::Result<uint64_t> post(Duration target, bool restore_playing, uint8_t operation,
                                const std::function<void(uint64_t)>& issued) override {
        const uint64_t s = ++log_->token;
        // The sequence is announced before the refusal below, so on a refused post the caller has
        // already acted on a number for which no command exists and must undo that. The callback
        // may be empty, hence the check.
        if (issued) issued(s);
        if (log_->refuse_posts) return base::fail("failed to dispatch async seek command");
        log_->posted.push_back({target, restore_playing, operation, s});
        return s;
    }
    // Moves the counter past every sequence handed out so far, so a command still in flight no
    // longer holds the newest number.
    void invalidate() override { ++log_->token; }
    std::optional<gstreamer::AsyncSeekCompletion> try_recv_completion() override {
        if (log_->completions.empty()) return std::nullopt;
        // The completion is moved out of the queue before its emptied slot is popped; popping
        // first would destroy the result it carries.
        std::optional<gstreamer::AsyncSeekCompletion> c(std::in_place,
                                                        std::move(log_->completions.front()));
        log_->completions.pop_front();
        return c;
    }

  private:
    std::shared_ptr<PortLog> log_;
};

// Builds a decoder over the scripted port and plays the operation worker and the sample thread by
// hand. The decoder keeps a pointer to the clock, so the clock is declared before it: members are
// destroyed in reverse order and the decoder goes first. It starts out playing, with looping on
// and the gate open, and the tests rely on that.
struct Rig {
    base::ManualClock clock;
    std::shared_ptr<PortLog> log = std::make_shared<PortLog>();
    std::shared_ptr<gstreamer::SegmentPlayback> segments =
        std::make_shared<gstreamer::SegmentPlayback>();
    std::unique_ptr<GstreamerNativeHapDecoder> d;
    // Raised before each use, so the first accepted seek carries 101. That range stays clear of
    // the fixed number 7 that segment_done() uses.
    uint32_t seek_seqnum = 100;

    // The clip lasts 10 s unless a test says otherwise; nullopt stands for a clip of unknown
    // duration. The frame at pts 0 is the decoder's first frame and is what shows until another
    // one is presented.
    explicit Rig(std::optional<Duration> duration = ms(10000)) {
        d = GstreamerNativeHapDecoder::from_parts(
            {std::make_unique<FakePort>(log), segments, frame_at(0), duration, [] {}, &clock});
    }
    GstreamerNativeHapDecoder& operator*() { return *d; }
    GstreamerNativeHapDecoder* operator->() { return d.get(); }

    // Runs one step of the state machine at the manual clock's time. The tests expect true when
    // that step recorded a failure; a landing, a quiet stop or a stale completion gives false.
    bool pump() { return d->pump_nonblocking_seek_state(clock.now()); }
    // What the operation worker does when a command finishes.
    void complete(uint64_t sequence, base::Result<void> result = {}) {
        // A failed command neither registers a seek nor reopens the gate, so publication stays as
        // the dispatch left it. The result is tested here and moved away only at the end of the
        // function.
        if (result) {
            // The worker's seek is the accepted one from now on.
            for (const auto& p : log->posted) {
                // A pause goes through the same mailbox but sends no seek event, so it must not
                // register a new seek number with the segment state.
                if (p.sequence == sequence && p.operation != gstreamer::ASYNC_PAUSE_OPERATION) {
                    segments->send_once_with(++seek_seqnum, [] { return true; });
                }
            }
            // The gate is reopened before the decoder has seen the completion. A test can
            // therefore publish between complete() and the next pump(), as the sample thread can
            // when it runs ahead of the pump.
            d->gate().reopen_after_seek(sequence);
        }
        log->completions.push_back({sequence, Duration::zero(), std::move(result)});
    }
    void complete_last(base::Result<void> result = {}) {
        // Answers the newest post, whether a seek or a pause. At least one command must have been
        // posted, since back() on an empty vector is undefined.
        complete(log->posted.back().sequence, std::move(result));
    }
    // What the sample thread does with a frame it has parsed.
    bool publish(uint64_t pts_ms) {
        // The generation is read at the moment of the call, so the frame always belongs to the
        // current one and a stale generation is not what gets it rejected. Unpaced means no
        // lateness is claimed for it.
        auto r = publish_timed_frame(d->gate(), d->handoff(), d->gate().generation(),
                                     frame_at(pts_ms), NativeHapFrameLateness::Unpaced);
        return !std::holds_alternative<NativeHapPublishRejected>(r);
    }
    std::optional<Duration> shown() { return d->handoff().presentation().frame->pts; }
    std::string event() {
        auto e = d->take_terminal_event();
        return e ? e->reason() : "";
    }
    // Accepts a segment seek and reports its segment done.
    void segment_done(std::optional<Duration> end) {
        segments->send_once_with(7, [] { return true; });
        segments->observe_segment_done_values(7, end);
        log->bus.push_back(NativeHapBusSegmentDone{});
    }
};

TEST(NativeHapRuntimeHealth, Transitions) {
    using State = Health::State;
    struct Case {
        const char* name;
        State from;
        std::function<void(Health&)> op;
        State to;
    };
    // Failed holds the reopen flag first and the message second, while record_failure() takes them
    // the other way round. The flag separates a packet failure, which a seek can recover from,
    // from a lost worker, which needs the source reloaded.
    const Health::Failed packet{false, "bad"};
    const Health::Failed lost{true, "gone"};
    const std::vector<Case> cases = {
        {"healthy fails", Health::Healthy{},
         [](Health& h) {
             h.record_failure({"bad", false});
         },
         packet},
        {"a second packet failure is dropped", packet,
         [](Health& h) {
             h.record_failure({"worse", false});
         },
         packet},
        {"a lost worker replaces a packet failure", packet,
         [](Health& h) {
             h.record_failure({"gone", true});
         },
         lost},
        {"nothing replaces a lost worker", lost,
         [](Health& h) {
             h.record_failure({"other", true});
         },
         lost},
        {"recovery begins", packet, [](Health& h) { h.begin_async_recovery(5); },
         Health::Recovering{5, "bad"}},
        {"no recovery without reopening", lost, [](Health& h) { h.begin_async_recovery(5); }, lost},
        {"recovery takes the newer sequence", Health::Recovering{5, "bad"},
         [](Health& h) { h.begin_async_recovery(6); }, Health::Recovering{6, "bad"}},
        {"the matching completion recovers", Health::Recovering{5, "bad"},
         [](Health& h) { h.complete_async_recovery(5); }, Health::Healthy{}},
        {"an older completion does not", Health::Recovering{5, "bad"},
         [](Health& h) { h.complete_async_recovery(4); }, Health::Recovering{5, "bad"}},
        {"a failed recovery fails anew", Health::Recovering{5, "bad"},
         [](Health& h) { h.fail_async_recovery(5, "seek"); }, Health::Failed{false, "seek"}},
        {"a failure while recovering", Health::Recovering{5, "bad"},
         [](Health& h) {
             h.record_failure({"other", false});
         },
         Health::Failed{false, "other"}},
        {"cancelled recovery keeps its message", Health::Recovering{5, "bad"},
         [](Health& h) { h.cancel_async_recovery(); }, packet},
        {"explicit recovery", packet, [](Health& h) { h.complete_explicit_terminal_recovery(); },
         Health::Healthy{}},
        {"explicit recovery cannot bring a worker back", lost,
         [](Health& h) { h.complete_explicit_terminal_recovery(); }, lost},
    };
    for (const auto& c : cases) {
        Health h;
        // The starting state is reached through the public operations, since the test has no way
        // to set it directly. A healthy start needs no step.
        if (std::holds_alternative<Health::Failed>(c.from)) {
            const auto& f = std::get<Health::Failed>(c.from);
            h.record_failure({*f.message, f.requires_reopen});
        } else if (std::holds_alternative<Health::Recovering>(c.from)) {
            const auto& r = std::get<Health::Recovering>(c.from);
            // Recovery can only begin from a failure that needs no reopening, so the failure is
            // recorded first. Beginning it on a healthy object would not prepare the wanted state.
            h.record_failure({*r.message, false});
            h.begin_async_recovery(r.sequence);
        }
        c.op(h);
        EXPECT_EQ(h.state(), c.to) << c.name;
    }
    Health h;
    // Taking the message clears the report, not the failure: the second take gives nothing, yet
    // the state stays unhealthy until a recovery completes.
    h.record_failure({"bad", false});
    EXPECT_EQ(h.take_message(), "bad");
    EXPECT_EQ(h.take_message(), std::nullopt);  // reported once
    EXPECT_FALSE(h.is_healthy());
}

// Follows one seek through its phases: dispatched with the gate closed, completed with the gate
// open, then landed. The completion alone does not land it; a frame at or past the target has to
// arrive.
TEST(NativeHapSeekStateMachine, AsyncSeekLandsOnTheFirstFrameAtItsTarget) {
    Rig r;
    ASSERT_TRUE(r->seek_async(ms(5000), true));
    ASSERT_EQ(r.log->posted.size(), 1u);
    // The log keeps the operation as a raw byte because the same field also holds the pause
    // operation, which is no AsyncSeekKind; hence the cast.
    EXPECT_EQ(r.log->posted[0].operation, uint8_t(AsyncSeekKind::AccurateOperator));
    EXPECT_TRUE(r.log->posted[0].restore_playing);
    EXPECT_TRUE(std::holds_alternative<SeekDispatched>(r->pending_seek()->phase));
    EXPECT_FALSE(r->gate().publish_enabled());  // reopened by the worker's completion
    EXPECT_EQ(r->seek_floor().target(), ms(5000));
    EXPECT_TRUE(r->lands_seek_on_wakes());
    // The 2 s bound runs from the dispatch, so a command that never completes is covered by it as
    // well.
    EXPECT_EQ(r->poll_deadline(), r.clock.now() + Duration::from_secs(2));

    r.complete_last();
    r.pump();
    EXPECT_TRUE(std::holds_alternative<SeekCommandCompleted>(r->pending_seek()->phase));
    EXPECT_TRUE(r->gate().publish_enabled());

    // 4960 lies 40 ms before the floor of 5000. The frame passes the gate but is kept as the tail
    // candidate, to be shown if the stream ends with nothing better; the picture at 0 stays up
    // meanwhile.
    ASSERT_TRUE(r.publish(4960));
    r.pump();
    ASSERT_TRUE(r->pending_seek());
    EXPECT_EQ(r->pending_seek()->tail_candidate->pts, ms(4960));
    EXPECT_EQ(r.shown(), ms(0));

    // The clock moves so that the landing time differs from the dispatch time. Without it the
    // playback start checked below would be the same whichever of the two it was taken from.
    r.clock.advance(ms(30));
    ASSERT_TRUE(r.publish(5000));
    r.pump();
    EXPECT_FALSE(r->pending_seek());
    EXPECT_EQ(r.shown(), ms(5000));
    EXPECT_TRUE(r->seek_settled());
    EXPECT_TRUE(r->is_playing());
    EXPECT_EQ(r->seek_floor().target(), std::nullopt);
    // Playback is anchored so that now minus the start equals the pts on screen: 5000 ms at the
    // moment of landing, with the 30 ms spent waiting for the frame left out.
    EXPECT_EQ(r->handoff().presentation().playback_start, r.clock.now() - ms(5000));
    EXPECT_EQ(r->poll_deadline(), std::nullopt);
}

TEST(NativeHapSeekStateMachine, CompletionsAreMatchedBySequence) {
    Rig r;
    ASSERT_TRUE(r->seek_async(ms(1000), true));
    const uint64_t first = r.log->posted.back().sequence;
    // The second seek replaces the first while its command is still in flight, so two completions
    // can arrive for one pending seek. Only the one with the newer sequence may decide its fate.
    ASSERT_TRUE(r->seek_async(ms(2000), true));
    // The older command's error is stale and dropped.
    r.complete(first, base::fail("superseded"));
    EXPECT_FALSE(r.pump());
    EXPECT_TRUE(r->health().is_healthy());
    EXPECT_TRUE(std::holds_alternative<SeekDispatched>(r->pending_seek()->phase));

    // The same kind of error under the current sequence does count: it ends the seek, stops
    // playback and leaves the gate closed, because a failed command never reopens it.
    r.complete_last(base::fail("GStreamer refused"));
    EXPECT_TRUE(r.pump());
    EXPECT_EQ(r.event(), "Native HAP async seek to 2.000s failed: GStreamer refused");
    EXPECT_FALSE(r->pending_seek());
    EXPECT_FALSE(r->is_playing());
    EXPECT_FALSE(r->gate().publish_enabled());
}

TEST(NativeHapSeekStateMachine, AnAsyncSeekRecoversFromAPacketFailure) {
    Rig r;
    // A packet failure stops playback but leaves the sample thread usable, so a later async seek
    // may clear it.
    r->handoff().publish_terminal_failure(
        NativeHapWorkerFailure::packet("Failed to parse native HAP sample: x"));
    EXPECT_TRUE(r.pump());
    EXPECT_EQ(r.event(), "Failed to parse native HAP sample: x");
    EXPECT_FALSE(r->is_playing());

    ASSERT_TRUE(r->seek_async(ms(0), true));
    EXPECT_TRUE(std::holds_alternative<Health::Recovering>(r->health().state()));
    // Recovery takes two steps. The command's completion restores the health, and only the landing
    // frame brings playback back; until then the decoder must not claim to be playing.
    EXPECT_FALSE(r->is_playing());
    r.complete_last();
    r.pump();
    EXPECT_TRUE(r->health().is_healthy());
    ASSERT_TRUE(r.publish(0));
    r.pump();
    EXPECT_TRUE(r->seek_settled());
    EXPECT_TRUE(r->is_playing());

    // A lost sample thread cannot be recovered from.
    r->handoff().publish_terminal_failure(NativeHapWorkerFailure::worker_unavailable("gone"));
    r.pump();
    const std::string reload =
        "GStreamer native HAP sample worker is unavailable; reload the source";
    // Both kinds of seek and play are refused with the same message, so no entry point can start a
    // recovery that has no thread left to deliver frames.
    EXPECT_EQ(r->seek_async(ms(0), true).error().message(), reload);
    EXPECT_EQ(r->seek(ms(0), true).error().message(), reload);
    EXPECT_EQ(r->play().error().message(), reload);
}

TEST(NativeHapSeekStateMachine, DispatchErrorsAreReturnedNotRecorded) {
    struct Case {
        const char* name;
        bool refuse_posts;
        std::optional<std::string> clear_error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"mailbox closed", true, std::nullopt,
         "failed to dispatch GStreamer native HAP async seek"},
        {"bus error before the seek", false,
         "Native HAP pipeline error before seek from None: bad (None)",
         "Native HAP pipeline error before seek from None: bad (None)"},
    };
    for (const auto& c : cases) {
        Rig r;
        r.log->refuse_posts = c.refuse_posts;
        r.log->clear_error = c.clear_error;
        auto result = r->seek_async(ms(3000), true);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message(), c.message) << c.name;
        // A failed dispatch must leave everything as it was: no pending seek, no floor, still
        // playing, gate open, healthy. The refused post is the harder case, since the port has
        // already announced a sequence by then. A floor left behind would turn ordinary frames
        // before 3000 into tail evidence.
        EXPECT_FALSE(r->pending_seek()) << c.name;
        EXPECT_EQ(r->seek_floor().target(), std::nullopt) << c.name;
        EXPECT_TRUE(r->is_playing()) << c.name;
        EXPECT_TRUE(r->gate().publish_enabled()) << c.name;
        EXPECT_TRUE(r->health().is_healthy()) << c.name;
    }
}

TEST(NativeHapSeekStateMachine, DeadlinesOfSeeksAndPausesAfterLanding) {
    // A paused seek to zero that never sees pts 0 shows the first frame.
    {
        Rig r;
        // The blocking form of the seek: it is logged in sync_seeks and needs no completion, so
        // the frame below can be published straight away.
        ASSERT_TRUE(r->seek(ms(0), false));
        ASSERT_EQ(r.log->sync_seeks.size(), 1u);
        EXPECT_FALSE(r.log->sync_seeks[0].restore_playing);  // waits for the preroll
        ASSERT_TRUE(r.publish(40));
        r.pump();
        EXPECT_TRUE(r->pending_seek());
        // Stops 1 ms short of the 2 s bound. The next millisecond reaches it exactly, which shows
        // that the deadline counts as passed when now equals it.
        r.clock.advance(ms(1999));
        r.pump();
        EXPECT_TRUE(r->pending_seek());
        r.clock.advance(ms(1));
        EXPECT_FALSE(r.pump());
        EXPECT_FALSE(r->pending_seek());
        EXPECT_EQ(r.shown(), ms(0));
        // The identity is compared as well as the pts, which proves that the decoder's stored
        // first frame is shown and not another frame with the same time. The frame at 40 ms was
        // never a landing for this seek.
        EXPECT_EQ(r->handoff().presentation().frame->identity, r->first_frame().identity);
        // After the landing the pipeline still has to be paused, and that is posted to the worker
        // as a command of its own. The seek is not settled until the pause has completed.
        ASSERT_TRUE(r->pending_pause_after_landing());
        EXPECT_EQ(r.log->posted.back().operation, gstreamer::ASYNC_PAUSE_OPERATION);
        EXPECT_FALSE(r->seek_settled());
        r.complete_last();
        r.pump();
        EXPECT_FALSE(r->pending_pause_after_landing());
        EXPECT_TRUE(r->seek_settled());
        EXPECT_FALSE(r->is_playing());
    }
    // A paused seek to 3 s runs the pipeline, then the pause times out.
    {
        Rig r;
        ASSERT_TRUE(r->seek(ms(3000), false));
        // Although the caller asked for a paused seek, the pipeline has to run to get to a frame
        // at 3000. The paused state is restored by a separate command after the landing.
        EXPECT_TRUE(r.log->sync_seeks[0].restore_playing);
        ASSERT_TRUE(r.publish(3000));
        r.pump();
        ASSERT_TRUE(r->pending_pause_after_landing());
        // The pause gets a fresh 2 s of its own, counted from the landing. No completion is
        // delivered here, so it runs out and is reported as a failure.
        EXPECT_EQ(r->poll_deadline(), r.clock.now() + Duration::from_secs(2));
        r.clock.advance(Duration::from_secs(2));
        EXPECT_TRUE(r.pump());
        EXPECT_EQ(r.event(),
                  "Native HAP paused-state restoration after landing at 3.000s did not complete "
                  "within 2.0s");
    }
    struct Case {
        const char* name;
        bool loop_restart;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"seek", false, "Native HAP seek to 3.000s produced no landing frame within 2.0s"},
        {"loop restart", true,
         "Native HAP async loop restart produced no landing frame within 2.0s"},
    };
    for (const auto& c : cases) {
        Rig r;
        if (c.loop_restart) {
            r.log->bus.push_back(NativeHapBusEos{});  // no segments: the end restarts the loop
        } else {
            ASSERT_TRUE(r->seek_async(ms(3000), true));
        }
        r.pump();
        ASSERT_TRUE(r->pending_seek()) << c.name;
        EXPECT_EQ(r->pending_seek()->loop_restart, c.loop_restart) << c.name;
        // No completion and no frame is delivered in either case, so the bound of 2 s from the
        // dispatch is what ends the wait. The flag on the pending seek picks the message.
        r.clock.advance(Duration::from_secs(2));
        EXPECT_TRUE(r.pump()) << c.name;
        EXPECT_EQ(r.event(), c.message) << c.name;
        EXPECT_FALSE(r->is_playing()) << c.name;
    }
}

// A target after the last frame: the stream ends without a frame at or past
// it. Without looping the end is an end of stream; with looping the pipeline
// plays segments and ends with a segment done instead, never an end of stream.
TEST(NativeHapSeekStateMachine, SeeksThatRunIntoTheEndOfStream) {
    struct Case {
        const char* name;
        bool looping;
        std::optional<uint64_t> tail_ms;
        std::string event;
        bool restarts;
    };
    const std::vector<Case> cases = {
        {"tail frame, no loop", false, 9900, "", false},
        {"tail frame, looping", true, 9900, "", true},
        {"no frame", false, std::nullopt,
         "Native HAP seek to 9.950s reached EOS without a decodable frame", false},
    };
    for (const auto& c : cases) {
        Rig r(std::nullopt);
        r->set_loop_enabled(c.looping);
        ASSERT_TRUE(r->seek_async(ms(9950), true));
        if (!c.looping) {
            // The end arrives while the command is in flight: the tail
            // deadline starts only with the completion.
            r.log->bus.push_back(NativeHapBusEos{});
            r.pump();
            EXPECT_TRUE(std::holds_alternative<EosTailOnCompletion>(r->pending_seek()->eos_tail))
                << c.name;
        }
        // Half a second passes between the end of stream and the completion. The 50 ms tail is
        // expected from the completion onwards; counted from the end of stream it would already be
        // over, and a frame still on its way would be lost.
        r.clock.advance(ms(500));
        r.complete_last();
        // Published after the completion because the gate is closed until then; the same call
        // before it would be rejected.
        if (c.tail_ms) {
            ASSERT_TRUE(r.publish(*c.tail_ms));
        }
        if (c.looping) {
            r.segment_done(ms(10000));
        } else {
            // An end of stream reaches the appsink too, after its last sample.
            r->handoff().mark_end_of_stream(r->gate().generation());
        }
        r.pump();
        ASSERT_TRUE(r->pending_seek()) << c.name;
        EXPECT_EQ(r->pending_seek()->eos_tail, EosTailDeadline(r.clock.now() + ms(50))) << c.name;
        EXPECT_EQ(r->poll_deadline(), r.clock.now() + ms(50)) << c.name;
        // At 49 ms the seek must still be waiting, and at 50 ms it is decided. With a tail frame
        // at 9900 that frame is shown, although it lies before the target of 9950; with none the
        // seek fails.
        r.clock.advance(ms(49));
        r.pump();
        EXPECT_TRUE(r->pending_seek()) << c.name;
        r.clock.advance(ms(1));
        EXPECT_EQ(r.pump(), !c.event.empty()) << c.name;
        EXPECT_EQ(r.event(), c.event) << c.name;
        if (c.tail_ms) {
            EXPECT_EQ(r.shown(), ms(*c.tail_ms)) << c.name;
        }
        // With looping on, showing the tail is not the end: a new seek with loop_restart is
        // pending at once and playback goes on. Without looping nothing is pending and playback
        // has stopped.
        EXPECT_EQ(r->pending_seek().has_value(), c.restarts) << c.name;
        if (c.restarts) {
            EXPECT_TRUE(r->pending_seek()->loop_restart) << c.name;
            EXPECT_EQ(r.log->posted.back().operation, uint8_t(AsyncSeekKind::LoopRestart))
                << c.name;
        }
        EXPECT_EQ(r->is_playing(), c.restarts) << c.name;
    }
}

// The end of stream is on the bus once the sample thread has pulled the last
// sample; it may still be parsing it. Until the seek's deadline the tail
// waits for the sample thread to see the end itself.
TEST(NativeHapSeekStateMachine, AnEndOfStreamTailWaitsForTheSampleThread) {
    struct Case {
        const char* name;
        bool sample_thread_sees_end;
        uint64_t shown_ms;
    };
    const std::vector<Case> cases = {
        {"the last frame comes late", true, 9920},
        {"the sample thread never sees the end", false, 9880},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(std::nullopt);
        r->set_loop_enabled(false);
        ASSERT_TRUE(r->seek_async(ms(9950), true));
        r.complete_last();
        // Kept because the final bound for the tail is measured from the completion, not from the
        // end of stream or the last extension.
        const Instant completed = r.clock.now();
        ASSERT_TRUE(r.publish(9880));
        r.log->bus.push_back(NativeHapBusEos{});
        r.pump();
        r.clock.advance(ms(50));
        // The 50 ms are up and a tail frame at 9880 is at hand, yet it is not shown: the sample
        // thread has not reported the end, so a later frame may still come. The tail deadline is
        // extended by another 50 ms instead.
        EXPECT_FALSE(r.pump());
        ASSERT_TRUE(r->pending_seek());
        EXPECT_EQ(r->pending_seek()->eos_tail, EosTailDeadline(r.clock.now() + ms(50)));
        if (c.sample_thread_sees_end) {
            // 20 ms and 30 ms add up to the extended deadline. By then 9920 has replaced 9880 as
            // the tail and the end has been reported, so the later frame is the one shown.
            r.clock.advance(ms(20));
            ASSERT_TRUE(r.publish(9920));
            r->handoff().mark_end_of_stream(r->gate().generation());
            r.clock.advance(ms(30));
        } else {
            // 50 ms of the 2 s are already used, so this advances by the remaining 1950 ms. At
            // that bound the tail at 9880 is accepted without the sample thread's report, and the
            // seek ends without a failure.
            r.clock.advance(completed + Duration::from_secs(2) - r.clock.now());
        }
        EXPECT_FALSE(r.pump());
        EXPECT_FALSE(r->pending_seek());
        EXPECT_EQ(r.event(), "");
        EXPECT_EQ(r.shown(), ms(c.shown_ms));
        EXPECT_FALSE(r->is_playing());
    }
}

// A segment's end only proves the stream has ended, not that the frames the
// demuxer queued before it have arrived: those still land the seek.
TEST(NativeHapSeekStateMachine, ASegmentDoneDuringASeekWaitsForQueuedFrames) {
    {
        // The landing frame follows the segment done within the tail deadline:
        // an ordinary landing, and the segment is answered with the next lap.
        Rig r;
        ASSERT_TRUE(r->seek_async(ms(5000), true));
        r.complete_last();
        ASSERT_TRUE(r.publish(4960));
        r.segment_done(ms(10000));
        r.pump();
        // 30 ms is inside the 50 ms tail, so the frame at 5000 lands the seek in the ordinary way
        // and the tail candidate at 4960 is never shown.
        r.clock.advance(ms(30));
        ASSERT_TRUE(r.publish(5000));
        r.pump();
        EXPECT_FALSE(r->pending_seek());
        EXPECT_EQ(r.shown(), ms(5000));
        EXPECT_TRUE(r->is_playing());
        // The segment done seen during the seek was held back, not dropped. If it were lost,
        // nothing would queue the next lap and the loop would stop at the end of this one.
        ASSERT_TRUE(r->pending_segment_operation());
        EXPECT_EQ(r->pending_segment_operation()->kind, AsyncSeekKind::SegmentLoop);
    }
    {
        // No frame yet at the tail deadline: no failure, the seek waits; the
        // frame at exactly zero lands it later.
        Rig r;
        ASSERT_TRUE(r->seek(ms(0), false));
        r.segment_done(ms(10000));
        r.pump();
        EXPECT_EQ(r->pending_seek()->eos_tail, EosTailDeadline(r.clock.now() + ms(50)));
        r.clock.advance(ms(50));
        EXPECT_FALSE(r.pump());
        ASSERT_TRUE(r->pending_seek());
        EXPECT_EQ(r->pending_seek()->eos_tail, EosTailDeadline(EosTailNotArmed{}));
        // With the tail disarmed the poll deadline falls back to the seek's own bound. 50 ms have
        // passed since the seek, so now minus 50 ms plus 2 s is 2 s after its start: the tail did
        // not lengthen it.
        EXPECT_EQ(r->poll_deadline(), r.clock.now() - ms(50) + Duration::from_secs(2));
        r.clock.advance(ms(100));
        r.pump();  // seen once: the same segment done arms nothing again
        EXPECT_EQ(r->pending_seek()->eos_tail, EosTailDeadline(EosTailNotArmed{}));
        ASSERT_TRUE(r.publish(0));
        r.pump();
        EXPECT_FALSE(r->pending_seek());
        EXPECT_EQ(r.event(), "");
    }
}

// End of stream with no seek pending comes from a pipeline that plays without
// segments: one that refused segment seeks, or one last sought with looping off.
TEST(NativeHapEndOfStream, EosPlans) {
    struct Case {
        const char* name;
        bool looping;
        bool playing;
    };
    // The plan depends on both flags. Looping while playing restarts, playing without looping
    // latches the end, and a paused decoder ignores it even with looping on.
    for (const auto& c : std::vector<Case>{
             {"loop restart", true, true}, {"latch", false, true}, {"paused", true, false}}) {
        Rig r;
        r->set_loop_enabled(c.looping);
        if (!c.playing) {
            ASSERT_TRUE(r->pause());
        }
        r.log->bus.push_back(NativeHapBusEos{});
        r.pump();
        if (c.looping && c.playing) {
            ASSERT_TRUE(r->pending_seek()) << c.name;
            EXPECT_TRUE(r->pending_seek()->loop_restart);
            // Another end while restarting changes nothing.
            const size_t posted = r.log->posted.size();
            r.log->bus.push_back(NativeHapBusEos{});
            r.pump();
            EXPECT_EQ(r.log->posted.size(), posted);
            // The completion shows the first picture at once; pts 0 lands it.
            r.complete_last();
            // A frame at 40 ms does not land a restart whose target is 0. The picture at 0 shown
            // here is the first frame, put up at the completion so the last picture does not
            // linger.
            ASSERT_TRUE(r.publish(40));
            r.pump();
            EXPECT_EQ(r.shown(), ms(0));
            EXPECT_TRUE(r->pending_seek());
            ASSERT_TRUE(r.publish(0));
            r.pump();
            EXPECT_FALSE(r->pending_seek());
            EXPECT_TRUE(r->is_playing());
        } else if (c.playing) {
            // The latch only notes when the end was seen. Playback continues until the sample
            // thread reports the end too, because frames pulled before it may still be waiting to
            // be shown.
            EXPECT_EQ(r->eos_latched_at(), r.clock.now()) << c.name;
            EXPECT_TRUE(r->is_playing());
            r.clock.advance(ms(100));
            r->handoff().mark_end_of_stream(r->gate().generation());
            r.pump();
            EXPECT_FALSE(r->is_playing()) << c.name;
            EXPECT_FALSE(r->eos_latched_at());
            EXPECT_TRUE(r->health().is_healthy());
        } else {
            EXPECT_FALSE(r->pending_seek()) << c.name;
            EXPECT_FALSE(r->is_playing()) << c.name;
        }
    }
    // Without the sample thread's end, the latch stops playback after 2 s.
    Rig r;
    r->set_loop_enabled(false);
    r.log->bus.push_back(NativeHapBusEos{});
    r.pump();
    r.clock.advance(ms(1999));
    r.pump();
    EXPECT_TRUE(r->is_playing());
    r.clock.advance(ms(1));
    r.pump();
    EXPECT_FALSE(r->is_playing());
}

TEST(NativeHapEndOfStream, SegmentOperations) {
    // A segment done while looping queues the next lap without a flush.
    {
        Rig r;
        // Taken before the lap is queued, to show that it does not change. A new generation would
        // turn away frames of the current lap that are still on their way, and the picture would
        // jump at the loop point.
        const uint64_t generation = r->generation();
        r.segment_done(ms(10000));
        r.pump();
        ASSERT_TRUE(r->pending_segment_operation());
        EXPECT_EQ(r->pending_segment_operation()->kind, AsyncSeekKind::SegmentLoop);
        EXPECT_EQ(r.log->posted.back().target, ms(0));
        EXPECT_EQ(r->handoff().presentation().queued_laps, 1u);
        EXPECT_EQ(r->generation(), generation);
        EXPECT_TRUE(r->gate().publish_enabled());
        EXPECT_FALSE(r->pending_seek());
        // No completion within 2 s fails it.
        Rig paused;
        paused.segment_done(ms(10000));
        paused.pump();
        ASSERT_TRUE(paused->pending_segment_operation());
        // Pausing has to void the lap in flight. The token must have grown afterwards, so a late
        // completion of the lap no longer carries the newest sequence.
        const uint64_t token = paused.log->token;
        ASSERT_TRUE(paused->pause());
        EXPECT_FALSE(paused->pending_segment_operation());  // voided before the pipeline pauses
        EXPECT_GT(paused.log->token, token);
        // Back to the first rig, whose lap was never completed. The failure also takes the queued
        // lap back, since no frames of it will come.
        r.clock.advance(Duration::from_secs(2));
        EXPECT_TRUE(r.pump());
        EXPECT_EQ(r.event(),
                  "GStreamer native HAP SegmentLoop pipeline operation failed: pipeline operation "
                  "did not complete "
                  "before its deadline");
        EXPECT_EQ(r->handoff().presentation().queued_laps, 0u);
    }
    // A segment done before a seek has landed waits for the landing.
    {
        Rig r;
        ASSERT_TRUE(r->seek_async(ms(200), true));
        r.complete_last();
        r.segment_done(ms(10000));
        r.pump();
        EXPECT_FALSE(r->pending_segment_operation());
        ASSERT_TRUE(r.publish(200));
        r.pump();
        EXPECT_FALSE(r->pending_seek());
        ASSERT_TRUE(r->pending_segment_operation());
        EXPECT_EQ(r->pending_segment_operation()->kind, AsyncSeekKind::SegmentLoop);
    }
    struct Case {
        const char* name;
        std::optional<Duration> done_at;
        std::optional<Duration> pipeline_duration;
        std::optional<Duration> clip_duration;
        std::optional<Duration> end;
    };
    // The end position is chosen in a fixed order: the done position, then the pipeline's
    // duration, then the clip's. With 4000, 5000 and 6000 given, 4000 wins; each case removes the
    // best remaining source, and with none left the operation fails.
    const std::vector<Case> cases = {
        {"done position", ms(4000), ms(5000), ms(6000), ms(4000)},
        {"pipeline duration", std::nullopt, ms(5000), ms(6000), ms(5000)},
        {"clip duration", std::nullopt, std::nullopt, ms(6000), ms(6000)},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Rig r(c.clip_duration);
        r->set_loop_enabled(false);
        r.log->pipeline_duration = c.pipeline_duration;
        r.segment_done(c.done_at);
        const bool failed = r.pump();
        if (c.end) {
            EXPECT_FALSE(failed) << c.name;
            ASSERT_TRUE(r->pending_segment_operation()) << c.name;
            EXPECT_EQ(r->pending_segment_operation()->kind, AsyncSeekKind::SegmentEnd) << c.name;
            EXPECT_EQ(r.log->posted.back().target, *c.end) << c.name;
        } else {
            EXPECT_TRUE(failed) << c.name;
            EXPECT_EQ(r.event(),
                      "GStreamer native HAP SegmentEnd pipeline operation failed: segment "
                      "completion supplied no "
                      "TIME end position");
        }
    }
    // A refused segment loop ends the segment at its done position. qtdemux
    // posts no end of stream after that seek: the completion latches the end
    // and the loop restarts within the latch's bound.
    {
        Rig r;
        r.segment_done(ms(10000));
        r.pump();
        // A failed completion leaves the segment state alone, so the refusal is registered here by
        // hand, as the worker's own seek would have done.
        r.segments->send_with(gstreamer::seek_flags::SEGMENT,
                              [](uint32_t) { return false; });  // now unsupported
        r.complete_last(std::unexpected(gstreamer::seek_refused()));
        // A refused segment seek is not a failure of the clip. The decoder falls back to ending
        // the segment at 10000 and stays healthy.
        EXPECT_FALSE(r.pump());
        ASSERT_TRUE(r->pending_segment_operation());
        EXPECT_EQ(r->pending_segment_operation()->kind, AsyncSeekKind::SegmentEnd);
        EXPECT_EQ(r.log->posted.back().target, ms(10000));
        r.complete_last();
        EXPECT_FALSE(r.pump());
        EXPECT_EQ(r->eos_latched_at(), r.clock.now());
        EXPECT_EQ(r->poll_deadline(), r.clock.now() + Duration::from_secs(2));
        // Nothing reports the end here, so the latch runs its full 2 s. As looping is still on,
        // its expiry starts a loop restart where it would otherwise stop playback.
        r.clock.advance(Duration::from_secs(2));
        EXPECT_FALSE(r.pump());
        ASSERT_TRUE(r->pending_seek());
        EXPECT_TRUE(r->pending_seek()->loop_restart);
        EXPECT_EQ(r->handoff().presentation().queued_laps, 0u);  // the lap that never came is gone
        EXPECT_TRUE(r->health().is_healthy());
    }
}

// Looping off in segment mode: the segment's end is answered with a seek to
// the end, after which qtdemux posts no end of stream. Playback stops when the
// sample thread reports the end, or 2 s after the seek completed.
TEST(NativeHapEndOfStream, ASegmentEndWithoutEndOfStreamStillStops) {
    for (bool sample_thread_sees_end : {false, true}) {
        SCOPED_TRACE(sample_thread_sees_end ? "sample thread sees the end"
                                            : "no end of stream anywhere");
        Rig r;
        r->set_loop_enabled(false);
        ASSERT_TRUE(r.publish(9960));
        r.pump();
        r.segment_done(ms(10000));
        r.pump();
        ASSERT_TRUE(r->pending_segment_operation());
        EXPECT_EQ(r->pending_segment_operation()->kind, AsyncSeekKind::SegmentEnd);
        // A few milliseconds separate the segment's end from the completion, so the check below
        // can tell that the latch starts at the completion.
        r.clock.advance(ms(5));
        r.complete_last();
        r.pump();
        EXPECT_EQ(r->eos_latched_at(), r.clock.now());
        EXPECT_TRUE(r->is_playing());
        if (sample_thread_sees_end) {
            r.clock.advance(ms(40));
            r->handoff().mark_end_of_stream(r->gate().generation());
        } else {
            r.clock.advance(ms(1999));
            r.pump();
            EXPECT_TRUE(r->is_playing());
            r.clock.advance(ms(1));
        }
        EXPECT_FALSE(r.pump());
        EXPECT_FALSE(r->is_playing());
        EXPECT_FALSE(r->eos_latched_at());
        EXPECT_FALSE(r->pending_seek());
        // The stop leaves the last presented frame on screen and reports no event: running out of
        // frames with looping off is a normal end.
        EXPECT_EQ(r.shown(), ms(9960));
        EXPECT_EQ(r.event(), "");
    }
}

TEST(NativeHapEndOfStream, LoopingOffWithALapQueuedRefreshesTheVisibleFrame) {
    Rig r;
    ASSERT_TRUE(r.publish(9960));
    r.pump();
    r.segment_done(ms(10000));
    r.pump();
    r.complete_last();
    r.pump();
    // The completed command has only queued the next lap; none of its frames has been shown yet.
    // The count is what tells the decoder that switching looping off now leaves unwanted frames in
    // the pipeline.
    ASSERT_EQ(r->handoff().presentation().queued_laps, 1u);
    r->set_loop_enabled(false);
    EXPECT_TRUE(r->loop_refresh_pending());
    // While the refresh is owed, frames must not bypass the pump, or the queued lap's first frames
    // could reach the screen although looping is off.
    EXPECT_FALSE(r->delivers_frames_directly());
    r.pump();
    ASSERT_TRUE(r->pending_seek());
    // The refresh seeks to the frame on screen, 9960, so the picture stays where it is while the
    // flush throws away the lap that was queued behind it.
    EXPECT_EQ(r->pending_seek()->target, ms(9960));
    EXPECT_FALSE(r->pending_seek()->loop_restart);
    EXPECT_FALSE(r->loop_refresh_pending());
    EXPECT_EQ(r->handoff().presentation().queued_laps, 0u);

    // Switching off with nothing queued owes nothing.
    Rig idle;
    idle->set_loop_enabled(false);
    EXPECT_FALSE(idle->loop_refresh_pending());
}

TEST(NativeHapDecoderBus, DrainStopsAtSixtyFourMessages) {
    Rig r;
    // One pump handles at most 64 messages, so 70 leave 6 behind. Those need a wake of their own,
    // hence the single one counted; the second pump empties the bus and asks for none. The bound
    // keeps a flood of messages from holding up the caller.
    for (int i = 0; i < 70; ++i) r.log->bus.push_back(NativeHapBusOther{});
    r.pump();
    EXPECT_EQ(r.log->bus.size(), 6u);
    EXPECT_EQ(r.log->bus_wakes, 1);
    r.pump();
    EXPECT_TRUE(r.log->bus.empty());

    // The source name and the debug text are optional: a present name is printed as Some("...")
    // and the missing debug text as None.
    r.log->bus.push_back(NativeHapBusError{"/GstPipeline:p/GstQueue:q",
                                           "Internal data stream error.", std::nullopt});
    EXPECT_TRUE(r.pump());
    EXPECT_EQ(r.event(),
              "Native HAP pipeline error from Some(\"/GstPipeline:p/GstQueue:q\"): Internal data "
              "stream error. (None)");
    EXPECT_FALSE(r->is_playing());
}

TEST(NativeHapTransport, PlayAndPauseWithAPendingSeek) {
    Rig r;
    ASSERT_TRUE(r->seek_async(ms(3000), false));
    // Play re-issues the pending target as a playing seek.
    ASSERT_TRUE(r->play());
    EXPECT_EQ(r.log->posted.size(), 2u);
    EXPECT_EQ(r.log->posted.back().target, ms(3000));
    EXPECT_TRUE(r.log->posted.back().restore_playing);
    EXPECT_TRUE(r->pending_seek());
    // Pausing re-issues the pending target once more instead of touching the pipeline, so the wish
    // to be paused travels with the newest seek.
    ASSERT_TRUE(r->pause());
    EXPECT_EQ(r.log->posted.size(), 3u);
    EXPECT_FALSE(r->is_playing());
    EXPECT_EQ(r.log->paused, 0);  // the seek in flight owns the pipeline

    Rig idle;
    ASSERT_TRUE(idle->pause());
    EXPECT_EQ(idle.log->paused, 1);
    ASSERT_TRUE(idle->pause());  // a no-op
    EXPECT_EQ(idle.log->paused, 1);
}

// The resume flushes the paused pipeline back to the visible frame: that seek
// is the worker's, never the caller's (the GUI thread's), and the layer goes on
// from where it was held.
TEST(NativeHapTransport, AResumeSeeksToTheHeldFrameOnTheWorker) {
    Rig r;
    ASSERT_TRUE(r->seek_async(ms(1200), true));
    r.complete_last();
    r.pump();
    ASSERT_TRUE(r.publish(1200));
    r.pump();
    ASSERT_EQ(r.shown(), ms(1200));
    ASSERT_TRUE(r->pause());
    EXPECT_FALSE(r->is_playing());
    // Counted after the pause, so that the difference below covers nothing but what play() posts.
    const size_t posted_before = r.log->posted.size();

    // The layer is held for 5 s. That time must show up neither in the seek target, which stays at
    // 1200, nor in the playback start checked after the landing.
    r.clock.advance(ms(5000));
    ASSERT_TRUE(r->play());
    EXPECT_TRUE(r.log->sync_seeks.empty());
    ASSERT_EQ(r.log->posted.size(), posted_before + 1);
    EXPECT_EQ(r.log->posted.back().target, ms(1200));
    EXPECT_TRUE(r.log->posted.back().restore_playing);
    EXPECT_EQ(r.log->posted.back().operation, uint8_t(AsyncSeekKind::AccurateOperator));
    EXPECT_TRUE(r->is_playing());
    EXPECT_FALSE(r->seek_settled());
    ASSERT_TRUE(r->play());  // a no-op while it lands
    EXPECT_EQ(r.log->posted.size(), posted_before + 1);

    r.complete_last();
    r.pump();
    ASSERT_TRUE(r.publish(1200));
    r.pump();
    EXPECT_FALSE(r->pending_seek());
    EXPECT_TRUE(r->seek_settled());
    EXPECT_EQ(r.shown(), ms(1200));
    EXPECT_TRUE(r->is_playing());
    EXPECT_EQ(r->handoff().presentation().playback_start, r.clock.now() - ms(1200));

    // A worker that cannot take the resume leaves the layer held.
    ASSERT_TRUE(r->pause());
    // The failed resume must not fall back to the blocking seek, which would stall the calling
    // thread, and must not leave the decoder claiming to play. The error is searched for its
    // context text, as the full string may hold more.
    r.log->refuse_posts = true;
    auto refused = r->play();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("failed to resume native HAP pipeline"),
              std::string::npos);
    EXPECT_FALSE(r->is_playing());
    EXPECT_TRUE(r.log->sync_seeks.empty());
}

}  // namespace
}  // namespace vantrel::media::video::hap
