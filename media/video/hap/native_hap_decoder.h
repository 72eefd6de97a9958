#pragma once
// Plays a HAP clip without decoding pixels on the CPU: the packet pipeline
// hands raw samples to the sample thread, which parses and paces them into the
// worker handoff; this class is the control side (transport, seeks, loop,
// poll) for one layer.
//
// Pipeline operations other than the synchronous seek and `pause` are posted
// to the decoder's operation worker ("vantrel-hap-seek"), the resume of `play`
// included, and finished by polling: a seek is pending until a frame at or past its
// target arrives, the end of stream proves there is none, or its deadline
// passes. Everything that touches GStreamer goes through
// `NativeHapPipelinePort`, so the state machine can run against a stand-in.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/perf/native_hap_slots.h"
#include "media/video/decoder.h"
#include "media/video/gstreamer/operation_worker.h"
#include "media/video/gstreamer/segment_playback.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/native_hap_handoff.h"
#include "media/video/hap/native_hap_sample_worker.h"

namespace vantrel::media::video::hap {

inline constexpr base::Duration NATIVE_HAP_OPERATION_DEADLINE = base::Duration::from_secs(2);
inline constexpr base::Duration NATIVE_HAP_EOS_TAIL_DELAY = base::Duration::from_millis(50);

struct NativeHapBusEos {};
struct NativeHapBusError {
    std::optional<std::string> source;
    std::string error;
    std::optional<std::string> debug;
};
// Already observed into the decoder's segment playback by the port.
struct NativeHapBusSegmentDone {};
struct NativeHapBusOther {};
using NativeHapBusMessage =
    std::variant<NativeHapBusEos, NativeHapBusError, NativeHapBusSegmentDone, NativeHapBusOther>;

// What the decoder needs of its pipeline, bus and operation worker.
class NativeHapPipelinePort {
  public:
    virtual ~NativeHapPipelinePort() = default;
    // A flushing seek on the caller's thread, under the operation lock.
    virtual base::Result<void> run_seek_command(base::Duration target, bool restore_playing,
                                                gstreamer::AsyncSeekKind kind) = 0;
    virtual base::Result<void> set_paused() = 0;
    virtual base::Result<void> clear_bus_before_seek() = 0;
    virtual std::optional<NativeHapBusMessage> pop_bus() = 0;
    virtual void wake_if_bus_pending() = 0;
    virtual std::optional<base::Duration> query_duration() = 0;
    // Issues the next sequence into the command token, calls `issued` with it
    // and posts {target, sequence, restore playing, operation}; an error when
    // the mailbox refuses.
    virtual base::Result<uint64_t> post(base::Duration target, bool restore_playing,
                                        uint8_t operation,
                                        const std::function<void(uint64_t)>& issued) = 0;
    // Issues a sequence without a command, superseding everything posted.
    virtual void invalidate() = 0;
    virtual std::optional<gstreamer::AsyncSeekCompletion> try_recv_completion() = 0;
};

class NativeHapRuntimeHealth {
  public:
    struct Healthy {
        bool operator==(const Healthy&) const = default;
    };
    struct Failed {
        bool requires_reopen = false;
        std::optional<std::string> message;
        bool operator==(const Failed&) const = default;
    };
    struct Recovering {
        uint64_t sequence = 0;
        std::optional<std::string> message;
        bool operator==(const Recovering&) const = default;
    };
    using State = std::variant<Healthy, Failed, Recovering>;

    const State& state() const { return state_; }
    bool is_healthy() const { return std::holds_alternative<Healthy>(state_); }
    bool requires_reopen() const;
    bool has_message() const;
    std::optional<std::string> take_message();

    void record_failure(NativeHapWorkerFailure failure);
    void begin_async_recovery(uint64_t sequence);
    void complete_async_recovery(uint64_t sequence);
    void fail_async_recovery(uint64_t sequence, std::string message);
    void cancel_async_recovery();
    void complete_explicit_terminal_recovery();

  private:
    State state_ = Healthy{};
};

struct SeekRequested {
    base::Instant at;
};
struct SeekDispatched {
    uint64_t sequence = 0;
};
struct SeekCommandCompleted {
    base::Instant at;
};
using SeekPhase = std::variant<SeekRequested, SeekDispatched, SeekCommandCompleted>;

struct EosTailNotArmed {
    bool operator==(const EosTailNotArmed&) const = default;
};
struct EosTailOnCompletion {
    bool operator==(const EosTailOnCompletion&) const = default;
};
using EosTailDeadline = std::variant<EosTailNotArmed, EosTailOnCompletion, base::Instant>;

struct SeekAttempt {
    SeekPhase phase;
    base::Duration target;
    std::optional<HapFrame> tail_candidate;
    base::Instant dispatched_at;
    EosTailDeadline eos_tail = EosTailNotArmed{};
    bool loop_restart = false;
    // The tail deadline was armed by the segment's end, not by end of stream:
    // frames still queued may land the seek normally, and without a tail
    // candidate the seek waits for them until its phase deadline.
    bool tail_at_segment_done = false;
    bool segment_done_seen = false;
};

struct NativeHapPendingPauseAfterLanding {
    uint64_t sequence = 0;
    base::Duration landing_pts;
    base::Instant dispatched_at;
};

struct SegmentOperation {
    base::Instant started_at;
    uint64_t sequence = 0;
    uint32_t accepted_sequence = 0;
    gstreamer::AsyncSeekKind kind = gstreamer::AsyncSeekKind::SegmentLoop;
};

// What the decoder is built over when no packet pipeline is opened for it.
struct NativeHapDecoderParts {
    std::unique_ptr<NativeHapPipelinePort> port;
    std::shared_ptr<gstreamer::SegmentPlayback> segment_playback;
    HapFrame first_frame;
    std::optional<base::Duration> duration;
    std::function<void()> wake;
    const base::Clock* clock = &base::SystemClock::instance();
};

class GstreamerNativeHapDecoder final : public VideoDecoderBackend, public NativeHapQueries {
  public:
    using Wake = std::function<void()>;

    // Opens the clip's packet pipeline, prerolls and parses the first frame,
    // checks it can go to the GPU, asks for segment playback and starts
    // playing with its operation worker and sample thread.
    static base::Result<std::unique_ptr<GstreamerNativeHapDecoder>> open(std::string_view path,
                                                                         Wake wake = {});
    // The decoder over a given port, without a sample thread: frames come from
    // whoever publishes into `handoff()`.
    // `perf_lease`: the decoder's numbered perf slot, while perf logging or a
    // benchmark wants one.
    static std::unique_ptr<GstreamerNativeHapDecoder> from_parts(
        NativeHapDecoderParts parts,
        std::optional<base::perf::NativeHapPerfSlotLease> perf_lease = std::nullopt);
    ~GstreamerNativeHapDecoder() override;

    void set_loop_enabled(bool enabled) override;
    base::Result<void> play() override;
    base::Result<void> pause() override;
    bool attach_frame_sink(std::shared_ptr<DecodedFrameSink> sink) override;
    bool delivers_frames_directly() const override;
    bool accounts_native_hap_deliveries() const override { return handoff_->accounts_deliveries(); }
    bool lands_seek_on_wakes() const override { return pending_seek_.has_value(); }
    base::Result<void> seek(base::Duration target, bool playing) override;
    bool wait_for_seek_landed(base::Duration timeout) override;
    bool seek_settled() const override {
        return seek_landed_ && health_.is_healthy() && !pending_seek_ && !pending_pause_;
    }
    base::Result<void> seek_async(base::Duration target, bool playing) override;
    bool is_playing() const override { return playing_ && health_.is_healthy(); }
    std::optional<VideoDebugInfo> debug_info() const override;
    std::optional<VideoFrame> latest_frame() override { return std::nullopt; }
    std::optional<HapFrameRef> latest_hap_frame() override;
    NativeHapQueries* native_hap() override { return this; }
    VideoOrientation orientation() const override { return orientation_; }
    std::optional<uint8_t> native_hap_perf_slot() const override {
        return perf_lease_ ? std::optional<uint8_t>(perf_lease_->slot()) : std::nullopt;
    }
    std::optional<VideoDecoderTerminalEvent> take_terminal_event() override;
    std::optional<base::Instant> poll_deadline() const override;
    VideoDecoderSnapshot poll() override;

    const HapFrame& first_frame() const { return first_frame_; }
    std::optional<base::Duration> duration() const { return duration_; }
    uint64_t generation() const { return gate_->generation(); }

    // For inspection by tests and diagnostics.
    const std::optional<SeekAttempt>& pending_seek() const { return pending_seek_; }
    const std::optional<NativeHapPendingPauseAfterLanding>& pending_pause_after_landing() const {
        return pending_pause_;
    }
    const std::optional<SegmentOperation>& pending_segment_operation() const {
        return pending_segment_;
    }
    std::optional<base::Instant> eos_latched_at() const { return eos_latched_at_; }
    const NativeHapRuntimeHealth& health() const { return health_; }
    bool loop_refresh_pending() const { return loop_refresh_pending_; }
    NativeHapWorkerHandoff& handoff() { return *handoff_; }
    NativeHapPublicationGate& gate() { return *gate_; }
    NativeHapSeekFloor& seek_floor() { return *floor_; }
    // One step of the state machine at `now`; true when a failure was
    // recorded or a terminal event waits.
    bool pump_nonblocking_seek_state(base::Instant now);

  private:
    GstreamerNativeHapDecoder() = default;
    base::Instant now() const { return clock_->now(); }

    // Seeks and commands.
    base::Result<void> ensure_sample_worker_available();
    base::Result<void> dispatch_seek_async_for(base::Duration target, bool playing,
                                               bool loop_restart);
    void prepare_seek_intent(base::Duration target, bool playing, bool loop_restart,
                             SeekPhase phase);
    bool poll_async_seek_completion();
    bool drain_sample_worker_terminal_output();
    void invalidate_async_pipeline_commands();
    void settle_transport_stopped();
    void record_terminal_failure(std::string message);
    void set_sample_publication_enabled(bool enabled);
    void suspend_sample_publication_and_clear_handoff(std::string_view key);
    bool drain_pending_hap_samples();
    base::Result<void> resume_pipeline_from_visible_frame(base::Duration visible);

    // Frames and landing.
    std::optional<HapFrame> take_latest_current_generation_frame();
    void ingest_available_hap_frame(HapFrame frame);
    bool showing_first_frame_for_loop_restart(base::Duration pts) const;
    void land_pending_seek_on_visible_pts(base::Duration pts);
    void clear_pending_seek_after_landing();
    bool dispatch_paused_pipeline_restore_after_seek_landing(base::Duration pts);
    bool expire_stalled_pending_seek(base::Instant now);
    bool expire_stalled_pending_pause_after_landing(base::Instant now);
    bool drain_bus();

    // End of stream and looping.
    bool handle_eos();
    void latch_pending_operator_seek_end(bool segment_done);
    bool settle_pending_operator_seek_eos(base::Instant now);
    bool settle_operator_seek_at_end_of_clip();
    bool finish_seek_at_end_of_clip();
    bool finish_end_of_clip_stop(base::Instant now, bool reached_end);
    bool expire_stalled_segment_operation(base::Instant now);
    bool refresh_loop_mode_if_ready();
    bool advance_segment_playback();
    bool dispatch_loop_restart_or_fail();
    bool dispatch_visible_frame_refresh_or_fail();
    base::Result<void> dispatch_segment_operation(base::Duration position,
                                                  gstreamer::AsyncSeekKind kind);
    base::Result<void> dispatch_segment_end(std::optional<base::Duration> done_position);
    bool fail_segment_operation(gstreamer::AsyncSeekKind kind, const base::Error& error);
    bool segment_end_loops() const;
    bool direct_admission() const;

    // First, so that the slot is freed only after the sample thread has ended.
    std::optional<base::perf::NativeHapPerfSlotLease> perf_lease_;
    std::unique_ptr<NativeHapPipelinePort> port_;
    std::shared_ptr<gstreamer::SegmentPlayback> segment_playback_;
    const base::Clock* clock_ = &base::SystemClock::instance();
    HapFrame first_frame_;
    std::optional<base::Duration> duration_;
    VideoOrientation orientation_ = VideoOrientation::Upright;
    std::shared_ptr<NativeHapPublicationGate> gate_;
    std::shared_ptr<NativeHapSeekFloor> floor_;
    std::shared_ptr<NativeHapWorkerHandoff> handoff_;
    std::optional<NativeHapSampleWorker> worker_;

    bool playing_ = true;
    bool seek_landed_ = false;
    bool loop_refresh_pending_ = false;
    std::optional<SeekAttempt> pending_seek_;
    std::optional<NativeHapPendingPauseAfterLanding> pending_pause_;
    std::optional<SegmentOperation> pending_segment_;
    std::optional<base::Instant> eos_latched_at_;
    NativeHapRuntimeHealth health_;
};

}  // namespace vantrel::media::video::hap
