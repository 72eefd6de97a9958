/*
 * Exercises the analyzer with synthesised signals whose results can be worked out by hand or by a
 * plain transform: tones, constants, silence, clicks and stray values. Since an analyzer remembers
 * earlier blocks, tests that compare two inputs give each its own new analyzer, and tests of the
 * envelope and onsets feed one analyzer in sequence.
 */
#include "media/audio/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

namespace vantrel::media::audio {
namespace {

constexpr uint32_t RATE = 48000;
// At 48 kHz a block lasts about 21.3 ms and the bins lie 46.875 Hz apart.
constexpr size_t N = ANALYSIS_FRAME_SIZE;

// A sine starting at phase zero; its RMS over whole cycles is amplitude / sqrt(2).
std::vector<float> tone(double hz, double amplitude, size_t count, uint32_t rate = RATE) {
    std::vector<float> s(count);
    for (size_t i = 0; i < count; ++i) {
        s[i] = static_cast<float>(amplitude *
                                  std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    }
    return s;
}

TEST(AudioAnalyzer, LevelAndBandsOfSynthesisedSignals) {
    // About 0.501, so the expected RMS of the first tone is about 0.354.
    const double minus_6_dbfs = std::pow(10.0, -6.0 / 20.0);
    struct Case {
        const char* name;
        std::vector<float> block;
        float rms, rms_tolerance;
        // Which band is the loudest (1), and the most the others may reach.
        float AudioAnalysisFrame::*loudest;
        float others_at_most;
    };
    const Case cases[] = {
        // A whole number of cycles is not required: 21.3 cycles leave a small edge error.
        {"1 kHz at -6 dBFS", tone(1000, minus_6_dbfs, N), float(minus_6_dbfs / std::sqrt(2.0)),
         2e-3f, &AudioAnalysisFrame::mid, 0.2f},
        {"60 Hz", tone(60, 0.5, N), float(0.5 / std::sqrt(2.0)), 0.02f, &AudioAnalysisFrame::low,
         0.05f},
        {"5 kHz", tone(5000, 0.5, N), float(0.5 / std::sqrt(2.0)), 2e-3f, &AudioAnalysisFrame::high,
         0.2f},
        {"full-scale constant", std::vector<float>(N, 1.0f), 1.0f, 0.0f, &AudioAnalysisFrame::low,
         0.05f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioAnalyzer a(RATE);
        const AudioAnalysisFrame f = a.analyze_mono(c.block);
        EXPECT_NEAR(f.rms, c.rms, c.rms_tolerance);
        // Bands are divided by the loudest, so that one must come out as 1 whatever the signal's
        // amplitude.
        EXPECT_FLOAT_EQ(f.*c.loudest, 1.0f);
        for (auto band :
             {&AudioAnalysisFrame::low, &AudioAnalysisFrame::mid, &AudioAnalysisFrame::high}) {
            if (band != c.loudest) {
                EXPECT_LE(f.*band, c.others_at_most);
            }
        }
    }
}

TEST(AudioAnalyzer, SilenceAndEmptyBlocksGiveZero) {
    AudioAnalyzer a(RATE);
    for (const auto& block : {std::vector<float>(N, 0.0f), std::vector<float>{}}) {
        // Equality compares floats, so a NaN from a division by zero would fail here as well.
        EXPECT_EQ(a.analyze_mono(block), AudioAnalysisFrame{});
    }
}

TEST(AudioAnalyzer, EnvelopeRisesFastAndFallsSlowly) {
    AudioAnalyzer a(RATE);
    const std::vector<float> loud(N, 0.5f);  // level 0.5
    EXPECT_FLOAT_EQ(a.analyze_mono(loud).envelope, 0.5f * 0.45f);
    // The second step starts from 0.225 and closes 45% of the remaining 0.275, reaching 0.34875.
    EXPECT_FLOAT_EQ(a.analyze_mono(loud).envelope, 0.225f + (0.5f - 0.225f) * 0.45f);
    float expected = 0.225f + (0.5f - 0.225f) * 0.45f;
    for (int i = 0; i < 3; ++i) {
        // With a level of 0, the fall coefficient 0.08 leaves 92% per block: 0.3209, 0.2952,
        // 0.2716.
        expected *= 0.92f;
        // An empty block is silence for the envelope too.
        const auto f = i == 1 ? a.analyze_mono({}) : a.analyze_mono(std::vector<float>(N, 0.0f));
        EXPECT_NEAR(f.envelope, expected, 1e-6f);
        // The magnitudes only shrink or stay at zero in these blocks, so there is no positive
        // flux.
        EXPECT_EQ(f.onset, 0.0f);
    }
}

// Against a plain DFT in double precision: the spectrum's scale (|X| / N), the
// inclusive band bins at 48 kHz (0..=6, 5..=43, 42..=171) and the first onset,
// whose history is all zero, so its flux is the whole spectrum's sum.
TEST(AudioAnalyzer, FirstBlockMatchesAPlainTransform) {
    // Two tones, so that both the mid and the high band have real content to compare.
    std::vector<float> block = tone(440, 0.3, N);
    const auto more = tone(3000, 0.2, N);
    for (size_t i = 0; i < N; ++i) block[i] += more[i];
    const auto w = hann_window();
    std::vector<double> mag(ANALYSIS_BINS);
    for (size_t k = 0; k < ANALYSIS_BINS; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < N; ++i) {
            const double x = double(block[i]) * w[i];
            // Reducing k * i modulo N keeps the angle within one turn, where sine and cosine are
            // most accurate.
            const double phase = -2.0 * std::numbers::pi * double(k * i % N) / N;
            re += x * std::cos(phase);
            im += x * std::sin(phase);
        }
        mag[k] = std::hypot(re, im) / N;
    }
    auto mean = [&](size_t a, size_t b) {
        double sum = 0;
        for (size_t k = a; k <= b; ++k) sum += mag[k];
        return sum / double(b - a + 1);
    };
    const double bands[3] = {mean(0, 6), mean(5, 43), mean(42, 171)};
    const double top = std::max({bands[0], bands[1], bands[2]});
    double flux = 0;
    for (double m : mag) flux += m;

    AudioAnalyzer a(RATE);
    const auto f = a.analyze_mono(block);
    EXPECT_NEAR(f.low, bands[0] / top, 1e-4);
    EXPECT_NEAR(f.mid, bands[1] / top, 1e-4);
    EXPECT_NEAR(f.high, bands[2] / top, 1e-4);
    // Above the threshold the onset is not clamped to 0, so the formula below can be checked.
    ASSERT_GT(flux, 0.08);
    // On a first block the peak equals the flux, and (flux - 0.08) / flux is 1 - 0.08 / flux.
    EXPECT_NEAR(f.onset, 1.0 - 0.08 / flux, 1e-4);
    // The same block again brings no positive flux: no onset.
    EXPECT_EQ(a.analyze_mono(block).onset, 0.0f);
}

// Onsets and clicks are matched both ways: a click without an onset fails, and so does an onset
// without a click.
TEST(AudioAnalyzer, ClicksAt120BpmGiveOnsetsAtTheirBlocks) {
    const double seconds = 4.0;
    std::vector<float> signal(size_t(seconds * RATE), 0.0f);
    std::vector<size_t> click_blocks;
    // Eight clicks, from 0.25 s to 3.75 s. The first starts at sample 12000, in block 11.
    for (double t = 0.25; t < seconds; t += 0.5) {  // 120 beats a minute
        const size_t at = size_t(t * RATE);
        // A 2 kHz burst decaying over about 10 ms, as a clave or rim shot sounds.
        for (size_t i = 0; i < 1500 && at + i < signal.size(); ++i) {
            signal[at + i] = float(0.9 * std::exp(-double(i) / 480.0) *
                                   std::sin(2 * std::numbers::pi * 2000 * double(i) / RATE));
        }
        click_blocks.push_back(at / N);
    }
    AudioAnalyzer a(RATE);
    std::vector<size_t> onset_blocks;
    // Whole blocks only: 192000 samples make 187, and the half block left over is ignored.
    for (size_t b = 0; (b + 1) * N <= signal.size(); ++b) {
        const auto f = a.analyze_mono(std::span<const float>(signal).subspan(b * N, N));
        if (f.onset > 0.0f) onset_blocks.push_back(b);
    }
    auto near = [](const std::vector<size_t>& in, size_t block) {
        for (size_t x : in) {
            // One block either way is accepted, as a click near the end of a block has most of its
            // energy in the next. Adding 1 to x avoids subtracting from an unsigned 0.
            if (x + 1 >= block && x <= block + 1) return true;
        }
        return false;
    };
    for (size_t c : click_blocks) EXPECT_TRUE(near(onset_blocks, c)) << "no onset near block " << c;
    for (size_t o : onset_blocks)
        EXPECT_TRUE(near(click_blocks, o)) << "onset without a click at block " << o;
    EXPECT_GE(onset_blocks.size(), click_blocks.size());
}

TEST(AudioAnalyzer, StraySamplesAreSanitisedBeforeTheSpectrum) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> stray = tone(1000, 0.5, N);
    std::vector<float> clean = stray;
    stray[10] = std::numeric_limits<float>::quiet_NaN();
    stray[20] = inf;
    stray[30] = -inf;
    // The expected replacements are written out: non-finite samples become 0, and those beyond
    // full scale are clamped to it.
    clean[10] = clean[20] = clean[30] = 0.0f;
    stray[40] = 2.0f;
    stray[50] = -2.0f;
    clean[40] = 1.0f;
    clean[50] = -1.0f;
    AudioAnalyzer a(RATE), b(RATE);
    const auto fa = a.analyze_mono(stray);
    // Exact equality is fair, since both analyzers compute on identical numbers once the samples
    // are sanitised.
    EXPECT_EQ(fa, b.analyze_mono(clean)) << debug_text(fa);
}

TEST(AudioAnalyzer, LongerBlocksOnlyFeedTheirStartToTheSpectrum) {
    std::vector<float> longer = tone(1000, 0.5, N);
    // The extra 512 samples are at full scale, lifting the RMS from about 0.35 to about 0.65, so
    // any leak into the spectrum would show.
    longer.resize(N + 512, 1.0f);
    AudioAnalyzer a(RATE), b(RATE);
    const auto f = a.analyze_mono(longer);
    const auto head = b.analyze_mono(std::span<const float>(longer).first(N));
    EXPECT_GT(f.rms, head.rms);  // the level uses every sample
    EXPECT_EQ(f.mid, head.mid);
    EXPECT_EQ(f.low, head.low);
    EXPECT_EQ(f.onset, head.onset);
}

TEST(AudioAnalyzer, ZeroRateLeavesEveryBandEmpty) {
    // The rate becomes 1 Hz, which puts the start of the lowest band at bin 20 * 1024 = 20480, far
    // beyond the last bin, 512.
    AudioAnalyzer a(0);
    EXPECT_EQ(a.sample_rate(), 1u);
    const auto f = a.analyze_mono(std::vector<float>(N, 1.0f));
    EXPECT_EQ(f.rms, 1.0f);
    // No band can be negative, so a zero sum means that all three are zero.
    EXPECT_EQ(f.low + f.mid + f.high, 0.0f);
}

TEST(AudioAnalyzer, HannWindowIsSymmetricWithZeroEnds) {
    const auto w = hann_window();
    EXPECT_EQ(w.front(), 0.0f);
    EXPECT_NEAR(w.back(), 0.0f, 1e-7f);
    for (size_t i = 0; i < N / 2; ++i) EXPECT_NEAR(w[i], w[N - 1 - i], 1e-6f);
    // The true peak lies between samples 511 and 512, so this value falls just short of 1.
    EXPECT_NEAR(w[N / 2], 1.0f, 1e-5f);
}

}  // namespace
}  // namespace vantrel::media::audio
