#pragma once
// Plays a HAP clip without decoding pixels on the CPU: the packet pipeline
// hands raw samples to the sample thread, which parses and paces them into the
// worker handoff; this class is the control side (transport, seeks, loop,
// poll) for one layer.
//
// Pipeline commands (seeks and state changes) go through
// `NativeHapOperationRunner`, the seam where the decoder's operation worker
// plugs in. Until that worker exists the inline runner executes each command
// on the caller's thread under the operation lock.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "media/video/decoder.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/native_hap_handoff.h"
#include "media/video/hap/native_hap_sample_worker.h"

typedef struct _GstBus GstBus;

namespace vantrel::media::video::hap {

// One pipeline command: a seek (flushing; accurate or to a key unit) and the
// state the pipeline is left in afterwards.
struct NativeHapPipelineCommand {
    enum class State : uint8_t { Keep, Paused, Playing };
    std::optional<base::Duration> seek_target;
    bool accurate = true;
    State state = State::Keep;
    // A segment seek ends in a segment-done message instead of end of stream,
    // so the next lap can be queued without a flush (gapless looping).
    bool segment = false;
    bool flush = true;
};

class NativeHapOperationRunner {
public:
    virtual ~NativeHapOperationRunner() = default;
    // Runs the command to completion; an error when GStreamer refused it.
    virtual base::Result<void> run(GstElement* pipeline, const NativeHapPipelineCommand& command) = 0;
};

// Runs commands on the calling thread, one at a time.
class InlineNativeHapOperationRunner final : public NativeHapOperationRunner {
public:
    base::Result<void> run(GstElement* pipeline, const NativeHapPipelineCommand& command) override;

private:
    std::mutex operation_lock_;
};

// When the duration is known and the target at or past it: duration - 100 ms
// (saturating), in whole milliseconds; else the target.
base::Duration frame_refresh_position_for_seek(base::Duration target, std::optional<base::Duration> duration);

class GstreamerNativeHapDecoder final : public VideoDecoderBackend {
public:
    using Wake = std::function<void()>;

    // Opens the clip's packet pipeline, prerolls and parses the first frame,
    // checks it can go to the GPU and starts playing.
    static base::Result<std::unique_ptr<GstreamerNativeHapDecoder>> open(
        std::string_view path, Wake wake = {},
        std::unique_ptr<NativeHapOperationRunner> runner = std::make_unique<InlineNativeHapOperationRunner>());
    ~GstreamerNativeHapDecoder() override;

    void set_loop_enabled(bool enabled) override;
    base::Result<void> play() override;
    base::Result<void> pause() override;
    bool attach_frame_sink(std::shared_ptr<DecodedFrameSink> sink) override;
    bool delivers_frames_directly() const override;
    bool accounts_native_hap_deliveries() const override { return handoff_->accounts_deliveries(); }
    bool lands_seek_on_wakes() const override { return pending_seek_.has_value(); }
    base::Result<void> seek(base::Duration target, bool playing) override;
    bool wait_for_seek_landed(base::Duration timeout) const override;
    std::optional<base::Instant> poll_deadline() const override;
    bool seek_settled() const override { return seek_landed_ && healthy() && !pending_seek_; }
    bool is_playing() const override { return playing_ && healthy(); }
    std::optional<VideoDebugInfo> debug_info() const override;
    std::optional<VideoFrame> latest_frame() override { return std::nullopt; }
    std::optional<HapFrameRef> latest_hap_frame() override;
    bool is_native_hap() const override { return true; }
    VideoOrientation orientation() const override { return orientation_; }
    std::optional<VideoDecoderTerminalEvent> take_terminal_event() override;
    VideoDecoderSnapshot poll() override;

    const HapFrame& first_frame() const { return first_frame_; }
    std::optional<base::Duration> duration() const { return duration_; }
    uint64_t generation() const { return gate_->generation(); }

private:
    GstreamerNativeHapDecoder() = default;
    bool healthy() const { return !failure_; }
    void pump();
    void drain_bus();
    void advance_segment();
    // A flushing seek command, with the segment flag while segments work.
    base::Result<void> run_flushing_seek(base::Duration target, bool accurate);
    base::Result<void> run_seek(base::Duration target, bool playing, bool accurate);
    void record_failure(std::string message, bool requires_reopen = false);
    base::Result<void> ensure_sample_worker_available();
    // A failure that reopening is not needed for clears after a successful
    // play or seek.
    void complete_recovery();

    HapPacketPipeline pipeline_;
    std::unique_ptr<NativeHapOperationRunner> runner_;
    HapFrame first_frame_;
    std::optional<base::Duration> duration_;
    VideoOrientation orientation_ = VideoOrientation::Upright;
    std::shared_ptr<NativeHapPublicationGate> gate_;
    std::shared_ptr<NativeHapSeekFloor> floor_;
    std::shared_ptr<NativeHapWorkerHandoff> handoff_;
    std::optional<NativeHapSampleWorker> worker_;
    bool playing_ = true;
    bool looping_ = true;
    bool seek_landed_ = false;
    std::optional<base::Duration> pending_seek_;
    bool pause_after_landing_ = false;
    bool end_of_clip_ = false;
    // The health: a failure message, taken once as the terminal event.
    std::optional<std::string> failure_;
    bool failure_taken_ = false;
    bool failure_requires_reopen_ = false;
    std::optional<base::Instant> seek_dispatched_at_;
    bool segments_ = true;
    std::optional<base::Duration> segment_done_;
    bool loop_refresh_pending_ = false;
    GstBus* bus_ = nullptr;
    std::shared_ptr<Wake> bus_wake_;
};

}  // namespace vantrel::media::video::hap
