// The layer runtime's per-cycle sync with four playing layers, on the
// same-frame path (zero heap allocations expected) and the new-frame path,
// allocations counted; and the pad-to-installed latency of a real H.264 clip
// through the decoder façade (what operator.clip_load.decoder_open records).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/alloc_telemetry.h"
#include "bench/bench_stats.h"
#include "bench/scripted_decoder.h"
#include "media/video/testing/media_fixtures.h"
#include "ui/runtime/facade_decoder_opener.h"
#include "ui/runtime/standalone_runtime.h"

namespace {

using namespace vantrel;
using base::Duration;
using base::LayerIndex;
namespace video = media::video;

// Callers take a reading before and after a call and subtract the two, so only the difference
// between readings matters.
uint64_t allocations() {
    return base::alloc_telemetry::heap_snapshot().allocations;
}

// Four layers of 720p frames: the same one each poll, or a new one.
std::shared_ptr<bench::ScriptedOpener> scripted_opener(bool new_frames) {
    return std::make_shared<bench::ScriptedOpener>(
        bench::ScriptedFrames{1280, 720, new_frames, false});
}

// Shared body of the two sync benchmarks: it loads four layers, settles them, then times one
// sync_all_at per iteration. new_frames only changes what the scripted decoders hand out, so any
// difference between the two results comes from the frame path.
void sync_cycle(benchmark::State& state, bool new_frames) {
    core::app::AppModel model;
    ui::values::RuntimeUi ui{std::vector<ui::values::RuntimeLayerUi>(4)};
    ui::runtime::RuntimeEnvironment env;
    env.wake = [] {};
    // The loads below must return Installed from the call itself, with no polling afterwards. The
    // H.264 benchmarks leave this budget at its default and cycle until pending_open is empty
    // instead.
    env.direct_load_settle_budget = Duration::from_secs(10);
    ui::runtime::IcedStandaloneRuntime rt(4, scripted_opener(new_frames), env);
    for (size_t i = 0; i < 4; ++i) {
        auto r =
            rt.load_media_for_layer(LayerIndex(i), "/bench/clip" + std::to_string(i) + ".mp4",
                                    std::nullopt, ui::runtime::MediaOpenKind::plain(), model, ui);
        // The error test comes first because *r may only be read when the load succeeded. A load
        // that is merely pending also stops the run, since fewer than four installed layers would
        // make the cycle look cheaper.
        if (!r || *r != ui::runtime::DecoderLoadOutcome::Installed) {
            state.SkipWithError("layer did not install");
            return;
        }
    }
    // Read from the real clock once; from here on time is simulated.
    base::Instant now = base::Instant::now();
    for (int i = 0; i < 4; ++i) rt.sync_all_at(model, ui, now);  // settle retained frames
    uint64_t cycles = 0, allocs = 0;
    for (auto _ : state) {
        // Steps the simulated clock by one 60 Hz frame (1 s / 60 = 16.666666 ms), however long the
        // sync really took, so each cycle sees the same time advance.
        now += Duration::from_nanos(16'666'666);
        const uint64_t before = allocations();
        rt.sync_all_at(model, ui, now);
        // Only the sync lies between the two readings, so the counter arithmetic and the loop
        // itself add nothing to the count.
        allocs += allocations() - before;
        ++cycles;
    }
    // An average that may be fractional: 5 allocations over 2 cycles give 2.5. The test for zero
    // avoids a division by zero when no cycle ran.
    state.counters["allocs_per_cycle"] = cycles ? double(allocs) / double(cycles) : 0.0;
}

void BM_SyncAllSameFrame(benchmark::State& state) {
    sync_cycle(state, false);
}
void BM_SyncAllNewFrame(benchmark::State& state) {
    sync_cycle(state, true);
}
BENCHMARK(BM_SyncAllSameFrame);
BENCHMARK(BM_SyncAllNewFrame);

// From the load call to the decoder installed by the per-cycle poll, as a
// pad press sees it; the loop cycles on every worker wake.
void BM_PadToInstalledH264(benchmark::State& state) {
    // Made before the timed loop, so encoding stays out of the figures. With -g 15 a keyframe
    // comes at least every 15 frames.
    const auto clip = video::testing::lavfi_clip(
        "bench-runtime-h264.mp4", video::testing::testsrc(1280, 720, 4, 30),
        {"-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-pix_fmt", "yuv420p"});
    // The mutex, the condition variable and the counter are declared before the runtime and so
    // destroyed after it; env.wake holds references to them and may be called as long as the
    // runtime lives.
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t wakes = 0;
    core::app::AppModel model;
    ui::values::RuntimeUi ui{std::vector<ui::values::RuntimeLayerUi>(4)};
    ui::runtime::RuntimeEnvironment env;
    env.wake = [&] {
        std::lock_guard lock(mutex);
        ++wakes;
        cv.notify_all();
    };
    ui::runtime::IcedStandaloneRuntime rt(4, std::make_shared<ui::runtime::FacadeDecoderOpener>(),
                                          env);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = rt.load_media_for_layer(LayerIndex(0), clip, std::nullopt,
                                         ui::runtime::MediaOpenKind::plain(), model, ui);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        // The load may return while the open is still under way; the syncs in this loop are what
        // bring it to an end.
        while (rt.layers()[0].pending_open) {
            {
                // The wait has no predicate: a wake, a spurious return and the 16 ms timeout all
                // lead to a sync and another look at pending_open. The inner scope releases the
                // mutex before that sync, because env.wake locks it too.
                std::unique_lock lock(mutex);
                cv.wait_for(lock, std::chrono::milliseconds(16));
            }
            rt.sync_all_at(model, ui, base::Instant::now());
        }
        const auto end = std::chrono::steady_clock::now();
        // An empty pending_open says only that no open is outstanding, so the decoder is checked
        // separately before the time is recorded.
        if (!rt.layers()[0].installed) {
            state.SkipWithError("clip did not install");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
// Manual time makes the reported figure the span given to SetIterationTime. Ten iterations in
// three repetitions make 30 timed loads, of which only the aggregates are shown.
BENCHMARK(BM_PadToInstalledH264)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The same pad press with and without a preload that opened the clip ahead
// (a quantized launch): both sides alternate over one span; medians in ms.
void BM_PadToInstalledColdVsPreloaded(benchmark::State& state) {
    const auto clip = video::testing::lavfi_clip(
        "bench-runtime-h264.mp4", video::testing::testsrc(1280, 720, 4, 30),
        {"-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-pix_fmt", "yuv420p"});
    std::mutex mutex;
    std::condition_variable cv;
    core::app::AppModel model;
    ui::values::RuntimeUi ui{std::vector<ui::values::RuntimeLayerUi>(4)};
    ui::runtime::RuntimeEnvironment env;
    env.wake = [&] { cv.notify_all(); };
    ui::runtime::IcedStandaloneRuntime rt(4, std::make_shared<ui::runtime::FacadeDecoderOpener>(),
                                          env);
    const core::app::ClipCellRef cell{core::app::SceneIndex(0), core::app::SlotIndex(0)};
    // Tests done before the first wait, so a load that leaves nothing pending costs no cycle and
    // no 16 ms wait.
    auto cycle_until = [&](auto done) {
        while (!done()) {
            {
                std::unique_lock lock(mutex);
                cv.wait_for(lock, std::chrono::milliseconds(16));
            }
            rt.sync_all_at(model, ui, base::Instant::now());
        }
    };
    std::vector<double> cold, preloaded;
    bool preload_first = false;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            // Swaps the order each iteration. With preload_first false, side 0 is cold and side 1
            // preloaded; with it true, side 0 is preloaded and side 1 cold.
            const bool with_preload = (side == 0) == preload_first;
            std::vector<std::optional<ui::runtime::PreloadTrigger>> triggers(4);
            if (with_preload) {
                triggers[0] = ui::runtime::PreloadTrigger{clip, Duration::zero(), cell};
                rt.sync_preload_pool_with_pending_layer_triggers(triggers);
                // The predicate does work as well: each test first drains finished opens, then
                // looks for the completed preload on layer 0.
                cycle_until([&] {
                    rt.drain_preload_decoder_opens();
                    return rt.layers()[0].completed_preload.has_value();
                });
            }
            // The clock starts once the preload is complete, so its open is not charged to the
            // preloaded side.
            const auto start = std::chrono::steady_clock::now();
            auto r = rt.load_media_for_layer(LayerIndex(0), clip, cell,
                                             ui::runtime::MediaOpenKind::plain(), model, ui);
            if (!r) {
                state.SkipWithError(r.error().c_str());
                return;
            }
            cycle_until([&] { return !rt.layers()[0].pending_open; });
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            (with_preload ? preloaded : cold).push_back(ms);
            // Four empty triggers withdraw the preload request, so none is standing when the next
            // side, which may be the cold one, begins.
            rt.sync_preload_pool_with_pending_layer_triggers(
                std::vector<std::optional<ui::runtime::PreloadTrigger>>(4));
        }
        preload_first = !preload_first;
    }
    // The framework's own time spans both loads and the preload wait, so these two counters are
    // the figures to compare.
    state.counters["cold_median_ms"] = bench::median(cold);
    state.counters["preloaded_median_ms"] = bench::median(preloaded);
}
BENCHMARK(BM_PadToInstalledColdVsPreloaded)->Iterations(10)->Unit(benchmark::kMillisecond);

// The pool's per-update sync with four ready preloads and unchanged launches.
void BM_PreloadPoolSyncUnchanged(benchmark::State& state) {
    core::app::AppModel model;
    ui::runtime::RuntimeEnvironment env;
    env.wake = [] {};
    ui::runtime::IcedStandaloneRuntime rt(4, scripted_opener(false), env);
    std::vector<std::optional<ui::runtime::PreloadTrigger>> triggers(4);
    for (size_t i = 0; i < 4; ++i) {
        triggers[i] = ui::runtime::PreloadTrigger{"/bench/clip" + std::to_string(i) + ".mp4",
                                                  Duration::zero(), core::app::ClipCellRef{}};
    }
    rt.sync_preload_pool_with_pending_layer_triggers(triggers);
    // Bounded, so that a preload that never completes cannot hang the benchmark.
    for (int spins = 0; spins < 100000; ++spins) {
        rt.drain_preload_decoder_opens();
        bool all = true;
        for (size_t i = 0; i < 4; ++i) all = all && rt.layers()[i].completed_preload.has_value();
        if (all) break;
        std::this_thread::yield();
    }
    uint64_t calls = 0, allocs = 0;
    for (auto _ : state) {
        const uint64_t before = allocations();
        // The same vector goes in every time; the opens were requested by the call before the
        // loop.
        rt.sync_preload_pool_with_pending_layer_triggers(triggers);
        allocs += allocations() - before;
        ++calls;
    }
    state.counters["allocs_per_call"] = calls ? double(allocs) / double(calls) : 0.0;
}
BENCHMARK(BM_PreloadPoolSyncUnchanged);

// What the launch of a still holds the thread that asks for it (the GUI
// thread): the picture's open and decode on that thread, as a still's load
// did, against the load as it is, which hands the open to a worker. Both
// sides alternate in one run over the same 3840x2160 PNG, so the machine's
// load weighs on both alike; the medians are the figures.
void BM_StillLaunchHold(benchmark::State& state) {
    const auto still = video::testing::lavfi_clip("bench-runtime-still.png",
                                                  video::testing::testsrc(3840, 2160, 1, 1), {});
    const auto opener = std::make_shared<ui::runtime::FacadeDecoderOpener>();
    std::vector<double> on_caller, with_worker;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto opened = opener->open(still);
        on_caller.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (!opened) {
            state.SkipWithError(opened.error().to_string().c_str());
            return;
        }
        // A fresh model and runtime for each iteration give the load an empty layer; they are
        // built before the clock is restarted, so their construction is not measured.
        core::app::AppModel model;
        ui::values::RuntimeUi ui{std::vector<ui::values::RuntimeLayerUi>(4)};
        ui::runtime::RuntimeEnvironment env;
        env.wake = [] {};
        ui::runtime::IcedStandaloneRuntime rt(4, opener, env);
        start = std::chrono::steady_clock::now();
        // Timed only until the call returns. Nothing syncs or waits for the picture afterwards,
        // since the hold on the caller is the figure wanted.
        auto r = rt.load_media_for_layer(LayerIndex(0), still, std::nullopt,
                                         ui::runtime::MediaOpenKind::plain(), model, ui);
        with_worker.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
    }
    // Takes its samples by value, so sorting leaves the caller's order alone. The 15 samples give
    // index 7, the true middle; an even number would give the upper of the two middle values, and
    // an empty list gives 0.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["open_on_caller_ms"] = median(on_caller);
    state.counters["load_hold_ms"] = median(with_worker);
}
BENCHMARK(BM_StillLaunchHold)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
