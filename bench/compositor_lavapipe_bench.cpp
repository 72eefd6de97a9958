// Compositing speed on lavapipe: 1, 2 and 4 layers of real decoded 1080p
// frames (H.264 through GStreamer, HAP through the native decoder) into a
// 1920x1080 offscreen target, with a new frame on every layer each frame,
// and the 746x420 preview readback. Runs under xvfb-run (Vulkan on xcb):
//   xvfb-run -a build/bench/compositor_lavapipe_bench [--compare]
// Rounds interleave the cases; medians are printed. --compare also times the
// general composite program against the specialised one, interleaved.

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "media/video/decoder_facade.h"
#include "media/video/gstreamer/test_clips.h"
#include "media/video/hap/hap_test_files.h"
#include "media/video/native_hap_services.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"

using namespace vantrel;
using namespace vantrel::render::gpu;
namespace program = vantrel::render::program;
using Clock = std::chrono::steady_clock;

namespace {

// Two distinct decoded frames of a clip, as its layer slot received them.
std::vector<program::LayerPicture> two_frames(const std::string& path) {
    auto opened = media::video::decoder_facade::open(path);
    if (!opened) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), opened.error().alternate().c_str());
        return {};
    }
    auto decoder = std::move(*opened);
    program::LayerFrameSlot slot;
    decoder.attach_frame_sink(slot.claim(decoder.orientation(), 100));
    decoder.play();
    std::vector<program::LayerPicture> frames;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (frames.size() < 2 && Clock::now() < deadline) {
        decoder.poll();
        if (auto p = slot.current(); p && (frames.empty() || !(frames.back().key == p->key))) {
            frames.push_back(*p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    decoder.pause();
    return frames;
}

program::ProgramPreviewProgram program_for(const std::vector<program::LayerPicture>& frames,
                                           int layers, uint64_t n) {
    program::ProgramPreviewProgram p;
    p.canvas_width = 1920;
    p.canvas_height = 1080;
    for (int i = 0; i < layers; ++i) {
        program::ProgramPreviewLayerInput in;
        const auto& picture = frames[(n + i) % frames.size()];
        in.image = picture.image;
        in.image_key = picture.key;
        in.image_key.source_id = 100 + i;  // one slot per layer
        in.source_layer_index = base::LayerIndex(i);
        in.weight = 0.8f;
        p.layers.push_back(in);
    }
    return p;
}

using vantrel::bench::median;

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QGuiApplication app(argc, argv);
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    auto driver = FrameDriver::create(platform->backend(), platform.get());
    if (!driver) return 1;
    media::video::install_native_hap_playback();
    namespace gt = media::video::gstreamer::testing;
    auto h264 = gt::make_clip({"bench_1080p_h264.mp4",
                               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10",
                               "testsrc2=size=1920x1080:rate=25", 2.0});
    auto hap =
        media::video::hap::testing::make_ffmpeg_hap("bench_1080p_hap.mov", "hap", 1920, 1080, 50);
    if (!h264 || !hap) return 1;
    std::map<std::string, std::vector<program::LayerPicture>> clips = {{"H.264", two_frames(*h264)},
                                                                       {"HAP", two_frames(*hap)}};
    FrameDriver& d = **driver;
    const ViewId full = d.add_offscreen_view(QSize(1920, 1080), {});
    const ViewId preview = d.add_offscreen_view(QSize(746, 420), [](QImage) {});
    const ViewId preview_plain = d.add_offscreen_view(QSize(746, 420), {});
    const int frames_per_sample = 2, rounds = 3;
    uint64_t n = 0;
    for (const auto& [name, frames] : clips) {
        if (frames.size() < 2) {
            std::printf("%s: no frames decoded\n", name.c_str());
            continue;
        }
        std::map<int, std::vector<double>> fps;
        for (int round = 0; round < rounds; ++round) {
            for (int layers : {1, 2, 4}) {
                const auto t0 = Clock::now();
                for (int f = 0; f < frames_per_sample; ++f, ++n) {
                    d.set_inputs(full, {program_for(frames, layers, n), {1920, 1080}, 1.0f});
                    d.run_frame();
                }
                const double s = std::chrono::duration<double>(Clock::now() - t0).count();
                if (round > 0) fps[layers].push_back(frames_per_sample / s);  // round 0 warms up
            }
        }
        d.clear_inputs(full);
        const double one = median(fps[1]);
        std::printf(
            "%s 1080p -> 1920x1080 on lavapipe: 1 layer %.1f fps, 2 layers %.1f fps, 4 layers %.1f "
            "fps, "
            "4:1 ratio %.2f\n",
            name.c_str(), one, median(fps[2]), median(fps[4]), median(fps[4]) / one);
    }
    // Preview readback: the same one-layer frame with and without reading back.
    const auto& frames = clips.begin()->second;
    if (frames.size() >= 2) {
        std::vector<double> with, without;
        for (int round = 0; round < 2 * rounds; ++round) {
            for (bool readback : {true, false}) {
                const ViewId v = readback ? preview : preview_plain;
                d.set_inputs(v, {program_for(frames, 1, 0), {746, 420}, 1.0f});
                const auto t0 = Clock::now();
                d.run_frame();
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                d.clear_inputs(v);
                if (round > 0) (readback ? with : without).push_back(ms);
            }
        }
        std::printf(
            "746x420 preview frame: %.2f ms with readback, %.2f ms without (readback %.2f ms)\n",
            median(with), median(without), median(with) - median(without));
    }
    if (argc > 1 && std::string_view(argv[1]) == "--compare" && frames.size() >= 2) {
        // One frame per sample: the general program takes seconds at 1080p.
        auto& pipeline = d.renderer().pipeline();
        struct Case {
            const char* name;
            ViewId view;
            int layers;
            std::array<float, 2> bounds;
        };
        const Case cases[] = {{"1080p 1 layer", full, 1, {1920, 1080}},
                              {"1080p 4 layers", full, 4, {1920, 1080}},
                              {"746x420 1 layer", preview_plain, 1, {746, 420}}};
        std::map<std::pair<int, bool>, std::vector<double>> ms;
        for (int round = 0; round < rounds; ++round) {
            for (bool special : {false, true}) {
                pipeline.set_specialisation(special ? CompositeSpecialisation::Always
                                                    : CompositeSpecialisation::Never);
                for (int c = 0; c < 3; ++c, ++n) {
                    d.set_inputs(cases[c].view,
                                 {program_for(frames, cases[c].layers, n), cases[c].bounds, 1.0f});
                    const auto t0 = Clock::now();
                    d.run_frame();
                    ms[{c, special}].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    d.clear_inputs(cases[c].view);
                }
            }
        }
        for (int c = 0; c < 3; ++c) {
            // Round 0 compiles the specialised programs: it is left out.
            auto& g = ms[{c, false}];
            auto& sp = ms[{c, true}];
            g.erase(g.begin());
            sp.erase(sp.begin());
            std::printf("%s frame: general program %.1f ms, specialised %.1f ms (%.1fx)\n",
                        cases[c].name, median(g), median(sp), median(g) / median(sp));
        }
    }
    return 0;
}
