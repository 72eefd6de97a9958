// How soon a decoder's new frame is on the output window while the main
// (UI) thread is busy: the render host draws a 1280x720 window whose one
// layer reads a frame slot; a "decoder" thread publishes a new frame into the
// slot every 33 ms, while the main thread, as the control window's loop does,
// submits the program on a 16 ms tick after `--busy MS` of work each tick.
// Prints the time from each publication to the end of the first frame the
// render thread drew after it (median, p90, p99 and the longest), from a
// second after the first frame on. Runs under xvfb-run:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/frame_wake [--busy 40] [--seconds 10]

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/gpu/render_host.h"
#include "render/program/frame_slot.h"

using namespace vantrel;
using namespace vantrel::render;
using Clock = std::chrono::steady_clock;

namespace {

media::video::VideoSnapshotPayload frame(uint8_t shade, uint64_t pts_ms) {
    media::video::VideoFrame f;
    f.pts = base::Duration::from_millis(pts_ms);
    f.pixels = media::video::SharedBytes::from_vector(std::vector<uint8_t>(64 * 36 * 4, shade));
    f.width = 64;
    f.height = 36;
    return media::video::VideoSnapshotPayload::Rgba(std::move(f));
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    int busy_ms = 40, seconds = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--busy"))
            busy_ms = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[++i]);
    }
    QGuiApplication app(argc, argv);
    auto host = gpu::RenderHost::start(gpu::GpuBackend::Vulkan);
    if (!host) {
        std::fprintf(stderr, "no render host: %s\n", host.error().message().c_str());
        return 1;
    }
    auto window = std::make_unique<QWindow>();
    window->setSurfaceType(QSurface::VulkanSurface);
    window->setVulkanInstance((*host)->vulkan_instance());
    window->resize(1280, 720);
    window->show();
    while (!window->isExposed()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto view = (*host)->add_window_view(window.get());

    program::LayerFrameSlot slot;
    auto sink = slot.claim(media::video::VideoOrientation::Upright, 100);
    sink->publish(frame(10, 0));
    program::ProgramPreviewProgram p;
    p.canvas_width = 1280;
    p.canvas_height = 720;
    program::ProgramPreviewLayerInput in;
    in.image = slot.current()->image;
    in.image_key = slot.current()->key;
    in.source_layer_index = base::LayerIndex(0);
    in.frame_slot = slot;
    p.layers.push_back(in);
    const gpu::ViewInputs inputs{p, {1280, 720}, 1.0f};
    (*host)->submit(view, inputs);
    // Timed from a second after the first frame: the first draws build the
    // device's programs (hundreds of milliseconds on lavapipe), which would
    // otherwise be the p99 whatever the main thread does.
    while ((*host)->frames() == 0) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto warm = Clock::now() + std::chrono::seconds(1); Clock::now() < warm;) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Frame ends as the render thread counts them, read every half millisecond.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Clock::time_point> frame_ends, published;
    std::thread watcher([&] {
        uint64_t seen = (*host)->frames();
        while (!stop) {
            const uint64_t now = (*host)->frames();
            if (now != seen) {
                seen = now;
                std::lock_guard lock(mutex);
                frame_ends.push_back(Clock::now());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread decoder([&] {
        uint64_t n = 1;
        auto next = Clock::now();
        while (!stop) {
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
            const auto at = Clock::now();
            if (!sink->publish(frame(uint8_t(20 + (n * 37) % 200), n * 33))) continue;
            ++n;
            std::lock_guard lock(mutex);
            published.push_back(at);
        }
    });
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto tick = Clock::now();
        // The update's own work, then the view's submission.
        while (Clock::now() - tick < std::chrono::milliseconds(busy_ms)) {
        }
        (*host)->submit(view, inputs);
        QCoreApplication::processEvents();
        std::this_thread::sleep_until(tick + std::chrono::milliseconds(std::max(16, busy_ms)));
    }
    stop = true;
    decoder.join();
    watcher.join();
    std::vector<double> ms;
    {
        std::lock_guard lock(mutex);
        for (const auto& at : published) {
            auto f = std::upper_bound(frame_ends.begin(), frame_ends.end(), at);
            if (f != frame_ends.end())
                ms.push_back(std::chrono::duration<double, std::milli>(*f - at).count());
        }
    }
    std::printf(
        "UI busy %d ms a tick: %zu decoder frames, publication to drawn frame %.1f ms "
        "(median), %.1f ms (p90), %.1f ms (p99), %.1f ms (max)\n",
        busy_ms, ms.size(), percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.99),
        percentile(ms, 1.0));
    (*host)->remove_window_view(view, std::move(window));
    return 0;
}
