/*
 * Drives one opened clip from the caller's polls, keeping separate records of the seek, pause and
 * segment operation under way. An open attempt gathers its pipeline, bus, hand-off and worker in
 * Parts, and the constructor moves them into the decoder. From then on the caller issues play,
 * pause and seek, and repeated calls to poll move the bus, the frames and the pending commands
 * forward. A command may be accepted well before its effect shows, so the records keep stages,
 * generations and instants instead of a single busy flag. The playing flag, hand-off, segment
 * playback and operation lock are held by shared pointer, while the bus and worker belong to the
 * decoder alone.
 */
#pragma once
// The decoder of clips played through a GStreamer pipeline: transport on the
// owner's thread, pipeline operations on its operation worker, frames from the
// streaming thread through the latest-frame hand-off, and the state machine
// that lands seeks, loops and ends the clip.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "media/video/decoder.h"
#include "media/video/gstreamer/decoder_evidence.h"
#include "media/video/gstreamer/open_error.h"
#include "media/video/gstreamer/open_types.h"
#include "media/video/gstreamer/operation_worker.h"
#include "media/video/gstreamer/pipeline.h"
#include "media/video/gstreamer/segment_playback.h"
#include "media/video/latest_frame_handoff.h"

namespace vantrel::media::video::gstreamer {

enum class PollPausePolicy : uint8_t { EndOfStream = 0, SeekLanding = 1, Failure = 2 };

class GstreamerVideoDecoder final : public VideoDecoderBackend {
  public:
    // What a successful open attempt hands over.
    struct Parts {
        std::shared_ptr<GstElement> pipeline;
        std::unique_ptr<DecoderBus> bus;
        std::shared_ptr<LatestFrameHandoff> handoff;
        std::shared_ptr<SegmentPlayback> segment_playback;
        // May be null: the constructor then skips its progress signal and the destructor tears the
        // pipeline down directly. Being a unique_ptr, it also makes Parts move-only.
        std::unique_ptr<AsyncSeekWorker> worker;
        // Must be set whenever there is a worker, because the destructor's teardown callback
        // dereferences it.
        std::shared_ptr<OperationLock> operation_lock;
        std::shared_ptr<std::atomic<bool>> playing;
        std::string path;
        GstreamerOpenPurpose purpose;
        GstreamerDecodedFormat output_format = GstreamerDecodedFormat::Rgba;
        std::optional<base::Duration> duration;
        uint64_t playback_id = 0;
        VideoOrientation orientation = VideoOrientation::Upright;
        std::optional<std::pair<uint32_t, uint32_t>> thumbnail_source_size;
        std::vector<InstalledVideoDecoder> installed_decoders;
        // Null selects the system clock. A clock given here is not owned and must outlive the
        // decoder.
        const base::Clock* clock = nullptr;
    };

    explicit GstreamerVideoDecoder(Parts parts);
    ~GstreamerVideoDecoder() override;
    // The destructor tears the pipeline down, so two decoders must never stand for the same one.
    GstreamerVideoDecoder(const GstreamerVideoDecoder&) = delete;
    GstreamerVideoDecoder& operator=(const GstreamerVideoDecoder&) = delete;

    // Entry points of the open ladder.
    static base::Result<std::unique_ptr<GstreamerVideoDecoder>> open(const std::string& path);
    static base::Result<std::unique_ptr<GstreamerVideoDecoder>> open_cpu_decoded(
        const std::string& path);
    static base::Result<std::unique_ptr<GstreamerVideoDecoder>> open_rgba(const std::string& path);
    static base::Result<std::unique_ptr<GstreamerVideoDecoder>> open_thumbnail(
        const std::string& path);
    static std::expected<std::unique_ptr<GstreamerVideoDecoder>, OpenError> open_for(
        const std::string& path, GstreamerDecodedFormat format,
        const GstreamerOpenPurpose& purpose);
    // One attempt: build, preroll and start one pipeline.
    static std::expected<std::unique_ptr<GstreamerVideoDecoder>, OpenError>
    open_with_decoded_format(const std::string& path, const GstreamerOpenPurpose& purpose,
                             GstreamerOpenRoute route, GstreamerDecodedFormat format,
                             bool force_software, base::Duration first_frame_timeout,
                             bool p010_supported);
    static GstreamerDecodedFormat playback_decoded_format(const std::string& path);

    // VideoDecoderBackend.
    void set_loop_enabled(bool enabled) override;
    // Has to return even while the worker holds the operation lock, since the GUI thread calls it;
    // the pipeline may take the new state later. The same goes for pause.
    base::Result<void> play() override;
    base::Result<void> pause() override;
    void set_publish_pixels(bool publish) override;
    bool attach_frame_sink(std::shared_ptr<DecodedFrameSink> sink) override;
    // Needs a hand-off: the constructor accepts a null one, but this call dereferences it.
    bool delivers_frames_directly() const override { return handoff_->delivers_directly(); }
    // True for the whole of an active seek, whether its command is synchronous, pending or already
    // accepted.
    bool lands_seek_on_wakes() const override { return lifecycle_.state == Lifecycle::Active; }
    // A target at the clip's end is expected to land no earlier than 100 ms before it, cut to a
    // whole millisecond. For a duration of 1000.5 ms that bound is 900 ms.
    base::Result<void> seek(base::Duration position, bool resume) override;
    bool wait_for_seek_landed(base::Duration timeout) override;
    bool seek_settled() const override;
    base::Result<void> seek_async(base::Duration position, bool resume) override;
    // Answers with a play or pause as soon as it was asked for, so it can differ from the
    // pipeline's own state until the worker has applied the change.
    bool is_playing() const override;
    std::optional<VideoDebugInfo> debug_info() const override;
    std::optional<VideoFrame> latest_frame() override;
    VideoOrientation orientation() const override { return orientation_; }
    std::optional<YuvFrame> latest_yuv_frame() override;
    std::optional<VideoDecoderTerminalEvent> take_terminal_event() override;
    std::optional<base::Instant> poll_deadline() const override;
    // Bus messages wait until this is called. A clip left to reach its end unpolled still has its
    // end-of-clip message queued, and a seek made before the next poll must not be ended by that
    // old message.
    VideoDecoderSnapshot poll() override;

    GstreamerDecodedFormat output_format() const { return output_format_; }
    const std::vector<InstalledVideoDecoder>& installed_decoders() const {
        return installed_decoders_;
    }
    std::optional<base::Duration> duration() const { return duration_; }
    uint64_t playback_id() const { return playback_id_; }
    bool has_worker() const { return worker_ != nullptr; }
    // Borrowed: a caller that needs the element after the decoder is gone must take its own
    // reference first.
    GstElement* pipeline() const { return pipeline_.get(); }
    // The lock the worker holds across a pipeline operation, for a test that
    // stands in for a long one.
    OperationLock& operation_lock() const { return *operation_lock_; }

  private:
    // Synchronous means no worker command was issued. The other two tell a worker command still
    // waiting for acceptance from one already accepted; neither says that the seek has landed.
    enum class CommandState { Synchronous, CommandPending, CommandAccepted };
    enum class EosProgress { NotLatched, LatchedBeforeCommandComplete, LatchedAt };
    struct SeekAttempt {
        CommandState command = CommandState::Synchronous;
        uint64_t generation = 0;
        base::Instant command_instant;  // issue instant, or accepted instant
        // Lives inside the attempt, so replacing or clearing the attempt drops this frame as well.
        std::optional<GstreamerDecodedFrame> stashed_tail;
        base::Duration target;
        base::Instant dispatched_at;
        std::optional<base::Duration> seek_floor;
        EosProgress eos_progress = EosProgress::NotLatched;
        base::Instant eos_latched_at;
        AsyncSeekKind kind = AsyncSeekKind::AccurateOperator;

        bool is_worker_command() const { return command != CommandState::Synchronous; }
        // Empty only while the command is pending, because command_instant then holds the issue
        // time. A synchronous attempt also gets its command_instant back, so that field must be
        // set for it too.
        std::optional<base::Instant> command_accepted_at() const {
            if (command == CommandState::CommandPending) return std::nullopt;
            return command_instant;
        }
        // Two seconds from acceptance, or from dispatch while the command is still pending.
        // Dispatched at 10.0 s, the deadline is 12.0 s; if the command is accepted at 11.5 s, it
        // moves to 13.5 s. Time spent waiting for the worker therefore does not shorten the time
        // allowed for landing.
        base::Instant stall_deadline() const {
            return command_accepted_at().value_or(dispatched_at) + base::Duration::from_secs(2);
        }
    };
    enum class Lifecycle { Idle, Landed, Active, TerminalFailure };
    // State and attempt have to change together: active_attempt wants both Active and a stored
    // attempt, and reports no seek if either is absent.
    struct SeekLifecycle {
        Lifecycle state = Lifecycle::Idle;
        std::optional<SeekAttempt> attempt;  // only while Active
    };
    struct PollPause {
        enum class Stage { Requested, Dispatched, Completed, Failed } stage = Stage::Requested;
        base::Duration position;
        base::Instant dispatched_at;
        uint64_t generation = 0;
        PollPausePolicy policy = PollPausePolicy::EndOfStream;
        // Completed and Failed pauses may stay stored without counting as pending, so test this
        // and not merely whether poll_pause_ holds a value.
        bool pending() const { return stage == Stage::Requested || stage == Stage::Dispatched; }
    };
    struct SegmentOperation {
        enum class Stage { InFlight, AwaitingPausedSinkEos } stage = Stage::InFlight;
        base::Instant started;
        uint64_t generation = 0;
        uint32_t accepted_sequence = 0;
        AsyncSeekKind kind = AsyncSeekKind::SegmentLoop;
    };
    // Several frames may be drained in one step, but at most one is carried in frame; drained can
    // therefore exceed one.
    struct FrameStep {
        std::optional<GstreamerDecodedFrame> frame;
        uint32_t drained = 0;
        bool promoted = false;
    };
    struct BusOutcome {
        uint32_t handled = 0;
        bool hit_limit = false;
        bool stale_eos_ignored = false;
    };
    // Each point is empty when its clock reading was not taken, so an interval can be computed
    // only if both of its ends are set.
    struct PollTimes {
        std::optional<base::Instant> started, bus_start, state_start, frame_start, frame_end;
    };

    // Take instants from here instead of the system clock: deadlines such as stall_deadline are
    // built from stored instants and compare properly only with times from the same clock.
    base::Instant now() const { return clock_->now(); }
    // Metric timings read the clock only while perf logging is on.
    bool playing_flag() const { return playing_->load(); }
    // The pointer leads into lifecycle_, so assigning or resetting the lifecycle invalidates it.
    // Fetch it again after a call that may do so.
    SeekAttempt* active_attempt() {
        return lifecycle_.state == Lifecycle::Active && lifecycle_.attempt ? &*lifecycle_.attempt
                                                                           : nullptr;
    }
    const SeekAttempt* active_attempt() const {
        return lifecycle_.state == Lifecycle::Active && lifecycle_.attempt ? &*lifecycle_.attempt
                                                                           : nullptr;
    }
    // Narrows the active attempt to those issued through the worker, pending or accepted; a
    // synchronous seek yields null even though it is active.
    SeekAttempt* worker_attempt() {
        auto* a = active_attempt();
        return a && a->is_worker_command() ? a : nullptr;
    }
    const SeekAttempt* worker_attempt() const {
        auto* a = active_attempt();
        return a && a->is_worker_command() ? a : nullptr;
    }
    // Looks at the kind and not at the command state, so it stays true after the restart command
    // is accepted, for as long as the attempt is active.
    bool awaiting_loop_restart_frame() const {
        auto* a = active_attempt();
        return a && a->kind == AsyncSeekKind::LoopRestart;
    }
    // Turns false on acceptance, while the seek itself may still be waiting for its frame.
    bool command_pending() const {
        auto* a = active_attempt();
        return a && a->command == CommandState::CommandPending;
    }
    bool poll_pause_pending() const { return poll_pause_ && poll_pause_->pending(); }
    std::pair<int, int> query_state() const;

    base::Duration refresh_position(base::Duration target) const;
    void invalidate_pending_commands();
    base::Result<void> dispatch_async_seek_command(base::Duration position, bool playing,
                                                   AsyncSeekKind kind);
    bool dispatch_deferred_async_seek_if_ready();
    void reset_after_failed_async_seek();
    void complete_explicit_terminal_recovery();
    void record_terminal_failure(const std::string& message);
    base::Result<void> play_on_caller();
    base::Result<void> pause_on_caller();
    void rebase_anchor_on_resume();
    void request_poll_pause(base::Duration position, PollPausePolicy policy);
    bool dispatch_requested_poll_pause_if_ready();
    void fail_poll_pause(PollPausePolicy policy, const std::string& message);
    base::Duration poll_pause_position();
    // Hands back the pause it revoked, for the restore call below to take if the synchronous
    // operation fails. Dropping the result would lose that request.
    std::optional<PollPause> revoke_poll_pause_before_synchronous_effect();
    void restore_poll_pause_after_failed_synchronous_effect(std::optional<PollPause> remembered);
    void fail_after_operation(const std::string& message, base::Duration pause_at);
    bool process_async_pipeline_completions();
    void recover_stalled_async_seek();
    void expire_stalled_segment_operation();
    void expire_stalled_poll_pause();
    void refresh_loop_mode_if_ready();
    void record_prefetch_history_seek_probe(base::Duration target);

    // Loop and end of stream.
    bool effective_loop_enabled_for_eos() const;
    bool segment_end_loops() const;
    bool async_tail_eos_ready_to_promote() const;
    void advance_segment_playback();
    void end_of_stream_path();
    base::Result<void> dispatch_segment_end(std::optional<base::Duration> reported_end);
    base::Result<void> end_lap_without_segments();
    bool fail_segment_operation(AsyncSeekKind kind, const base::Error& error);
    bool paused_sink_reached_eos() const;
    bool settle_eos_pause();
    void restart_loop_after_eos();
    void promote_post_seek_fallback_at_eos();

    // Frames and bus.
    BusOutcome poll_bus();
    void handle_untracked_eos(BusOutcome& outcome, bool& stop);
    void handle_bus_error(GstMessage* message);
    std::optional<GstreamerDecodedFrame> latest_decoded_frame();
    FrameStep latest_frame_for_pipeline_state_with_metrics(int current, int pending);
    void ingest_frame(GstreamerDecodedFrame frame, FrameStep& step);
    void update_current_frame_while_paused();
    void land_current_frame(bool consider_presented, bool want_direct);
    void settle_seek_floor_on_landing(base::Duration pts);
    void stash_post_seek_fallback(GstreamerDecodedFrame frame);
    void present_landed_frame(GstreamerDecodedFrame frame, bool loop_landing);
    std::optional<GstreamerDecodedFrame> validate_frame_for_output(
        std::optional<GstreamerDecodedFrame> frame);
    bool reject_mismatched_decoded_frame(const GstreamerDecodedFrame& frame);
    std::optional<VideoDebugInfo> debug_info_with_playing(bool playing) const;
    void record_visible_lag_probe();
    void record_perf_metrics(const PollTimes& times, const BusOutcome& bus, const FrameStep& step);

    // Initialisation follows this declaration order, so a member whose initialiser reads another
    // must come after it.
    SeekLifecycle lifecycle_;
    std::string path_;
    std::optional<std::string> terminal_failure_;
    base::Duration progress_pts_;
    uint8_t advanced_frames_ = 0;
    // Room for one target: a newer seek replaces the one waiting. With a seek to 300 ms in flight,
    // requests for 600 and then 700 ms leave 700 here, and debug_info reports one pending seek.
    std::optional<base::Duration> deferred_async_seek_;
    std::optional<base::Duration> duration_;
    std::optional<SegmentOperation> segment_operation_;
    std::optional<PollPause> poll_pause_;
    std::shared_ptr<LatestFrameHandoff> handoff_;
    std::unique_ptr<DecoderBus> bus_;
    std::shared_ptr<GstElement> pipeline_;
    std::shared_ptr<OperationLock> operation_lock_;
    // Atomic because the flag is shared with other holders of the pointer. It is read without a
    // null check, so Parts must supply it.
    std::shared_ptr<std::atomic<bool>> playing_;
    std::shared_ptr<SegmentPlayback> segment_playback_;
    std::unique_ptr<AsyncSeekWorker> worker_;
    // Created before the constructor body runs, which gives this same signal to both the hand-off
    // and the worker, so progress from either reaches one place.
    std::shared_ptr<base::ProgressSignal> progress_ = std::make_shared<base::ProgressSignal>();
    uint64_t playback_id_ = 0;
    GstreamerOpenPurpose purpose_;
    bool loop_refresh_pending_ = false;
    bool eos_guard_ = false;
    GstreamerDecodedFormat output_format_;
    VideoOrientation orientation_;
    std::optional<std::pair<uint32_t, uint32_t>> thumbnail_source_size_;
    std::vector<InstalledVideoDecoder> installed_decoders_;
    // Never null after construction, so now() needs no check.
    const base::Clock* clock_;
};

// Waits for the first frame or a decoder error on the attempt's hand-off and bus.
std::expected<GstreamerDecodedFrame, OpenError> first_frame_or_decode_error(
    LatestFrameHandoff& handoff, DecoderBus& bus, base::Duration timeout,
    GstreamerDecodedFormat format);

}  // namespace vantrel::media::video::gstreamer
