// The control window left alone: no show, the output off, the legal terms
// accepted, on a machine without a MIDI sequencer or an NDI runtime (as the
// CI machines are). What an idle program costs: per window of S seconds, the
// process's CPU time (every thread, read from its CPU clock) as a share of one
// core, and the main thread's wakes (its context switches) per minute and per
// second. --show demo loads the demo show's four layers as its template
// leaves them (without --play a restored layer is paused: a paused show),
// --show FILE another template; --output yes opens the output window too.
// The tempo clock runs all the same, and the beat display is drawn at each
// beat: 2 wakes a second at the demo's 120 BPM, which a paused show keeps.
// --tempo stopped turns OSC on (its feedback off) and sends "/transport/stop"
// to 127.0.0.1 once the window is up: the clock stands still, as a show
// stopped from its clock source's transport does, and the beat display with it.
//
//   idle [--windows N] [--seconds S] [--warmup S] [--exe VANTREL] [--vs VANTREL]
//        [--counts yes] [--show demo|TEMPLATE] [--output yes] [--tempo stopped]
//
// Each build runs on an Xvfb and openbox of its own, its window focused as an
// operator's would be. With --vs both builds run at once and every window is
// measured on both over the same span; the medians over the windows and the
// median of the per-window ratios (--vs ÷ --exe) are printed with the load.
// --counts adds --perf-log with a summary every 10 s, whose counts give the
// ticks by cause, the views built and the control window's paints per minute;
// the perf log does work of its own, so read the CPU figure from a run
// without it.

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "command_options.h"
#include "osc_peer.h"
#include "show_harness.h"

namespace {

namespace e2e = vantrel::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel::bench::median;

struct Options {
    int windows = 5;
    int seconds = 60;
    int warmup = 20;
    std::string exe = VANTREL_EXE;
    std::optional<std::string> vs;
    std::optional<std::string> counts;
    std::optional<std::string> show;
    std::optional<std::string> output;
    std::optional<std::string> tempo;
};

// The process's CPU time so far, every thread's (ended ones included).
std::optional<double> cpu_seconds(pid_t pid) {
    clockid_t id;
    if (clock_getcpuclockid(pid, &id) != 0) return std::nullopt;
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return std::nullopt;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The main thread's context switches so far: each is a sleep it woke from
// (or, rarely, a preemption).
std::optional<uint64_t> main_thread_switches(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/task/{}/status", pid, pid));
    std::string line;
    uint64_t n = 0;
    int found = 0;
    while (std::getline(status, line)) {
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            if (line.rfind(key, 0) == 0) {
                n += std::stoull(line.substr(std::string_view(key).size()));
                ++found;
            }
        }
    }
    if (found != 2) return std::nullopt;
    return n;
}

// The counted keys of the perf summaries that start at or after byte `from`
// of the log, and the time those summaries cover.
struct Counts {
    std::map<std::string, uint64_t> n;
    double seconds = 0;
    double per_minute(const std::string& key) const {
        const auto it = n.find(key);
        return seconds > 0 && it != n.end() ? double(it->second) * 60.0 / seconds : 0;
    }
};

Counts perf_counts(const std::string& log, size_t from, size_t to) {
    static const std::regex record(
        R"(sequence=(\d+) start_ns=(\d+) end_ns=(\d+) .* perf ([a-z_.0-9]+): count=(\d+))");
    Counts out;
    std::istringstream in(log.substr(from, to - from));
    std::string line;
    std::optional<std::string> sequence;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, record)) continue;
        if (sequence != m[1].str()) {
            sequence = m[1].str();
            out.seconds += double(std::stoull(m[3].str()) - std::stoull(m[2].str())) * 1e-9;
        }
        out.n[m[4].str()] += std::stoull(m[5].str());
    }
    return out;
}

// What the counts are read as.
const std::vector<std::pair<std::string, std::string>> COUNTED = {
    {"shell.tick.deadline", "deadline ticks"}, {"shell.tick.wake", "wake ticks"},
    {"shell.tick.interval", "interval ticks"}, {"frame.view.control", "views built"},
    {"frame.draw.control", "paints"},
};

struct Side {
    std::string exe;
    std::unique_ptr<e2e::ShowRun> run;
    Clock::time_point at{};
    double cpu = 0;
    uint64_t switches = 0;
    size_t log_at = 0;
    std::vector<double> cpu_share, wakes;
    std::map<std::string, std::vector<double>> counted;
};

// Reads where the side stands now; false when the program is gone.
bool look(Side& side) {
    const auto cpu = cpu_seconds(side.run->pid());
    const auto sw = main_thread_switches(side.run->pid());
    if (!cpu || !sw) return false;
    side.at = Clock::now();
    side.cpu = *cpu;
    side.switches = *sw;
    side.log_at = side.run->log().size();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!e2e::read_command_options(argc, argv,
                                   {{"--windows", e2e::count_into(opt.windows)},
                                    {"--seconds", e2e::count_into(opt.seconds)},
                                    {"--warmup", e2e::count_into(opt.warmup)},
                                    {"--exe", e2e::value_into(opt.exe)},
                                    {"--vs", e2e::value_into(opt.vs)},
                                    {"--counts", e2e::value_into(opt.counts)},
                                    {"--show", e2e::value_into(opt.show)},
                                    {"--output", e2e::value_into(opt.output)},
                                    {"--tempo", e2e::value_into(opt.tempo)}},
                                   "usage: idle [--windows N] [--seconds S] [--warmup S] "
                                   "[--exe VANTREL] [--vs VANTREL] [--counts yes] "
                                   "[--show demo|TEMPLATE] [--output yes] [--tempo stopped]"))
        return 2;
    if (opt.tempo && *opt.tempo != "stopped") {
        std::fprintf(stderr, "idle: --tempo takes only \"stopped\"\n");
        return 2;
    }
    std::vector<std::string> args;
    if (opt.counts) args = {"--perf-log", "--perf-interval", "10000"};
    if (opt.show) {
        args.push_back("--template");
        args.push_back(*opt.show == "demo" ? e2e::demo_template().string() : *opt.show);
    }
    if (opt.output) args.push_back("--open-output");
    std::printf("%s%s%s\n",
                opt.show ? "show loaded as its template leaves it (no --play: its layers paused)"
                         : "no show",
                opt.output ? ", output open" : "",
                opt.tempo ? ", tempo clock stopped over OSC" : ", tempo clock running");

    vantrel::bench::print_load("before");
    std::vector<Side> sides;
    sides.push_back({opt.exe, {}, {}, 0, 0, 0, {}, {}, {}});
    if (opt.vs) sides.push_back({*opt.vs, {}, {}, 0, 0, 0, {}, {}, {}});
    std::vector<uint16_t> osc_ports;
    for (auto& side : sides) {
        ::setenv("VANTREL_E2E_EXE", side.exe.c_str(), 1);
        const uint16_t port = opt.tempo ? e2e::free_udp_port() : 0;
        osc_ports.push_back(port);
        side.run = std::make_unique<e2e::ShowRun>(args, true, [&](const std::filesystem::path& d) {
            if (port && !e2e::enable_osc_without_feedback(d, port))
                std::fprintf(stderr, "could not write the OSC settings\n");
        });
    }
    for (size_t i = 0; i < sides.size(); ++i) {
        auto& side = sides[i];
        if (!side.run->started() || side.run->control_window().empty()) {
            std::fprintf(stderr, "%s: no control window\n%s\n", side.exe.c_str(),
                         side.run->log().c_str());
            return 1;
        }
        if (!opt.tempo) continue;
        const std::string listening = fmt::format("OSC listening on 127.0.0.1:{}", osc_ports[i]);
        // On 127.0.0.1 to a port that listens, the one datagram arrives.
        if (!side.run->wait_for_log(listening) ||
            !e2e::oscsend(osc_ports[i], "/transport/stop", "")) {
            std::fprintf(stderr, "%s: the tempo clock could not be stopped over OSC\n%s\n",
                         side.exe.c_str(), side.run->log().c_str());
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(opt.warmup));
    for (auto& side : sides) {
        if (!look(side)) {
            std::fprintf(stderr, "%s ended\n", side.exe.c_str());
            return 1;
        }
    }
    const auto started = Clock::now();
    std::vector<double> ratios;
    for (int w = 0; w < opt.windows; ++w) {
        std::this_thread::sleep_until(started + std::chrono::seconds(opt.seconds) * (w + 1));
        std::string line = fmt::format("window {}:", w + 1);
        for (auto& side : sides) {
            const Clock::time_point at = side.at;
            const double cpu = side.cpu;
            const uint64_t switches = side.switches;
            const size_t log_at = side.log_at;
            if (!look(side)) {
                std::fprintf(stderr, "%s ended\n", side.exe.c_str());
                return 1;
            }
            const double span = std::chrono::duration<double>(side.at - at).count();
            const double share = (side.cpu - cpu) / span * 100.0;
            const double wakes = double(side.switches - switches) * 60.0 / span;
            side.cpu_share.push_back(share);
            side.wakes.push_back(wakes);
            line +=
                fmt::format("  {}: CPU {:.3f} % of a core, main thread {:.0f} wakes/min ({:.1f}/s)",
                            side.exe, share, wakes, wakes / 60.0);
            if (opt.counts) {
                const Counts c = perf_counts(side.run->log(), log_at, side.log_at);
                for (const auto& [key, name] : COUNTED) {
                    side.counted[key].push_back(c.per_minute(key));
                    line += fmt::format(", {} {:.1f}", name, c.per_minute(key));
                }
                line += " per min";
            }
        }
        if (sides.size() == 2 && sides[0].cpu_share.back() > 0) {
            ratios.push_back(sides[1].cpu_share.back() / sides[0].cpu_share.back());
            line += fmt::format("  (CPU ratio {:.2f})", ratios.back());
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    for (const auto& side : sides) {
        std::string line = fmt::format(
            "{}: median of {} windows of {} s: CPU {:.3f} % of a core (goal < 0.3 %), "
            "main thread {:.0f} wakes/min ({:.1f}/s, goal < 2)",
            side.exe, opt.windows, opt.seconds, median(side.cpu_share), median(side.wakes),
            median(side.wakes) / 60.0);
        for (const auto& [key, name] : COUNTED)
            if (const auto it = side.counted.find(key); it != side.counted.end())
                line += fmt::format(", {} {:.1f}/min", name, median(it->second));
        std::printf("%s\n", line.c_str());
    }
    if (!ratios.empty())
        std::printf("median of the per-window CPU ratios (%s ÷ %s): %.2f\n", sides[1].exe.c_str(),
                    sides[0].exe.c_str(), median(ratios));
    vantrel::bench::print_load("after");
    return 0;
}
