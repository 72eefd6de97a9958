// One preparation in a process of its own, as the window-less prepare command
// runs it (every core claimed, the same job code: lease, staging, encode,
// source check, receipt, publish):
//
//   prep_throughput SOURCE PRESET OUTPUT     (PRESET: hap-q, hap, hap-alpha, hap-r)
//
// the output replaces an earlier one of the same name. With --compare it sets
// the program's own `vantrel prepare SOURCE --preset P -o OUT --overwrite`
// (what an operator runs, start-up included) against FFmpeg's HAP encoder on
// the same source, whole processes in alternated rounds (the first side
// changes every round; round 0, which fills the page cache and loads each
// side's libraries, runs like the others and is left out):
//
//   prep_throughput --compare [--rounds N] [--frames N] [--presets hap,hap-q,...]
//                   [--source FILE] [--exe VANTREL]
//
// The source is a fresh 1080p testsrc2 H.264 clip (600 frames unless told),
// tagged BT.709: untagged, FFmpeg would convert it to RGB as BT.601 and the
// preparation, as an HD picture, as BT.709, and the PSNR would measure that;
// --source sets another clip (natural content: its own frame count is
// counted). FFmpeg runs `ffmpeg -i SRC -c:v hap -format F -chunks 8
// -compressor snappy`, HAP R against FFmpeg's HAP Q. Reported per preset: the
// median wall time and CPU per frame (all threads) of each side, the median of
// the rounds' ffmpeg/ours wall-time ratios with their range, each output's
// PSNR against the source (RGB) and the load before and after.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/media_prep_preset.h"
#include "bench/bench_stats.h"
#include "bench/whole_process.h"
#include "media/prep/hap_r.h"
#include "media/prep/job.h"

namespace {

namespace fs = std::filesystem;

using vantrel::bench::RunTime;
using vantrel::bench::slurp;
using vantrel::bench::timed_run;

// The average PSNR of `encoded` against `source`, both as RGB; 0 when unread.
double psnr(const fs::path& encoded, const fs::path& source, const fs::path& scratch) {
    const RunTime run = timed_run(
        {"ffmpeg", "-nostdin", "-hide_banner", "-i", encoded.string(), "-i", source.string(),
         "-lavfi", "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr", "-f", "null", "-"},
        scratch, vantrel::bench::Stderr::WithStdout);
    const std::string text = slurp(scratch);
    const auto at = text.rfind("average:");
    if (run.wall < 0 || at == std::string::npos) return 0;
    return std::atof(text.c_str() + at + 8);
}

struct Preset {
    const char* ours;
    const char* ffmpeg_format;
};

// The frames of a clip, as ffprobe counts them; 0 when it cannot.
int frame_count(const fs::path& clip, const fs::path& scratch) {
    const RunTime run = timed_run(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames", "-of", "default=nokey=1:noprint_wrappers=1", clip.string()},
        scratch, vantrel::bench::Stderr::Discarded);
    return run.wall < 0 ? 0 : std::atoi(slurp(scratch).c_str());
}

int compare(int rounds, int frames, const std::string& only, const std::string& given,
            const std::string& exe) {
    const Preset presets[] = {
        {"hap", "hap"}, {"hap-q", "hap_q"}, {"hap-alpha", "hap_alpha"}, {"hap-r", "hap_q"}};
    char tmpl[] = "/tmp/vantrel-prep-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const fs::path log = dir / "log.txt";
    const fs::path source = given.empty() ? dir / "testsrc2-1080p.mp4" : fs::absolute(given);
    const RunTime made = !given.empty() ? RunTime{0, 0}
                                        : timed_run({"ffmpeg",
                                                     "-nostdin",
                                                     "-hide_banner",
                                                     "-loglevel",
                                                     "error",
                                                     "-y",
                                                     "-f",
                                                     "lavfi",
                                                     "-i",
                                                     "testsrc2=size=1920x1080:rate=30",
                                                     "-frames:v",
                                                     std::to_string(frames),
                                                     "-c:v",
                                                     "libx264",
                                                     "-preset",
                                                     "veryfast",
                                                     "-pix_fmt",
                                                     "yuv420p",
                                                     "-colorspace",
                                                     "bt709",
                                                     "-color_primaries",
                                                     "bt709",
                                                     "-color_trc",
                                                     "bt709",
                                                     source.string()},
                                                    log, vantrel::bench::Stderr::WithStdout);
    if (made.wall < 0) {
        std::fprintf(stderr, "could not make the source clip: %s\n", slurp(log).c_str());
        return 1;
    }
    if (!given.empty() && (frames = frame_count(source, log)) <= 0) {
        std::fprintf(stderr, "could not count the frames of %s\n", source.c_str());
        return 1;
    }
    std::printf(
        "%d frames of %s, `%s prepare` against ffmpeg, %d rounds (and a first left out), "
        "sides alternated\n",
        frames, given.empty() ? "1080p testsrc2" : source.c_str(), exe.c_str(), rounds);
    vantrel::bench::print_load("before");
    std::printf("%-10s %9s %9s %12s %12s %16s %9s %9s\n", "preset", "ours s", "ffmpeg s",
                "ours ms/f", "ffmpeg ms/f", "ffmpeg/ours", "ours dB", "ffmpeg dB");
    for (const Preset& p : presets) {
        if (!only.empty() &&
            ("," + only + ",").find(fmt::format(",{},", p.ours)) == std::string::npos)
            continue;
        const fs::path ours_out = dir / fmt::format("ours-{}.mov", p.ours);
        const fs::path ffmpeg_out = dir / fmt::format("ffmpeg-{}.mov", p.ours);
        const std::vector<std::vector<std::string>> sides{
            {exe, "prepare", source.string(), "--preset", p.ours, "-o", ours_out.string(),
             "--overwrite"},
            {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
             source.string(), "-c:v", "hap", "-format", p.ffmpeg_format, "-chunks", "8",
             "-compressor", "snappy", ffmpeg_out.string()},
        };
        std::vector<double> wall[2], cpu[2], ratios;
        for (int r = 0; r <= rounds; ++r) {
            double got[2] = {0, 0};
            for (size_t k = 0; k < 2; ++k) {
                const size_t s = (k + size_t(r)) % 2;
                const RunTime run = timed_run(sides[s], log, vantrel::bench::Stderr::WithStdout);
                if (run.wall < 0) {
                    std::fprintf(stderr, "%s failed: %s\n", sides[s][0].c_str(),
                                 slurp(log).c_str());
                    return 1;
                }
                got[s] = run.wall;
                if (r == 0) continue;
                wall[s].push_back(run.wall);
                cpu[s].push_back(1000 * run.cpu / frames);
            }
            if (r > 0) ratios.push_back(got[1] / got[0]);
        }
        using vantrel::bench::median;
        // FFmpeg decodes no HAP R: its quality is the HAP R tests' own.
        auto db = [&](const fs::path& out) {
            const double v = psnr(out, source, log);
            return v > 0 ? fmt::format("{:.2f}", v) : std::string("-");
        };
        std::printf("%-10s %9.2f %9.2f %12.1f %12.1f %6.3f %4.2f-%4.2f %9s %9s\n", p.ours,
                    median(wall[0]), median(wall[1]), median(cpu[0]), median(cpu[1]),
                    median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), db(ours_out).c_str(),
                    db(ffmpeg_out).c_str());
        std::fflush(stdout);
    }
    vantrel::bench::print_load("after");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantrel::media::prep;
    const char* usage =
        "usage: prep_throughput SOURCE PRESET OUTPUT\n"
        "       prep_throughput --compare [--rounds N] [--frames N] [--presets "
        "hap,hap-q,hap-alpha,hap-r] [--source FILE] [--exe VANTREL]\n";
    if (argc >= 2 && std::string(argv[1]) == "--compare") {
        int rounds = 5, frames = 600;
        std::string only, source, exe = VANTREL_EXE;
        for (int i = 2; i < argc; i += 2) {
            const std::string flag = argv[i];
            if (i + 1 >= argc) {
                std::fputs(usage, stderr);
                return 2;
            }
            if (flag == "--rounds") {
                rounds = std::max(1, std::atoi(argv[i + 1]));
            } else if (flag == "--frames") {
                frames = std::max(1, std::atoi(argv[i + 1]));
            } else if (flag == "--presets") {
                only = argv[i + 1];
            } else if (flag == "--source") {
                source = argv[i + 1];
            } else if (flag == "--exe") {
                exe = argv[i + 1];
            } else {
                std::fputs(usage, stderr);
                return 2;
            }
        }
        return compare(rounds, frames, only, source, exe);
    }
    if (argc != 4) {
        const bool help =
            argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
        std::fputs(usage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    const auto preset = vantrel::base::parse_media_prep_preset(argv[2]);
    if (!preset) {
        std::fprintf(stderr, "unknown preset %s\n", argv[2]);
        return 2;
    }
    hap_r::claim_every_core_for_encoding();
    MediaPrepJob job{std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[3]), true,
                     *preset};
    CancelToken cancel;
    auto receipt = run_media_prep_job(job, cancel, ProgressCallback{});
    if (!receipt) {
        std::fprintf(stderr, "%s\n", receipt.error().to_string().c_str());
        return 1;
    }
    return 0;
}
