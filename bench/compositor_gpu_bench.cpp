// The CPU cost of one prepared compositor frame on QRhi's Null backend (no GPU
// work): four layers unchanged, and four layers with new frames each time.

#include <benchmark/benchmark.h>

#include <vector>

#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/program_frames.h"

namespace {

using namespace vantrel;
using namespace vantrel::render::gpu;
using testing::layer_input;
using testing::program_of;
using testing::solid_picture;

// Each benchmark run builds its own, so nothing drawn by one carries over to another.
struct Rig {
    std::unique_ptr<FrameDriver> driver;
    ViewId view = 0;
    Rig() {
        driver = std::move(*FrameDriver::create(GpuBackend::Null, nullptr));
        // The empty callback means no picture is handed back, so readback stays out of the
        // figures.
        view = driver->add_offscreen_view(QSize(1920, 1080), {});
    }
};

void BM_PreparedFrameUnchanged(benchmark::State& state) {
    Rig rig;
    std::vector<render::program::ProgramPreviewLayerInput> layers;
    for (size_t i = 0; i < 4; ++i) {
        layers.push_back(
            layer_input(solid_picture(1920, 1080, {uint8_t(40 * i), 90, 200, 255}, 100 + i, 1), i));
    }
    // Built once, so each iteration submits the same pictures; the first meets a fresh driver, and
    // its one-time work is timed too.
    const auto p = program_of(layers, 1920, 1080);
    for (auto _ : state) {
        rig.driver->set_inputs(rig.view, {p, {1920, 1080}, 1.0f});
        benchmark::DoNotOptimize(rig.driver->run_frame());
    }
}
BENCHMARK(BM_PreparedFrameUnchanged);

void BM_PreparedFrameFourNewFrames(benchmark::State& state) {
    Rig rig;
    // Two frames per layer, alternated, so every iteration uploads four.
    std::vector<render::program::LayerPicture> pictures;
    // Neighbours form a pair with the same fourth argument: i = 4 and 5 give 102 with 1 and 102
    // with 2.
    for (size_t i = 0; i < 8; ++i) {
        pictures.push_back(
            solid_picture(1920, 1080, {uint8_t(30 * i), 90, 200, 255}, 100 + i / 2, 1 + i % 2));
    }
    uint64_t n = 0;
    for (auto _ : state) {
        std::vector<render::program::ProgramPreviewLayerInput> layers;
        // Layer 2 takes pictures[4] when n is even and pictures[5] when odd, so no layer repeats
        // its previous picture. Building this list is inside the timed loop and counts in the
        // result.
        for (size_t i = 0; i < 4; ++i) layers.push_back(layer_input(pictures[2 * i + n % 2], i));
        rig.driver->set_inputs(rig.view,
                               {program_of(std::move(layers), 1920, 1080), {1920, 1080}, 1.0f});
        benchmark::DoNotOptimize(rig.driver->run_frame());
        ++n;
    }
}
BENCHMARK(BM_PreparedFrameFourNewFrames);

}  // namespace
