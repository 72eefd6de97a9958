// Decode throughput of our GStreamer pipeline against the tools a user would
// compare it with, as whole processes over the same clips, interleaved:
//   ours        this program's `--run-ours FILE`: pipeline construction, NV12
//               publication into the latest-frame hand-off, end of stream, teardown;
//   gst-launch  `filesrc ! decodebin ! fakesink sync=false`: the decoder's frames
//               passed through, no conversion or copy;
//   ffmpeg      `ffmpeg -i FILE -f null -`, which hands libavcodec's own frames
//               on untouched. GStreamer's decoder element (ours and gst-launch
//               alike) copies each decoded frame out of libavcodec, and that copy
//               also evicts the reference frames its motion compensation reads.
//               A sink that offers video meta and a pool lets the element hand on
//               the padded picture libavcodec drew into, but the element then
//               copies it anyway to make it writable (libavcodec still holds it
//               as a reference), into fresh buffers: measured slower, so the NV12
//               sink offers neither.
// On the shared machine (load 25-37) the gap to ffmpeg is GStreamer's, not the
// publication's: at 1080p H.264 ffmpeg held to 8 threads gave 0.97 of its own
// rate, `qtdemux ! h264parse ! avdec_h264 max-threads=8 ! fakesink` 0.94, ours
// 0.89; ours without the chroma interleave (wrong frames, same work otherwise)
// gave the same 0.89, with 16 decoder threads less (HEVC 0.88 against 0.93),
// with a decode-ahead queue of 16 no more than the noise.
// Clips (H.264, 1080p and 4K, testsrc2; 1080p testsrc2 under fine per-frame
// grain, where the decoder's work is residuals more than copied blocks, as in
// camera footage; and 1080p HEVC, VP9 and AV1) are made fresh for the run. Every side's
// frames per second is the clip's frame count (counted by ffprobe) over the
// process's wall time; the table reports medians and the ratios of medians,
// and each side's CPU time per frame (all its threads), which holds better than
// the frame rates on a busy machine.
//
//   decode_throughput [--rounds N]

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_stats.h"
#include "media/video/gstreamer/pipeline.h"
#include "media/video/gstreamer/sample_publication.h"
#include "media/video/latest_frame_handoff.h"
#include "media/video/media_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantrel::media::video;
using namespace vantrel::media::video::gstreamer;

struct Counting {
    std::shared_ptr<LatestFrameHandoff> handoff = LatestFrameHandoff::create([] {});
    Nv12InfoCache cache;
    std::atomic<int> frames{0};
};

GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
    auto* c = static_cast<Counting*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    int flow = publish_nv12_sample_measured(sample, *c->handoff, c->cache, true);
    gst_sample_unref(sample);
    // Keep the slot draining as a polling owner would.
    (void)c->handoff->take_latest();
    c->frames.fetch_add(1);
    return static_cast<GstFlowReturn>(flow);
}

// Our side as a whole process: prints the frames that reached the hand-off.
int run_ours(const std::string& path) {
    gst_init(nullptr, nullptr);
    register_dav1d_once();
    auto uri = media_uri(path);
    if (!uri) return 2;
    // The pipeline playback builds where the GPU takes P010 (the usual case).
    const GstreamerOpenPurpose purpose = PurposePlayback{};
    const PipelineKind kind = pipeline_kind(purpose, GstreamerDecodedFormat::Nv12, true);
    PipelineRequest request{*uri,  purpose, GstreamerDecodedFormat::Nv12,
                            false, true,    software_threads()};
    auto built = build_pipeline(request, kind);
    if (!built) return 2;
    GstElement* pipeline = *built;
    install_decoder_configuration(pipeline, WorkPlayback{}, software_threads());
    if (kind == PipelineKind::CpuYuvP010 && !hdr::install_video_pad_link(pipeline)) return 2;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // Throughput, not playback pacing: the sink does not wait for the clock.
    g_object_set(sink, "sync", FALSE, nullptr);
    Counting counting;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &counting, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool eos = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg) gst_message_unref(msg);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    std::printf("%d\n", counting.frames.load());
    return eos ? 0 : 1;
}

struct RunTime {
    double wall = -1;  // negative when the run failed
    double cpu = 0;    // user and system seconds of the process and its threads
};

// Runs argv to its end with output to the given file.
RunTime timed_run(const std::vector<std::string>& argv, const fs::path& out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    RunTime t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) t.wall = -1;
    auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    t.cpu = secs(usage.ru_utime) + secs(usage.ru_stime);
    return t;
}

std::string slurp(const fs::path& p) {
    std::string s;
    if (FILE* f = std::fopen(p.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

struct Clip {
    std::string name;
    fs::path path;
    int frames = 0;
};

struct ClipSpec {
    const char* name;
    const char* size;
    int frames;
    const char* encoder = "-c:v libx264 -preset veryfast";
    const char* extension = "mp4";
    const char* filters = "";
};

Clip make_clip(const fs::path& dir, const ClipSpec& spec) {
    Clip c{spec.name, dir / fmt::format("{}.{}", spec.name, spec.extension), 0};
    std::string cmd = fmt::format(
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size={}:rate=30{} "
        "-frames:v {} {} -pix_fmt yuv420p '{}'",
        spec.size, spec.filters, spec.frames, spec.encoder, c.path.string());
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "could not make %s\n", c.path.c_str());
        std::exit(1);
    }
    fs::path count = dir / "count.txt";
    std::string probe = fmt::format(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of csv=p=0 '{}' > '{}'",
        c.path.string(), count.string());
    if (std::system(probe.c_str()) != 0) std::exit(1);
    c.frames = std::atoi(slurp(count).c_str());
    return c;
}

using vantrel::bench::median;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--run-ours") return run_ours(argv[2]);
    int rounds = 7;
    if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));

    char tmpl[] = "/tmp/vantrel-decode-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const ClipSpec specs[] = {
        {"h264-1080p", "1920x1080", 600},
        {"h264-2160p", "3840x2160", 150},
        {"h264-1080p-grain", "1920x1080", 300, "-c:v libx264 -preset veryfast", "mp4",
         ",noise=alls=3:allf=t"},
        {"hevc-1080p", "1920x1080", 300,
         "-c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1"},
        {"vp9-1080p", "1920x1080", 300,
         "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 6M", "webm"},
        {"av1-1080p", "1920x1080", 300, "-c:v libsvtav1 -preset 12", "mkv"},
    };
    std::vector<Clip> clips;
    for (const auto& spec : specs) clips.push_back(make_clip(dir, spec));
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path out = dir / "out.txt";
    vantrel::bench::print_load("with the clips made");

    std::printf("%-18s %8s %10s %10s %10s %14s %12s   %s\n", "clip", "frames", "ours fps",
                "gst fps", "ffmpeg fps", "ours/gst-launch", "ours/ffmpeg",
                "CPU ms per frame: ours, gst, ffmpeg");
    for (const Clip& clip : clips) {
        const std::string file = clip.path.string();
        const std::vector<std::vector<std::string>> sides{
            {self, "--run-ours", file},
            {"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "decodebin", "!",
             "fakesink", "sync=false"},
            {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file, "-f", "null",
             "-"},
        };
        std::vector<std::vector<double>> fps(sides.size()), cpu(sides.size());
        for (int r = 0; r < rounds; ++r) {
            // Rotate the order so no side always runs first after the clip is cached.
            for (size_t k = 0; k < sides.size(); ++k) {
                size_t s = (k + static_cast<size_t>(r)) % sides.size();
                const RunTime run = timed_run(sides[s], out);
                if (run.wall <= 0) {
                    std::fprintf(stderr, "%s failed on %s\n", sides[s][0].c_str(), file.c_str());
                    return 1;
                }
                if (s == 0) {
                    int got = std::atoi(slurp(out).c_str());
                    if (got != clip.frames) {
                        std::fprintf(stderr, "our pipeline delivered %d of %d frames\n", got,
                                     clip.frames);
                        return 1;
                    }
                }
                fps[s].push_back(clip.frames / run.wall);
                cpu[s].push_back(1000 * run.cpu / clip.frames);
            }
        }
        double ours = median(fps[0]), gst = median(fps[1]), ff = median(fps[2]);
        std::printf("%-18s %8d %10.1f %10.1f %10.1f %14.3f %12.3f   %6.2f %6.2f %6.2f\n",
                    clip.name.c_str(), clip.frames, ours, gst, ff, ours / gst, ours / ff,
                    median(cpu[0]), median(cpu[1]), median(cpu[2]));
        vantrel::bench::print_load("after this clip");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
