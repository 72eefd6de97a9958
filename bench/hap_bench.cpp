// HAP playback cost over the same HAP, HAP Q and HAP Alpha files at 1080p and
// 4K, in one run:
//   Native/...   demux + parse + Snappy to texture data (our native path);
//   Parse/...    parse + Snappy of packets already in memory (no GStreamer);
//   CopyLimit/...  copying the same texture bytes once, the physical limit;
//   Ffmpeg/...   `ffmpeg -c:v hap -i FILE -f null -`, the CPU decode a user
//                would otherwise pay (whole process, so start-up is included).
// Each reports frames per second; compare Native with the other two.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media/video/hap/hap_container.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/hap_test_files.h"

namespace hap = vantrel::media::video::hap;

namespace {

// One generated file with what a single play-through learned about it. A frame count of 0 marks a
// clip that could not be made or played, and each benchmark checks for it before its loop.
struct Clip {
    std::string path;
    int frames = 0;
    std::vector<size_t> texture_bytes;  // per frame
    std::vector<vantrel::media::video::SharedBytes> packets;
    std::optional<hap::HapStreamInfo> info;
};

struct ClipShape {
    const char* format;
    int width, height, frames;
};

constexpr ClipShape CLIP_SHAPES[] = {
    {"hap", 1920, 1080, 120},  {"hap_q", 1920, 1080, 120},  {"hap_alpha", 1920, 1080, 120},
    {"hap", 3840, 2160, 40},   {"hap_q", 3840, 2160, 40},   {"hap_alpha", 3840, 2160, 40},
};

// Serves as both the cache key and the end of the benchmark name, for example hap/1920x1080. The
// frame count is not part of it, so two shapes that differ only in length would share one clip.
std::string key(const ClipShape& s) { return fmt::format("{}/{}x{}", s.format, s.width, s.height); }

// Pulls and parses every packet; texture bytes per frame, or none on failure.
// With `keep`, the raw packets and the stream description are kept too.
std::optional<std::vector<size_t>> play_through(const std::string& path, Clip* keep = nullptr) {
    auto pipeline = hap::open_hap_packet_pipeline(path);
    if (!pipeline) return std::nullopt;
    gst_element_set_state(pipeline->pipeline(), GST_STATE_PLAYING);
    std::optional<hap::GstreamerHapSampleParser> parser;
    std::vector<size_t> bytes;
    // A null sample ends the loop, either at the end of the stream or after 10 seconds without a
    // new sample.
    while (GstSample* sample =
               gst_app_sink_try_pull_sample(GST_APP_SINK(pipeline->appsink()), 10 * GST_SECOND)) {
        // The parser needs the stream's caps, which come with the first sample. It is created once
        // there and then serves the rest of the stream.
        if (!parser) {
            auto created = hap::GstreamerHapSampleParser::create(gst_sample_get_caps(sample));
            if (!created) {
                gst_sample_unref(sample);
                return std::nullopt;
            }
            parser.emplace(std::move(*created));
            if (keep) keep->info = parser->info();
        }
        // The mapped bytes are valid only until the unmap, so they are copied. This happens only
        // in the pass that fills a Clip; the timed passes of native give no Clip and do not pay
        // for it.
        if (keep) {
            GstMapInfo map;
            GstBuffer* buf = gst_sample_get_buffer(sample);
            if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
                keep->packets.push_back(vantrel::media::video::SharedBytes::copy_of({map.data, map.size}));
                gst_buffer_unmap(buf, &map);
            }
        }
        auto frame = parser->frame(sample);
        // Released before the result is checked, so a failed parse does not leak the sample.
        gst_sample_unref(sample);
        if (!frame) return std::nullopt;
        // A frame can hold several texture planes, and the copy benchmark needs their total size.
        size_t n = 0;
        for (const auto& p : frame->payload.planes) n += p.bytes.size();
        bytes.push_back(n);
    }
    pipeline->teardown("bench");
    return bytes;
}

// Makes each clip on first use and keeps it, packets included, until the process ends. A failure
// is cached too, so the other benchmarks of that shape skip at once rather than try again. The
// returned reference stays valid while more clips are added, because std::map does not move its
// nodes.
const Clip& clip(const ClipShape& s) {
    static std::map<std::string, Clip> clips;
    auto it = clips.find(key(s));
    if (it != clips.end()) return it->second;
    Clip c;
    auto name = fmt::format("bench-{}-{}x{}.mov", s.format, s.width, s.height);
    if (auto path = hap::testing::make_ffmpeg_hap(name, s.format, s.width, s.height, s.frames, 8, "snappy")) {
        c.path = *path;
        if (auto bytes = play_through(c.path, &c)) {
            c.texture_bytes = *bytes;
            c.frames = int(bytes->size());
        }
    }
    return clips.emplace(key(s), c).first->second;
}

// Opens a new pipeline in each iteration, so the rate includes pipeline start and teardown. With
// real time as the base, 120 frames in an iteration of 0.24 s count as 500 fps.
void native(benchmark::State& state, ClipShape s) {
    const Clip& c = clip(s);
    if (c.frames == 0) return state.SkipWithError("could not make the clip");
    int64_t frames = 0;
    for (auto _ : state) {
        auto bytes = play_through(c.path);
        if (!bytes) return state.SkipWithError("playback failed");
        frames += int64_t(bytes->size());
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void parse_only(benchmark::State& state, ClipShape s) {
    const Clip& c = clip(s);
    if (c.frames == 0 || !c.info) return state.SkipWithError("could not make the clip");
    // One parser serves all iterations, so its construction stays outside the timed loop and only
    // the packet work is measured.
    hap::HapStreamParser parser(*c.info);
    int64_t frames = 0;
    for (auto _ : state) {
        for (const auto& packet : c.packets) {
            auto frame = parser.frame(packet, {});
            if (!frame) return state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(frame->payload.planes[0].bytes.data());
        }
        frames += int64_t(c.packets.size());
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void copy_limit(benchmark::State& state, ClipShape s) {
    const Clip& c = clip(s);
    if (c.frames == 0) return state.SkipWithError("could not make the clip");
    size_t largest = 0;
    for (size_t b : c.texture_bytes) largest = std::max(largest, b);
    // Both buffers are written here, before timing starts, so the first touch of their pages does
    // not slow the measured copies. They are sized for the largest frame, which lets every frame
    // reuse them.
    std::vector<uint8_t> src(largest, 0x5A), dst(largest);
    int64_t frames = 0;
    for (auto _ : state) {
        for (size_t b : c.texture_bytes) {
            std::memcpy(dst.data(), src.data(), b);
            // Together with the clobber below, this makes the compiler assume the copied bytes are
            // read. Without the pair it could drop the memcpy.
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
        frames += c.frames;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void ffmpeg_decode(benchmark::State& state, ClipShape s) {
    const Clip& c = clip(s);
    if (c.frames == 0) return state.SkipWithError("could not make the clip");
    std::string cmd = fmt::format("ffmpeg -nostdin -v error -c:v hap -i '{}' -f null -", c.path);
    int64_t frames = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
        // The benchmark is registered with manual time, so this value is the base of the fps
        // counter. The CPU time of the child process would not show up in this process's own
        // clock.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        frames += c.frames;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

int register_all() {
    // Without GStreamer nothing is registered, not even the ffmpeg runs, since their clips are
    // also checked through the GStreamer pipeline.
    if (!hap::ensure_gstreamer()) return 0;
    for (const ClipShape& s : CLIP_SHAPES) {
        benchmark::RegisterBenchmark(("Native/" + key(s)).c_str(), native, s)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Parse/" + key(s)).c_str(), parse_only, s)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("CopyLimit/" + key(s)).c_str(), copy_limit, s)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Ffmpeg/" + key(s)).c_str(), ffmpeg_decode, s)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

// Exists for its initialiser, which registers the benchmarks during static initialisation, before
// main runs them. The clips are not made at that point but when a benchmark first asks for one.
const int registered = register_all();

}  // namespace
