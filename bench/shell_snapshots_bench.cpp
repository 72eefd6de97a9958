// The control window's full rebuild from the runtime, and the lazy view
// snapshot refresh that runs after every message when nothing changed (heap
// allocations counted; that path is meant to allocate nothing).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "base/alloc_telemetry.h"
#include "ui/shell/shell.h"

namespace {

using namespace vantrel;
using ui::shell::IcedShell;

// Heap allocations counted so far. The figure is read only as a difference: the refresh benchmark
// takes it just before and just after each call, so what bench_shell allocated while building its
// state stays out of the result.
uint64_t allocations() {
    return base::alloc_telemetry::heap_snapshot().allocations;
}

// Both ways of opening a clip end in the same error, so the media paths made up in bench_shell
// need no files behind them and no decoder runs during the measurements.
struct NoMedia final : ui::runtime::DecoderOpener {
    base::Result<media::video::VideoDecoder> open(const std::filesystem::path&) override {
        return std::unexpected(base::Error("no media in this bench"));
    }
    base::Result<media::video::VideoDecoder> open_cpu_decoded(
        const std::filesystem::path& p) override {
        return open(p);
    }
};

std::unique_ptr<IcedShell> bench_shell() {
    ui::shell::ShellEnvironment env;
    env.opener = std::make_shared<NoMedia>();
    // Both factories hand back null pointers, so the shell gets no OSC receiver and no audio
    // capture from here.
    env.control_inputs = {[](auto) { return std::unique_ptr<ui::runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<ui::runtime::AudioCaptureRuntime>(); }};
    // A show's worth of state: four layers of eight cells and a folder of clips.
    ui::values::UiState ui;
    // Dereferenced unchecked, as are the slots below: a default UiState must already hold scene 0
    // with slots 0 to 7.
    auto& bank = *ui.clip_scenes.scene_mut(core::app::SceneIndex(0));
    for (size_t slot = 0; slot < 8; ++slot) {
        auto& cells = *bank.slot_mut(core::app::SlotIndex(slot));
        for (size_t layer = 0; layer < 4; ++layer) {
            // Capacity comes first because the layer's state is dereferenced on the next line.
            cells.ensure_layer_capacity(base::LayerIndex(layer));
            cells.layer_state_mut(base::LayerIndex(layer))->content =
                core::app::ClipCellContent::from_path_and_reference(
                    fmt::format("/media/show/clip-{}-{}.mov", layer, slot), std::nullopt);
        }
    }
    // Every other row has its picture.
    for (size_t i = 0; i < 64; ++i)
        ui.browser.entries.push_back(
            {fmt::format("/media/show/clip-{:02}.mov", i),
             "1920\u00d71080",
             {},
             std::nullopt,
             i % 2 == 0 ? std::optional(core::app::UiImage{}) : std::nullopt});
    ui.output_discovery.record_monitors({{"HDMI-1|1920x1080|0,0", "HDMI-1"}});
    auto shell = IcedShell::construct_shell_from_runtime_at({}, ui, {}, std::move(env),
                                                            base::Instant::now());
    // Takes the first refresh out of the measurement, so the unchanged benchmark starts from
    // snapshots that are already up to date.
    shell->refresh_lazy_view_snapshots();
    return shell;
}

void BM_FullRebuild(benchmark::State& state) {
    auto shell = bench_shell();
    auto now = base::Instant::now();
    for (auto _ : state) {
        // Time is simulated: each rebuild is told 16 ms have passed, however long the previous one
        // really took.
        now = now + base::Duration::from_millis(16);
        shell->rebuild_from_runtime_at(1.0f / 60.0f, now);
        benchmark::DoNotOptimize(shell->prototype);
    }
}
BENCHMARK(BM_FullRebuild);

void BM_RefreshLazyViewSnapshotsUnchanged(benchmark::State& state) {
    auto shell = bench_shell();
    uint64_t allocs = 0, runs = 0;
    for (auto _ : state) {
        const uint64_t before = allocations();
        shell->refresh_lazy_view_snapshots();
        allocs += allocations() - before;
        ++runs;
    }
    // Divided as doubles, so a rare allocation still shows: 3 over 1000 runs give 0.003, where
    // whole numbers would give 0.
    state.counters["allocs_per_refresh"] = runs ? double(allocs) / double(runs) : 0.0;
    state.counters["matrix_version"] = double(shell->matrix_rows[0].version());
}
BENCHMARK(BM_RefreshLazyViewSnapshotsUnchanged);

}  // namespace
