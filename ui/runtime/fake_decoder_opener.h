#pragma once
// A scripted decoder opener for the runtime's tests: per path an open error,
// an open that waits until the test releases it, transport errors, and the
// snapshots each poll returns. Every decoder reports its calls and the thread
// it was destroyed on.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/runtime/decoder_opener.h"

namespace vantrel::ui::runtime::testing {

namespace video = media::video;

struct FakeDecoderLog {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string>
        calls;  // "play", "pause", "seek 1.5 play", "seek_async 2 pause", "loop 1"
    std::optional<bool> publish_pixels;
    bool destroyed = false;
    std::thread::id destroyed_on;
    std::thread::id played_on;
    int sinks_offered = 0;

    std::vector<std::string> snapshot_calls() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool is_destroyed() const {
        std::lock_guard lock(mutex);
        return destroyed;
    }
    // Bounded wait for the destruction on a teardown thread.
    bool wait_destroyed() const;
};

struct FakeDecoderScript {
    std::optional<std::string> open_error;
    bool open_throws = false;
    bool gated = false;  // open waits for release()
    std::optional<std::string> play_error;
    std::optional<std::string> seek_error;
    bool accepts_sink = false;
    bool delivers_directly = false;
    bool native_hap = false;
    video::VideoOrientation orientation = video::VideoOrientation::Upright;
};

class FakeDecoder final : public video::VideoDecoderBackend {
  public:
    FakeDecoder(FakeDecoderScript script, std::shared_ptr<FakeDecoderLog> log)
        : script_(std::move(script)), log_(std::move(log)) {}
    ~FakeDecoder() override;

    // What the next polls return until replaced.
    void set_snapshot(video::VideoDecoderSnapshot s) { snapshot_ = std::move(s); }
    void set_gpu_import_failure(std::optional<video::GpuImportFailure> f) {
        gpu_failure_ = std::move(f);
    }
    void set_lands_seek_on_wakes(bool v) { lands_seek_ = v; }
    void set_seek_settled(bool v) { settled_ = v; }
    void set_connection_lost(bool v) { lost_ = v; }
    void set_waiting_for_sender(bool v) { waiting_ = v; }
    // Told once by `take_terminal_event`, as a live receiver tells its failure.
    void set_terminal_event(std::optional<video::VideoDecoderTerminalEvent> e) {
        terminal_ = std::move(e);
    }

    void set_loop_enabled(bool enabled) override;
    base::Result<void> play() override;
    base::Result<void> pause() override;
    void set_publish_pixels(bool publish) override;
    bool attach_frame_sink(std::shared_ptr<video::DecodedFrameSink> sink) override;
    base::Result<void> seek(base::Duration position, bool resume) override;
    base::Result<void> seek_async(base::Duration position, bool resume) override;
    bool is_playing() const override { return playing_; }
    bool delivers_frames_directly() const override { return script_.delivers_directly; }
    std::optional<video::VideoDebugInfo> debug_info() const override { return snapshot_.debug; }
    std::optional<video::VideoFrame> latest_frame() override { return std::nullopt; }
    video::NativeHapQueries* native_hap() override {
        return script_.native_hap ? &native_hap_ : nullptr;
    }
    bool lands_seek_on_wakes() const override { return lands_seek_; }
    video::VideoOrientation orientation() const override { return script_.orientation; }
    std::optional<video::GpuImportFailure> gpu_import_failure() const override {
        return gpu_failure_;
    }
    video::VideoDecoderSnapshot poll() override { return snapshot_; }
    bool seek_settled() const override { return settled_; }
    bool live_connection_lost() const override { return lost_; }
    bool live_waiting_for_sender() const override { return waiting_; }
    std::optional<video::VideoDecoderTerminalEvent> take_terminal_event() override {
        return std::exchange(terminal_, std::nullopt);
    }

    std::shared_ptr<video::DecodedFrameSink> sink;

  private:
    // Stands for a decoder that uploads HAP itself and yields no frames.
    struct NoFramesNativeHap final : video::NativeHapQueries {
        std::optional<video::HapFrameRef> latest_hap_frame() override { return std::nullopt; }
        bool accounts_native_hap_deliveries() const override { return false; }
        std::optional<uint8_t> native_hap_perf_slot() const override { return std::nullopt; }
    };

    void note(std::string call);
    FakeDecoderScript script_;
    NoFramesNativeHap native_hap_;
    std::shared_ptr<FakeDecoderLog> log_;
    video::VideoDecoderSnapshot snapshot_;
    std::optional<video::GpuImportFailure> gpu_failure_;
    bool playing_ = false;
    bool lands_seek_ = false;
    bool settled_ = false;
    bool lost_ = false;
    bool waiting_ = false;
    std::optional<video::VideoDecoderTerminalEvent> terminal_;
};

class FakeDecoderOpener final : public DecoderOpener {
  public:
    void script(const std::filesystem::path& path, FakeDecoderScript s);
    // Lets every gated open of `path` (now or later) finish.
    void release(const std::filesystem::path& path);
    // Blocks until an open of `path` has started (bounded).
    bool wait_open_started(const std::filesystem::path& path);

    base::Result<video::VideoDecoder> open(const std::filesystem::path& path) override;
    base::Result<video::VideoDecoder> open_cpu_decoded(const std::filesystem::path& path) override;

    // The newest decoder opened for `path` and its log.
    FakeDecoder* decoder(const std::filesystem::path& path);
    std::shared_ptr<FakeDecoderLog> log(const std::filesystem::path& path);
    std::vector<std::string> cpu_reopens() const;
    int opens_started(const std::filesystem::path& path) const;

  private:
    base::Result<video::VideoDecoder> open_impl(const std::filesystem::path& path, bool cpu);
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, FakeDecoderScript> scripts_;
    std::map<std::string, bool> released_;
    std::map<std::string, int> started_;
    std::map<std::string, FakeDecoder*> decoders_;
    std::map<std::string, std::shared_ptr<FakeDecoderLog>> logs_;
    std::vector<std::string> cpu_reopens_;
};

}  // namespace vantrel::ui::runtime::testing
