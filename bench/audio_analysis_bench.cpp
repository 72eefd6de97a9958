// The analysis of one 1024-sample block, as the capture thread runs it per block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "media/audio/analysis.h"
#include "media/audio/input.h"

namespace {

using namespace vantrel::media::audio;

std::vector<float> music_like(size_t n) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000.0;
        s[i] = float(0.3 * std::sin(2 * std::numbers::pi * 60 * t) +
                     0.2 * std::sin(2 * std::numbers::pi * 880 * t) +
                     0.1 * std::sin(2 * std::numbers::pi * 5000 * t));
    }
    return s;
}

void BM_AnalyzeOneBlock(benchmark::State& state) {
    AudioAnalyzer analyzer(48000);
    const auto block = music_like(AudioAnalyzer::frame_size());
    for (auto _ : state) benchmark::DoNotOptimize(analyzer.analyze_mono(block));
}
BENCHMARK(BM_AnalyzeOneBlock);

// One 1024-frame stereo 16-bit buffer through the whole audio-thread path:
// fold to mono with gain, analyse, publish.
void BM_PushStereoI16Block(benchmark::State& state) {
    auto handoff = std::make_shared<LatestAnalysisHandoff>();
    AnalysisCallback cb(48000, 2, handoff, AudioGain(4.0f));
    const auto mono = music_like(AudioAnalyzer::frame_size());
    std::vector<int16_t> interleaved;
    for (float v : mono) {
        interleaved.push_back(int16_t(v * 8000));
        interleaved.push_back(int16_t(v * 8000));
    }
    for (auto _ : state) {
        cb.push(SampleFormat::I16, reinterpret_cast<const std::byte*>(interleaved.data()),
                interleaved.size());
        benchmark::DoNotOptimize(handoff->take_latest());
    }
}
BENCHMARK(BM_PushStereoI16Block);

}  // namespace
