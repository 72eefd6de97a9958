#pragma once
// The one interface every source on a layer is driven through - file
// decoders, still images, HAP decoders and live inputs - and the sink through
// which decoders push frames to the renderer from their own threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/time.h"
#include "media/video/frame.h"

namespace vantrel::media::video {

namespace hap {
struct HapFrame;
}

// A HAP frame travels shared; its presentation time and size are carried
// beside it so that pacing and delivery need nothing of the HAP module.
struct HapFrameRef {
    std::shared_ptr<const hap::HapFrame> frame;
    base::Duration pts;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Variants in order: Rgba, Yuv, Hap, Gpu.
struct VideoSnapshotPayload {
    std::variant<VideoFrame, YuvFrame, HapFrameRef, GpuResidentFrame> value;

    static VideoSnapshotPayload Rgba(VideoFrame f) { return {std::move(f)}; }
    static VideoSnapshotPayload Yuv(YuvFrame f) { return {std::move(f)}; }
    static VideoSnapshotPayload Hap(HapFrameRef f) { return {std::move(f)}; }
    static VideoSnapshotPayload Gpu(GpuResidentFrame f) { return {std::move(f)}; }

    std::optional<base::Duration> pacing_pts() const;
    // Width and height of the frame it holds.
    std::pair<uint32_t, uint32_t> frame_size() const;
};

struct VideoDebugInfo {
    base::Duration position;
    base::Duration anchor_elapsed;
    std::optional<base::Duration> duration;
    uint64_t pending_seeks = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool seeking = false;
    bool looping = false;
    bool playing = false;
    bool operator==(const VideoDebugInfo&) const = default;
};

class VideoDecoderTerminalEvent {
  public:
    explicit VideoDecoderTerminalEvent(std::string reason) : reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

struct GpuImportFailure {
    std::string message;
    uint64_t source_id = 0;
};

struct VideoDecoderSnapshot {
    std::optional<VideoSnapshotPayload> payload;
    std::optional<VideoDecoderTerminalEvent> terminal_event;
    std::optional<VideoDebugInfo> debug;
    bool playing = false;
};

// The frame when the payload is RGBA; none otherwise (the frame is released).
std::optional<VideoFrame> into_rgba_frame(VideoDecoderSnapshot snapshot);

// The renderer's endpoint. Called from decoder threads concurrently with the
// main thread; true when it took the frame.
class DecodedFrameSink {
  public:
    virtual ~DecodedFrameSink() = default;
    virtual bool publish(VideoSnapshotPayload payload) = 0;
};

// What only a decoder that hands HAP textures to the GPU itself can answer.
// Such a decoder offers it through `VideoDecoderBackend::native_hap()`; files
// decoded to pixels and live receivers offer none.
class NativeHapQueries {
  public:
    virtual std::optional<HapFrameRef> latest_hap_frame() = 0;
    // Whether the decoder counts its presented frames for the benchmark
    // itself, so that the runtime must not count them again.
    virtual bool accounts_native_hap_deliveries() const = 0;
    virtual std::optional<uint8_t> native_hap_perf_slot() const = 0;

  protected:
    ~NativeHapQueries() = default;
};

// Transport and queries are called from one thread at a time; a decoder may
// be moved between threads. Operations without `= 0` have the default body.
class VideoDecoderBackend {
  public:
    virtual ~VideoDecoderBackend() = default;

    virtual void set_loop_enabled(bool enabled) = 0;
    virtual base::Result<void> play() = 0;
    virtual base::Result<void> pause() = 0;
    virtual void set_publish_pixels(bool) {}
    // The default releases the sink at once: this decoder does not push.
    virtual bool attach_frame_sink(std::shared_ptr<DecodedFrameSink> sink) {
        sink.reset();
        return false;
    }
    virtual bool delivers_frames_directly() const { return false; }
    virtual bool wakes_for_first_frame() const { return false; }
    virtual bool lands_seek_on_wakes() const { return false; }
    virtual base::Result<void> seek(base::Duration position, bool resume) = 0;
    virtual bool wait_for_seek_landed(base::Duration) { return true; }
    virtual bool seek_settled() const { return false; }
    virtual base::Result<void> seek_async(base::Duration position, bool resume) {
        return seek(position, resume);
    }
    virtual bool is_playing() const = 0;
    virtual std::optional<VideoDebugInfo> debug_info() const = 0;
    virtual std::optional<VideoFrame> latest_frame() = 0;
    virtual NativeHapQueries* native_hap() { return nullptr; }
    virtual VideoOrientation orientation() const { return VideoOrientation::Upright; }
    virtual bool live_connection_lost() const { return false; }
    // Connected and listening, but its sender has gone quiet.
    virtual bool live_waiting_for_sender() const { return false; }
    virtual std::optional<YuvFrame> latest_yuv_frame() { return std::nullopt; }
    virtual std::optional<VideoDecoderTerminalEvent> take_terminal_event() { return std::nullopt; }
    virtual std::optional<GpuImportFailure> gpu_import_failure() const { return std::nullopt; }
    virtual std::optional<GpuResidentFrame> latest_gpu_frame() { return std::nullopt; }
    virtual std::optional<base::Instant> poll_deadline() const { return std::nullopt; }
    // Default: the newest frame (GPU, HAP, YUV, then RGBA), the playing flag
    // and the diagnostics; no terminal event.
    virtual VideoDecoderSnapshot poll();
    virtual VideoDecoderSnapshot poll_paced(base::Instant) { return poll(); }
};

// The owned handle of one open source. Dropping it destroys the decoder (the
// layer runtime does that on a teardown thread).
class VideoDecoder {
  public:
    explicit VideoDecoder(std::unique_ptr<VideoDecoderBackend> backend)
        : backend_(std::move(backend)) {}
    VideoDecoder(VideoDecoder&&) noexcept = default;
    VideoDecoder& operator=(VideoDecoder&&) noexcept = default;

    VideoDecoderBackend& backend() { return *backend_; }
    const VideoDecoderBackend& backend() const { return *backend_; }

    void set_loop_enabled(bool e) { backend_->set_loop_enabled(e); }
    base::Result<void> play() { return backend_->play(); }
    base::Result<void> pause() { return backend_->pause(); }
    void set_publish_pixels(bool p) { backend_->set_publish_pixels(p); }
    bool attach_frame_sink(std::shared_ptr<DecodedFrameSink> s) {
        return backend_->attach_frame_sink(std::move(s));
    }
    bool delivers_frames_directly() const { return backend_->delivers_frames_directly(); }
    bool wakes_for_first_frame() const { return backend_->wakes_for_first_frame(); }
    bool lands_seek_on_wakes() const { return backend_->lands_seek_on_wakes(); }
    base::Result<void> seek(base::Duration p, bool resume) { return backend_->seek(p, resume); }
    bool wait_for_seek_landed(base::Duration t) { return backend_->wait_for_seek_landed(t); }
    bool seek_settled() const { return backend_->seek_settled(); }
    base::Result<void> seek_async(base::Duration p, bool resume) {
        return backend_->seek_async(p, resume);
    }
    bool is_playing() const { return backend_->is_playing(); }
    std::optional<VideoDebugInfo> debug_info() const { return backend_->debug_info(); }
    std::optional<VideoFrame> latest_frame() { return backend_->latest_frame(); }
    NativeHapQueries* native_hap() const { return backend_->native_hap(); }
    bool is_native_hap() const { return native_hap() != nullptr; }
    VideoOrientation orientation() const { return backend_->orientation(); }
    bool live_connection_lost() const { return backend_->live_connection_lost(); }
    bool live_waiting_for_sender() const { return backend_->live_waiting_for_sender(); }
    std::optional<YuvFrame> latest_yuv_frame() { return backend_->latest_yuv_frame(); }
    std::optional<VideoDecoderTerminalEvent> take_terminal_event() {
        return backend_->take_terminal_event();
    }
    std::optional<GpuImportFailure> gpu_import_failure() const {
        return backend_->gpu_import_failure();
    }
    std::optional<GpuResidentFrame> latest_gpu_frame() { return backend_->latest_gpu_frame(); }
    std::optional<base::Instant> poll_deadline() const { return backend_->poll_deadline(); }
    VideoDecoderSnapshot poll() { return backend_->poll(); }
    VideoDecoderSnapshot poll_paced(base::Instant now) { return backend_->poll_paced(now); }

  private:
    std::unique_ptr<VideoDecoderBackend> backend_;
};

// Where a seek lands so that it shows a frame: when the duration is known and
// the target at or past it, 100 ms before the end (saturating, whole
// milliseconds); else the target.
base::Duration frame_refresh_position_for_seek(base::Duration target,
                                               std::optional<base::Duration> duration);

}  // namespace vantrel::media::video
