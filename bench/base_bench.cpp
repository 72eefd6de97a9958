/*
 * Times two string helpers, path comparison and debug quoting, on fixed inputs built before the
 * timed loop; DoNotOptimize keeps the unused results from being optimised away.
 */
#include <benchmark/benchmark.h>

#include "base/debug_format.h"
#include "base/path_compare.h"

namespace {

void BM_PathsEqualByComponents(benchmark::State& state) {
    // The two spellings already differ bytewise just after "2026/".
    const std::string a = "/home/vj/shows/2026//opening/./clips/intro_loop.mov";
    const std::string b = "/home/vj/shows/2026/opening/clips/intro_loop.mov/";
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::base::paths_equal(a, b));
}
BENCHMARK(BM_PathsEqualByComponents);

void BM_DebugQuotePath(benchmark::State& state) {
    const std::string p = "/home/vj/shows/\"night\"/clips/intro\tloop.mov";
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::base::debug_str(p));
}
BENCHMARK(BM_DebugQuotePath);

}  // namespace
