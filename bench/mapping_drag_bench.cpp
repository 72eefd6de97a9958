// One pointer move of a corner drag on the Output Monitor: the gesture step
// through the control window's update cycle, then the rebuild of the whole
// control-window tree (lazy and responsive parts expanded). Reports the median
// and the 99th percentile per move; a 60 Hz frame is 16.7 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "ui/shell/shell.h"
#include "ui/update/cycle_seam.h"
#include "ui/views/root_view.h"

namespace {

using namespace vantrel;
namespace m = ui::values::message;
namespace act = core::app::action;

// Takes its samples by value so the sort leaves the caller's order alone. The rank is rounded down
// with no interpolation: for 2000 samples, 0.5 gives index 999 and 0.99 gives 1979. No samples
// gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1)))];
}

void BM_CornerDragMove(benchmark::State& state) {
    ui::shell::ShellEnvironment env;
    // Both factories hand back null pointers, so neither supplies an OSC or audio capture runtime
    // to the run.
    env.control_inputs = {[](auto) { return std::unique_ptr<ui::runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<ui::runtime::AudioCaptureRuntime>(); }};
    // Past the legal gate, so the whole workspace is built.
    core::settings::AppSettings settings;
    settings.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
    settings.local_diagnostics = false;
    auto shell = ui::shell::IcedShell::construct_shell_from_runtime_at(
        {}, {}, std::move(settings), std::move(env), base::Instant::now());
    auto& chrome = shell->chrome;
    chrome.dock_expanded = true;
    chrome.dock_tab = ui::values::WorkspaceDockTab::Layer;
    chrome.layer_tab = ui::values::LayerDockTab::CornerPin;
    shell->interaction.dock_editor = ui::shell::DockEditor::Mapping;
    // Copied once before the loop; every gesture message below carries this copy, not the live
    // counter.
    const uint64_t generation = shell->mapping_interactions_cancelled;
    const auto step = [&](core::app::AppAction action) {
        return m::DispatchExtended{
            .action = std::move(action),
            .generation = generation,
            .point_kind = static_cast<uint64_t>(ui::values::MappingGestureSource::OutputPreview)};
    };
    const base::LayerIndex layer(0);
    // Untimed setup: a gesture is ended and corner 0 selected before the loop, which then moves
    // that same corner.
    ui::update::cycle_one_message(
        *shell, m::EndMappingGesture{.source = ui::values::MappingGestureSource::OutputPreview,
                                     .generation = generation,
                                     .point_kind = 2});
    ui::update::cycle_one_message(*shell, step(act::SelectLayerWarpCorner{layer, 0}));
    // Lives across iterations, so each rebuild gets the memos the one before it used; declared
    // inside the loop, every rebuild would start from fresh ones.
    ui::view_model::RootPanelMemos memos;
    std::vector<double> update_ms, rebuild_ms, total_ms;
    size_t i = 0;
    for (auto _ : state) {
        // Sweeps t from 0 to 0.995 in 200 steps, then jumps back, so successive moves never repeat
        // a position. At i = 50, t is 0.25 and the corner goes to (-0.75, 0.75).
        const float t = static_cast<float>(i++ % 200) / 200.0f;
        const auto a = std::chrono::steady_clock::now();
        auto applied = ui::update::cycle_one_message(
            *shell, step(act::SetLayerWarpCornerPosition{layer, 0, {-1.0f + t, 1.0f - t}}));
        const auto b = std::chrono::steady_clock::now();
        auto tree = ui::views::control_window_view(*shell, memos);
        size_t nodes = 0;
        // Walking expands the lazy and responsive parts, as the realisation does.
        ui::element::walk(tree, [&](const ui::element::Element&) {
            ++nodes;
            return false;
        });
        const auto c = std::chrono::steady_clock::now();
        // From here on the work falls after the last clock reading: storing samples and destroying
        // the tree count in the framework's own time, not in the counters.
        benchmark::DoNotOptimize(applied);
        benchmark::DoNotOptimize(nodes);
        update_ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
        rebuild_ms.push_back(std::chrono::duration<double, std::milli>(c - b).count());
        total_ms.push_back(std::chrono::duration<double, std::milli>(c - a).count());
    }
    state.counters["update_p50_ms"] = percentile(update_ms, 0.5);
    state.counters["update_p99_ms"] = percentile(update_ms, 0.99);
    state.counters["rebuild_p50_ms"] = percentile(rebuild_ms, 0.5);
    state.counters["rebuild_p99_ms"] = percentile(rebuild_ms, 0.99);
    // Taken from whole-move samples, since percentiles of the two parts need not add up to that of
    // their sum.
    state.counters["move_p50_ms"] = percentile(total_ms, 0.5);
    state.counters["move_p99_ms"] = percentile(total_ms, 0.99);
}
// The fixed count gives ten full sweeps and leaves 20 samples above the p99 index. The microsecond
// unit applies to the framework's time; the counters stay in milliseconds.
BENCHMARK(BM_CornerDragMove)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
