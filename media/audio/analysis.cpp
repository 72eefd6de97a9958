/*
 * Turns blocks of mono samples into loudness, a smoothed envelope, three relative band levels and
 * an onset strength. A block is sanitised, measured, windowed and transformed in place; the
 * magnitudes then feed the bands and the comparison with the block before. Envelope, previous
 * magnitudes and flux peak carry over between calls, so one analyzer must get the blocks of one
 * signal in order, from one thread at a time.
 */
#include "media/audio/analysis.h"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>

namespace vantrel::media::audio {

std::string debug_text(const AudioAnalysisFrame& f) {
    return fmt::format(
        "AudioAnalysisFrame {{ rms: {}, envelope: {}, low: {}, mid: {}, high: {}, onset: {} }}",
        f.rms, f.envelope, f.low, f.mid, f.high, f.onset);
}

float sanitize_pcm_sample(float sample) {
    // Must come before the clamp, which would pass a NaN through. Infinities become silence, not
    // full scale.
    if (!std::isfinite(sample)) return 0.0f;
    return std::clamp(sample, -1.0f, 1.0f);
}

float envelope_for_modulation(float envelope) {
    if (!std::isfinite(envelope)) return 0.0f;
    return std::clamp(envelope, 0.0f, 1.0f);
}

std::array<float, ANALYSIS_FRAME_SIZE> hann_window() {
    std::array<float, ANALYSIS_FRAME_SIZE> w{};
    // Dividing by N - 1 makes the window symmetric, with both its first and last values at zero.
    const double span = static_cast<double>(ANALYSIS_FRAME_SIZE - 1);
    for (size_t i = 0; i < w.size(); ++i) {
        w[i] =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * double(i) / span)));
    }
    return w;
}

namespace {

constexpr float EPSILON = std::numeric_limits<float>::epsilon();

// FFTW's planner keeps global state: plans are made and destroyed under one lock.
std::mutex& fftw_planner_lock() {
    static std::mutex m;
    return m;
}

// Converting a negative, NaN or too large double to size_t is undefined, so those are settled
// first: NaN and negatives give 0, the rest the maximum.
size_t saturating_index(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<size_t>::max())) {
        return std::numeric_limits<size_t>::max();
    }
    return static_cast<size_t>(value);
}

// Mean magnitude of the bins touching the band, both ends included. At 48 kHz, 20..250 Hz spans
// bins 0.43..5.33, widened to 0..6. A band starting above the last bin gives 0.
float band_energy(const std::array<float, ANALYSIS_BINS>& mags, double low_hz, double high_hz,
                  double rate) {
    const double n = static_cast<double>(ANALYSIS_FRAME_SIZE);
    const size_t start = saturating_index(std::floor(low_hz * n / rate));
    const size_t end = std::min(saturating_index(std::ceil(high_hz * n / rate)), ANALYSIS_BINS - 1);
    if (end < start) return 0.0f;
    float sum = 0.0f;
    for (size_t k = start; k <= end; ++k) sum += mags[k];
    return sum / static_cast<float>(end - start + 1);
}

// Scales by the loudest band: {0.1, 0.2, 0.05} becomes {0.5, 1, 0.25}. The result is relative, so
// near-silence returns zeros rather than amplified noise.
std::array<float, 3> normalize_bands(std::array<float, 3> bands) {
    float m = 0.0f;
    for (float b : bands) {
        if (b > m) m = b;  // a NaN band never wins the comparison
    }
    if (!(m > EPSILON)) return {0.0f, 0.0f, 0.0f};
    for (float& b : bands) b = std::clamp(b / m, 0.0f, 1.0f);
    return bands;
}

}  // namespace

// The one owner of the transform buffer and its plan.
struct AudioAnalyzer::Fft {
    fftwf_complex* buffer = nullptr;
    fftwf_plan plan = nullptr;

    Fft() {
        buffer =
            static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * ANALYSIS_FRAME_SIZE));
        if (!buffer) throw std::bad_alloc();
        std::lock_guard lock(fftw_planner_lock());
        plan = fftwf_plan_dft_1d(static_cast<int>(ANALYSIS_FRAME_SIZE), buffer, buffer,
                                 FFTW_FORWARD, FFTW_ESTIMATE);
        if (!plan) {
            // A constructor that throws gets no destructor call, so the buffer is freed by hand.
            fftwf_free(buffer);
            throw std::bad_alloc();
        }
    }
    ~Fft() {
        {
            std::lock_guard lock(fftw_planner_lock());
            fftwf_destroy_plan(plan);
        }
        fftwf_free(buffer);
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
};

AudioAnalyzer::AudioAnalyzer(uint32_t sample_rate)
    : sample_rate_(std::max<uint32_t>(sample_rate, 1)),
      window_(hann_window()),
      fft_(std::make_unique<Fft>()) {}
// Defaulted here because Fft is incomplete in the header. A moved-from analyzer has no transform
// and must not analyse until it is assigned again.
AudioAnalyzer::~AudioAnalyzer() = default;
AudioAnalyzer::AudioAnalyzer(AudioAnalyzer&&) noexcept = default;
AudioAnalyzer& AudioAnalyzer::operator=(AudioAnalyzer&&) noexcept = default;

AudioAnalysisFrame AudioAnalyzer::analyze_mono(std::span<const float> samples) {
    float level = 0.0f;
    if (!samples.empty()) {
        float sum = 0.0f;
        for (float s : samples) {
            const float v = sanitize_pcm_sample(s);
            sum += v * v;
        }
        level = std::min(1.0f, std::sqrt(sum / static_cast<float>(samples.size())));
    }
    // The coefficients apply per call, so the speed depends on block length. From 0.2, a level of
    // 0.5 gives 0.2 + 0.3 * 0.45 = 0.335.
    const float coefficient = level > envelope_ ? ENVELOPE_RISE : ENVELOPE_FALL;
    envelope_ += (level - envelope_) * coefficient;

    fftwf_complex* x = fft_->buffer;
    const size_t filled = std::min(ANALYSIS_FRAME_SIZE, samples.size());
    // The last transform left its output in this buffer, so all of it is rewritten, imaginary
    // parts included. Short blocks are padded with zeros.
    for (size_t i = 0; i < ANALYSIS_FRAME_SIZE; ++i) {
        x[i][0] = i < filled ? sanitize_pcm_sample(samples[i]) * window_[i] : 0.0f;
        x[i][1] = 0.0f;
    }
    fftwf_execute(fft_->plan);
    const float n = static_cast<float>(ANALYSIS_FRAME_SIZE);
    // Real input has a mirrored spectrum, so bins 0..512 hold all of it.
    for (size_t k = 0; k < ANALYSIS_BINS; ++k) magnitudes_[k] = std::hypot(x[k][0], x[k][1]) / n;

    const double rate = static_cast<double>(sample_rate_);
    const auto bands = normalize_bands({band_energy(magnitudes_, 20.0, 250.0, rate),
                                        band_energy(magnitudes_, 250.0, 2000.0, rate),
                                        band_energy(magnitudes_, 2000.0, 8000.0, rate)});

    float flux = 0.0f;
    for (size_t k = 0; k < ANALYSIS_BINS; ++k) {
        // Only rises count; a fading sound adds nothing.
        flux += std::max(magnitudes_[k] - previous_magnitudes_[k], 0.0f);
    }
    previous_magnitudes_ = magnitudes_;
    const float decayed = flux_peak_ * FLUX_PEAK_DECAY;
    // The peak loses a tenth per block unless the flux exceeds it. With a peak of 0.5 and a flux
    // of 0.2 next, it falls to 0.45 and the onset is 0.12 / 0.45, about 0.27.
    flux_peak_ = std::isnan(decayed) ? flux : std::max(flux, decayed);
    const float onset = flux_peak_ <= EPSILON
                            ? 0.0f
                            : std::clamp((flux - ONSET_THRESHOLD) / flux_peak_, 0.0f, 1.0f);

    return {level, std::clamp(envelope_, 0.0f, 1.0f), bands[0], bands[1], bands[2], onset};
}

}  // namespace vantrel::media::audio
