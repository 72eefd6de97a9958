// Frames per second decoding a 1080p H.264 clip through our pipeline (element
// factories, dav1d registered, decoder threads configured, NV12 publication into
// the latest-frame hand-off) against gst-launch-1.0's
// "filesrc ! decodebin ! videoconvert ! fakesink sync=false" on the same file.

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "media/video/gstreamer/pipeline.h"
#include "media/video/gstreamer/sample_publication.h"
#include "media/video/latest_frame_handoff.h"
#include "media/video/media_paths.h"

namespace {

using namespace vantrel::media::video;
using namespace vantrel::media::video::gstreamer;

// Sets the length of the generated clip and also the frame count assumed for each gst-launch run,
// so the two must agree. An existing clip file is reused as it is, so a new value needs the old
// file deleted first.
constexpr int FRAMES = 150;

// Makes the clip on the first call and returns the cached path after that. Both timing functions
// call this before they read the clock, so the encode never counts as decode time.
const std::string& clip() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / "vantrel-bench-1080p-h264.mp4";
        if (!std::filesystem::exists(p)) {
            std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                              "testsrc2=size=1920x1080:rate=30 -frames:v " + std::to_string(FRAMES) +
                              " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + p.string() + "'";
            if (std::system(cmd.c_str()) != 0) std::abort();
        }
        return p.string();
    }();
    return path;
}

// State shared between the appsink callback and the benchmark thread. It lives on the stack of
// our_pipeline_seconds, so the pipeline must have stopped streaming before that function returns.
// The count is atomic because the callback runs on a GStreamer streaming thread.
struct Counting {
    std::shared_ptr<LatestFrameHandoff> handoff = LatestFrameHandoff::create([] {});
    Nv12InfoCache cache;
    std::atomic<int> frames{0};
};

// The pulled sample belongs to this function and is released once published. A null sample means
// the stream has ended or the sink has stopped. The publication's flow result goes back to the
// pipeline, so an error there stops the decode.
GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
    auto* c = static_cast<Counting*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    int flow = publish_nv12_sample_measured(sample, *c->handoff, c->cache, false);
    gst_sample_unref(sample);
    // Keep the slot draining as a polling owner would.
    (void)c->handoff->take_latest();
    c->frames.fetch_add(1);
    return static_cast<GstFlowReturn>(flow);
}

// Builds a new pipeline for each call and times it from the request for PLAYING to the end of the
// wait on the bus. Building is left out of the time, while the start of streaming is in it.
double our_pipeline_seconds(int* frames) {
    auto uri = media_uri(clip());
    PipelineRequest request{*uri, PurposePlayback{}, GstreamerDecodedFormat::Nv12, false, false,
                            software_threads()};
    GstElement* pipeline = *build_pipeline(request, PipelineKind::Generic);
    install_decoder_configuration(pipeline, WorkPlayback{}, software_threads());
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // Throughput, not playback pacing: the sink does not wait for the clock.
    g_object_set(sink, "sync", FALSE, nullptr);
    Counting counting;
    GstAppSinkCallbacks callbacks{};
    // Installed before PLAYING, so the very first sample already reaches the callback.
    callbacks.new_sample = on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &counting, nullptr);
    auto start = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (msg) gst_message_unref(msg);
    // Going to NULL stops the streaming threads, so no callback can touch the counter afterwards
    // and its value is final. GStreamer also requires this state before the last reference to an
    // element is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    *frames = counting.frames.load();
    return elapsed;
}

// Wall time of the whole command, process start included, or -1 when it exits with an error.
double gst_launch_seconds() {
    std::string cmd = "gst-launch-1.0 -q filesrc location='" + clip() +
                      "' ! decodebin ! videoconvert ! fakesink sync=false >/dev/null 2>&1";
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Written by the first two benchmarks and read by BM_Ratio, which therefore has to be registered
// last.
double our_fps = 0, launch_fps = 0;

void BM_OurPipelineToHandoff(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    register_dav1d_once();
    double total = 0;
    int frames = 0;
    for (auto _ : state) {
        int n = 0;
        double s = our_pipeline_seconds(&n);
        state.SetIterationTime(s);
        total += s;
        frames += n;
    }
    our_fps = frames / total;
    state.counters["fps"] = our_fps;
    state.counters["frames"] = frames / static_cast<double>(state.iterations());
}

void BM_GstLaunchDecodebin(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        double s = gst_launch_seconds();
        if (s < 0) {
            state.SkipWithError("gst-launch-1.0 failed");
            return;
        }
        state.SetIterationTime(s);
        total += s;
    }
    // The command reports no frame count, so the clip length stands in: three runs taking 1.5 s in
    // total give 150 * 3 / 1.5 = 300 fps.
    launch_fps = FRAMES * static_cast<double>(state.iterations()) / total;
    state.counters["fps"] = launch_fps;
}

// Our frames per second over gst-launch's, from the two runs above.
void BM_Ratio(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(our_fps);
    state.counters["ours_over_gst_launch"] = launch_fps > 0 ? our_fps / launch_fps : 0;
}

BENCHMARK(BM_OurPipelineToHandoff)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GstLaunchDecodebin)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->Iterations(1);

}  // namespace
