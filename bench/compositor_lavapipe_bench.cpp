// Compositing speed on lavapipe: 1, 2 and 4 layers of real decoded 1080p
// frames (H.264 through GStreamer, HAP through the native decoder) into a
// 1920x1080 offscreen target, with a new frame on every layer each frame,
// and the 746x420 preview readback. Runs under xvfb-run (Vulkan on xcb):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/compositor_lavapipe_bench
//       [--compare] [--host]
// Rounds interleave the cases; medians are printed, with the process CPU
// time per frame. Each offscreen frame is timed on its own: one in which the
// device built a program (a composite specialised to a look, or a software
// device's code for a first draw) is left out of the timed span, and the
// table says how many were. --compare also times the general composite program against
// the specialised one, interleaved. --fade-path times 4 layers whose program
// keeps the clip fade's path (every layer may fade, none fades) against the
// same layers without it, interleaved. --hidden-layer times 3 layers against
// the same with a 4th at zero opacity, interleaved. --program-memory builds
// 16 specialised 4-layer programs, 4 at a time, and prints the resident
// memory each holds and what dropping them gives back. --host runs what an operator gets: the
// render host with a 1920x1080 output window and the 746x420 Output Monitor,
// four layers fed through their frame slots, playing and paused (paused
// cases give the process CPU in cores on the program's 16 ms tick), playing
// with the 480x270 Source Preview of layer 1 read from its slot too, beside the
// offscreen 4-layer composite and GStreamer's CPU compositor blending the
// same four 1080p layers (each its own process).

#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "base/perf/perf.h"
#include "bench/bench_stats.h"
#include "media/video/gstreamer/test_clips.h"
#include "media/video/hap/hap_test_files.h"
#include "media/video/open/decoder_facade.h"
#include "media/video/open/native_hap_services.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"

using namespace vantrel;
using namespace vantrel::render::gpu;
namespace program = vantrel::render::program;
using Clock = std::chrono::steady_clock;

namespace {

// Two distinct decoded frames of a clip, as its layer slot received them.
std::vector<program::LayerPicture> two_frames(const std::string& path) {
    auto opened = media::video::open::decoder_facade::open(path);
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

double rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
// The allocator's bytes in use (the driver's compiled code lives on the heap).
double heap_in_use_mib() {
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One timed sample: frames per second, process CPU milliseconds per frame
// and process CPU seconds per second (cores).
struct Sample {
    double fps = 0;
    double cpu_ms = 0;
    double cores = 0;
};
struct Samples {
    std::vector<double> fps, cpu_ms, cores;
    void add(Sample s) {
        fps.push_back(s.fps);
        cpu_ms.push_back(s.cpu_ms);
        cores.push_back(s.cores);
    }
};

// What the device has built so far: composite programs, and the code a
// software device builds at the first draw of a pipeline with a set of bound
// texture kinds (the mixes of looks drawn ahead among them).
struct Built {
    size_t pairs = 0, specialised = 0;
    int pipelines = 0;
    bool operator==(const Built&) const = default;
};
Built built(FrameDriver& d) {
    const auto& p = d.renderer().pipeline();
    return {p.draws().pairs(), p.specialised_count(), p.pipelines_built()};
}

// Frames drawn one by one, each timed on its own: a frame in which the device
// built anything is left out of the span and counted, and the programs asked
// for are finished before the next frame, so the span is drawing alone.
struct Timed {
    double seconds = 0, cpu_seconds = 0;
    int frames = 0, builds = 0;
    void add(const Timed& t) {
        seconds += t.seconds;
        cpu_seconds += t.cpu_seconds;
        frames += t.frames;
        builds += t.builds;
    }
    Sample sample() const {
        return {frames > 0 ? frames / seconds : 0, frames > 0 ? cpu_seconds * 1000.0 / frames : 0};
    }
};
template <typename Draw>
Timed timed_frames(FrameDriver& d, int count, Draw draw) {
    Timed t;
    for (int f = 0; f < count; ++f) {
        const Built before = built(d);
        const double c0 = process_cpu_seconds();
        const auto t0 = Clock::now();
        draw();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = process_cpu_seconds() - c0;
        if (built(d) != before) {
            ++t.builds;
            d.renderer().pipeline().finish_specialising();
            continue;
        }
        t.seconds += s;
        t.cpu_seconds += cpu;
        ++t.frames;
    }
    return t;
}

// Four layers of 1080p pictures read from frame slots, as the program's
// decoders deliver them: both views read the same slots.
program::ProgramPreviewProgram slot_program(const std::vector<program::LayerFrameSlot>& slots,
                                            program::ProgramPreviewSurface surface) {
    program::ProgramPreviewProgram p;
    p.canvas_width = 1920;
    p.canvas_height = 1080;
    for (size_t i = 0; i < slots.size(); ++i) {
        program::ProgramPreviewLayerInput in;
        in.source_layer_index = base::LayerIndex(i);
        in.weight = 0.8f;
        in.frame_slot = slots[i];
        p.layers.push_back(in);
    }
    p.surface = surface;
    return p;
}

void publish(const std::vector<program::LayerFrameSlot>& slots,
             const std::vector<program::LayerPicture>& frames, uint64_t n) {
    for (size_t i = 0; i < slots.size(); ++i) {
        auto picture = frames[(n + i) % frames.size()];
        picture.key.source_id = 100 + i;
        picture.key.data_ptr += n;  // a new frame every time
        slots[i].publish(picture);
    }
}

enum class HostCase {
    Playing,
    PlayingShared,
    PlayingOwnMonitor,
    Paused,
    PausedRedrawn,
    PlayingWithSource
};
constexpr HostCase kHostCases[] = {HostCase::Playing,           HostCase::PlayingShared,
                                   HostCase::PlayingOwnMonitor, HostCase::Paused,
                                   HostCase::PausedRedrawn,     HostCase::PlayingWithSource};

// The selected layer's Source Preview as the program submits it: layer 1's
// source before its look, read from its slot.
program::ProgramPreviewProgram source_program(const std::vector<program::LayerFrameSlot>& slots) {
    program::ProgramPreviewProgram p;
    p.canvas_width = 1920;
    p.canvas_height = 1080;
    program::ProgramPreviewLayerInput in;
    in.source_layer_index = base::LayerIndex(0);
    in.frame_slot = slots[0];
    p.layers.push_back(in);
    p.kind = program::ProgramPreviewKind::SourcePreview;
    return p;
}

// Counts of the compositor's per-layer and per-view events so far.
const std::string_view kEventKeys[] = {"program_output_preview.texture_upload.layer.1",
                                       "program_output_preview.texture_upload.layer.2",
                                       "program_output_preview.texture_upload.layer.3",
                                       "program_output_preview.texture_upload.layer.4",
                                       "program_output_preview.prepare.instance_hit",
                                       "program_output_preview.prepare.uniform_write",
                                       "program_output_preview.prepare.instance_create"};
std::map<std::string_view, uint64_t> event_counts() {
    std::map<std::string_view, uint64_t> out;
    if (auto peeked = base::perf::peek_window(kEventKeys)) {
        for (const auto& [key, stats] : peeked->stats) out[key] = stats.count;
    }
    return out;
}

// The render host presenting the output window and the monitor for `seconds`:
// while playing the main thread submits both views again as soon as a frame
// was drawn; paused, it submits them on the program's 16 ms tick, as the
// program's update loop does, and the presents are the frames the window
// did not leave unbegun. The Source Preview draws only in its own case.
Sample run_host(RenderHost& host, ViewId output, ViewId monitor, ViewId source,
                const std::vector<program::LayerFrameSlot>& slots,
                const std::vector<program::LayerPicture>& frames, HostCase c, double seconds,
                uint64_t& n) {
    const auto out = slot_program(slots, program::ProgramPreviewSurface::Output);
    const auto mon = slot_program(slots, program::ProgramPreviewSurface::Control);
    using Sharing = ProgramRenderer::MonitorSharing;
    host.set_monitor_sharing(uint8_t(c == HostCase::PlayingShared       ? Sharing::Always
                                     : c == HostCase::PlayingOwnMonitor ? Sharing::Never
                                                                        : Sharing::WhenCheaper));
    host.set_picture_repeats(c != HostCase::PausedRedrawn);
    const std::array<float, 2> mon_bounds{746, 420};
    const bool paused = c == HostCase::Paused || c == HostCase::PausedRedrawn;
    const bool with_source = c == HostCase::PlayingWithSource;
    const auto src = source_program(slots);
    // Settle on the case's policy before timing it.
    if (!with_source) host.clear_inputs(source);
    host.submit(output, {out, {1920, 1080}, 1.0f});
    host.submit(monitor, {mon, mon_bounds, 1.0f});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t f0 = host.frames() - host.window_repeats();
    const auto events = event_counts();
    const double c0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    auto tick = t0;
    while (Clock::now() < end) {
        if (!paused) publish(slots, frames, ++n);
        const uint64_t before = host.frames();
        host.submit(output, {out, {1920, 1080}, 1.0f});
        host.submit(monitor, {mon, mon_bounds, 1.0f});
        if (with_source) host.submit(source, {src, {480, 270}, 1.0f});
        const auto give_up = Clock::now() + std::chrono::milliseconds(500);
        tick += std::chrono::milliseconds(16);
        while (paused ? Clock::now() < tick : host.frames() == before && Clock::now() < give_up) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double frames_drawn = double(host.frames() - host.window_repeats() - f0);
    const double cpu_s = process_cpu_seconds() - c0;
    const double cpu = frames_drawn > 0 ? cpu_s * 1000.0 / frames_drawn : 0.0;
    std::printf("  [%s] presents %.0f, %.2f cores:",
                (const char*[]){"choice", "shared", "own", "paused", "paused-redrawn",
                                "with-source"}[int(c)],
                frames_drawn, cpu_s / s);
    for (const auto& [key, count] : event_counts()) {
        const auto before = events.find(key);
        std::printf(" %s %+lld",
                    std::string(key.substr(key.rfind('.', key.size() - 3) + 1)).c_str(),
                    (long long)(count - (before == events.end() ? 0 : before->second)));
    }
    std::printf("\n");
    return {frames_drawn / s, cpu, cpu_s / s};
}

// GStreamer's CPU compositor blending four 1080p layers at opacity 0.8, in a
// process of its own; frames per second over `frames` frames (start-up included).
double gstreamer_compositor_fps(int frames) {
    QString pipeline = "compositor name=m";
    for (int i = 0; i < 4; ++i) pipeline += QString(" sink_%1::alpha=0.8").arg(i);
    pipeline += " ! video/x-raw,format=AYUV,width=1920,height=1080 ! fakesink sync=false";
    for (int i = 0; i < 4; ++i) {
        pipeline += QString(
                        " videotestsrc pattern=%1 num-buffers=1 ! "
                        "video/x-raw,format=AYUV,width=1920,height=1080,framerate=60/1 ! "
                        "imagefreeze num-buffers=%2 ! m.sink_%3")
                        .arg(i)
                        .arg(frames)
                        .arg(i);
    }
    QProcess gst;
    const auto t0 = Clock::now();
    gst.start("gst-launch-1.0", QStringList{"-q"} + pipeline.split(' ', Qt::SkipEmptyParts));
    if (!gst.waitForFinished(120000) || gst.exitCode() != 0) return 0;
    return frames / std::chrono::duration<double>(Clock::now() - t0).count();
}

void run_host_comparison(RenderHost& host, FrameDriver& offscreen, ViewId full,
                         const std::vector<program::LayerPicture>& frames, int rounds,
                         uint64_t& n) {
    auto window = std::make_unique<QWindow>();
    window->setSurfaceType(QSurface::VulkanSurface);
    window->setVulkanInstance(host.vulkan_instance());
    window->setTitle("vantrel bench output");
    window->resize(1920, 1080);
    window->show();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!window->isExposed() && Clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!window->isExposed()) {
        std::printf("output window never exposed\n");
        return;
    }
    const ViewId output = host.add_window_view(window.get());
    std::atomic<uint64_t> images{0};
    const ViewId monitor = host.add_offscreen_view(QSize(746, 420), [&](QImage) { ++images; });
    std::atomic<uint64_t> source_images{0};
    const ViewId source =
        host.add_offscreen_view(QSize(480, 270), [&](QImage) { ++source_images; });
    std::vector<program::LayerFrameSlot> slots(4);
    publish(slots, frames, n);
    std::map<HostCase, Samples> host_samples;
    Samples composite;
    std::vector<double> gst;
    const double seconds = 3.0;
    const int frames_per_sample = 8;
    for (int round = 0; round <= rounds; ++round) {
        for (HostCase c : kHostCases) {
            const Sample s = run_host(host, output, monitor, source, slots, frames, c, seconds, n);
            if (round > 0) host_samples[c].add(s);  // round 0 warms up
        }
        {
            const double c0 = process_cpu_seconds();
            const auto t0 = Clock::now();
            for (int f = 0; f < frames_per_sample; ++f, ++n) {
                offscreen.set_inputs(full, {program_for(frames, 4, n), {1920, 1080}, 1.0f});
                offscreen.run_frame();
            }
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            if (round > 0)
                composite.add({frames_per_sample / s,
                               (process_cpu_seconds() - c0) * 1000.0 / frames_per_sample});
            offscreen.clear_inputs(full);
        }
        if (const double fps = gstreamer_compositor_fps(120); round > 0 && fps > 0)
            gst.push_back(fps);
    }
    host.remove_window_view(output, std::move(window));
    host.remove_view(monitor);
    host.remove_view(source);
    const double offscreen_fps = median(composite.fps);
    std::printf(
        "offscreen 4-layer composite 1920x1080 (no present, no monitor): %.1f fps, "
        "%.0f ms CPU per frame\n",
        offscreen_fps, median(composite.cpu_ms));
    const char* names[] = {"playing, the renderer's choice",
                           "playing, monitor always reads the output's composite",
                           "playing, monitor always composites on its own",
                           "paused, nothing changes",
                           "paused, every picture drawn again",
                           "playing, with the 480x270 Source Preview"};
    for (HostCase c : kHostCases) {
        const auto& s = host_samples[c];
        std::printf(
            "render host, output 1920x1080 + monitor 746x420, 4 layers, %s: %.1f presents/s "
            "(present-limited under Xvfb), %.0f ms CPU per present, %.2fx the offscreen "
            "composite rate\n",
            names[int(c)], median(s.fps), median(s.cpu_ms),
            offscreen_fps > 0 ? median(s.fps) / offscreen_fps : 0.0);
    }
    const auto& play = host_samples[HostCase::PlayingShared];
    const auto& own = host_samples[HostCase::PlayingOwnMonitor];
    std::printf("shared monitor / own monitor: %.2fx presents, %.2fx CPU per present\n",
                median(play.fps) / std::max(median(own.fps), 1e-9),
                median(play.cpu_ms) / std::max(median(own.cpu_ms), 1e-9));
    if (!gst.empty()) {
        std::printf(
            "GStreamer CPU compositor, 4 layers 1080p: %.1f fps; render host playing / "
            "GStreamer: %.2f\n",
            median(gst), median(host_samples[HostCase::Playing].fps) / median(gst));
    }
    const auto& paused = host_samples[HostCase::Paused];
    const auto& redrawn = host_samples[HostCase::PausedRedrawn];
    std::printf(
        "paused on a 16 ms tick: unchanged pictures left unpresented %.2f cores (%.1f "
        "presents/s), every picture drawn again %.2f cores (%.1f presents/s)\n",
        median(paused.cores), median(paused.fps), median(redrawn.cores), median(redrawn.fps));
    const auto& alone = host_samples[HostCase::Playing];
    const auto& beside = host_samples[HostCase::PlayingWithSource];
    std::printf("with the Source Preview / without: %.2fx output presents, %.2fx CPU per present\n",
                median(beside.fps) / std::max(median(alone.fps), 1e-9),
                median(beside.cpu_ms) / std::max(median(alone.cpu_ms), 1e-9));
    std::printf("monitor images received: %llu, Source Preview images: %llu\n",
                (unsigned long long)images.load(), (unsigned long long)source_images.load());
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    base::perf::resolve_perf_logging(true, base::Duration::from_secs(3600));
    QGuiApplication app(argc, argv);
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    auto asked = [&](std::string_view flag) {
        return std::any_of(argv + 1, argv + argc, [&](const char* a) { return a == flag; });
    };
    const bool with_host = asked("--host");
    // The render host's device comes first, as the program's only device: the
    // HAP staging ring binds to the first device of the process. Both devices
    // go before either Vulkan instance: a device torn down after the other
    // instance was destroyed crashed inside Qt at exit.
    std::unique_ptr<RenderHost> host;
    if (with_host) {
        auto started = RenderHost::start(GpuBackend::Vulkan);
        if (!started) {
            std::printf("render host unavailable: %s\n", started.error().message().c_str());
            return 1;
        }
        host = std::move(*started);
    }
    auto driver = FrameDriver::create(platform->backend(), platform.get());
    if (!driver) return 1;
    media::video::open::install_native_hap_playback();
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
    vantrel::bench::print_load("before");
    const int frames_per_sample = 4, rounds = 6;
    uint64_t n = 0;
    for (const auto& [name, frames] : clips) {
        if (frames.size() < 2) {
            std::printf("%s: no frames decoded\n", name.c_str());
            continue;
        }
        std::map<int, Samples> samples;
        std::map<int, Timed> totals;
        for (int round = 0; round < rounds; ++round) {
            for (int layers : {1, 2, 4}) {
                const Timed t = timed_frames(d, frames_per_sample, [&] {
                    d.set_inputs(full, {program_for(frames, layers, n++), {1920, 1080}, 1.0f});
                    d.run_frame();
                });
                if (round == 0) continue;  // warms up
                totals[layers].add(t);
                if (t.frames > 0) samples[layers].add(t.sample());
            }
        }
        d.clear_inputs(full);
        const double one = median(samples[1].fps);
        std::printf(
            "%s 1080p -> 1920x1080 on lavapipe (offscreen, no present): 1 layer %.1f fps, 2 layers "
            "%.1f fps, 4 layers %.1f fps (%.0f ms CPU per frame), 4:1 ratio %.2f; timed frames "
            "%d/%d/%d, frames that built programs left out %d/%d/%d (1/2/4 layers)\n",
            name.c_str(), one, median(samples[2].fps), median(samples[4].fps),
            median(samples[4].cpu_ms), median(samples[4].fps) / one, totals[1].frames,
            totals[2].frames, totals[4].frames, totals[1].builds, totals[2].builds,
            totals[4].builds);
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
    const bool compare = asked("--compare");
    if (compare && frames.size() >= 2) {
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
                    // The specialised programs compile on their own thread:
                    // round 0 asks for them, the later rounds draw with them.
                    if (round == 0 && special) pipeline.finish_specialising();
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
    // Two ways of drawing the same frames, interleaved round by round (round 0
    // asks for their programs and waits for them, and is left out): each
    // side's frame rate and CPU a frame.
    auto interleaved = [&](auto program_of) {
        std::map<bool, Samples> samples;
        int builds = 0;
        for (int round = 0; round <= 2 * rounds; ++round) {
            for (bool kept : {false, true}) {
                const Timed t = timed_frames(d, frames_per_sample, [&] {
                    d.set_inputs(full, {program_of(kept, n++), {1920, 1080}, 1.0f});
                    d.run_frame();
                });
                if (round > 0 && t.frames > 0) samples[kept].add(t.sample());
                if (round > 0) builds += t.builds;
            }
        }
        d.clear_inputs(full);
        std::printf("  (frames that built programs, left out of the timed rounds: %d)\n", builds);
        return samples;
    };
    if (asked("--fade-path") && frames.size() >= 2) {
        // What a show whose layers may fade pays each frame for drawing with
        // the fade's program before any fade.
        auto samples = interleaved([&](bool kept, uint64_t i) {
            auto p = program_for(frames, 4, i);
            p.clip_fade_layers = kept ? 0b1111 : 0;
            return p;
        });
        std::printf(
            "%s 1080p 4 layers -> 1920x1080: without the fade's path %.1f fps (%.0f ms CPU), "
            "every layer keeping it %.1f fps (%.0f ms CPU), %.2fx the frame rate\n",
            clips.begin()->first.c_str(), median(samples[false].fps), median(samples[false].cpu_ms),
            median(samples[true].fps), median(samples[true].cpu_ms),
            median(samples[true].fps) / median(samples[false].fps));
    }
    if (asked("--hidden-layer") && frames.size() >= 2) {
        // What a layer at zero opacity costs now that it stays in the program
        // (drawing nothing) against leaving it out, as a show did before.
        auto samples = interleaved([&](bool kept, uint64_t i) {
            auto p = program_for(frames, kept ? 4 : 3, i);
            if (kept) p.layers[3].weight = 0.0f;
            return p;
        });
        std::printf(
            "%s 1080p -> 1920x1080: 3 layers %.1f fps (%.0f ms CPU), the same with a 4th at "
            "zero opacity %.1f fps (%.0f ms CPU), %.2fx the frame rate\n",
            clips.begin()->first.c_str(), median(samples[false].fps), median(samples[false].cpu_ms),
            median(samples[true].fps), median(samples[true].cpu_ms),
            median(samples[true].fps) / median(samples[false].fps));
    }
    if (asked("--program-memory") && frames.size() >= 2) {
        // Each new look of a show (a clip of another kind, another blend
        // mode) is a specialised program on a software device: what one costs
        // in resident memory, and whether dropping it gives that back.
        using core::app::BlendMode;
        const BlendMode modes[] = {BlendMode::Normal, BlendMode::Additive, BlendMode::Screen};
        auto& pipeline = d.renderer().pipeline();
        auto draw_program = [&](int k) {
            auto p = program_for(frames, 4, n++);
            for (int i = 1; i < 4; ++i)
                p.layers[size_t(i)].layer.blend_mode = modes[(k / int(std::pow(3, i - 1))) % 3];
            // The first frame asks for the program, the second draws with it.
            for (int f = 0; f < 2; ++f) {
                d.set_inputs(full, {p, {1920, 1080}, 1.0f});
                d.run_frame();
                pipeline.finish_specialising();
            }
        };
        const size_t before_count = pipeline.specialised_count();
        const double rss0 = rss_mib(), heap0 = heap_in_use_mib();
        std::printf("program memory: %.1f MiB resident, %.1f MiB heap in use, %zu programs kept\n",
                    rss0, heap0, before_count);
        for (int k = 0; k < 16; ++k) {
            draw_program(k);
            if (k % 4 == 3)
                std::printf(
                    "  %2d built: %.1f MiB resident (%+.1f MiB a program), heap in use "
                    "%.1f MiB, %zu kept\n",
                    k + 1, rss_mib(), (rss_mib() - rss0) / (k + 1), heap_in_use_mib(),
                    pipeline.specialised_count());
        }
        pipeline.trim_specialised(before_count);
        // The device lets a pipeline go once the frames that used it are done.
        for (int f = 0; f < 4; ++f) d.run_frame();
        const double heap_dropped = heap_in_use_mib();
        std::printf(
            "  dropped to %zu: heap in use %.1f MiB (%.1f MiB before the 16), resident %.1f "
            "MiB\n",
            pipeline.specialised_count(), heap_dropped, heap0, rss_mib());
        malloc_trim(0);
        std::printf("  the allocator's free pages returned: resident %.1f MiB\n", rss_mib());
        for (int k = 0; k < 16; ++k) draw_program(k);
        std::printf("  the same 16 again: %.1f MiB resident, %zu kept\n", rss_mib(),
                    pipeline.specialised_count());
    }
    if (host) {
        for (const auto& [name, clip_frames] : clips) {
            if (clip_frames.size() < 2) continue;
            std::printf("-- render host with %s layers\n", name.c_str());
            run_host_comparison(*host, d, full, clip_frames, rounds / 2, n);
        }
    }
    vantrel::bench::print_load("after");
    return 0;
}
