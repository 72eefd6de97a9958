// The media library's thumbnails through the real program, as an operator
// meets them: a folder of 40 mixed clips dropped on the Sources dock, once
// with an empty thumbnail cache (cold) and once more on the same cache
// (warm), cold and warm runs interleaved; then a folder of 5,000 pictures,
// whose scan and first thumbnails must not stall the control window.
//
//   library_thumbnails [--runs N] [--keep DIR]
//
// Thumbnails per second: the paths served (decoded or read from the cache)
// over the time from the scan's listing to the perf summary in which the last
// of them was counted (summaries every 100 ms). The stall: the longest
// `frame.update`, `frame.view.control`, `frame.layout.control` and
// `frame.draw.control` span, and the longest `shell.update.total`, that the
// perf log reports from the drop until the first screenful of thumbnails has
// been served. Starts an Xvfb and openbox of its own, as the whole-program
// tests do; medians of the runs are printed.

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "command_options.h"
#include "media_folders.h"
#include "show_harness.h"

namespace {

namespace fs = std::filesystem;
namespace e2e = vantrel::e2e;
using namespace std::chrono_literals;
using vantrel::bench::median;

struct Options {
    int runs = 5;
    std::optional<fs::path> keep;
};

// One `perf KEY: count=N, avg=..ms, max=..ms` record of the log.
struct PerfRecord {
    std::chrono::system_clock::time_point at;
    std::string key;
    uint64_t count = 0;
    double max_ms = 0;
};

std::vector<PerfRecord> perf_records(const std::string& log, size_t from) {
    static const std::regex record(
        R"( perf ([a-z_.0-9]+): count=(\d+), avg=[0-9.]+ms, max=([0-9.]+)ms)");
    std::vector<PerfRecord> out;
    std::istringstream in(log.substr(std::min(from, log.size())));
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, record)) continue;
        const auto at = e2e::log_line_time(line);
        if (!at) continue;
        out.push_back({*at, m[1].str(), std::stoull(m[2].str()), std::stod(m[3].str())});
    }
    return out;
}

bool is_served_key(const std::string& key) {
    return key == "browser_thumbnail.decode" || key == "browser_thumbnail.persistent_cache_hit";
}

struct Served {
    uint64_t decodes = 0, hits = 0;
    std::optional<std::chrono::system_clock::time_point> last;
};

Served served(const std::string& log, size_t from) {
    Served s;
    for (const auto& r : perf_records(log, from)) {
        if (!is_served_key(r.key)) continue;
        (r.key == "browser_thumbnail.decode" ? s.decodes : s.hits) += r.count;
        s.last = r.at;
    }
    return s;
}

struct Home {
    fs::path dir;
    Home() {
        char name[] = "/tmp/vantrel-bench-library-XXXXXX";
        if (mkdtemp(name)) dir = name;
        e2e::write_test_settings(dir / "data", true);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

struct RunResult {
    bool ok = false;
    double seconds = 0;
    Served served;
    double longest_frame_ms = 0, longest_update_ms = 0;
};

// One start of the program on `home`: the folder dropped, waited for until
// `expected` paths were served (or nothing more came for a while), closed.
RunResult run_once(const fs::path& home, const fs::path& folder, uint64_t expected,
                   const std::string& shot_name, const Options& opt) {
    RunResult result;
    e2e::ShowRun run({"--perf-log", "--perf-interval", "100"}, home,
                     {"VANTREL_LOG=info,vantrel_ui::app::media_browser=debug"});
    if (!run.started()) return result;
    const std::string control = run.control_window();
    if (control.empty()) return result;
    const e2e::Image shown = run.wait_for(control, [](const e2e::Image& i) { return !i.empty(); });
    const size_t from = run.log().size();
    run.spawn_beside({VANTREL_DRAG_SOURCE, folder.string()});
    const std::string source = run.find_window("^vantrel-drag-source$", 30s);
    if (source.empty()) return result;
    run.drag(source, 60, 60, control, shown.width / 4, shown.height * 3 / 4);
    const auto listed = run.wait_for_log_line("Folder scan listed: ", from, 60s);
    if (!listed) return result;
    const auto listed_at = e2e::log_line_time(*listed);
    // Served paths reach the log with the next summary; an idle second ends the wait.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    uint64_t seen = 0;
    auto last_change = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        const Served now = served(run.log(), from);
        if (now.decodes + now.hits != seen) {
            seen = now.decodes + now.hits;
            last_change = std::chrono::steady_clock::now();
        }
        if (seen >= expected || std::chrono::steady_clock::now() - last_change > 3s) break;
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    if (opt.keep) run.grab(control).save_png(*opt.keep / shot_name);
    const std::string log = run.log();
    result.served = served(log, from);
    for (const auto& r : perf_records(log, from)) {
        if (result.served.last && r.at > *result.served.last) break;
        if (r.key == "frame.update" || r.key == "frame.view.control" ||
            r.key == "frame.layout.control" || r.key == "frame.draw.control")
            result.longest_frame_ms = std::max(result.longest_frame_ms, r.max_ms);
        if (r.key == "shell.update.total")
            result.longest_update_ms = std::max(result.longest_update_ms, r.max_ms);
    }
    if (listed_at && result.served.last)
        result.seconds = std::chrono::duration<double>(*result.served.last - *listed_at).count();
    run.key(control, "alt+F4");
    result.ok = run.wait_exit(30s) == std::optional<int>(0) && result.seconds > 0;
    if (!result.ok)
        std::fprintf(stderr, "run failed:\n%s\n",
                     log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!e2e::read_command_options(
            argc, argv,
            {{"--runs", e2e::count_into(opt.runs)}, {"--keep", e2e::value_into(opt.keep)}},
            "usage: library_thumbnails [--runs N] [--keep DIR]"))
        return 2;
    if (opt.keep) fs::create_directories(*opt.keep);
    const fs::path work =
        fs::temp_directory_path() / fmt::format("vantrel-bench-library-{}", ::getpid());
    fs::remove_all(work);
    const fs::path clips = e2e::mixed_folder(work / "clips", 40);
    const fs::path huge = e2e::linked_pictures_folder(work / "huge", 5000);
    constexpr uint64_t CLIPS = 42;

    vantrel::bench::print_load("before");
    std::vector<double> cold_rate, warm_rate, warm_decodes, stall_frame, stall_update;
    for (int i = 0; i < opt.runs; ++i) {
        Home home;
        const auto cold = run_once(home.dir, clips, CLIPS, fmt::format("cold-{}.png", i), opt);
        const auto warm = run_once(home.dir, clips, CLIPS, fmt::format("warm-{}.png", i), opt);
        Home other;
        // The first screenful of a huge folder is one batch of 64.
        const auto big = run_once(other.dir, huge, 64, fmt::format("huge-{}.png", i), opt);
        if (!cold.ok || !warm.ok || !big.ok) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        const auto rate = [](const RunResult& r) {
            return static_cast<double>(r.served.decodes + r.served.hits) / r.seconds;
        };
        cold_rate.push_back(rate(cold));
        warm_rate.push_back(rate(warm));
        warm_decodes.push_back(static_cast<double>(warm.served.decodes));
        stall_frame.push_back(big.longest_frame_ms);
        stall_update.push_back(big.longest_update_ms);
        std::printf(
            "run %d: cold %.1f/s (%llu decoded, %llu cached, %.2f s), warm %.1f/s (%llu decoded, "
            "%llu cached, %.2f s), 5,000-file folder: longest frame span %.2f ms, longest update "
            "%.2f ms\n",
            i + 1, rate(cold), (unsigned long long)cold.served.decodes,
            (unsigned long long)cold.served.hits, cold.seconds, rate(warm),
            (unsigned long long)warm.served.decodes, (unsigned long long)warm.served.hits,
            warm.seconds, big.longest_frame_ms, big.longest_update_ms);
        std::fflush(stdout);
    }
    vantrel::bench::print_load("after");
    std::printf(
        "median of %d runs: cold %.1f thumbnails/s, warm %.1f thumbnails/s (%.0f decoded), "
        "5,000-file folder: longest frame span %.2f ms, longest update %.2f ms\n",
        opt.runs, median(cold_rate), median(warm_rate), median(warm_decodes), median(stall_frame),
        median(stall_update));
    fs::remove_all(work);
    return 0;
}
