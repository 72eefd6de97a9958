// The demo show's start as an operator meets it: `vantrel --template DEMO
// --play --open-output` with the legal terms accepted, on a private desktop
// (Xvfb and openbox, as the whole-program tests start it), until the output
// window has presented a frame with every layer's clip in it.
//
//   boot_milestones [--runs N] [--against PATH] [--keep-logs DIR]
//
// Each start's "boot +NNNms: ..." lines are read from its log, and each is
// timed from the process start (the fork) by the line's own wall-clock stamp;
// digits in a label are read as N, so "built in 45 ms" and "built in 60 ms"
// are one milestone. One uncounted start comes first, so the shared plugin
// registry and the page cache are warm, as on an operator's second start.
// Prints, for each milestone, the median over the starts from the process
// start and on the program's own boot timeline (which starts once the logger
// and options are set up). With --against, the other build's program runs too,
// the two interleaved start by start, and the last milestone's medians and
// the median of the per-round ratios are printed. --keep-logs writes each
// start's whole log into DIR, to read what happened between two milestones.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "command_options.h"
#include "show_harness.h"

namespace {

namespace fs = std::filesystem;
namespace e2e = vantrel::e2e;
using namespace std::chrono_literals;
using vantrel::bench::median;

// What ends a start: the output has drawn every layer's clip.
constexpr std::string_view LAST_MILESTONE = "first output frame with every layer";

struct Options {
    int runs = 5;
    std::string against;
    std::string keep_logs;
};

struct Milestone {
    std::string label;
    double from_start_ms = 0;
    double on_timeline_ms = 0;
};

std::string label_key(const std::string& label) {
    static const std::regex digits(R"(\d+)");
    return std::regex_replace(label, digits, "N");
}

std::vector<Milestone> milestones_of(const std::string& log,
                                     std::chrono::system_clock::time_point started) {
    static const std::regex line_re(R"(boot \+\s*(\d+)ms: (.*)$)");
    std::vector<Milestone> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, line_re)) continue;
        const auto at = e2e::log_line_time(line);
        if (!at) continue;
        const double from_start = std::chrono::duration<double, std::milli>(*at - started).count();
        out.push_back({label_key(m[2].str()), from_start, std::stod(m[1].str())});
    }
    return out;
}

// One start of `exe` (empty: this build's program); its milestones, empty
// when the output never showed every layer.
std::vector<Milestone> one_start(const fs::path& demo, const std::string& exe,
                                 const fs::path& keep_log) {
    if (exe.empty())
        unsetenv("VANTREL_E2E_EXE");
    else
        setenv("VANTREL_E2E_EXE", exe.c_str(), 1);
    e2e::ShowRun run({"--template", demo.string(), "--play", "--open-output"});
    // The constructor's last act is the fork.
    const auto started = std::chrono::system_clock::now();
    if (!run.started()) return {};
    const bool showed = run.wait_for_log(std::string(LAST_MILESTONE), 90s);
    if (!keep_log.empty()) {
        std::ofstream out(keep_log);
        out << run.log();
    }
    if (!showed) {
        std::fprintf(stderr, "a start never showed every layer; its log:\n%s\n", run.log().c_str());
        return {};
    }
    return milestones_of(run.log(), started);
}

struct Side {
    std::string name;
    std::string exe;
    std::map<std::string, std::vector<Milestone>> by_label;
    std::vector<std::string> order;           // first seen
    std::vector<std::optional<double>> last;  // the last milestone, round by round
    int failed = 0;

    void add(const std::vector<Milestone>& ms) {
        last.emplace_back();
        if (ms.empty()) {
            ++failed;
            return;
        }
        std::map<std::string, int> seen;
        for (const auto& m : ms) {
            // A label that comes again within one start is its own row.
            const int n = seen[m.label]++;
            const std::string key = n ? fmt::format("{} (#{})", m.label, n + 1) : m.label;
            if (!by_label.contains(key)) order.push_back(key);
            by_label[key].push_back(m);
            if (m.label.starts_with(LAST_MILESTONE) && n == 0) last.back() = m.from_start_ms;
        }
    }

    void print(int runs) const {
        struct Row {
            std::string label;
            double from_start, timeline;
            size_t seen;
        };
        std::vector<Row> rows;
        for (const auto& key : order) {
            std::vector<double> a, b;
            for (const auto& m : by_label.at(key)) {
                a.push_back(m.from_start_ms);
                b.push_back(m.on_timeline_ms);
            }
            rows.push_back({key, median(a), median(b), a.size()});
        }
        std::ranges::stable_sort(rows, {}, &Row::from_start);
        std::printf("\n%s: medians over %d starts (%d never showed every layer)\n", name.c_str(),
                    runs, failed);
        std::printf("%10s %10s %5s  %s\n", "start ms", "boot ms", "seen", "milestone");
        for (const auto& r : rows)
            std::printf("%10.0f %10.0f %5zu  %s\n", r.from_start, r.timeline, r.seen,
                        r.label.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!e2e::read_command_options(
            argc, argv,
            {{"--runs", e2e::count_into(o.runs)},
             {"--against", e2e::value_into(o.against)},
             {"--keep-logs", e2e::value_into(o.keep_logs)}},
            "usage: boot_milestones [--runs N] [--against PATH-TO-ANOTHER-vantrel] "
            "[--keep-logs DIR]"))
        return 2;
    fs::path demo;
    try {
        demo = e2e::demo_template();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::vector<Side> sides{{"this build", "", {}, {}, {}, 0}};
    if (!o.against.empty()) sides.push_back({"against " + o.against, o.against, {}, {}, {}, 0});
    vantrel::bench::print_load("before");
    if (!o.keep_logs.empty()) fs::create_directories(o.keep_logs);
    auto log_path = [&](size_t side, int round) {
        return o.keep_logs.empty()
                   ? fs::path()
                   : fs::path(o.keep_logs) / fmt::format("side{}-start{}.log", side + 1, round + 1);
    };
    for (const auto& side : sides) one_start(demo, side.exe, {});  // warm-up, not counted
    for (int round = 0; round < o.runs; ++round) {
        // Interleaved, the order turned each round, so neither side always
        // follows the other's start.
        for (size_t i = 0; i < sides.size(); ++i) {
            const size_t at = (i + size_t(round)) % sides.size();
            sides[at].add(one_start(demo, sides[at].exe, log_path(at, round)));
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, o.runs);
    }
    vantrel::bench::print_load("after");
    for (const auto& side : sides) side.print(o.runs);
    if (sides.size() == 2) {
        std::vector<double> ours, theirs, ratios;
        for (size_t i = 0; i < sides[0].last.size(); ++i) {
            const auto a = sides[0].last[i], b = sides[1].last[i];
            if (a) ours.push_back(*a);
            if (b) theirs.push_back(*b);
            if (a && b && *b > 0) ratios.push_back(*a / *b);
        }
        std::printf(
            "\n%s, from the process start: this build %.0f ms, the other %.0f ms; "
            "median of the rounds' ratios %.2f\n",
            std::string(LAST_MILESTONE).c_str(), median(ours), median(theirs), median(ratios));
    }
    return 0;
}
