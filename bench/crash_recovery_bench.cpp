// Crash-recovery autosave: how long one durable snapshot takes, and a thousand
// SIGKILLs at random moments of a child that autosaves in a loop, counting the
// starts that found a torn or missing session (the goal is none).

#include <benchmark/benchmark.h>

#include <random>

#include "core/diagnostics/testing/autosave_trials.h"

namespace {

using namespace vantrel::core::diagnostics;
using vantrel::base::test_support::TempDir;

const bool AUTOSAVE_CHILD = testing::autosave_child_requested();

void BM_AutosaveSnapshot(benchmark::State& state) {
    TempDir dir;
    ActiveRecoveryStore store = testing::acquire_store(RecoveryPaths::in(dir.path()));
    AutosaveGate gate;
    auto show = testing::show_template(1, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto r = save_autosave_snapshot(store, std::nullopt, show, gate);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_AutosaveSnapshot)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_SigkillDuringAutosave(benchmark::State& state) {
    std::mt19937 rng(1000);
    std::uniform_int_distribution<int> delay_us(0, 20'000);
    int64_t trials = 0, failed = 0;
    for (auto _ : state) {
        TempDir dir;
        testing::TrialResult r = testing::autosave_kill_trial(dir.path(), std::chrono::microseconds(delay_us(rng)));
        ++trials;
        if (!r.ok) ++failed;
    }
    state.counters["trials"] = static_cast<double>(trials);
    state.counters["torn_or_lost"] = static_cast<double>(failed);
}
BENCHMARK(BM_SigkillDuringAutosave)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace
