// Crash-recovery autosave: how long one durable snapshot takes, and a thousand
// SIGKILLs at random moments of a child that autosaves in a loop, counting the
// starts that found a torn or missing session (the goal is none). Then the
// real program killed 200 times while it saves, autosaves and restores (see
// crash_recovery_program.h), counting torn, lost and blocked sessions (the
// goal is none of each); it takes minutes. Run only that one with
// --benchmark_filter=RealProgram.

#include <benchmark/benchmark.h>

#include <random>

#include <fmt/format.h>

#include "core/diagnostics/testing/autosave_trials.h"
#include "crash_recovery_program.h"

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
        testing::TrialResult r =
            testing::autosave_kill_trial(dir.path(), std::chrono::microseconds(delay_us(rng)));
        ++trials;
        if (!r.ok) ++failed;
    }
    state.counters["trials"] = static_cast<double>(trials);
    state.counters["torn_or_lost"] = static_cast<double>(failed);
}
BENCHMARK(BM_SigkillDuringAutosave)->Iterations(1000)->Unit(benchmark::kMillisecond);

void BM_SigkillRealProgram(benchmark::State& state) {
    {
        vantrel::e2e::PrivateDisplay probe;
        if (probe.display().empty()) {
            state.SkipWithError("no private X server (Xvfb and openbox are needed)");
            return;
        }
    }
    vantrel::bench::ProgramKillTrials trials(230);
    if (!trials.ready()) {
        state.SkipWithError("no home for the trials");
        return;
    }
    vantrel::bench::ProgramKillFigures f;
    int n = 0;
    for (auto _ : state) trials.trial(n++ % 2, f);
    state.counters["trials"] = f.trials;
    state.counters["restored"] = f.starts_restored;
    state.counters["gates_taken"] = f.gates_taken;
    state.counters["torn"] = f.torn;
    state.counters["lost"] = f.lost;
    state.counters["blocked"] = f.blocked;
    state.counters["tmp_left_by_kills"] = f.temporaries_left_by_kills;
    state.counters["tmp_at_next_start"] = f.stale_temporaries;
    if (!f.first_problem.empty()) fmt::print(stderr, "first problem: {}\n", f.first_problem);
}
BENCHMARK(BM_SigkillRealProgram)->Iterations(200)->Unit(benchmark::kSecond);

}  // namespace
