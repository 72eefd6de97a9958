// One control-window message through the whole update cycle: a crossfader
// drag step (one panel rebuilt, no runtime sync) and a periodic Tick with four
// layers whose decoders deliver a new frame every cycle (runtime sync and the
// video-tick rebuild included). Heap allocations counted per message.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "base/alloc_telemetry.h"
#include "bench/scripted_decoder.h"
#include "ui/shell/shell.h"
#include "ui/update/cycle_seam.h"

namespace {

using namespace vantrel;
using base::Duration;

uint64_t allocations() {
    return base::alloc_telemetry::heap_snapshot().allocations;
}

std::unique_ptr<ui::shell::IcedShell> bench_shell() {
    core::app::AppModel model;
    for (size_t i = 0; i < 4; ++i)
        model.layers[i].set_media_source("/bench/clip" + std::to_string(i) + ".mp4");
    ui::shell::ShellEnvironment env;
    // Playing decoders whose position advances one frame per poll.
    env.opener = std::make_shared<bench::ScriptedOpener>(bench::ScriptedFrames{});
    env.runtime.wake = [] {};
    env.runtime.direct_load_settle_budget = Duration::from_secs(10);
    env.settle_budget = Duration::from_secs(10);
    env.control_inputs = {[](auto) { return std::unique_ptr<ui::runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<ui::runtime::AudioCaptureRuntime>(); }};
    return ui::shell::IcedShell::construct_shell_from_runtime_at(model, {}, {}, std::move(env),
                                                                 base::Instant::now());
}

template <class Next>
void run_messages(benchmark::State& state, Next&& next) {
    auto shell = bench_shell();
    // The decoders open on workers: ticks install them as they arrive.
    auto all_installed = [&] {
        for (const auto& l : shell->standalone->layers())
            if (!l.installed) return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!all_installed() && std::chrono::steady_clock::now() < deadline) {
        ui::update::cycle_one_message(*shell, ui::values::message::Tick{});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!all_installed()) {
        state.SkipWithError("a layer did not install");
        return;
    }
    for (int i = 0; i < 8; ++i)
        ui::update::cycle_one_message(*shell, next(i));  // settle retained frames
    uint64_t allocs = 0, runs = 0;
    int i = 0;
    for (auto _ : state) {
        auto message = next(++i);
        const uint64_t before = allocations();
        auto action = ui::update::cycle_one_message(*shell, std::move(message));
        allocs += allocations() - before;
        ++runs;
        benchmark::DoNotOptimize(action);
    }
    state.counters["allocs_per_message"] = runs ? double(allocs) / double(runs) : 0.0;
}

void BM_CrossfaderDragStep(benchmark::State& state) {
    run_messages(state, [](int i) -> ui::values::IcedMessage {
        return ui::values::message::Dispatch{
            core::app::action::SetCrossfader{float(i % 100) / 100.0f}};
    });
}
BENCHMARK(BM_CrossfaderDragStep)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TickFourMovingLayers(benchmark::State& state) {
    run_messages(state, [](int) -> ui::values::IcedMessage { return ui::values::message::Tick{}; });
}
BENCHMARK(BM_TickFourMovingLayers)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
