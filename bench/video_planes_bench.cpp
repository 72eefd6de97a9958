// Plane packing and the write-combined copy against plain memcpy of the same
// bytes, from a cache-resident frame and from main memory, and the hand-off's
// store and take of a frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "media/video/latest_frame_handoff.h"
#include "media/video/shared_bytes.h"

namespace {

using namespace vantrel::media::video;

constexpr size_t WIDTH = 1920, HEIGHT = 1080;

using Clock = std::chrono::steady_clock;

// Where the source bytes come from: Arg 0 one cache-resident frame; Arg 1 a new
// frame of a 512 MiB ring each iteration, so every read comes from main memory
// (a decoder's output is rarely still in the cache when it is copied out).
class Source {
  public:
    Source(size_t frame_bytes, bool main_memory)
        : frame_(frame_bytes + 64),
          count_(main_memory ? std::max<size_t>(1, (512u << 20) / frame_) : 1),
          bytes_(frame_ * count_, 7) {}
    const uint8_t* next() {
        const uint8_t* p = bytes_.data() + (at_ % count_) * frame_;
        ++at_;
        return p;
    }

  private:
    size_t frame_;
    size_t count_;
    size_t at_ = 0;
    std::vector<uint8_t> bytes_;
};

// Times `work(source)` per iteration and, interleaved with it, a memcpy of the
// same number of bytes from the same kind of source into a scratch buffer;
// "vs_memcpy" is memcpy's time over the work's time (1.0 = memory bandwidth).
template <class Work>
void against_memcpy(benchmark::State& state, size_t bytes, Work&& work) {
    Source source(bytes, state.range(0) != 0);
    std::vector<uint8_t> dst(bytes);
    double work_secs = 0, copy_secs = 0;
    for (auto _ : state) {
        const uint8_t* a = source.next();
        const uint8_t* b = source.next();
        auto t0 = Clock::now();
        work(a);
        auto t1 = Clock::now();
        std::memcpy(dst.data(), b, bytes);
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

// Arg 1: the source row misaligned by 13 bytes.
void BM_stream_copy_nv12(benchmark::State& state) {
    size_t len = WIDTH * HEIGHT * 3 / 2;
    std::vector<uint8_t> dst(len);
    const size_t skew = state.range(1) ? 13 : 0;
    against_memcpy(state, len + skew, [&](const uint8_t* src) {
        write_combined::stream_copy(dst.data(), src + skew, len);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_stream_copy_nv12)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime();

void BM_pack_write_combined_nv12(benchmark::State& state) {
    FramePlanePool pool;
    const size_t y = WIDTH * HEIGHT, uv = WIDTH * HEIGHT / 2;
    against_memcpy(state, y + uv, [&](const uint8_t* src) {
        auto planes =
            pack_write_combined_nv12_planes_into_shared_bytes(pool, {src, y}, {src + y, uv});
        benchmark::DoNotOptimize(planes.first.data());
    });
}
BENCHMARK(BM_pack_write_combined_nv12)->Arg(0)->Arg(1)->UseManualTime();

// A decoder's I420 frame into the NV12 record: luma copied, chroma interleaved.
void BM_pack_i420_as_nv12(benchmark::State& state) {
    FramePlanePool pool;
    const size_t y = WIDTH * HEIGHT, c = WIDTH * HEIGHT / 4;
    against_memcpy(state, y + 2 * c, [&](const uint8_t* src) {
        PlaneBuffer luma = pool.take(y);
        write_combined::extend_from_write_combined(luma, {src, y});
        PlaneBuffer chroma = pool.take(2 * c);
        append_interleaved_chroma(chroma, src + y, WIDTH / 2, src + y + c, WIDTH / 2, WIDTH / 2,
                                  HEIGHT / 2);
        auto a = pool.freeze(std::move(luma));
        auto b = pool.freeze(std::move(chroma));
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    });
}
BENCHMARK(BM_pack_i420_as_nv12)->Arg(0)->Arg(1)->UseManualTime();

// Arg 1 of the second pair: padded rows (row by row) instead of one copy.
void BM_pack_rgba_rows(benchmark::State& state) {
    FramePlanePool pool;
    const size_t row = WIDTH * 4, stride = state.range(1) ? row + 256 : row;
    against_memcpy(state, stride * HEIGHT, [&](const uint8_t* src) {
        auto packed =
            pack_rows_into_shared_bytes(pool, row, HEIGHT, stride, {src, stride * HEIGHT});
        benchmark::DoNotOptimize(packed->data());
    });
}
BENCHMARK(BM_pack_rgba_rows)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime();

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
