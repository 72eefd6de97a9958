// A fresh show's first minute of first looks as an operator meets them, on
// the real program on a private desktop (Xvfb and openbox, as the
// whole-program tests start it), the output window read beside the control
// window about a hundred times a second:
//
//   first_looks [--exe PATH]... [--rounds N] [--keep-logs DIR]
//
// The show is the demo's media on four layers with the clip fade on, a still,
// an HEVC clip and a sequence with a fade added. Each gesture goes over OSC
// (127.0.0.1): blend Screen and then Multiply on layer 3 and, last, solo on
// layer 4 over that Multiply layer (scene looks), RGB split, kaleidoscope and
// edge on layers 1 to 3, the first faded launch, the first still, HEVC and
// HAP Q clips on a layer, a sequence's first faded step and strobe on. Each
// is read until the program has built nothing for 3 s (scaled to the
// machine). The looks are then put back (scene 1's look and clips) and the
// same gestures replayed.
//
// Prints, per gesture, the longest time the output showed one picture, and
// per start the longest, the count over 500 ms, the programs built (the
// pipeline's debug log) and the program's resident memory at the start,
// after the looks and after the replay (which must stay flat once the looks
// were seen). Each --exe is another build's program (none: this build's); with
// several, the starts are interleaved round by round and medians printed.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_time.h"
#include "bench/bench_stats.h"
#include "box_sampler.h"
#include "command_options.h"
#include "core/app/clip_bank.h"
#include "core/app/deck_model.h"
#include "core/app/layer_geometry.h"
#include "core/app/scene_mix.h"
#include "core/app/sequence.h"
#include "core/preset/show_state.h"
#include "osc_peer.h"
#include "show_harness.h"

namespace {

namespace fs = std::filesystem;
namespace e2e = vantrel::e2e;
namespace app = vantrel::core::app;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel::bench::median;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A clip of `seconds` like the demo's: a solid field with a moving tile.
bool make_clip(const fs::path& out, const char* colour, const char* codec, int seconds) {
    return run_quietly(fmt::format(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "'color=c={}:size=640x360:rate=30:duration={}' -f lavfi -i "
        "'testsrc2=size=96x96:rate=30:duration={}' -filter_complex "
        "\"[0][1]overlay=x='mod(t*160,W)':y=(H-h)/2:shortest=1,format=yuv420p\" -c:v {} '{}'",
        colour, seconds, seconds, codec, out.string()));
}

// The show, written through the program's own capture and writer.
std::optional<fs::path> make_show(const fs::path& dir) {
    const fs::path demo = e2e::demo_template().parent_path();
    const fs::path still = dir / "still.png", hevc = dir / "hevc.mp4";
    if (!run_quietly(fmt::format("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                 "'testsrc2=size=640x360' -frames:v 1 '{}'",
                                 still.string())) ||
        !make_clip(hevc, "0x30a0a0", "libx265 -preset ultrafast", 4))
        return std::nullopt;
    app::AppModel model;
    model.bpm = 240.0f;
    model.clip_fade_seconds = 1.0f;
    const struct {
        app::CrossfaderBusAssignment bus;
        app::Point2 position, scale;
    } looks[] = {
        {app::CrossfaderBusAssignment::Through, {0.0f, 0.0f}, {1.0f, 1.0f}},
        {app::CrossfaderBusAssignment::Through, {-0.5f, 0.5f}, {0.45f, 0.45f}},
        {app::CrossfaderBusAssignment::Through, {0.55f, 0.5f}, {0.35f, 0.35f}},
        {app::CrossfaderBusAssignment::Through, {0.55f, -0.5f}, {0.35f, 0.35f}},
    };
    for (size_t i = 0; i < model.layers.size(); ++i) {
        auto& layer = model.layers[i];
        layer.crossfader_bus = looks[i].bus;
        layer.transform.position = looks[i].position;
        layer.transform.scale = looks[i].scale;
        layer.clip_launch_mode = app::ClipLaunchMode::Immediate;
        layer.loop_enabled = true;
        app::model::refresh_layer_corners(layer, model.composition_canvas.width,
                                          model.composition_canvas.height);
    }
    struct Cell {
        size_t layer, slot;
        fs::path clip;
    };
    const Cell cells[] = {
        {0, 0, demo / "l1-blue.mp4"},
        {1, 0, demo / "prepared" / "l2-orange.hapq.mov"},
        {2, 0, demo / "prepared" / "l3-green.hapr.mov"},
        {3, 0, demo / "l4-magenta.mp4"},
        {2, 1, demo / "l3-green.mp4"},
        {3, 1, still},
        {0, 1, hevc},
        {3, 2, demo / "prepared" / "b2-mandelbrot.hapq.mov"},
    };
    auto step = [](fs::path path, int length_ms) {
        auto clip = app::SequenceClip::create(std::move(path));
        clip.length = vantrel::base::Duration::from_millis(uint64_t(length_ms));
        clip.fade = vantrel::base::Duration::from_millis(500);
        return clip;
    };
    auto sequence = app::Sequence::create(
        {step(demo / "l2-orange.mp4", 2000), step(demo / "b1-testsrc.mp4", 4000)});
    if (!sequence) return std::nullopt;
    const auto shared = app::share(*sequence);
    vantrel::core::preset::ShowScenes scenes;
    scenes.loaded_cells.assign(model.layers.size(), std::nullopt);
    // The same cells in every scene: a scene's look changes the mix, not what a slot launches.
    for (size_t scene = 0; scene < app::SCENE_COUNT; ++scene) {
        for (const auto& c : cells) {
            auto* slot = scenes.clip_scenes.slot_mut(
                app::ClipCellRef{app::SceneIndex(scene), app::SlotIndex(c.slot)});
            slot->set_layer_media_path_and_optional_reference(vantrel::base::LayerIndex(c.layer),
                                                              c.clip, std::nullopt);
        }
        scenes.clip_scenes.slot_mut(app::ClipCellRef{app::SceneIndex(scene), app::SlotIndex(1)})
            ->set_sequence_for_layer(vantrel::base::LayerIndex(1), shared);
    }
    for (const auto& c : cells) {
        if (c.slot != 0) continue;
        model.layers[c.layer].video_path = c.clip;
        model.layers[c.layer].playing = false;
        scenes.loaded_cells[c.layer] = app::ClipCellRef{app::SceneIndex(0), app::SlotIndex(0)};
    }
    // Scene 1: the start's look; 3: layer 3 Screen; 4: layer 3 Multiply; 2: that and solo on 4.
    const auto look = [&](std::optional<app::BlendMode> blend, bool solo) {
        app::AppModel m = model;
        if (blend) m.set_layer_blend_mode(vantrel::base::LayerIndex(2), *blend);
        if (solo) m.solo_layer = vantrel::base::LayerIndex(3);
        return app::SceneMixSnapshot::capture(m);
    };
    scenes.scene_looks.set(app::SceneIndex(0), look(std::nullopt, false));
    scenes.scene_looks.set(app::SceneIndex(1), look(app::BlendMode::Multiply, true));
    scenes.scene_looks.set(app::SceneIndex(2), look(app::BlendMode::Screen, false));
    scenes.scene_looks.set(app::SceneIndex(3), look(app::BlendMode::Multiply, false));
    const fs::path out = dir / "first-looks.json";
    if (!vantrel::core::preset::preset_from_state(model, scenes, {}).save(out)) return std::nullopt;
    return out;
}

struct Gesture {
    const char* name;
    const char* address;
    const char* value;
};

constexpr Gesture GESTURES[] = {
    {"blend Screen (layer 3)", "/control/scene/3", "f 1"},
    {"blend Multiply (layer 3)", "/control/scene/4", "f 1"},
    {"RGB split on (layer 1)", "/control/layer/1/rgb_split", "f 0.5"},
    {"kaleidoscope on (layer 2)", "/control/layer/2/kaleidoscope", "f 0.5"},
    {"edge on (layer 3)", "/control/layer/3/edge", "f 0.6"},
    {"first faded launch (layer 3, H.264)", "/control/clip/3/2", "f 1"},
    {"first still (layer 4)", "/control/clip/4/2", "f 1"},
    {"first HEVC clip (layer 1)", "/control/clip/1/2", "f 1"},
    {"first HAP Q clip (layer 4)", "/control/clip/4/3", "f 1"},
    {"sequence's first faded step (layer 2)", "/control/clip/2/2", "f 1"},
    {"strobe on (layer 4)", "/control/layer/4/strobe", "f 0.5"},
    {"solo over the Multiply layer (layer 4)", "/control/scene/2", "f 1"},
};

// Back to the start's looks: scene 1's mix, its clips.
constexpr Gesture PUT_BACK[] = {
    {"", "/control/scene/1", "f 1"},  {"", "/control/clip/1/1", "f 1"},
    {"", "/control/clip/2/1", "f 1"}, {"", "/control/clip/3/1", "f 1"},
    {"", "/control/clip/4/1", "f 1"},
};

std::optional<double> rss_mib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return std::nullopt;
}

struct Start {
    bool ok = false;
    std::vector<double> held_ms;  // per gesture, both passes
    double longest_ms = 0;
    int over_500 = 0;
    size_t built = 0;
    double rss_start = 0, rss_looks = 0, rss_replay = 0;
};

size_t programs_built(const std::string& log) {
    size_t n = 0;
    for (const char* line : {"Built composite", "of the layers' looks ahead"})
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

Start one_start(const fs::path& show, const std::string& exe, const fs::path& keep_log) {
    Start result;
    if (exe.empty())
        unsetenv("VANTREL_E2E_EXE");
    else
        setenv("VANTREL_E2E_EXE", exe.c_str(), 1);
    const uint16_t port = e2e::free_udp_port(), feedback = e2e::free_udp_port();
    setenv("VANTREL_LOG", "info,vantrel::render::pipeline=debug", 1);
    e2e::ShowRun run({"--template", show.string(), "--play", "--open-output"}, true,
                     [&](const fs::path& data) { e2e::enable_osc(data, port, feedback); });
    unsetenv("VANTREL_LOG");
    struct Kept {
        const e2e::ShowRun& run;
        const fs::path& path;
        ~Kept() {
            if (!path.empty()) std::ofstream(path) << run.log();
        }
    } kept{run, keep_log};
    if (!run.started()) return result;
    const std::string control = run.control_window();
    if (control.empty() || !run.wait_for_log("presented its first frame", 120s) ||
        !run.wait_for_log("OSC listening on 127.0.0.1:" + std::to_string(port))) {
        std::fprintf(stderr, "a start never showed its output\n");
        return result;
    }
    const std::string output = run.output_window();
    if (output.empty()) return result;
    run.side_by_side(control, output);
    // Until nothing has been built for a while (and at least that long).
    const auto settle = [&](Clock::time_point from) {
        size_t last = programs_built(run.log());
        auto since = Clock::now();
        const auto give_up = from + vantrel::testing::scaled(60s);
        while (Clock::now() < give_up) {
            std::this_thread::sleep_for(100ms);
            const size_t now = programs_built(run.log());
            if (now != last) {
                last = now;
                since = Clock::now();
            }
            if (Clock::now() - since > vantrel::testing::scaled(3s) &&
                Clock::now() - from > vantrel::testing::scaled(3s))
                return;
        }
    };
    settle(Clock::now());
    result.rss_start = rss_mib(run.pid()).value_or(0);
    const size_t built_before = programs_built(run.log());
    const auto play = [&](int pass) {
        for (const Gesture& g : GESTURES) {
            e2e::BoxSampler sampler(run.display().display(), output, 0, 0, 640, 360,
                                    [](const e2e::Rgb&) { return true; });
            while (sampler.reading() && sampler.samples().size() < 10)
                std::this_thread::sleep_for(10ms);
            const size_t before = programs_built(run.log());
            const bool sent = e2e::oscsend(port, g.address, g.value);
            const auto at = Clock::now();
            settle(at);
            sampler.stop();
            const auto samples = sampler.samples();
            auto spans = samples.empty() ? std::vector<Clock::duration>{}
                                         : e2e::picture_spans(samples, at, samples.back().at);
            auto gaps = samples.empty() ? std::vector<Clock::duration>{}
                                        : e2e::sample_gaps(samples, at, samples.back().at);
            std::ranges::sort(gaps);
            const double held = spans.empty() ? ms(samples.empty() ? 0ns : samples.back().at - at)
                                              : ms(*std::ranges::max_element(spans));
            int over = 0;
            for (const auto s : spans) over += s > 500ms;
            if (spans.empty()) over += held > 500;
            result.held_ms.push_back(held);
            result.longest_ms = std::max(result.longest_ms, held);
            result.over_500 += over;
            std::printf(
                "  pass %d, %-40s held %6.0f ms, %d over 500 ms, %zu built, read every "
                "%.1f ms%s%s\n",
                pass, g.name, held, over, programs_built(run.log()) - before,
                gaps.empty() ? 0.0 : ms(gaps[gaps.size() / 2]),
                spans.empty() ? " (no new picture while read)" : "",
                sent ? "" : " (oscsend failed)");
            std::fflush(stdout);
        }
    };
    play(1);
    result.rss_looks = rss_mib(run.pid()).value_or(0);
    for (const Gesture& g : PUT_BACK) e2e::oscsend(port, g.address, g.value);
    settle(Clock::now());
    play(2);
    result.rss_replay = rss_mib(run.pid()).value_or(0);
    result.built = programs_built(run.log()) - built_before;
    result.ok = true;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> exes;
    int rounds = 1;
    std::string keep_logs;
    if (!e2e::read_command_options(
            argc, argv,
            {{"--exe", [&](const char* v) { exes.emplace_back(v); }},
             {"--rounds", e2e::count_into(rounds)},
             {"--keep-logs", e2e::value_into(keep_logs)}},
            "usage: first_looks [--exe PATH-TO-vantrel]... [--rounds N] [--keep-logs DIR]"))
        return 2;
    if (exes.empty()) exes.emplace_back();
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("vantrel-first-looks-{}", getpid());
    fs::create_directories(dir);
    std::optional<fs::path> show;
    try {
        show = make_show(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (!show) {
        std::fprintf(stderr, "first_looks: the show could not be made in %s\n", dir.c_str());
        return 1;
    }
    if (!keep_logs.empty()) fs::create_directories(keep_logs);
    vantrel::bench::print_load("before");
    std::vector<std::vector<Start>> starts(exes.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < exes.size(); ++i) {
            // The order turned each round, so neither program always follows the other.
            const size_t at = (i + size_t(round)) % exes.size();
            const std::string name = exes[at].empty() ? "this build" : exes[at];
            std::printf("round %d, %s:\n", round + 1, name.c_str());
            const fs::path log =
                keep_logs.empty()
                    ? fs::path()
                    : fs::path(keep_logs) / fmt::format("exe{}-round{}.log", at + 1, round + 1);
            Start s = one_start(*show, exes[at], log);
            if (s.ok)
                std::printf(
                    "  longest %.0f ms, %d over 500 ms, %zu programs built, RSS %.0f MiB "
                    "at the start, %.0f after the looks, %.0f after the replay\n",
                    s.longest_ms, s.over_500, s.built, s.rss_start, s.rss_looks, s.rss_replay);
            else
                std::printf("  the start failed\n");
            std::fflush(stdout);
            starts[at].push_back(std::move(s));
        }
    }
    vantrel::bench::print_load("after");
    for (size_t i = 0; i < exes.size(); ++i) {
        std::vector<double> longest, over, built, r0, r1, r2;
        for (const auto& s : starts[i]) {
            if (!s.ok) continue;
            longest.push_back(s.longest_ms);
            over.push_back(s.over_500);
            built.push_back(double(s.built));
            r0.push_back(s.rss_start);
            r1.push_back(s.rss_looks);
            r2.push_back(s.rss_replay);
        }
        if (longest.empty()) continue;
        std::printf(
            "%s, medians over %zu starts: longest stand-still %.0f ms, %.0f over 500 ms, "
            "%.0f programs built, RSS %.0f / %.0f / %.0f MiB (start / looks / replay)\n",
            exes[i].empty() ? "this build" : exes[i].c_str(), longest.size(), median(longest),
            median(over), median(built), median(r0), median(r1), median(r2));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
