// The compositor's per-frame plain work with heap allocations counted: four
// beat-modulated layers rendered into the uniform record, and a decoder's
// publication into a layer frame slot followed by the render thread's read.
// "allocs_per_frame" must be 0 in steady state.

#include <benchmark/benchmark.h>

#include <vector>

#include "base/alloc_telemetry.h"
#include "render/program/frame_slot.h"
#include "render/program/materializer.h"
#include "render/program/program_uniforms.h"

namespace {

using namespace vantrel;
using namespace vantrel::render::program;
namespace video = media::video;

// Gives a running total, so a single reading means nothing alone: callers take one before the work
// and subtract it from one after.
uint64_t allocations() {
    return base::alloc_telemetry::heap_snapshot().allocations;
}

video::VideoFrame frame(uint64_t pts_ms) {
    video::VideoFrame f;
    f.pts = base::Duration::from_millis(pts_ms);
    f.width = 1920;
    f.height = 1080;
    // Four bytes per pixel: 1920 * 1080 * 4 = 8,294,400 bytes, each set to 9, so two frames differ
    // only in pts. Building one allocates, which is why both benchmarks make their frames before
    // their loops start.
    f.pixels = video::SharedBytes::from_vector(std::vector<uint8_t>(size_t{1920} * 1080 * 4, 9));
    return f;
}

// Four layers, each following the beat, as a materialized program holds them.
std::vector<ProgramPreviewLayerInput> modulated_layers() {
    core::app::AppModel model;
    std::vector<ProgramPreviewLayerInput> inputs;
    for (size_t i = 0; i < 4; ++i) {
        auto& l = model.layers[i];
        l.crossfader_bus = core::app::CrossfaderBusAssignment::Through;
        l.beat_pulse_opacity = 0.4f;
        l.look_pulses.beat[0] = 0.5f;
        l.uniforms.glitch_amount = 0.2f;
        // The index keeps the layers distinct: layer 2 gets pts 2 ms, picture key 102 and source
        // layer index 2.
        auto picture = rgba_program_frame(UiFrameSource::from_video_frame(frame(i), {}), 100 + i);
        ProgramPreviewLayerInput in;
        in.image = picture.image;
        in.image_key = picture.key;
        in.source_layer_index = base::LayerIndex(i);
        // Reads the model, so the opacity and pulse settings made through `l` have to come before
        // this call.
        in.modulation = LayerModulation::of(model, base::LayerIndex(i), true, 0.5f, true);
        inputs.push_back(in);
    }
    return inputs;
}

void BM_ModulatedLayersIntoUniforms(benchmark::State& state) {
    const auto inputs = modulated_layers();
    // Lives outside the loop with room for all the inputs, so refilling it need not grow it inside
    // the counted span.
    std::vector<ProgramPreviewLayerInput> frame_layers;
    frame_layers.reserve(inputs.size());
    ProgramUniformView view{1920, 1080, {1920, 1080}, {}, {}};
    ProgramUniforms uniforms, stored;
    float phase = 0.0f;
    uint64_t frames = 0, allocs = 0, uploads = 0;
    for (auto _ : state) {
        phase += 0.01f;
        // Phase stays in [0, 1) and moves every iteration, so the pulse does too: phase 0.25 pairs
        // with 0.75.
        if (phase >= 1.0f) phase = 0.0f;
        const uint64_t before = allocations();
        modulated_program_layers_into(
            frame_layers, inputs, core::app::BeatPulse{phase, 1.0f - phase}, 0.5f, std::nullopt);
        program_uniforms_from_inputs(view, frame_layers, uniforms);
        // `stored` carries over from the previous iteration, and only a byte difference replaces
        // it. The upload figure therefore lies between 0 and 1 per frame.
        if (!uniform_bytes_match(stored.bytes(), uniforms)) {
            stored = uniforms;
            ++uploads;
        }
        allocs += allocations() - before;
        ++frames;
        benchmark::DoNotOptimize(stored);
    }
    // One allocation in 1,000 frames shows as 0.001, not 0, as the first iteration is counted too.
    // The test avoids dividing by zero when no iteration ran.
    state.counters["allocs_per_frame"] = frames ? double(allocs) / double(frames) : 0.0;
    state.counters["uploads_per_frame"] = frames ? double(uploads) / double(frames) : 0.0;
}
BENCHMARK(BM_ModulatedLayersIntoUniforms);

void BM_SlotPublishAndRead(benchmark::State& state) {
    LayerFrameSlot slot;
    auto sink = slot.claim(video::VideoOrientation::Upright, 100);
    const std::vector<video::VideoSnapshotPayload> frames{
        video::VideoSnapshotPayload::Rgba(frame(1)), video::VideoSnapshotPayload::Rgba(frame(2))};
    // Warm the sink's recycled blocks; these first publications do allocate,
    // which also shows the counter is live.
    const uint64_t warm_before = allocations();
    // Publishes frames 0, 1, 0, 1, the same alternation the timed loop uses.
    for (int i = 0; i < 4; ++i) sink->publish(frames[i % 2]);
    state.counters["warmup_allocs"] = double(allocations() - warm_before);
    uint64_t n = 0, allocs = 0;
    for (auto _ : state) {
        const uint64_t before = allocations();
        sink->publish(frames[n % 2]);
        auto current = slot.current();
        benchmark::DoNotOptimize(current);
        // Dropped before the second reading, so the cost of releasing is counted and no read
        // result is held into the next publication.
        current.reset();
        allocs += allocations() - before;
        ++n;
    }
    state.counters["allocs_per_frame"] = n ? double(allocs) / double(n) : 0.0;
}
BENCHMARK(BM_SlotPublishAndRead);

}  // namespace
