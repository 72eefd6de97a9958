#pragma once
// Loudness, three band levels and a spectral-flux onset strength of blocks of
// mono samples, with no allocation after construction: the capture thread runs
// it once per block.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vantrel::media::audio {

// One analysed block; every value 0..1.
struct AudioAnalysisFrame {
    float rms = 0.0f;
    float envelope = 0.0f;
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
    float onset = 0.0f;
    // Field by field as floats, so a NaN never equals itself.
    bool operator==(const AudioAnalysisFrame&) const = default;
};
std::string debug_text(const AudioAnalysisFrame& frame);

// Not finite reads as 0, otherwise clamped to -1..1.
float sanitize_pcm_sample(float sample);
// Not finite reads as 0, otherwise clamped to 0..1.
float envelope_for_modulation(float envelope);
// The frame's envelope as the looks read it.
inline float envelope_for_modulation(const AudioAnalysisFrame& frame) {
    return envelope_for_modulation(frame.envelope);
}

// The newest envelope, shared by the capture thread (one writer) and any number
// of readers, each read one atomic load.
class AudioEnvelopeLevel {
  public:
    AudioEnvelopeLevel() : bits_(std::make_shared<std::atomic<uint32_t>>(0u)) {}
    float load() const { return std::bit_cast<float>(bits_->load(std::memory_order_relaxed)); }
    void store(float value) const {
        bits_->store(std::bit_cast<uint32_t>(value), std::memory_order_relaxed);
    }

  private:
    std::shared_ptr<std::atomic<uint32_t>> bits_;
};

inline constexpr size_t ANALYSIS_FRAME_SIZE = 1024;
inline constexpr size_t ANALYSIS_BINS = ANALYSIS_FRAME_SIZE / 2 + 1;

std::array<float, ANALYSIS_FRAME_SIZE> hann_window();

class AudioAnalyzer {
  public:
    explicit AudioAnalyzer(uint32_t sample_rate);
    ~AudioAnalyzer();
    AudioAnalyzer(const AudioAnalyzer&) = delete;
    AudioAnalyzer& operator=(const AudioAnalyzer&) = delete;
    AudioAnalyzer(AudioAnalyzer&&) noexcept;
    AudioAnalyzer& operator=(AudioAnalyzer&&) noexcept;

    // Any length; only the first frame_size() samples enter the spectrum.
    AudioAnalysisFrame analyze_mono(std::span<const float> samples);
    static constexpr size_t frame_size() { return ANALYSIS_FRAME_SIZE; }
    uint32_t sample_rate() const { return sample_rate_; }

    static constexpr float ENVELOPE_RISE = 0.45f;
    static constexpr float ENVELOPE_FALL = 0.08f;
    static constexpr float FLUX_PEAK_DECAY = 0.9f;
    static constexpr float ONSET_THRESHOLD = 0.08f;

  private:
    struct Fft;
    uint32_t sample_rate_;
    std::array<float, ANALYSIS_FRAME_SIZE> window_;
    std::unique_ptr<Fft> fft_;
    std::array<float, ANALYSIS_BINS> magnitudes_{};
    std::array<float, ANALYSIS_BINS> previous_magnitudes_{};
    float envelope_ = 0.0f;
    float flux_peak_ = 0.0f;
};

}  // namespace vantrel::media::audio
