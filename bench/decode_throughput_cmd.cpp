// Decode throughput of our GStreamer pipeline against the tools a user would
// compare it with, as whole processes over the same clips, interleaved:
//   ours        this program's `--run-ours FILE`: pipeline construction, NV12
//               publication into the latest-frame hand-off, end of stream, teardown;
//   gst-launch  `filesrc ! decodebin ! fakesink sync=false`: the decoder element's
//               frames passed through, no conversion and no copy of ours;
//   ffmpeg      `ffmpeg -i FILE -f null -`, which hands libavcodec's own frames
//               on untouched, with as many decoder threads as it likes (the
//               cores plus one, at most 16);
//   ffmpeg -threads T  the same held to our decoder thread count T (the
//               available parallelism capped at 8), so the ratio against it is
//               the one at equal decoder threads;
//   ffmpeg -threads T -vf copy  the same with one copy of every decoded frame
//               into a new picture on the decoding loop's thread, between
//               packets, as GStreamer's decoder element makes (below): what
//               that copy alone costs a decoder with nothing else in the way.
// Where our extra time goes (perf record of `--run-ours` and of ffmpeg on the
// 1080p H.264 clip, share of all samples): libavcodec 80.6 % for us against
// 88.9 % for ffmpeg; avdec's copy of each decoded frame out of libavcodec
// (av_frame_copy, on the decoder's own streaming thread, between packets) 5.2 %;
// our I420 chroma interleave 1.2 % (on the queue's thread, beside the decoder);
// GStreamer, GLib and GObject together 2.3 %. HEVC alike: 5.4 % copy, 1.2 %
// interleave. A sink that offers video meta (with avdec's own pool, or with a
// video pool of ours that takes its alignment) lets the element decode into
// that pool, but GStreamer's decoder base class then makes the buffer writable
// while libavcodec still holds it as a reference, which copies it all the same
// (6.7 %, on the same thread): the NV12 sink offers neither. The interleave
// already runs at 0.94 of memcpy's bandwidth from main memory
// (video_planes_bench).
// Clips (H.264, 1080p and 4K, testsrc2; 1080p testsrc2 under fine per-frame
// grain, where the decoder's work is residuals more than copied blocks, as in
// camera footage; 1080p HEVC, VP9 and AV1; and 4K VP9) are made fresh for the run.
// Every side's frames per second is the clip's frame count (counted by ffprobe)
// over the process's wall time; the table reports each side's median, the
// medians of the per-round ratios (the sides of one round ran back to back, so
// a change in the machine's load moves both), and each side's CPU time per
// frame (all its threads), which holds better than the frame rates on a busy
// machine. Each clip gets one round more than asked: its first, which reads
// the clip into the page cache and loads every side's libraries, is left out.
//
//   decode_throughput [--rounds N] [--clips NAME,NAME...]
//   (clips: h264-1080p h264-2160p h264-1080p-grain hevc-1080p vp9-1080p vp9-2160p av1-1080p)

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
#include "bench/whole_process.h"
#include "media/video/gstreamer/pipeline.h"
#include "media/video/gstreamer/sample_publication.h"
#include "media/video/gstreamer/unpaced_playback.h"
#include "media/video/latest_frame_handoff.h"
#include "media/video/media_paths.h"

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
    Counting counting;
    const auto eos = play_unpaced(path, on_sample, &counting, 120);
    if (!eos) return 2;
    std::printf("%d\n", counting.frames.load());
    return *eos ? 0 : 1;
}

using vantrel::bench::RunTime;
using vantrel::bench::slurp;
using vantrel::bench::timed_run;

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
    std::string only;  // comma-separated clip names; empty for all
    const char* usage =
        "usage: decode_throughput [--rounds N] [--clips NAME,...]\n"
        "  clips: h264-1080p h264-2160p h264-1080p-grain hevc-1080p vp9-1080p vp9-2160p "
        "av1-1080p\n";
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        const bool valued = i + 1 < argc;
        if (flag == "--rounds" && valued) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--clips" && valued) {
            only = argv[i + 1];
        } else {
            const bool help = flag == "--help" || flag == "-h";
            std::fputs(usage, help ? stdout : stderr);
            return help ? 0 : 2;
        }
    }
    auto chosen = [&](const char* name) {
        if (only.empty()) return true;
        const std::string list = "," + only + ",";
        return list.find(fmt::format(",{},", name)) != std::string::npos;
    };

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
        {"vp9-2160p", "3840x2160", 150,
         "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 24M", "webm"},
        {"av1-1080p", "1920x1080", 300, "-c:v libsvtav1 -preset 12", "mkv"},
    };
    std::vector<Clip> clips;
    for (const auto& spec : specs) {
        if (chosen(spec.name)) clips.push_back(make_clip(dir, spec));
    }
    if (clips.empty()) {
        std::fprintf(stderr, "no clip named in --clips %s\n", only.c_str());
        return 2;
    }
    const std::string threads = std::to_string(software_threads());
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path out = dir / "out.txt";
    vantrel::bench::print_load("with the clips made");

    std::printf("decoder threads: ours %s, ffmpeg its own choice, ffmpeg-T %s\n", threads.c_str(),
                threads.c_str());
    std::printf("%-18s %6s %9s %9s %10s %12s %11s %8s %12s %14s %16s   %s\n", "clip", "frames",
                "ours fps", "gst fps", "ffmpeg fps", "ffmpeg-T fps", "T+copy fps", "ours/gst",
                "ours/ffmpeg", "ours/ffmpeg-T", "T+copy/ffmpeg-T",
                "CPU ms per frame: ours, gst, ffmpeg, ffmpeg-T, T+copy");
    for (const Clip& clip : clips) {
        const std::string file = clip.path.string();
        const std::vector<std::vector<std::string>> sides{
            {self, "--run-ours", file},
            {"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "decodebin", "!",
             "fakesink", "sync=false"},
            {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file, "-f", "null",
             "-"},
            {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", threads, "-i",
             file, "-f", "null", "-"},
            {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", threads, "-i",
             file, "-vf", "copy", "-f", "null", "-"},
        };
        std::vector<std::vector<double>> fps(sides.size()), cpu(sides.size());
        // Per round: ours/gst, ours/ffmpeg, ours/ffmpeg-T, T+copy/ffmpeg-T.
        std::vector<std::vector<double>> ratios(4);
        // Round 0 reads the clip into the page cache and warms every side's
        // libraries: it runs like the others and is left out.
        for (int r = 0; r <= rounds; ++r) {
            std::vector<double> round_fps(sides.size());
            // Rotate the order so no side always runs first after the clip is cached.
            for (size_t k = 0; k < sides.size(); ++k) {
                size_t s = (k + static_cast<size_t>(r)) % sides.size();
                const RunTime run = timed_run(sides[s], out, vantrel::bench::Stderr::Discarded);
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
                round_fps[s] = clip.frames / run.wall;
                if (r == 0) continue;
                fps[s].push_back(round_fps[s]);
                cpu[s].push_back(1000 * run.cpu / clip.frames);
            }
            if (r == 0) continue;
            const auto last = [&](size_t s) { return round_fps[s]; };
            ratios[0].push_back(last(0) / last(1));
            ratios[1].push_back(last(0) / last(2));
            ratios[2].push_back(last(0) / last(3));
            ratios[3].push_back(last(4) / last(3));
        }
        double ours = median(fps[0]), gst = median(fps[1]), ff = median(fps[2]),
               ff_t = median(fps[3]), ff_copy = median(fps[4]);
        std::printf(
            "%-18s %6d %9.1f %9.1f %10.1f %12.1f %11.1f %8.3f %12.3f %14.3f %16.3f   %6.2f %6.2f "
            "%6.2f %6.2f %6.2f\n",
            clip.name.c_str(), clip.frames, ours, gst, ff, ff_t, ff_copy, median(ratios[0]),
            median(ratios[1]), median(ratios[2]), median(ratios[3]), median(cpu[0]), median(cpu[1]),
            median(cpu[2]), median(cpu[3]), median(cpu[4]));
        vantrel::bench::print_load("after this clip");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
