// The loop's update function on 16 ms ticks while four real clips play: the
// distribution of "shell.update.total" (p50, p99) as the loop sees it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ui/runtime/facade_decoder_opener.h"
#include "ui/shell/shell.h"
#include "ui/update/subscriptions.h"
#include "ui/update/update.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

// Clips are kept between runs: a file that exists is returned as it is, so new ffmpeg settings
// take effect only once the old file is gone. An empty path means ffmpeg failed, and the benchmark
// then skips itself.
fs::path make_clip(const fs::path& dir, int n) {
    const fs::path out = dir / ("layer" + std::to_string(n) + ".mp4");
    if (!fs::exists(out)) {
        const std::string cmd =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 "
            "-t 20 -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 30 " +
            out.string();
        if (std::system(cmd.c_str()) != 0) return {};
    }
    return out;
}

// Takes its own copy, so sorting leaves the caller's samples in order. The rank is rounded to the
// nearest index: with 625 samples, p = 0.99 gives 0.99 * 624 + 0.5 = 618.26, hence index 618. No
// samples give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1,
                      static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void BM_TickWhileFourLayersPlay(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "vantrel-shell-update-bench";
    fs::create_directories(dir);
    core::app::AppModel model;
    for (int i = 0; i < 4; ++i) {
        const auto clip = make_clip(dir, i + 1);
        if (clip.empty()) {
            state.SkipWithError("ffmpeg could not make the clips");
            return;
        }
        model.layers[static_cast<size_t>(i)].set_media_source(clip);
    }
    ui::shell::ShellEnvironment env;
    env.opener = std::make_shared<ui::runtime::FacadeDecoderOpener>();
    env.control_inputs = {[](auto) { return std::unique_ptr<ui::runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<ui::runtime::AudioCaptureRuntime>(); }};
    auto shell = ui::shell::IcedShell::construct_shell_from_runtime_at(
        model, {}, {}, std::move(env), base::Instant::now());
    ui::effects::LoopState loop;
    namespace m = ui::values::message;
    // Let the opens land: ticks until every layer has its decoder.
    for (int i = 0; i < 500; ++i) {
        // The wait ends early once every layer has its decoder. It lasts 500 rounds at most, about
        // 8 s of sleep, and the measurement then starts with whatever is installed.
        bool all = true;
        for (const auto& l : shell->standalone->layers()) all = all && l.installed.has_value();
        if (all) break;
        (void)ui::update::update(*shell, loop, m::Tick{ui::values::TickCause::Timer});
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::vector<double> samples;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Each deadline builds on the previous one, not on the current time, so a tick's own
        // duration does not stretch the 16 ms period. After a tick longer than that, the next
        // sleep returns at once until the schedule is caught up.
        next += std::chrono::milliseconds(16);
        std::this_thread::sleep_until(next);
        const auto started = std::chrono::steady_clock::now();
        auto plan = ui::update::update(*shell, loop, m::Tick{ui::values::TickCause::Timer});
        // Read straight after the update, so neither the sleep nor the bookkeeping below counts as
        // tick time.
        const auto took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        benchmark::DoNotOptimize(plan);
        // The library wants seconds here, while the samples for the percentiles are kept in
        // milliseconds.
        state.SetIterationTime(took);
        samples.push_back(took * 1000.0);
    }
    state.counters["p50_ms"] = percentile(samples, 0.50);
    state.counters["p99_ms"] = percentile(samples, 0.99);
    // Read once after the last tick; a 0 says that nothing was moving any more by then.
    state.counters["moving"] = ui::update::standalone_has_moving_playback(*shell) ? 1 : 0;
}
// Manual time is needed because each iteration is mostly sleep. 625 iterations of 16 ms span 10 s,
// half the length of the 20 s clips.
BENCHMARK(BM_TickWhileFourLayersPlay)
    ->UseManualTime()
    ->Iterations(625)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
