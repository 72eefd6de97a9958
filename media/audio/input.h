#pragma once
// Audio capture for reactive looks: a capture worker keeps one ALSA input
// stream open, the stream's thread folds every buffer to mono with the gain,
// analyses it per 1024-sample block and publishes the newest frame without ever
// waiting; the UI tick takes the frame and classifies the input's status.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "core/control_inputs/control_settings.h"
#include "media/audio/alsa_capture.h"
#include "media/audio/analysis.h"
#include "media/audio/input_status.h"

namespace vantrel::media::audio {

using core::control_inputs::AudioInputDevice;

// Not finite becomes 4.0; otherwise clamped to 0.1 .. 32.0.
float clamped_gain(float gain);

class AudioGain {
  public:
    explicit AudioGain(float gain = 4.0f)
        : bits_(std::make_shared<std::atomic<float>>(clamped_gain(gain))) {}
    float load() const { return bits_->load(std::memory_order_relaxed); }
    void store(float gain) const { bits_->store(clamped_gain(gain), std::memory_order_relaxed); }

  private:
    std::shared_ptr<std::atomic<float>> bits_;
};

// Wakes the capture worker from the audio thread without a lock (a futex word).
class RelayParker {
  public:
    void park();
    void unpark();

  private:
    std::atomic<uint32_t> token_{0};
};

// The newest frame and the envelope, shared by the audio thread (which only
// try-locks), the capture worker and the UI thread.
struct LatestAnalysisHandoff {
    std::mutex slot_lock;
    std::optional<AudioAnalysisFrame> slot;
    std::atomic<uint64_t> contention_drops{0};
    AudioEnvelopeLevel envelope;
    std::atomic<bool> frame_ready{false};
    std::atomic<bool> relay_known{false};
    RelayParker relay;

    void notify_relay();
    // Clears `frame_ready` first, so a frame published during the take sets it again.
    std::optional<AudioAnalysisFrame> take_latest();
};

struct CaptureShared {
    std::shared_ptr<LatestAnalysisHandoff> handoff;
    std::shared_ptr<std::atomic<bool>> device_lost;
    AudioGain gain;
};

// Lives on the audio thread: folds interleaved buffers to mono, cuts blocks,
// analyses and publishes.
class AnalysisCallback {
  public:
    AnalysisCallback(uint32_t sample_rate, uint32_t channels,
                     std::shared_ptr<LatestAnalysisHandoff> handoff, AudioGain gain);
    // `samples` interleaved values in `format`, laid out as the format's row says.
    void push(SampleFormat format, const std::byte* data, size_t samples);
    std::span<const float> pending() const { return pending_; }

  private:
    void publish(const AudioAnalysisFrame& frame);

    AudioAnalyzer analyzer_;
    std::vector<float> pending_;
    AudioGain gain_;
    std::shared_ptr<LatestAnalysisHandoff> handoff_;
    uint32_t channels_;
    float accumulator_ = 0.0f;
    uint32_t count_ = 0;
};

// Devices with the same name get their identity appended; order is kept.
std::vector<AudioInputDevice> with_unique_names(std::vector<AudioInputDevice> devices);
// Blocking: run it on a short-lived worker.
std::expected<std::vector<AudioInputDevice>, std::string> list_input_devices();

// A seam for tests of real devices: runs on the audio thread before each buffer.
struct CaptureOptions {
    std::function<void()> before_buffer;
};

// An open, playing capture: owns the stream and what its callbacks share.
class PlayingCapture {
  public:
    PlayingCapture(std::unique_ptr<CaptureStream> stream,
                   std::shared_ptr<AnalysisCallback> callback)
        : callback_(std::move(callback)), stream_(std::move(stream)) {}
    const CaptureConfig& config() const { return stream_->config(); }

  private:
    std::shared_ptr<AnalysisCallback> callback_;
    std::unique_ptr<CaptureStream> stream_;  // dropped first: its thread uses the callback
};

std::expected<PlayingCapture, std::string> open_capture(
    const std::optional<AudioInputDevice>& device, const CaptureShared& shared,
    const CaptureOptions& options = {});

// One running capture, owned by the control-inputs state.
class AudioInput {
  public:
    static AudioInput start(std::optional<AudioInputDevice> device, float gain,
                            std::optional<std::thread> previous = std::nullopt,
                            CaptureOptions options = {});
    AudioInput(AudioInput&&) noexcept;
    AudioInput& operator=(AudioInput&&) noexcept;
    // Requests stop and detaches the worker: never blocks.
    ~AudioInput();

    void request_stop();
    // Requests stop and gives up the worker, for the next capture to join.
    std::optional<std::thread> into_worker() &&;
    // The failure text only when the worker reported one; taken once.
    std::optional<std::string> take_startup_failure();
    // True once the worker reported its outcome, success or failure.
    bool startup_reported() const;
    void set_gain(float gain) { shared_.gain.store(gain); }
    std::optional<AudioAnalysisFrame> drain_latest() { return shared_.handoff->take_latest(); }
    uint64_t take_handoff_contention_drops();
    bool device_lost() const { return shared_.device_lost->load(); }
    AudioEnvelopeLevel envelope_level() const { return shared_.handoff->envelope; }

    struct Control;

  private:
    AudioInput() = default;
    std::shared_ptr<Control> control_;
    std::optional<std::thread> worker_;
    CaptureShared shared_;
};

// What the UI keeps about audio input between ticks.
struct AudioTickState {
    AudioInputStatus status = AudioInputStatus::Off;
    std::optional<AudioAnalysisFrame> latest;
    std::optional<base::Instant> last_analysis_at;
    bool operator==(const AudioTickState&) const = default;
};

// What one tick found on the running capture (none running: `running` false).
struct AudioTickObservation {
    bool running = false;
    bool device_lost = false;
    std::optional<AudioAnalysisFrame> frame;
};

AudioTickState classify_audio_input_tick(const AudioTickState& before,
                                         const AudioTickObservation& seen, base::Instant now);

// One tick's audio work on the capture (or none): takes the frame, the drops and
// the lost flag, classifies, and counts the frame and drop events.
AudioTickState tick_audio(AudioInput* input, const AudioTickState& before, base::Instant now);

}  // namespace vantrel::media::audio
