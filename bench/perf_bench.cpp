// Cost of the metric recorders with perf logging off (the process default here)
// and on, and of the counting allocator's accounting.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/alloc_telemetry.h"
#include "base/perf/frame_telemetry.h"
#include "base/perf/perf.h"
#include "base/perf/runtime.h"

namespace {

using vantrel::base::Duration;
using vantrel::base::Instant;
using vantrel::base::SystemClock;
namespace perf = vantrel::base::perf;
namespace alloc = vantrel::base::alloc_telemetry;

void BM_RecordEventOff(benchmark::State& state) {
    for (auto _ : state) perf::record_event("frame.present.control");
}
BENCHMARK(BM_RecordEventOff);

void BM_RecordDurationOff(benchmark::State& state) {
    for (auto _ : state)
        perf::record_duration("video.gstreamer.seek.total", Duration::from_micros(5));
}
BENCHMARK(BM_RecordDurationOff);

// A runtime with logging on whose summaries never fall due during the run.
perf::PerfRuntime& on_runtime() {
    static auto* rt = [] {
        auto* r = new perf::PerfRuntime(SystemClock::instance());
        r->resolve_perf_logging(true, Duration::from_secs(1'000'000));
        r->boot_timeline_start();
        return r;
    }();
    return *rt;
}

void BM_RecordEventOn(benchmark::State& state) {
    perf::PerfRuntime& rt = on_runtime();
    for (auto _ : state) rt.record_event("frame.present.control");
}
BENCHMARK(BM_RecordEventOn)->Threads(1)->Threads(4);

void BM_RecordDurationOn(benchmark::State& state) {
    perf::PerfRuntime& rt = on_runtime();
    for (auto _ : state) rt.record_duration("video.gstreamer.seek.total", Duration::from_micros(5));
}
BENCHMARK(BM_RecordDurationOn)->Threads(1)->Threads(4);

void BM_RecordTimedSpanOn(benchmark::State& state) {
    perf::PerfRuntime& rt = on_runtime();
    // A key outside the rolling windows: the windows need spans in time order,
    // which threads racing on one key do not give.
    for (auto _ : state) {
        Instant now = Instant::now();
        rt.record_timed_span("frame.render.shader", now, now);
    }
}
BENCHMARK(BM_RecordTimedSpanOn)->Threads(1)->Threads(4);

// A frame phase while the monitor is closed (the flags only) and open with
// perf logging off (the render thread and the control window record at once).
void BM_FrameSpan(benchmark::State& state) {
    static auto* rt = new perf::PerfRuntime(SystemClock::instance());
    static std::atomic<bool> monitor{false};
    static perf::FrameTelemetry telemetry(*rt, monitor);
    monitor = state.range(0) != 0;
    for (auto _ : state) {
        const Instant now = Instant::now();
        telemetry.span("frame.render.shader", now, now);
    }
}
BENCHMARK(BM_FrameSpan)->Arg(0)->Arg(1)->Threads(1)->Threads(2);

void BM_MallocFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = std::malloc(64);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(4);

void BM_CountingAllocateFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = alloc::CountingAllocator::allocate(64, 8);
        benchmark::DoNotOptimize(p);
        alloc::CountingAllocator::free(p);
    }
}
BENCHMARK(BM_CountingAllocateFree)->Threads(1)->Threads(4);

}  // namespace
