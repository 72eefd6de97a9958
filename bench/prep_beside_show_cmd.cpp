// "Prepare" from the Sources dock beside a playing show against the
// window-less `vantrel prepare`, on the same clip (HAP R of an 8 s 640x360
// H.264 clip): the demo show plays its four layers with the output off, the
// clip's folder is dropped on the Sources dock and "Prepare all" is pressed;
// the job's time is the one its "Media prep verified" line reports. The
// command is timed as a whole process. The two alternate round by round, so
// both see the same machine; medians and the median of the per-round ratios
// are printed with the machine's load. Starts an Xvfb and openbox of its own
// for every window run, as the whole-program tests do.
//
//   prep_beside_show [--runs N] [--seconds S] [--size WxH] [--exe VANTREL] [--vs VANTREL]
//                    [--show playing|paused]
//
// --show paused restores the show without starting it: its layers hold their
// clips and stand still, and the job has the cores to itself. A first round is
// run and left out of the medians.
// --exe runs another build of the program on both sides (the harness and the
// drag source stay this build's); --vs EXE alternates a second build round by
// round and prints its figures beside the first's.

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_time.h"
#include "bench/bench_stats.h"
#include "command_options.h"
#include "media_folders.h"
#include "show_harness.h"
#include "sources_rows.h"

namespace {

namespace fs = std::filesystem;
namespace e2e = vantrel::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel::bench::median;

struct Options {
    int runs = 3;
    int seconds = 8;
    std::string size = "640x360";
    std::string exe = VANTREL_EXE;
    std::optional<std::string> vs;
    std::string show = "playing";
};

struct Side {
    std::string exe;
    std::vector<double> cmd, win, ratio;
};

// The seconds of "... in 12.3s" (or "850.2ms") at the end of a verified line.
std::optional<double> verified_seconds(const std::string& line) {
    static const std::regex in(R"( in ([0-9.]+)(ms|s|µs)\s*$)");
    std::smatch m;
    if (!std::regex_search(line, m, in)) return std::nullopt;
    const double v = std::stod(m[1].str());
    return m[2] == "s" ? v : m[2] == "ms" ? v / 1e3 : v / 1e6;
}

std::optional<double> command_run(const std::string& exe, const fs::path& clip) {
    fs::remove_all(clip.parent_path() / "prepared");
    const std::string cmd =
        fmt::format("'{}' prepare --preset hapr '{}' >/dev/null 2>&1", exe, clip.string());
    const auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<double> window_run(const fs::path& show, const fs::path& clip, bool playing) {
    fs::remove_all(clip.parent_path() / "prepared");
    std::vector<std::string> args{"--template", show.string()};
    if (playing) args.push_back("--play");
    e2e::ShowRun run(args);
    if (!run.started()) return std::nullopt;
    // Every layer holding its clip before the job starts.
    size_t at = 0;
    for (int layers = 0; layers < 4; ++layers, ++at)
        if (!run.wait_for_log_line("Async decoder load complete for layer", at,
                                   vantrel::testing::scaled(60s), &at)) {
            std::fprintf(stderr, "the show's layers did not load:\n%s\n", run.log().c_str());
            return std::nullopt;
        }
    auto browser = e2e::Browser::open(run, clip.parent_path(), 1);
    if (!browser || !browser->prepare_all()) {
        std::fprintf(stderr, "the clip's row or Prepare all did not appear:\n%s\n",
                     run.log().c_str());
        return std::nullopt;
    }
    const auto line = run.wait_for_log_line("Media prep verified", at,
                                            vantrel::testing::scaled(std::chrono::seconds(300)));
    run.key(browser->control, "alt+F4");
    (void)run.wait_exit(30s);
    if (!line) {
        std::fprintf(stderr, "the job did not finish:\n%s\n", run.log().c_str());
        return std::nullopt;
    }
    return verified_seconds(*line);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!e2e::read_command_options(argc, argv,
                                   {{"--runs", e2e::count_into(opt.runs)},
                                    {"--seconds", e2e::count_into(opt.seconds)},
                                    {"--size", e2e::value_into(opt.size)},
                                    {"--exe", e2e::value_into(opt.exe)},
                                    {"--vs", e2e::value_into(opt.vs)},
                                    {"--show", e2e::value_into(opt.show)}},
                                   "usage: prep_beside_show [--runs N] [--seconds S] [--size WxH] "
                                   "[--exe VANTREL] [--vs VANTREL] [--show playing|paused]"))
        return 2;
    if (opt.show != "playing" && opt.show != "paused") {
        std::fprintf(stderr, "--show takes playing or paused, not %s\n", opt.show.c_str());
        return 2;
    }
    const bool playing = opt.show == "playing";
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-bench-prep-{}", ::getpid());
    fs::remove_all(work);
    fs::create_directories(work / "media");
    const fs::path clip = work / "media" / "clip.mp4";
    if (!e2e::ffmpeg(fmt::format("-f lavfi -i testsrc2=size={}:rate=25:d={} -pix_fmt yuv420p "
                                 "-c:v libx264 -preset ultrafast -g 25",
                                 opt.size, opt.seconds),
                     clip)) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    const e2e::DemoShowCopy show("prep-beside-show");

    vantrel::bench::print_load("before");
    std::vector<Side> sides{{opt.exe, {}, {}, {}}};
    if (opt.vs) sides.push_back({*opt.vs, {}, {}, {}});
    // Round 0 warms the page cache and the shader cache and is left out.
    for (int r = 0; r <= opt.runs; ++r) {
        for (auto& side : sides) {
            ::setenv("VANTREL_E2E_EXE", side.exe.c_str(), 1);
            const auto c = command_run(side.exe, clip);
            const auto w = window_run(show.path, clip, playing);
            if (!c || !w) {
                std::fprintf(stderr, "round %d of %s failed\n", r + 1, side.exe.c_str());
                fs::remove_all(work);
                return 1;
            }
            if (r > 0) {
                side.cmd.push_back(*c);
                side.win.push_back(*w);
                side.ratio.push_back(*w / *c);
            }
            std::printf("round %d%s, %s: command %.2f s, beside the %s show %.2f s (%.2fx)\n", r,
                        r == 0 ? " (left out)" : "", side.exe.c_str(), *c, opt.show.c_str(), *w,
                        *w / *c);
            std::fflush(stdout);
        }
    }
    for (const auto& side : sides)
        std::printf(
            "%s: HAP R of a %d s %s clip, median of %d rounds: command %.2f s, beside the %s "
            "show %.2f s, ratio %.2fx (goal <= 1.2x with the show paused)\n",
            side.exe.c_str(), opt.seconds, opt.size.c_str(), opt.runs, median(side.cmd),
            opt.show.c_str(), median(side.win), median(side.ratio));
    vantrel::bench::print_load("after");
    fs::remove_all(work);
    return 0;
}
