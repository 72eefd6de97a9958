// Plane packing and the write-combined copy against plain memcpy of the same
// bytes. The "vs_memcpy" counter is bytes per second of the packer over bytes per
// second of memcpy measured in the same run (1.0 = memory bandwidth).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "media/video/latest_frame_handoff.h"
#include "media/video/shared_bytes.h"

namespace {

using namespace vantrel::media::video;

constexpr size_t WIDTH = 1920, HEIGHT = 1080;

// Seconds per byte of memcpy for `len` bytes, measured once per size.
double memcpy_seconds_per_byte(size_t len) {
    std::vector<uint8_t> src(len, 1), dst(len);
    auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
        std::memcpy(dst.data(), src.data(), len);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        ++rounds;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return secs / (static_cast<double>(rounds) * static_cast<double>(len));
}

void report(benchmark::State& state, size_t bytes_per_iter) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_per_iter));
    static double reference = 0;
    static size_t reference_len = 0;
    if (reference_len != bytes_per_iter) {
        reference = memcpy_seconds_per_byte(bytes_per_iter);
        reference_len = bytes_per_iter;
    }
    // Counter with kIsRate divides by the elapsed time: bytes/s of this run
    // times memcpy's seconds per byte gives the ratio.
    state.counters["vs_memcpy"] = benchmark::Counter(
        static_cast<double>(state.iterations() * bytes_per_iter) * reference,
        benchmark::Counter::kIsRate);
}

void BM_memcpy_nv12(benchmark::State& state) {
    size_t len = WIDTH * HEIGHT * 3 / 2;
    std::vector<uint8_t> src(len, 1), dst(len);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), len);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    report(state, len);
}
BENCHMARK(BM_memcpy_nv12);

void BM_stream_copy_nv12(benchmark::State& state) {
    size_t len = WIDTH * HEIGHT * 3 / 2;
    std::vector<uint8_t> src(len + 64, 1), dst(len);
    for (auto _ : state) {
        write_combined::stream_copy(dst.data(), src.data() + state.range(0), len);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    report(state, len);
}
BENCHMARK(BM_stream_copy_nv12)->Arg(0)->Arg(13);

void BM_pack_write_combined_nv12(benchmark::State& state) {
    FramePlanePool pool;
    std::vector<uint8_t> y(WIDTH * HEIGHT, 1), uv(WIDTH * HEIGHT / 2, 2);
    for (auto _ : state) {
        auto planes = pack_write_combined_nv12_planes_into_shared_bytes(pool, y, uv);
        benchmark::DoNotOptimize(planes.first.data());
    }
    report(state, y.size() + uv.size());
}
BENCHMARK(BM_pack_write_combined_nv12);

void BM_pack_rgba_rows(benchmark::State& state) {
    FramePlanePool pool;
    const size_t row = WIDTH * 4, stride = state.range(0) ? row + 256 : row;
    std::vector<uint8_t> src(stride * HEIGHT, 3);
    for (auto _ : state) {
        auto packed = pack_rows_into_shared_bytes(pool, row, HEIGHT, stride, src);
        benchmark::DoNotOptimize(packed->data());
    }
    report(state, row * HEIGHT);
}
BENCHMARK(BM_pack_rgba_rows)->Arg(0)->Arg(1);

void BM_memcpy_rgba(benchmark::State& state) {
    size_t len = WIDTH * HEIGHT * 4;
    std::vector<uint8_t> src(len, 1), dst(len);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), len);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    report(state, len);
}
BENCHMARK(BM_memcpy_rgba);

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
