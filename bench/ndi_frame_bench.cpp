// One accepted NDI frame from the runtime's buffer to the shared RGBA bytes a
// layer shows: the packed copy out of a 1920x1080 buffer with padded rows
// (7936-byte stride), the in-place layout conversion, and the hand-over as
// shared bytes. Reports bytes per second and heap allocations per frame (one
// pixel buffer plus the shared bytes' owner is the budget).

#include <benchmark/benchmark.h>

#include <vector>

#include "base/alloc_telemetry.h"
#include "media/live/ndi/ndi_frame.h"
#include "media/video/shared_bytes.h"

namespace {

using namespace vantrel::media::video;
using namespace vantrel::media::live;

void run(benchmark::State& state, uint32_t fourcc) {
    const int w = 1920, h = 1080, stride = 7936;
    std::vector<uint8_t> source(size_t(stride) * h, 0x5a);
    ndi::NdiVideoFrameV2 f{};
    f.xres = w;
    f.yres = h;
    f.line_stride_in_bytes = stride;
    f.fourcc = fourcc;
    f.data = source.data();
    f.frame_rate_n = 60;
    f.frame_rate_d = 1;
    uint64_t frames = 0, allocs = 0;
    for (auto _ : state) {
        const uint64_t before = vantrel::base::alloc_telemetry::heap_snapshot().allocations;
        auto owned = ndi::copy_captured_frame(f);
        auto rgba = ndi::to_rgba_video_frame(std::move(*owned));
        SharedBytes shown = SharedBytes::from_vector(std::move(rgba->bytes));
        benchmark::DoNotOptimize(shown.data());
        allocs += vantrel::base::alloc_telemetry::heap_snapshot().allocations - before;
        ++frames;
    }
    state.SetBytesProcessed(int64_t(frames) * w * 4 * h);
    state.counters["allocs_per_frame"] = frames ? double(allocs) / double(frames) : 0.0;
}

void BM_NdiFrameRgba(benchmark::State& s) {
    run(s, ndi::ndi_fourcc('R', 'G', 'B', 'A'));
}
void BM_NdiFrameBgra(benchmark::State& s) {
    run(s, ndi::ndi_fourcc('B', 'G', 'R', 'A'));
}
void BM_NdiFrameBgrx(benchmark::State& s) {
    run(s, ndi::ndi_fourcc('B', 'G', 'R', 'X'));
}
BENCHMARK(BM_NdiFrameRgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NdiFrameBgra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NdiFrameBgrx)->Unit(benchmark::kMillisecond);

}  // namespace
