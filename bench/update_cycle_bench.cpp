// One control-window message through the whole update cycle: a crossfader
// drag step (one panel rebuilt, no runtime sync) and a periodic Tick with four
// layers whose decoders deliver a new frame every cycle (runtime sync and the
// video-tick rebuild included). Heap allocations counted per message.

#include <benchmark/benchmark.h>

#include "base/alloc_telemetry.h"
#include "ui/shell/shell.h"
#include "ui/shell/update_cycle.h"

namespace {

using namespace vantrel;
using base::Duration;
namespace video = media::video;

uint64_t allocations() { return base::alloc_telemetry::heap_snapshot().allocations; }

// Playing decoder whose position advances one frame per poll.
class MovingDecoder final : public video::VideoDecoderBackend {
  public:
    MovingDecoder() {
        for (size_t i = 0; i < 2; ++i) {
            video::VideoFrame f;
            f.pixels = video::SharedBytes::from_vector(std::vector<uint8_t>(640 * 360 * 4, 90));
            f.width = 640;
            f.height = 360;
            f.pts = Duration::from_millis(40 * (i + 1));
            snaps_[i].payload = video::VideoSnapshotPayload::Rgba(std::move(f));
            snaps_[i].playing = true;
            snaps_[i].debug = video::VideoDebugInfo{};
            snaps_[i].debug->position = Duration::from_millis(40 * (i + 1));
            snaps_[i].debug->duration = Duration::from_secs(10);
        }
    }
    void set_loop_enabled(bool) override {}
    base::Result<void> play() override { return {}; }
    base::Result<void> pause() override { return {}; }
    base::Result<void> seek(Duration, bool) override { return {}; }
    bool is_playing() const override { return true; }
    std::optional<video::VideoDebugInfo> debug_info() const override { return snaps_[0].debug; }
    std::optional<video::VideoFrame> latest_frame() override { return std::nullopt; }
    video::VideoDecoderSnapshot poll() override {
        flip_ ^= 1;
        return snaps_[flip_];
    }

  private:
    std::array<video::VideoDecoderSnapshot, 2> snaps_;
    size_t flip_ = 0;
};

struct MovingOpener final : ui::runtime::DecoderOpener {
    base::Result<video::VideoDecoder> open(const std::filesystem::path&) override {
        return video::VideoDecoder(std::make_unique<MovingDecoder>());
    }
    base::Result<video::VideoDecoder> open_cpu_decoded(const std::filesystem::path& p) override { return open(p); }
};

std::unique_ptr<ui::shell::IcedShell> bench_shell() {
    core::app::AppModel model;
    for (size_t i = 0; i < 4; ++i) model.layers[i].set_media_source("/bench/clip" + std::to_string(i) + ".mov");
    ui::shell::ShellEnvironment env;
    env.opener = std::make_shared<MovingOpener>();
    env.runtime.wake = [] {};
    env.runtime.direct_load_settle_budget = Duration::from_secs(10);
    env.settle_budget = Duration::from_secs(10);
    env.control_inputs = {[](auto) { return std::unique_ptr<ui::shell::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<ui::shell::AudioCaptureRuntime>(); }};
    return ui::shell::IcedShell::construct_shell_from_runtime_at(model, {}, {}, std::move(env), base::Instant::now());
}

template <class Next>
void run_messages(benchmark::State& state, Next&& next) {
    auto shell = bench_shell();
    for (const auto& l : shell->standalone->layers())
        if (!l.installed) {
            state.SkipWithError("a layer did not install");
            return;
        }
    for (int i = 0; i < 8; ++i) ui::shell::update_shell_message(*shell, next(i));  // settle retained frames
    uint64_t allocs = 0, runs = 0;
    int i = 0;
    for (auto _ : state) {
        auto message = next(++i);
        const uint64_t before = allocations();
        auto action = ui::shell::update_shell_message(*shell, std::move(message));
        allocs += allocations() - before;
        ++runs;
        benchmark::DoNotOptimize(action);
    }
    state.counters["allocs_per_message"] = runs ? double(allocs) / double(runs) : 0.0;
}

void BM_CrossfaderDragStep(benchmark::State& state) {
    run_messages(state, [](int i) -> ui::shell::IcedMessage {
        return ui::shell::message::Dispatch{core::app::action::SetCrossfader{float(i % 100) / 100.0f}};
    });
}
BENCHMARK(BM_CrossfaderDragStep)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TickFourMovingLayers(benchmark::State& state) {
    run_messages(state, [](int) -> ui::shell::IcedMessage { return ui::shell::message::Tick{}; });
}
BENCHMARK(BM_TickFourMovingLayers)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
