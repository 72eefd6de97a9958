/*
 * Drives the decoder through poll() and checks the snapshot, the metrics and the commands that
 * reached the worker. Fixture wires a real GStreamer pipeline and bus, a frame hand-off and a
 * worker to one decoder, while Runner stands in for the pipeline work and records what it was
 * asked to do. A typical test posts messages or stores a frame, waits on the Runner for the worker
 * thread, then polls, since completions take effect on a poll. Time limits follow the manual clock
 * and are stepped to the millisecond; the Runner's ten-second waits use real time.
 */
#include "media/video/gstreamer/gstreamer_video_decoder.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "base/perf/log_capture_for_test.h"
#include "base/testing/test_time.h"
#include "media/video/testing/metrics.h"

// The decoder's state machine against an empty pipeline (whose state the test
// sets), a bus the test posts to, a hand-off the test stores frames in, a
// worker whose runner the test holds or lets through, and a manual clock.

namespace vantrel::media::video::gstreamer {
namespace {

using base::Duration;
using testing::MetricDelta;

constexpr const char* TARGET = "vantrel_media::video::gstreamer";

// Two by two pixels at four bytes each make the 16 bytes of pixels.
GstreamerDecodedFrame rgba_frame(uint64_t pts_ms) {
    VideoFrame f;
    f.width = 2;
    f.height = 2;
    f.pts = Duration::from_millis(pts_ms);
    f.pixels = SharedBytes::copy_of(std::vector<uint8_t>(16, 1));
    return {f};
}

// NV12 for two by two pixels needs four luma bytes and one interleaved chroma pair, hence planes
// of four and two bytes.
GstreamerDecodedFrame nv12_frame(uint64_t pts_ms) {
    YuvFrame f;
    f.width = 2;
    f.height = 2;
    f.pts = Duration::from_millis(pts_ms);
    f.format = YuvFrameFormat::Nv12;
    f.y_stride = 2;
    f.uv_stride = 2;
    f.y_plane = SharedBytes::copy_of(std::vector<uint8_t>(4, 16));
    f.uv_plane = SharedBytes::copy_of(std::vector<uint8_t>(2, 128));
    return {f};
}

// The worker's runner: seeks and pauses either complete at once or are held
// until released; every command it saw is kept.
struct Runner {
    std::mutex mutex;
    std::condition_variable cv;
    bool hold_seeks = false;
    bool hold_pauses = false;
    bool released = false;
    std::optional<Duration> fail_seek_at;  // a seek to this position fails
    bool fail_pauses = false;
    std::function<void()> on_seek;  // what the pipeline does with a seek
    std::vector<AsyncSeekCommand> seen;
    int completions = 0;
    int transports = 0;  // plays and pauses the worker applied
    bool fail_transports = false;

    OperationRunner fn() {
        return [this](const AsyncSeekCommand& c,
                      const std::atomic<uint64_t>&) -> base::Result<void> {
            std::unique_lock lock(mutex);
            // Plays and pauses from play() and pause() are counted and return before seen is
            // touched, so commands() lists seeks and poll-owned pauses alone.
            if (c.is_transport()) {
                ++transports;
                cv.notify_all();
                if (fail_transports) return base::fail("failed to pause pipeline: refused");
                return {};
            }
            // The command is recorded and announced before any hold, so wait_seen() returns while
            // the command is still in flight. That is how a test acts on a seek that has not
            // completed.
            seen.push_back(c);
            cv.notify_all();
            const bool hold = c.is_pause() ? hold_pauses : hold_seeks;
            // wait_for() gives the mutex up while it waits, so the test can still read the record;
            // the ten-second cap keeps an unreleased command from blocking for good.
            if (hold) cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
            // Runs with the mutex held, so the callback must not call Runner methods that lock it
            // again. It runs before the failure check too.
            if (!c.is_pause() && on_seek) on_seek();
            // An empty fail_seek_at equals no position, so seeks succeed by default.
            if (c.is_pause() ? fail_pauses : fail_seek_at == c.position) {
                return std::unexpected(
                    base::Error("Element failed to change its state").context("failed to apply"));
            }
            return {};
        };
    }
    std::function<void()> completed() {
        return [this] {
            std::lock_guard lock(mutex);
            ++completions;
            cv.notify_all();
        };
    }
    // The count runs from the start of the fixture, not from the call: after one completed pause,
    // waiting for the next seek takes 2.
    bool wait_completions(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return completions >= n; });
    }
    bool wait_seen(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
    bool wait_transports(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return transports >= n; });
    }
    size_t pauses_seen() {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& c : seen) n += c.is_pause();
        return n;
    }
    std::vector<AsyncSeekCommand> commands() {
        std::lock_guard lock(mutex);
        return seen;
    }
    void release() {
        std::lock_guard lock(mutex);
        // The flag stays set, so later commands run through without a hold.
        released = true;
        cv.notify_all();
    }
};

struct Fixture {
    // Declared ahead of the hand-off and the decoder because both are given its address; members
    // are destroyed in reverse order, so the clock outlives the decoder.
    base::ManualClock clock;
    Runner runner;
    std::atomic<int> bus_wakes{0};
    // Borrowed: the shared pointer given to the decoder owns the element, so this pointer is good
    // while the decoder lives.
    GstElement* pipeline_element = nullptr;
    std::shared_ptr<LatestFrameHandoff> handoff;
    std::shared_ptr<SegmentPlayback> segments = std::make_shared<SegmentPlayback>();
    std::atomic<uint32_t> next_sequence{100};
    std::unique_ptr<GstreamerVideoDecoder> decoder;

    explicit Fixture(GstreamerDecodedFormat format = GstreamerDecodedFormat::Rgba,
                     bool hold_seeks = false, bool hold_pauses = false) {
        gst_init(nullptr, nullptr);
        runner.hold_seeks = hold_seeks;
        runner.hold_pauses = hold_pauses;
        pipeline_element = gst_pipeline_new(nullptr);
        // A new pipeline starts with a floating reference. Sinking it makes the reference owned,
        // which the deleter below gives back with one unref.
        gst_object_ref_sink(pipeline_element);
        std::shared_ptr<GstElement> pipeline(pipeline_element,
                                             [](GstElement* p) { gst_object_unref(p); });
        GstBus* gst_bus = gst_element_get_bus(pipeline_element);
        GstreamerVideoDecoder::Parts parts;
        parts.bus = DecoderBus::create(gst_bus, [this] { ++bus_wakes; });
        // gst_element_get_bus() returned a reference of its own, which is dropped here once the
        // decoder bus has been created from it.
        gst_object_unref(gst_bus);
        handoff = LatestFrameHandoff::create([] {}, &clock);
        parts.handoff = handoff;
        parts.pipeline = pipeline;
        parts.segment_playback = segments;
        auto worker = AsyncSeekWorker::spawn(GST_SEEK_THREAD_NAME, runner.completed(), runner.fn());
        EXPECT_TRUE(worker);
        if (worker) parts.worker = std::move(*worker);
        parts.operation_lock = std::make_shared<OperationLock>();
        // Playback starts as playing, so a test that needs a paused clip calls pause() or sends a
        // seek with playing false.
        parts.playing = std::make_shared<std::atomic<bool>>(true);
        parts.path = "/clips/fake.mp4";
        parts.purpose = PurposePlayback{};
        parts.output_format = format;
        parts.duration = Duration::from_secs(10);
        parts.playback_id = 77;
        parts.clock = &clock;
        decoder = std::make_unique<GstreamerVideoDecoder>(std::move(parts));
    }
    ~Fixture() {
        // A held command would otherwise sit in its wait for up to ten seconds while the decoder
        // is torn down. The worker uses runner, so the decoder goes before it.
        runner.release();
        decoder.reset();
    }

    // Posting hands the message over to the bus, so callers do not unref it.
    void post(GstMessage* message) { gst_element_post_message(pipeline_element, message); }
    void post_filler(int n) {
        for (int i = 0; i < n; ++i) {
            post(gst_message_new_application(GST_OBJECT(pipeline_element),
                                             gst_structure_new_empty("filler")));
        }
    }
    void post_eos() { post(gst_message_new_eos(GST_OBJECT(pipeline_element))); }
    void post_error(const char* text) {
        GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, text);
        post(gst_message_new_error(GST_OBJECT(pipeline_element), error, "fake debug"));
        // The message holds its own copy of the error, so this one is freed here.
        g_error_free(error);
    }
    // The pipeline took a segment seek numbered `sequence`, and later reached its end.
    void accept_segment_seek(uint32_t sequence) {
        segments->send_once_with(sequence, [] { return true; });
    }
    // From now on every seek the worker sends is a new segment seek the pipeline takes.
    void take_worker_seeks_as_segment_seeks() {
        // next_sequence starts at 100, so the first worker seek is numbered 101; a test reads the
        // counter to post a matching segment-done message.
        runner.on_seek = [this] { segments->send_once_with(++next_sequence, [] { return true; }); };
    }
    void post_segment_done(uint32_t sequence, Duration end) {
        GstMessage* m = gst_message_new_segment_done(GST_OBJECT(pipeline_element), GST_FORMAT_TIME,
                                                     static_cast<gint64>(end.as_nanos_u64()));
        // The number links the message to the seek accepted under the same sequence; 41 in the
        // tests pairs with accept_segment_seek(41).
        gst_message_set_seqnum(m, sequence);
        post(m);
    }
    void set_state(GstState state) {
        ASSERT_NE(gst_element_set_state(pipeline_element, state), GST_STATE_CHANGE_FAILURE);
    }
    void store(GstreamerDecodedFrame frame) {
        handoff->store(handoff->generation(), std::move(frame));
    }
    // Lets the worker's completions land, then polls.
    VideoDecoderSnapshot poll_after_completions(int completions) {
        EXPECT_TRUE(runner.wait_completions(completions));
        return decoder->poll();
    }
    std::optional<std::string> terminal(const VideoDecoderSnapshot& s) {
        if (!s.terminal_event) return std::nullopt;
        return s.terminal_event->reason();
    }
};

// ---- the bus limit per poll ----

TEST(GstreamerDecoderBus, ReadsAtMostSixtyFourMessagesPerPollAndWakesForTheRest) {
    struct Case {
        int filler_before_error;
        int polls_until_failure;
        bool hit_limit_first_poll;
        bool woken_first_poll;
    };
    // Sixty-four messages are read per poll, so 130 fillers and the error go as 64, 64 and 3, and
    // the failure shows in the third poll. With 64 fillers the error is the 65th message and needs
    // a second.
    const Case cases[] = {
        {0, 1, false, false},
        {62, 1, false, false},
        {63, 1, true, false},  // the error is the 64th message: the limit is reached, nothing is
                               // left
        {64, 2, true, true},
        {130, 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filler_before_error);
        Fixture f;
        f.post_filler(c.filler_before_error);
        f.post_error("bad block");
        MetricDelta hit_limit("video.gstreamer.bus.hit_limit");
        int polls = 0;
        std::optional<std::string> failure;
        while (!failure && polls < 5) {
            // The count is taken after posting, so that just the wakes during the poll are
            // compared.
            const int wakes_before = f.bus_wakes.load();
            failure = f.terminal(f.decoder->poll());
            ++polls;
            if (polls == 1) {
                EXPECT_EQ(hit_limit() > 0, c.hit_limit_first_poll);
                // The loop is woken only while the bus still holds messages.
                EXPECT_EQ(f.bus_wakes.load() > wakes_before, c.woken_first_poll);
            }
        }
        EXPECT_EQ(polls, c.polls_until_failure);
        EXPECT_EQ(failure, "GStreamer pipeline error: bad block (Some(\"fake debug\"))");
    }
}

// ---- end of stream that a seek made stale ----

TEST(GstreamerDecoderBus, EndOfStreamAfterASeekIsStaleOnceThenEndsTheClip) {
    struct Case {
        const char* name;
        bool eos_before_seek;             // queued before the seek, read by the first poll after it
        std::optional<uint64_t> seek_ms;  // an asynchronous seek, accepted before the poll
        int eos_in_drain;                 // EOS messages read by that poll
        uint64_t stale_expected;
        bool pause_expected;  // the clip comes to rest (poll-owned pause dispatched)
    };
    // In the third row the first EOS uses up the guard and the second, read while a floor of 3s is
    // set, brings the clip to rest. In the last row the seek to zero has no floor, so both are
    // dropped whatever the guard says.
    const Case cases[] = {
        {"no seek: the clip ends", false, std::nullopt, 1, 0, true},
        {"EOS queued before a seek is ignored", true, 3000, 0, 1, false},
        {"only one stale EOS per drain", true, 3000, 1, 1, true},
        {"a seek to zero has no floor: every EOS before its frame is stale", false, 0, 2, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.decoder->set_loop_enabled(false);
        if (c.eos_before_seek) f.post_eos();
        int completions = 0;
        if (c.seek_ms) {
            ASSERT_TRUE(f.decoder->seek_async(Duration::from_millis(*c.seek_ms), true));
            ++completions;
        }
        for (int i = 0; i < c.eos_in_drain; ++i) f.post_eos();
        MetricDelta stale("video.gstreamer.bus.stale_eos_ignored");
        MetricDelta dispatched("video.gstreamer.poll_pause.dispatched");
        f.poll_after_completions(completions);
        // The outcome carries a flag, not a count: two ignored messages in one drain still record
        // one event.
        EXPECT_EQ(stale(), c.stale_expected > 0 ? 1u : 0u);  // counted once per poll
        EXPECT_EQ(dispatched() > 0, c.pause_expected);
        EXPECT_EQ(f.decoder->is_playing(), !c.pause_expected);
    }
}

TEST(GstreamerDecoderBus, AnEndOfStreamAfterTheGuardClearedEndsAnOperatorSeekOnItsLastFrame) {
    Fixture f;
    f.decoder->set_loop_enabled(false);
    f.post_eos();  // from before the seek
    ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(9), true));
    f.poll_after_completions(1);  // stale, ignored; the empty bus clears the guard
    EXPECT_FALSE(f.decoder->seek_settled());
    // The last frames lie before the target; the next EOS lands the seek on the last one.
    f.set_state(GST_STATE_PAUSED);
    // 8.9s is below the floor of 9s. The poll reads the EOS first, latches it, drains this frame
    // into the tail and promotes it at once, so one poll lands the seek.
    f.store(rgba_frame(8900));
    f.post_eos();
    MetricDelta landed("video.gstreamer.seek.frame_landed");
    auto s = f.decoder->poll();
    EXPECT_EQ(landed(), 1u);
    ASSERT_TRUE(s.debug);
    EXPECT_EQ(s.debug->position, Duration::from_millis(8900));
    EXPECT_FALSE(s.terminal_event);
    // The landing rests in a pause with the seek-landing policy: not settled
    // until the worker completed it.
    EXPECT_TRUE(f.runner.wait_seen(2));
    EXPECT_EQ(f.runner.pauses_seen(), 1u);
    // The first completion was the seek, the second is the pause; the seek counts as settled only
    // after that pause is folded in by this poll.
    f.poll_after_completions(2);
    EXPECT_TRUE(f.decoder->seek_settled());
    EXPECT_FALSE(f.decoder->is_playing());
}

TEST(GstreamerDecoderBus, EndOfStreamAfterATerminalFailureIsIgnored) {
    Fixture f;
    f.post_error("broken");
    ASSERT_TRUE(f.terminal(f.decoder->poll()));
    f.runner.wait_completions(1);  // the failure pause
    f.post_eos();
    MetricDelta ignored("video.gstreamer.eos_ignored_after_terminal_failure");
    // Measured from here, after the failure poll has dispatched its own pause, so a second pause
    // would show up as a difference.
    MetricDelta dispatched("video.gstreamer.poll_pause.dispatched");
    auto s = f.decoder->poll();
    EXPECT_EQ(ignored(), 1u);
    EXPECT_EQ(dispatched(), 0u);
    EXPECT_FALSE(s.terminal_event);
}

// ---- terminal failures ----

TEST(GstreamerDecoderFailure, TheFirstFailureWinsAndIsLoggedOnce) {
    base::perf::testing::LogCapture capture(base::log::Level::Warn);
    base::perf::testing::ScopedLogCapture scoped(capture);
    Fixture f;
    f.post_error("first");
    f.post_error("second");
    auto s = f.decoder->poll();
    EXPECT_EQ(f.terminal(s), "GStreamer pipeline error: first (Some(\"fake debug\"))");
    EXPECT_FALSE(f.terminal(f.decoder->poll()));  // reported once
    // Each pipeline error also logs a line of its own, so just those with the failure prefix are
    // counted.
    size_t failed_lines = 0;
    for (const auto& m : capture.messages(TARGET))
        failed_lines += m.starts_with("Video playback failed: ");
    EXPECT_EQ(failed_lines, 1u);
    const auto messages = capture.messages(TARGET);
    EXPECT_NE(
        std::find(messages.begin(), messages.end(),
                  "Video playback failed: playback_id=77 reason=\"GStreamer pipeline error: first "
                  "(Some(\\\"fake debug\\\"))\""),
        messages.end());
}

TEST(GstreamerDecoderFailure, AFrameOfTheWrongFormatFailsPlayback) {
    const std::string mismatch =
        "GStreamer decoded-frame format mismatch: expected RGBA, received NV12";
    {
        SCOPED_TRACE("drained: rejected before it is presented; the last good frame stays");
        Fixture f(GstreamerDecodedFormat::Rgba);
        // In PLAYING the frame goes through ingest_frame(), which rejects it before it touches the
        // presentation, so the snapshot still holds the frame at zero along with the failure.
        f.set_state(GST_STATE_PLAYING);
        f.store(rgba_frame(0));
        ASSERT_TRUE(f.decoder->poll().payload);
        f.store(nv12_frame(40));
        auto s = f.decoder->poll();
        EXPECT_EQ(f.terminal(s), mismatch);
        ASSERT_TRUE(s.payload);
        EXPECT_EQ(s.payload->pacing_pts(), Duration::zero());
        EXPECT_FALSE(s.playing);
    }
    {
        SCOPED_TRACE("presented: the presented frame is cleared");
        Fixture f(GstreamerDecodedFormat::Rgba);
        // Put straight into the presentation, the frame bypasses ingest_frame() and is caught by
        // validate_frame_for_output(), which clears it; without a frame there is no debug
        // information either.
        f.handoff->with_presentation([](FramePresentation& p) { p.frame = nv12_frame(40); });
        auto s = f.decoder->poll();
        EXPECT_EQ(f.terminal(s), mismatch);
        EXPECT_FALSE(s.payload);
        EXPECT_FALSE(s.debug);
        EXPECT_FALSE(
            f.handoff->with_presentation([](FramePresentation& p) { return p.frame.has_value(); }));
    }
}

TEST(GstreamerDecoderFailure, ASeekAfterATerminalFailureRecoversPlayback) {
    Fixture f;
    f.set_state(GST_STATE_PLAYING);
    f.post_error("broken");
    ASSERT_TRUE(f.terminal(f.decoder->poll()));
    EXPECT_FALSE(f.decoder->is_playing());
    ASSERT_TRUE(f.runner.wait_seen(1));  // the failure pause

    ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(2), true));
    EXPECT_TRUE(f.decoder->is_playing());
    // Two completions are due, the failure pause and then the seek. The seek has to be folded in
    // before the frame is polled, because frames do not land while a command is pending.
    f.poll_after_completions(2);
    f.store(rgba_frame(2000));
    auto s = f.decoder->poll();
    EXPECT_FALSE(s.terminal_event);
    ASSERT_TRUE(s.payload);
    EXPECT_EQ(s.payload->pacing_pts(), Duration::from_secs(2));
    EXPECT_TRUE(s.playing);
    EXPECT_TRUE(f.decoder->seek_settled());
}

TEST(GstreamerDecoderFailure, FailedWorkerOperationsEndPlaybackUnlessADeferredSeekTakesOver) {
    {
        SCOPED_TRACE("a failed seek");
        Fixture f;
        f.runner.fail_seek_at = Duration::from_secs(3);
        ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(3), true));
        auto s = f.poll_after_completions(1);
        EXPECT_EQ(f.terminal(s), "GStreamer async seek to 3.000s failed: failed to apply");
        EXPECT_FALSE(s.playing);
    }
    {
        SCOPED_TRACE("a failed seek with a deferred one behind it");
        Fixture f(GstreamerDecodedFormat::Rgba, /*hold_seeks=*/true);
        // The refusal applies to 3s alone, so the deferred seek to 5s is not refused when its turn
        // comes.
        f.runner.fail_seek_at = Duration::from_secs(3);
        ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(3), true));
        ASSERT_TRUE(f.runner.wait_seen(1));
        // The first seek is held in the worker, so this one is deferred and leaves with the poll
        // that folds in the failure.
        ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(5), true));
        f.runner.release();
        auto s = f.poll_after_completions(1);
        EXPECT_FALSE(s.terminal_event);
        ASSERT_TRUE(f.runner.wait_seen(2));
        EXPECT_EQ(f.runner.commands()[1].position, Duration::from_secs(5));
        EXPECT_TRUE(f.decoder->lands_seek_on_wakes());
    }
    {
        SCOPED_TRACE("a failed poll-owned pause");
        Fixture f;
        f.runner.fail_pauses = true;
        f.decoder->set_loop_enabled(false);
        f.post_eos();
        // This poll reads the EOS and sends the pause; the next one, after the worker has refused
        // it, reports the failure. No frame was presented, hence a position of 0.000s.
        f.decoder->poll();
        auto s = f.poll_after_completions(1);
        EXPECT_EQ(f.terminal(s), "GStreamer poll-owned pause at 0.000s failed: failed to apply");
        EXPECT_FALSE(s.playing);
    }
}

// ---- play and pause ----

// The worker holds the operation lock across a seek, an open's preroll or a
// loop: a play or a pause from the GUI thread sets the flag, leaves the pipeline
// to the worker and returns while the lock is still held.
TEST(GstreamerDecoderTransport, PlayAndPauseReturnWhileTheWorkerHoldsThePipeline) {
    Fixture f;
    struct Case {
        const char* name;
        base::Result<void> (GstreamerVideoDecoder::*call)();
        bool playing;
    };
    const Case cases[] = {{"pause", &GstreamerVideoDecoder::pause, false},
                          {"play", &GstreamerVideoDecoder::play, true}};
    int applied = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Holding the lock here plays the part of a busy worker. The call runs on its own thread
        // so that a wait for the lock shows as a timeout.
        auto held = f.decoder->operation_lock().lock();
        auto call = std::async(std::launch::async, [&] { return (f.decoder.get()->*c.call)(); });
        const bool returned = call.wait_for(vantrel::testing::scaled(std::chrono::seconds(5))) ==
                              std::future_status::ready;
        { auto released = std::move(held.first); }
        // Checked after the lock was let go, so a call that did block can finish and get() below
        // returns.
        EXPECT_TRUE(returned) << "the call waited for the operation lock";
        EXPECT_TRUE(call.get());
        ASSERT_TRUE(f.runner.wait_transports(++applied));
        EXPECT_TRUE(f.runner.commands().empty());  // no seek was voided or sent
    }

    // A refusal the worker meets ends playback through the poll.
    f.runner.fail_transports = true;
    // pause() itself succeeds although the worker will refuse, because it does not wait for the
    // outcome.
    ASSERT_TRUE(f.decoder->pause());
    // The worker wakes the owner only for a refusal.
    EXPECT_EQ(f.terminal(f.poll_after_completions(1)), "failed to pause pipeline: refused");
    EXPECT_FALSE(f.decoder->is_playing());
}

// ---- poll-owned pause time-out ----

TEST(GstreamerDecoderPollPause, APauseTheWorkerNeverCompletesFailsTwoSecondsAfterDispatch) {
    Fixture f(GstreamerDecodedFormat::Rgba, false, /*hold_pauses=*/true);
    f.decoder->set_loop_enabled(false);
    f.post_eos();
    const auto dispatched_at = f.clock.now();
    f.decoder->poll();  // the end of the clip asks for a pause
    ASSERT_TRUE(f.runner.wait_seen(1));
    // With no other limit running, the deadline is the pause's own: two seconds counted from its
    // dispatch, not from the latest poll.
    EXPECT_EQ(f.decoder->poll_deadline(), dispatched_at + Duration::from_secs(2));

    // 1999ms is one millisecond short of the limit and must pass; the step to exactly 2000ms must
    // fail.
    f.clock.advance(Duration::from_millis(1999));
    EXPECT_FALSE(f.terminal(f.decoder->poll()));
    MetricDelta timeout("video.gstreamer.poll_pause.timeout");
    f.clock.advance(Duration::from_millis(1));
    auto s = f.decoder->poll();
    EXPECT_EQ(f.terminal(s), "GStreamer poll-owned pause at 0.000s did not complete within 2.0s");
    EXPECT_EQ(timeout(), 1u);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(f.decoder->poll_deadline(), std::nullopt);

    // The late completion is stale: no second failure.
    f.runner.release();
    EXPECT_FALSE(f.terminal(f.poll_after_completions(1)));
}

// ---- stalled worker seeks ----

TEST(GstreamerDecoderStall,
     AWorkerSeekWithoutALandingFrameIsAbandonedTwoSecondsAfterItsCommandInstant) {
    struct Case {
        const char* name;
        bool hold_seek;         // the command never completes
        Duration accept_after;  // time before the completion is folded in
        Duration stall_after;   // time from dispatch at which the attempt stalls
        const char* message;
    };
    // The second seek is accepted at 500ms and its two seconds start there, so it stalls 2500ms
    // after dispatch; the first never completes and stalls at 2000ms.
    const Case cases[] = {
        {"never completed: measured from dispatch", true, Duration::zero(), Duration::from_secs(2),
         "GStreamer async seek to 3.000s produced no landing frame within 2.0s"},
        {"accepted: measured from acceptance", false, Duration::from_millis(500),
         Duration::from_millis(2500),
         "GStreamer async seek to 3.000s produced no landing frame within 2.0s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(GstreamerDecodedFormat::Rgba, c.hold_seek);
        const auto dispatched = f.clock.now();
        ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(3), true));
        ASSERT_TRUE(f.runner.wait_seen(1));
        f.clock.advance(c.accept_after);
        if (c.hold_seek) {
            f.decoder->poll();
        } else {
            f.poll_after_completions(1);
        }
        EXPECT_EQ(f.decoder->poll_deadline(), dispatched + c.stall_after);
        f.clock.set(dispatched + c.stall_after - Duration::from_millis(1));
        EXPECT_FALSE(f.terminal(f.decoder->poll()));
        EXPECT_TRUE(f.decoder->lands_seek_on_wakes());

        MetricDelta timeout("video.gstreamer.seek.landing_timeout");
        f.clock.set(dispatched + c.stall_after);
        auto s = f.decoder->poll();
        EXPECT_EQ(f.terminal(s), c.message);
        EXPECT_EQ(timeout(), 1u);
        EXPECT_FALSE(s.playing);
        EXPECT_FALSE(f.decoder->lands_seek_on_wakes());
    }
}

TEST(GstreamerDecoderStall, PendingBusMessagesPostponeTheAbandonment) {
    Fixture f(GstreamerDecodedFormat::Rgba, /*hold_seeks=*/true);
    ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(3), true));
    ASSERT_TRUE(f.runner.wait_seen(1));
    f.clock.advance(Duration::from_secs(2));
    // The first poll finds the filler queued and holds the failure back, then drains it. The
    // second, at the same clock time, has an empty bus and reports the stall.
    f.post_filler(1);
    const int wakes = f.bus_wakes.load();
    EXPECT_FALSE(f.terminal(f.decoder->poll()));  // the bus is read in this poll
    EXPECT_GT(f.bus_wakes.load(), wakes);
    EXPECT_TRUE(f.terminal(f.decoder->poll()));
}

TEST(GstreamerDecoderStall, ADeferredSeekTakesOverFromAStalledOne) {
    Fixture f(GstreamerDecodedFormat::Rgba, /*hold_seeks=*/true);
    ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(3), true));
    ASSERT_TRUE(f.runner.wait_seen(1));
    ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(5), true));  // deferred
    auto before = f.decoder->poll();
    ASSERT_FALSE(before.terminal_event);
    f.clock.advance(Duration::from_secs(2));
    MetricDelta deferred("video.gstreamer.seek.deferred_dispatched");
    // At 2s the first seek is given up; because another is waiting, the stall does not become a
    // failure and the deferred seek starts.
    auto s = f.decoder->poll();
    EXPECT_FALSE(s.terminal_event);
    EXPECT_EQ(deferred(), 1u);
    EXPECT_TRUE(f.decoder->lands_seek_on_wakes());
    // The new attempt has its own two seconds.
    EXPECT_EQ(f.decoder->poll_deadline(), f.clock.now() + Duration::from_secs(2));
    // The worker is still inside the first command, so the seek to 5s shows up in the record after
    // the release.
    f.runner.release();
    ASSERT_TRUE(f.runner.wait_seen(2));
    EXPECT_EQ(f.runner.commands().back().position, Duration::from_secs(5));
}

TEST(GstreamerDecoderStall, AnAcceptedSeekWhoseFrameWaitsWhilePausedLandsInsteadOfFailing) {
    Fixture f;
    f.set_state(GST_STATE_PAUSED);
    ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(3), false));
    f.poll_after_completions(1);
    // The seek was accepted before the clock moved, so two seconds later it is due to be given up
    // in the very poll that can land it.
    f.clock.advance(Duration::from_secs(2));
    // The frame arrives just as the attempt stalls; the stall check lands it first.
    f.store(rgba_frame(3000));
    auto s = f.decoder->poll();
    EXPECT_FALSE(s.terminal_event);
    ASSERT_TRUE(s.debug);
    EXPECT_EQ(s.debug->position, Duration::from_secs(3));
    EXPECT_TRUE(f.decoder->seek_settled());
}

// ---- segment laps ----

TEST(GstreamerDecoderSegments, ALapWaitsForPlayAndALapTheWorkerNeverFinishesFailsAfterTwoSeconds) {
    Fixture f(GstreamerDecodedFormat::Rgba, /*hold_seeks=*/true);
    // Marks a segment seek as accepted without the worker, so that a segment-done message with
    // number 41 belongs to the running lap.
    f.accept_segment_seek(41);
    auto wraps = [&] {
        return f.handoff->with_presentation(
            [](FramePresentation& p) { return p.pending_loop_wraps; });
    };
    ASSERT_TRUE(f.decoder->pause());
    f.post_segment_done(41, Duration::from_secs(10));
    // The flag is false after pause(), so advance_segment_playback() leaves the completion
    // pending, sends nothing and starts no time limit.
    f.decoder->poll();
    EXPECT_EQ(f.runner.commands().size(), 0u);  // paused: the lap is left pending
    EXPECT_EQ(f.decoder->poll_deadline(), std::nullopt);

    ASSERT_TRUE(f.decoder->play());
    const auto started = f.clock.now();
    f.decoder->poll();
    ASSERT_TRUE(f.runner.wait_seen(1));
    EXPECT_EQ(f.runner.commands()[0].seek_kind(), AsyncSeekKind::SegmentLoop);
    EXPECT_EQ(f.runner.commands()[0].position, Duration::zero());
    // The wrap is counted when the lap is dispatched and taken back when the lap fails, so the
    // count is 1 here and 0 after the timeout.
    EXPECT_EQ(wraps(), 1u);
    EXPECT_EQ(f.decoder->poll_deadline(), started + Duration::from_secs(2));

    f.clock.advance(Duration::from_millis(1999));
    EXPECT_FALSE(f.terminal(f.decoder->poll()));
    f.clock.advance(Duration::from_millis(1));
    auto s = f.decoder->poll();
    EXPECT_EQ(f.terminal(s),
              "GStreamer SegmentLoop pipeline operation failed: pipeline operation did not "
              "complete before its deadline");
    EXPECT_EQ(wraps(), 0u);
    EXPECT_FALSE(s.playing);
}

TEST(GstreamerDecoderSegments, LoopingOffDuringASeekReseeksOnlyOnceThatSeekHasLanded) {
    Fixture f;
    f.accept_segment_seek(41);
    f.take_worker_seeks_as_segment_seeks();
    f.set_state(GST_STATE_PLAYING);
    // A seek to zero has no floor, so the end of the segment still starts a new lap while its
    // frame is awaited. It is the first worker seek and is numbered 101.
    ASSERT_TRUE(f.decoder->seek_async(Duration::zero(), true));
    f.poll_after_completions(1);
    // The lap ends while the seek's frame is still awaited: the next lap goes out.
    f.post_segment_done(f.next_sequence.load(), Duration::from_secs(10));
    f.decoder->poll();
    ASSERT_TRUE(f.runner.wait_seen(2));
    ASSERT_EQ(f.runner.commands()[1].seek_kind(), AsyncSeekKind::SegmentLoop);

    // Turning looping off calls for a new seek, which has to wait: it goes to the time of the
    // landed frame, and none has landed yet.
    f.decoder->set_loop_enabled(false);
    f.poll_after_completions(2);
    EXPECT_EQ(f.runner.commands().size(), 2u);  // the seek has not landed yet

    f.store(rgba_frame(40));
    f.decoder->poll();
    ASSERT_TRUE(f.runner.wait_seen(3));
    const auto refresh = f.runner.commands()[2];
    EXPECT_EQ(refresh.seek_kind(), AsyncSeekKind::AccurateOperator);
    EXPECT_EQ(refresh.position, Duration::from_millis(40));  // the landed frame's time
    EXPECT_TRUE(refresh.playing);
}

// ---- diagnostics ----

TEST(GstreamerDecoderDiagnostics, DebugInfoFollowsTheSeekInFlight) {
    Fixture f(GstreamerDecodedFormat::Rgba, /*hold_seeks=*/true);
    EXPECT_FALSE(f.decoder->debug_info());  // no presented frame yet
    f.set_state(GST_STATE_PLAYING);
    f.store(rgba_frame(1000));
    f.decoder->poll();
    ASSERT_TRUE(f.decoder->debug_info());
    EXPECT_FALSE(f.decoder->debug_info()->seeking);
    ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(4), true));
    ASSERT_TRUE(f.runner.wait_seen(1));
    ASSERT_TRUE(f.decoder->seek_async(Duration::from_secs(6), true));  // deferred behind the first
    // debug_info() is read without a poll in between, so the targets show as soon as the seeks are
    // asked for; the deferred 6s outranks the 4s in flight.
    auto info = f.decoder->debug_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->position, Duration::from_secs(6));
    EXPECT_TRUE(info->seeking);
    EXPECT_EQ(info->pending_seeks, 1u);
}

TEST(GstreamerDecoderDiagnostics, SeeksAreClassifiedAgainstTheVisibleFrame) {
    struct Case {
        uint64_t visible_ms;
        uint64_t target_ms;
        std::string_view key;
    };
    // The rows sit on the limits: 100ms back still counts as history window, 101ms and 500ms as
    // small and 501ms as large, while an equal target counts as forward.
    const Case cases[] = {
        {1000, 1000, "video.gstreamer.prefetch_probe.seek.forward_or_equal"},
        {1000, 900, "video.gstreamer.prefetch_probe.seek.backward_history_window"},
        {1000, 899, "video.gstreamer.prefetch_probe.seek.backward_small"},
        {1000, 700, "video.gstreamer.prefetch_probe.seek.backward_small"},
        {1000, 500, "video.gstreamer.prefetch_probe.seek.backward_small"},
        {1000, 499, "video.gstreamer.prefetch_probe.seek.backward_large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target_ms);
        Fixture f;
        f.set_state(GST_STATE_PLAYING);
        f.store(rgba_frame(c.visible_ms));
        // The poll presents the stored frame; its pts is what the seek below is measured against.
        f.decoder->poll();
        MetricDelta counted(c.key);
        ASSERT_TRUE(f.decoder->seek_async(Duration::from_millis(c.target_ms), true));
        EXPECT_EQ(counted(), 1u);
    }
    // Without a presented frame there is nothing to compare with, so the seek goes into a class of
    // its own.
    Fixture empty;
    MetricDelta none("video.gstreamer.prefetch_probe.seek.no_current_frame");
    ASSERT_TRUE(empty.decoder->seek_async(Duration::from_secs(1), true));
    EXPECT_EQ(none(), 1u);
}

TEST(GstreamerDecoderDiagnostics, ThreeAdvancingFramesLogTheProgressLineOnce) {
    base::perf::testing::LogCapture capture(base::log::Level::Info);
    base::perf::testing::ScopedLogCapture scoped(capture);
    Fixture f;
    f.set_state(GST_STATE_PLAYING);
    auto progress_lines = [&] {
        size_t n = 0;
        for (const auto& m : capture.messages(TARGET))
            n += m == "Video playback progress: playback_id=77 advanced_frames=3";
        return n;
    };
    // The first frame at zero and a repeated time do not advance.
    for (uint64_t pts : {0, 40, 40, 80}) {
        // Each frame gets its own poll, as poll() counts at most one advance per call.
        f.store(rgba_frame(pts));
        f.decoder->poll();
    }
    EXPECT_EQ(progress_lines(), 0u);
    // After 40 and 80 the count is two; 120 makes it three and logs, and 160 and 200 add nothing.
    for (uint64_t pts : {120, 160, 200}) {
        f.store(rgba_frame(pts));
        f.decoder->poll();
    }
    EXPECT_EQ(progress_lines(), 1u);
}

}  // namespace
}  // namespace vantrel::media::video::gstreamer
