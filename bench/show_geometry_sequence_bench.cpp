// Mesh-warp tessellation and the per-tick sequence queries. The allocation counter
// shows the queries allocate nothing and a cached tessellation costs a comparison.

// Replacing the global allocator trips a GCC false positive on inlined deletes.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/app/mesh_warp.h"
#include "core/app/sequence.h"

namespace {
// Shared by the replaced operator new, which adds to it, and the benchmarks, which read it before
// their loop and again in report_allocations. Deletes do not lower it, so it counts allocations
// made, not memory in use. It is initialised at compile time, so allocations during static
// initialisation can already use it.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Replaces the allocator for the whole program, so allocations by the benchmark library count too.
// The default array form forwards here; over-aligned types use another overload and are not
// counted.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A successful new may not return null, even for zero bytes, while malloc(0) may: hence at
    // least one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may pick the sized form when it knows the type, so both forms must hand malloc's
// memory to free.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace vantrel::core::app;
using vantrel::base::Duration;

// Opposite sides are not parallel, so no plain affine mapping fits this quad.
Quad perspective_quad() {
    return {Point2{-0.8f, 0.9f}, Point2{0.7f, 0.6f}, Point2{-0.9f, -0.7f}, Point2{0.95f, -0.95f}};
}

// Small uneven shifts, so the mesh is no longer the identity: point 7 moves by 0.01 * (7 % 5) =
// 0.02 in x and -0.01 * (7 % 3) = -0.01 in y.
LayerMeshWarp deformed_mesh(uint8_t n) {
    LayerMeshWarp m = identity_mesh(n, n);
    for (size_t i = 0; i < m.offsets.size(); ++i) {
        m.offsets[i] = {0.01f * static_cast<float>(i % 5), -0.01f * static_cast<float>(i % 3)};
    }
    return m;
}

// Call it after the loop, when the iteration count is final, with a count taken after all setup.
// The right side of the assignment is evaluated first, so the map entry made for the counter is
// not counted itself.
void report_allocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                           static_cast<double>(state.iterations()));
}

void BM_TessellateMesh(benchmark::State& state) {
    const auto n = static_cast<uint8_t>(state.range(0));
    const Quad q = perspective_quad();
    const LayerMeshWarp m = deformed_mesh(n);
    size_t triangles = 0;
    for (auto _ : state) {
        // The result is dereferenced unchecked, so this quad and mesh must be ones that can be
        // tessellated.
        auto t = mesh_warp::tessellated_triangles(q, m);
        triangles = t->size();
        benchmark::DoNotOptimize(t);
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_TessellateMesh)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// A frame that draws an unchanged layer.
void BM_TessellationCacheHit(benchmark::State& state) {
    const Quad q = perspective_quad();
    const LayerMeshWarp m = deformed_mesh(8);
    MeshWarpTessellation cache;
    // Fills the cache before the count is taken, so the loop asks only for what is already there.
    // If every call hits, the computations counter stays where this call left it.
    cache.triangles(q, m);
    const uint64_t before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(cache.triangles(q, m));
    report_allocations(state, before);
    state.counters["computations"] = static_cast<double>(cache.computations());
}
BENCHMARK(BM_TessellationCacheHit);

void BM_CanvasToLayerUv(benchmark::State& state) {
    const Quad q = perspective_quad();
    // Argument 0 measures a default mesh, argument 1 the deformed 8 by 8 one.
    const LayerMeshWarp m = state.range(0) ? deformed_mesh(8) : LayerMeshWarp{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(mesh_warp::canvas_to_uv(q, m, {0.1f, -0.05f}, {0.5f, 0.5f}));
    }
}
BENCHMARK(BM_CanvasToLayerUv)->Arg(0)->Arg(1);

// 256 clips of 2..6 s, holds in every third clip.
Sequence full_sequence() {
    std::vector<SequenceClip> clips;
    for (int i = 0; i < 256; ++i) {
        // Lengths repeat every 27 clips: clip 0 has 2000 ms, clip 26 has 2000 + 157 * 26 = 6082
        // ms.
        auto c = SequenceClip::with_media_length("/media/show/clip.mov",
                                                 Duration::from_millis(2000 + 157 * (i % 27)));
        // Both holds lie inside even the shortest clip.
        if (i % 3 == 0) c.holds = {Duration::from_millis(500), Duration::from_millis(1500)};
        clips.push_back(std::move(c));
    }
    return *Sequence::create(std::move(clips));
}

void BM_SequenceFirstHoldIn(benchmark::State& state) {
    const Sequence q = full_sequence();
    const Duration total = q.duration();
    uint64_t k = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // Steps of about 7.9 s, wrapped at the sequence's length, spread the 3 s windows over the
        // whole sequence instead of asking about one spot. The length must not be zero.
        Duration from = Duration::from_nanos((k++ * 7'919'000'003ULL) % total.as_nanos_u64());
        benchmark::DoNotOptimize(q.first_hold_in(from, from + Duration::from_secs(3), true));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_SequenceFirstHoldIn);

void BM_SequenceUpcomingCut(benchmark::State& state) {
    const Sequence q = full_sequence();
    // Clip 200 starts 700 ms ahead, inside the 1500 ms asked about. The playhead is not advanced
    // in the loop, so each iteration asks the same question.
    SequencePlayhead p =
        SequencePlayhead::located(q, q.clip_start(200) - Duration::from_millis(700));
    p.take_due_cut(q);
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.upcoming_cut(q, true, Duration::from_millis(1500)));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_SequenceUpcomingCut);

void BM_SequenceNextTransitionIn(benchmark::State& state) {
    const Sequence q = full_sequence();
    // Clip 201 has holds, as 201 is divisible by 3. From 100 ms in, the hold at 500 ms is 400 ms
    // away, while the clip's end at 3884 ms lies beyond the 1500 ms window.
    SequencePlayhead p =
        SequencePlayhead::located(q, q.clip_start(201) + Duration::from_millis(100));
    p.take_due_cut(q);
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.next_transition_in(q, true, Duration::from_millis(1500)));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_SequenceNextTransitionIn);

// One tick of a running playback: advance, due cut, upcoming cut.
void BM_SequenceTick(benchmark::State& state) {
    const Sequence q = full_sequence();
    SequencePlayhead p = SequencePlayhead::at_start(q);
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // Given on every tick, so a hold reached on the way does not keep the playhead standing.
        p.go();
        p.advance(q, Duration::from_millis(16), true);
        // Taken after the advance, which is what can make a cut due.
        benchmark::DoNotOptimize(p.take_due_cut(q));
        benchmark::DoNotOptimize(p.upcoming_cut(q, true, Duration::from_millis(1500)));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_SequenceTick);

}  // namespace
