// Plane packing and the write-combined copy against plain memcpy of the same
// bytes, and the hand-off's store and take of a frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "media/video/latest_frame_handoff.h"
#include "media/video/shared_bytes.h"

namespace {

using namespace vantrel::media::video;

constexpr size_t WIDTH = 1920, HEIGHT = 1080;

using Clock = std::chrono::steady_clock;

// Times `work` per iteration and, interleaved with it, a memcpy of the same
// number of bytes into a scratch buffer; "vs_memcpy" is memcpy's time over the
// work's time (1.0 = memory bandwidth), measured under the same conditions.
template <class Work>
void against_memcpy(benchmark::State& state, size_t bytes, Work&& work) {
    std::vector<uint8_t> src(bytes, 7), dst(bytes);
    double work_secs = 0, copy_secs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        work();
        auto t1 = Clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        double w = std::chrono::duration<double>(t1 - t0).count();
        work_secs += w;
        copy_secs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(w);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["vs_memcpy"] = work_secs > 0 ? copy_secs / work_secs : 0;
}

void BM_stream_copy_nv12(benchmark::State& state) {
    size_t len = WIDTH * HEIGHT * 3 / 2;
    std::vector<uint8_t> src(len + 64, 1), dst(len);
    against_memcpy(state, len, [&] {
        write_combined::stream_copy(dst.data(), src.data() + state.range(0), len);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_stream_copy_nv12)->Arg(0)->Arg(13)->UseManualTime();

void BM_pack_write_combined_nv12(benchmark::State& state) {
    FramePlanePool pool;
    std::vector<uint8_t> y(WIDTH * HEIGHT, 1), uv(WIDTH * HEIGHT / 2, 2);
    against_memcpy(state, y.size() + uv.size(), [&] {
        auto planes = pack_write_combined_nv12_planes_into_shared_bytes(pool, y, uv);
        benchmark::DoNotOptimize(planes.first.data());
    });
}
BENCHMARK(BM_pack_write_combined_nv12)->UseManualTime();

// Arg 0: stride equal to the row (one copy); 1: padded rows (row by row).
void BM_pack_rgba_rows(benchmark::State& state) {
    FramePlanePool pool;
    const size_t row = WIDTH * 4, stride = state.range(0) ? row + 256 : row;
    std::vector<uint8_t> src(stride * HEIGHT, 3);
    against_memcpy(state, row * HEIGHT, [&] {
        auto packed = pack_rows_into_shared_bytes(pool, row, HEIGHT, stride, src);
        benchmark::DoNotOptimize(packed->data());
    });
}
BENCHMARK(BM_pack_rgba_rows)->Arg(0)->Arg(1)->UseManualTime();

// Store and take of a 1080p RGBA frame: the pixels move by reference.
void BM_handoff_store_take(benchmark::State& state) {
    auto handoff = LatestFrameHandoff::create([] {});
    VideoFrame f;
    f.width = WIDTH;
    f.height = HEIGHT;
    f.pixels = SharedBytes::from_vector(std::vector<uint8_t>(WIDTH * HEIGHT * 4, 5));
    const uint8_t* storage = f.pixels.data();
    for (auto _ : state) {
        handoff->store(handoff->generation(), GstreamerDecodedFrame{f});
        auto taken = handoff->take_latest();
        if (std::get<VideoFrame>((*taken)->value).pixels.data() != storage) {
            state.SkipWithError("the hand-off copied the pixels");
            break;
        }
    }
}
BENCHMARK(BM_handoff_store_take);

}  // namespace
