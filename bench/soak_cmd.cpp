// The demo show left running: four looping layers with the output window open
// for a given number of minutes (counted from the output window opening), as a
// show would run unattended. Samples the program's resident memory, its open
// descriptors and its presented-frame counters (the perf log's
// `presented_frame.layer.N.*`), then prints the RSS growth after warm-up, the
// skipped and repeated frames per layer and the longest update the main thread
// ran (`shell.update.total`). An OSC controller on 127.0.0.1 moves the
// crossfader every 1.5 s throughout and counts the feedback that reports it.
//
// Launch latency: layer 4's first and second pads are pressed in turn every
// 4 s after warm-up and the time from each press to the output window showing
// the other clip is measured on its pixels (in this run layer 4 launches at
// once and its two cells are stills, so the figure holds no wait for a beat or
// a decoder).
//   --midi        a pad controller on the ALSA sequencer, named as a Launchpad
//                 X, presses them (only where a sequencer exists: run it in
//                 tools/device-vm)
//   --osc-launch  the OSC controller presses them (`/control/clip/4/S`), which
//                 enters the program where a decoded MIDI press does: a mapped
//                 target and its value, through the same trigger latch
//   --press-to-action MEDIAN,WORST  a MIDI press-to-launch-action figure
//                 measured elsewhere (bench/midi_latency), added to the OSC
//                 launch figures as a composed MIDI-in-to-output figure
// A smaller show for a slow machine (the device VM's software GPU):
//   --canvas WxH  the composition canvas (the output window's size is the
//                 screen's: give the X server a small screen too)
//   --layers N    only layer 4 and the first N - 1 others keep their clips
//
//   soak [--minutes N] [--sample-seconds S] [--warmup-seconds W] [--keep DIR]
//        [--midi | --osc-launch [--press-to-action MEDIAN,WORST]]
//        [--canvas WxH] [--layers N]
//
// Needs a display (run it under `xvfb-run -a`). The demo show is made with
// tools/demo-media into the build folder; the program runs with data and
// settings folders of its own, the legal terms accepted there.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <lo/lo.h>

#include <nlohmann/json.hpp>

#include "bench_stats.h"
#include "core/midi/alsa/alsa_handles.h"
#include "core/settings/app_settings.h"
#include "soak_options.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the program may take to open its output window before the run gives up.
constexpr auto OUTPUT_OPEN_LIMIT = std::chrono::minutes(15);
// How long a press may take to show: on the device VM's software GPU a press
// waits several seconds for the next output frame, and a shorter limit would
// cut the worst case off.
constexpr auto PRESS_WAIT = std::chrono::seconds(30);

constexpr std::array<const char*, 4> KINDS = {"fresh", "repeated", "skipped", "rewound"};

struct Counters {
    // [layer][kind], summed over the perf log's interval summaries.
    std::array<std::array<uint64_t, KINDS.size()>, 4> n{};
    uint64_t total(size_t kind) const {
        uint64_t t = 0;
        for (const auto& l : n) t += l[kind];
        return t;
    }
};

std::string shell_output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::optional<size_t> open_descriptors(pid_t pid) {
    std::error_code ec;
    fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec);
    if (ec) return std::nullopt;
    size_t n = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        ++n;
    }
    return n;
}

// A UDP port on 127.0.0.1 that nothing holds right now.
uint16_t free_udp_port() {
    lo_server probe = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    if (!probe) return 0;
    const int port = lo_server_get_port(probe);
    lo_server_free(probe);
    return static_cast<uint16_t>(port);
}

std::optional<double> rss_mib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return std::nullopt;
}

// A sequencer client named as a Launchpad X: the program finds it by its port
// name and connects to it; what the program sends back (mode switch, lights)
// is read and dropped.
class Pad {
  public:
    Pad() {
        snd_seq_t* s = nullptr;
        if (snd_seq_open(&s, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return;
        seq_.reset(s);
        snd_seq_set_client_name(s, "Launchpad X");
        port_ =
            snd_seq_create_simple_port(s, "Launchpad X LPX MIDI",
                                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                           SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    }
    Pad(const Pad&) = delete;
    Pad& operator=(const Pad&) = delete;
    bool ok() const { return seq_ && port_ >= 0; }
    bool note(int note, int velocity) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port_);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_noteon(&ev, 0, note, velocity);
        return snd_seq_event_output_direct(seq_.get(), &ev) >= 0;
    }
    void drain() {
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input(seq_.get(), &ev) >= 0) {
        }
    }

  private:
    vantrel::core::midi::Seq seq_;
    int port_ = -1;
};

// The mean colour of a small square of a window, read straight from the X
// server (a whole-window grab would take longer than the latency measured).
struct WindowProbe {
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;
    ~WindowProbe() {
        if (display) XCloseDisplay(display);
    }
    WindowProbe() = default;
    WindowProbe(const WindowProbe&) = delete;
    WindowProbe& operator=(const WindowProbe&) = delete;
    // At the fractions (fx, fy) of the window; nothing when it cannot be read.
    std::optional<std::array<int, 3>> mean(double fx, double fy) const {
        XWindowAttributes at;
        if (!display || !window || !XGetWindowAttributes(display, window, &at) ||
            at.map_state != IsViewable)
            return std::nullopt;
        constexpr int SIDE = 8;
        const int x = std::clamp(int(fx * at.width), 0, std::max(0, at.width - SIDE));
        const int y = std::clamp(int(fy * at.height), 0, std::max(0, at.height - SIDE));
        XImage* img = XGetImage(display, window, x, y, SIDE, SIDE, AllPlanes, ZPixmap);
        if (!img) return std::nullopt;
        long r = 0, g = 0, b = 0;
        for (int j = 0; j < SIDE; ++j)
            for (int i = 0; i < SIDE; ++i) {
                const unsigned long p = XGetPixel(img, i, j);
                r += (p >> 16) & 0xff;
                g += (p >> 8) & 0xff;
                b += p & 0xff;
            }
        XDestroyImage(img);
        return std::array<int, 3>{int(r / (SIDE * SIDE)), int(g / (SIDE * SIDE)),
                                  int(b / (SIDE * SIDE))};
    }
};

// Layer 4's box on the demo show's output: its first clip magenta, its second yellow.
constexpr double LAYER4_X = 0.78, LAYER4_Y = 0.64;
bool shows_slot(const std::array<int, 3>& c, int slot) {
    const auto [r, g, b] = c;
    return slot == 0 ? (r > 140 && g < 90 && b > 140) : (r > 160 && g > 140 && b < 90);
}
// The default Launchpad layout: layer L (0-based), slot S is pad note 10 * (8 - L) + 1 + S.
constexpr int layer4_pad(int slot) {
    return 10 * (8 - 3) + 1 + slot;
}

// The demo show as this run plays it: with presses, layer 4 launching at once,
// its first two cells stills of the same colours (they open at once, so the
// figure is the input, the launch and the compositor rather than a decoder
// starting); the canvas and the layers asked for. Its path, or nothing.
std::optional<fs::path> show_copy(const fs::path& demo, const fs::path& dir,
                                  const vantrel::bench::SoakOptions& options) {
    std::ifstream in(demo);
    auto show = nlohmann::json::parse(in, nullptr, false);
    if (!show.is_object()) return std::nullopt;
    auto& preset = show["preset"];
    auto& layers = preset["layers"];
    auto& cells = preset["clip_cell_references_v6"];
    if (!layers.is_array() || layers.size() < 4 || !cells.is_array() || cells.empty())
        return std::nullopt;
    if (options.presses()) {
        layers[3]["clip_launch_mode"] = "immediate";
        auto& layer4 = cells[0][3];
        if (!layer4.is_array() || layer4.size() < 2) return std::nullopt;
        const std::array<std::pair<const char*, const char*>, 2> stills = {
            {{"l4-magenta.png", "#c020c0"}, {"l4-yellow.png", "#e0c020"}}};
        for (size_t slot = 0; slot < stills.size(); ++slot) {
            const fs::path still = dir / stills[slot].first;
            const std::string make = fmt::format("convert -size 640x360 'xc:{}' '{}'",
                                                 stills[slot].second, still.string());
            if (std::system(make.c_str()) != 0) return std::nullopt;
            layer4[slot] = {{"kind", "absolute"}, {"value", still.string()}};
            if (slot == 0) layers[3]["video_path"] = still.string();
        }
    }
    if (options.canvas)
        preset["composition_canvas"] = {{"width", options.canvas->width},
                                        {"height", options.canvas->height}};
    const auto kept = vantrel::bench::kept_layers(options.layers);
    for (size_t layer = 0; layer < 4; ++layer) {
        if (std::find(kept.begin(), kept.end(), layer) != kept.end()) continue;
        // An empty layer: nothing loaded, no cell in any scene to launch.
        layers[layer].erase("video_path");
        for (auto& scene : cells)
            if (scene.is_array() && scene.size() > layer && scene[layer].is_array())
                for (auto& cell : scene[layer]) cell = nullptr;
    }
    const fs::path out = dir / "soak-show.json";
    std::ofstream(out) << show.dump(1);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    const auto options = vantrel::bench::parse_soak_options({argv + 1, argv + argc}, &why);
    if (!options) {
        std::fprintf(stderr,
                     "soak: %s\n"
                     "usage: soak [--minutes N] [--sample-seconds S] [--warmup-seconds W] "
                     "[--keep DIR]\n"
                     "            [--midi | --osc-launch [--press-to-action MEDIAN,WORST]]\n"
                     "            [--canvas WxH] [--layers N]\n",
                     why.c_str());
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fputs("soak: needs a display; run it as `xvfb-run -a soak ...`\n", stderr);
        return 2;
    }
    const fs::path bin = fs::path(VANTREL_BINARY_DIR) / "bin";
    std::string template_path =
        shell_output(fmt::format("'{}/tools/demo-media' '{}/demo-show' '{}'", VANTREL_SOURCE_DIR,
                                 VANTREL_BINARY_DIR, bin.string()));
    if (template_path.empty() || !fs::exists(template_path)) {
        std::fputs("soak: tools/demo-media did not make the demo show\n", stderr);
        return 1;
    }

    // The controller: feedback arrives on a server of ours, bound before the
    // program starts so its first answer is not lost.
    lo_server feedback = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    const uint16_t osc_port = free_udp_port();
    if (!feedback || osc_port == 0) {
        std::fputs("soak: no UDP port on 127.0.0.1 for OSC\n", stderr);
        return 1;
    }
    const auto feedback_port = static_cast<uint16_t>(lo_server_get_port(feedback));
    lo_address program_osc = lo_address_new("127.0.0.1", std::to_string(osc_port).c_str());

    char home_template[] = "/tmp/vantrel-soak-XXXXXX";
    const fs::path home = mkdtemp(home_template);
    {
        vantrel::core::settings::AppSettings settings;
        settings.accept_current_legal_terms();
        settings.osc.enabled = true;
        settings.osc.port = osc_port;
        settings.osc.feedback = true;
        settings.osc.feedback_host = vantrel::core::control_inputs::Ipv4Address{127, 0, 0, 1};
        settings.osc.feedback_port = feedback_port;
        const fs::path dir = home / "data" / "vantrel";
        fs::create_directories(dir);
        if (auto saved = settings.save_to(vantrel::core::settings::AppSettings::path_in(dir));
            !saved) {
            std::fprintf(stderr, "soak: cannot write settings: %s\n",
                         saved.error().alternate().c_str());
            return 1;
        }
    }
    const fs::path log_path =
        options->keep ? *options->keep / "soak-vantrel.log" : home / "vantrel.log";
    // The controller is there before the program starts, as a plugged-in pad is.
    std::optional<Pad> pad;
    if (options->midi) {
        pad.emplace();
        if (!pad->ok()) {
            std::fputs("soak: no ALSA sequencer for the pad (run it in tools/device-vm)\n", stderr);
            return 1;
        }
    }
    if (options->presses() || options->canvas || options->layers < 4) {
        const auto show = show_copy(template_path, home, *options);
        if (!show) {
            std::fputs("soak: cannot copy the demo show\n", stderr);
            return 1;
        }
        template_path = show->string();
    }

    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return 1;
    const std::string data_env = "XDG_DATA_HOME=" + (home / "data").string();
    const std::string config_env = "XDG_CONFIG_HOME=" + (home / "config").string();
    const std::string exe = (bin / "vantrel").string();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err_pipe[1], 2);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        putenv(const_cast<char*>(data_env.c_str()));
        putenv(const_cast<char*>(config_env.c_str()));
        execl(exe.c_str(), exe.c_str(), "--template", template_path.c_str(), "--play",
              "--open-output", "--perf-log", "--perf-interval", "5000",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err_pipe[1]);

    std::mutex mutex;
    Counters counters;
    double longest_update_ms = 0;
    std::thread reader([&] {
        static const std::regex line_re(
            R"(perf presented_frame\.layer\.([1-4])\.([a-z_]+): count=(\d+))");
        std::ofstream log(log_path);
        std::string pending;
        char buf[8192];
        for (;;) {
            ssize_t n = read(err_pipe[0], buf, sizeof buf);
            if (n <= 0) break;
            log.write(buf, n);
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                static const std::regex update_re(
                    R"(perf shell\.update\.total: count=\d+, avg=[0-9.]+ms, max=([0-9.]+)ms)");
                std::smatch m;
                if (std::regex_search(line, m, update_re)) {
                    std::lock_guard lock(mutex);
                    longest_update_ms = std::max(longest_update_ms, std::stod(m[1]));
                    continue;
                }
                if (!std::regex_search(line, m, line_re)) continue;
                for (size_t k = 0; k < KINDS.size(); ++k) {
                    if (m[2] != KINDS[k]) continue;
                    std::lock_guard lock(mutex);
                    counters.n[std::stoul(m[1]) - 1][k] += std::stoull(m[3]);
                }
            }
        }
        close(err_pipe[0]);
    });

    const auto started = Clock::now();
    const auto span = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options->minutes * 60.0));
    // The minutes and the warm-up count from the output window's opening: on a
    // slow CPU (the device VM's) the program takes minutes to get there, and a
    // span counted from its start would end before the output showed a frame.
    std::optional<Clock::time_point> output_opened;
    auto end = started + OUTPUT_OPEN_LIMIT;
    std::printf("soak: %.1f min of the demo show (%s), sampling every %d s, warm-up %d s\n",
                options->minutes, template_path.c_str(), options->sample_seconds,
                options->warmup_seconds);
    if (options->canvas || options->layers < 4)
        std::printf(
            "soak: canvas %s, %d of 4 layers playing\n",
            options->canvas
                ? fmt::format("{}x{}", options->canvas->width, options->canvas->height).c_str()
                : "the show's",
            options->layers);
    vantrel::bench::print_load("at the start");
    std::printf("%8s %10s %6s %10s %10s %10s %10s\n", "t(s)", "rss(MiB)", "fds", "fresh",
                "repeated", "skipped", "rewound");
    std::optional<double> first_rss, last_rss, peak_rss;
    double peak_load = 0;
    std::optional<size_t> first_fds, last_fds;
    std::string output_window;
    bool ended = false;
    // The program does not echo a value back to the sender that set it, and a
    // sender heard again after 2 s of silence gets a fresh report at once (with
    // its own value held back): moves 1.5 s apart leave the 10 s refresh to
    // report the crossfader, which must be the last value sent.
    struct OscState {
        std::optional<float> last_sent;
        unsigned sends = 0, reports = 0, agreeing = 0, messages = 0;
    } osc;
    lo_server_add_method(
        feedback, nullptr, nullptr,
        [](const char*, const char*, lo_arg**, int, lo_message, void* data) {
            ++static_cast<OscState*>(data)->messages;
            return 1;
        },
        &osc);
    lo_server_add_method(
        feedback, "/control/crossfader", "f",
        [](const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
            auto* o = static_cast<OscState*>(data);
            ++o->reports;
            if (o->last_sent && std::abs(argv[0]->f - *o->last_sent) < 1e-3f) ++o->agreeing;
            return 0;
        },
        &osc);
    auto next_osc = started + std::chrono::seconds(5);
    WindowProbe probe;
    std::vector<double> press_ms;
    unsigned presses = 0, presses_missed = 0, presses_unshown = 0;
    int pad_slot = 0;  // the clip layer 4 shows
    auto next_press = started + std::chrono::seconds(options->warmup_seconds);
    // One press of the other slot's pad, and the wait until the output shows it.
    auto press = [&] {
        if (output_window.empty()) return;
        probe.window = std::stoul(output_window);
        // The screen's pixels are read: the output must be the window on top,
        // at every press (the program may raise its control window between).
        shell_output("xdotool windowraise " + output_window);
        // Until the output shows one of layer 4's clips there is nothing to
        // time a press against (on the device VM's software GPU the first
        // output frame can take minutes).
        const auto now_shown = probe.mean(LAYER4_X, LAYER4_Y);
        if (!now_shown || (!shows_slot(*now_shown, 0) && !shows_slot(*now_shown, 1))) {
            ++presses_unshown;
            return;
        }
        if (shows_slot(*now_shown, 1)) pad_slot = 1;
        const int slot = 1 - pad_slot;
        ++presses;
        const auto sent = Clock::now();
        if (pad) {
            pad->note(layer4_pad(slot), 127);
            pad->note(layer4_pad(slot), 0);
        } else {
            const std::string address = fmt::format("/control/clip/4/{}", slot + 1);
            lo_send(program_osc, address.c_str(), "f", 1.0f);
            lo_send(program_osc, address.c_str(), "f", 0.0f);
        }
        while (Clock::now() - sent < PRESS_WAIT) {
            const auto c = probe.mean(LAYER4_X, LAYER4_Y);
            if (c && shows_slot(*c, slot)) {
                press_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                pad_slot = slot;
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        ++presses_missed;
        // Whatever it shows now decides the next press.
        if (const auto c = probe.mean(LAYER4_X, LAYER4_Y); c && shows_slot(*c, slot))
            pad_slot = slot;
    };
    for (auto next = started; Clock::now() < end;) {
        next += std::chrono::seconds(options->sample_seconds);
        // A slow press held the loop past this sample too: the overdue one was
        // just taken, so the next comes a whole period on.
        if (next <= Clock::now())
            next = Clock::now() + std::chrono::seconds(options->sample_seconds);
        while (Clock::now() < std::min(next, end)) {
            lo_server_recv_noblock(feedback, 200);
            while (lo_server_recv_noblock(feedback, 0) > 0) {
            }
            if (Clock::now() >= next_osc) {
                next_osc += 1500ms;
                osc.last_sent = osc.sends % 2 ? 0.25f : 0.75f;
                ++osc.sends;
                lo_send(program_osc, "/control/crossfader", "f", *osc.last_sent);
            }
            if (options->presses()) {
                if (pad) pad->drain();
                if (Clock::now() >= next_press) {
                    next_press += 4s;
                    press();
                }
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                ended = true;
                break;
            }
        }
        if (ended) break;
        const auto t =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
        if (output_window.empty()) {
            output_window = shell_output(
                "xdotool search --onlyvisible --name '^Vantrel Output$' 2>/dev/null | head -1");
            if (!output_window.empty()) {
                output_opened = Clock::now();
                end = *output_opened + span;
                next_press = *output_opened + std::chrono::seconds(options->warmup_seconds);
                std::printf("output window open after %lld s\n", static_cast<long long>(t));
            }
        }
        auto rss = rss_mib(pid);
        if (!rss) continue;
        const auto fds = open_descriptors(pid);
        if (output_opened &&
            Clock::now() - *output_opened >= std::chrono::seconds(options->warmup_seconds)) {
            if (!first_rss) first_rss = rss;
            last_rss = rss;
            if (fds) {
                if (!first_fds) first_fds = fds;
                last_fds = fds;
            }
        }
        peak_rss = std::max(peak_rss.value_or(0), *rss);
        if (double load = 0; getloadavg(&load, 1) == 1) peak_load = std::max(peak_load, load);
        std::lock_guard lock(mutex);
        std::printf("%8lld %10.1f %6zu %10llu %10llu %10llu %10llu\n", static_cast<long long>(t),
                    *rss, fds.value_or(0), static_cast<unsigned long long>(counters.total(0)),
                    static_cast<unsigned long long>(counters.total(1)),
                    static_cast<unsigned long long>(counters.total(2)),
                    static_cast<unsigned long long>(counters.total(3)));
        std::fflush(stdout);
    }

    int status = 0;
    if (!ended) {
        // The operator's way out (Ctrl+Q on the control window), so the last perf
        // summary is flushed; a program that does not end is stopped.
        shell_output(
            "xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null | head -1 | "
            "xargs -r -I{} xdotool windowfocus --sync {} key --clearmodifiers ctrl+q");
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (!ended) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
    }
    reader.join();

    if (output_window.empty())
        std::printf("\noutput window: NOT FOUND within %lld min\n",
                    static_cast<long long>(OUTPUT_OPEN_LIMIT.count()));
    else
        std::printf("\noutput window: %s\n", output_window.c_str());
    if (ended && !WIFEXITED(status))
        std::printf("program ended by signal %d\n", WTERMSIG(status));
    else
        std::printf("program exit status: %d\n", WEXITSTATUS(status));
    if (first_rss && last_rss) {
        std::printf(
            "RSS after warm-up %.1f MiB, at the end %.1f MiB, growth %+.1f MiB (%+.1f%%), peak "
            "%.1f MiB\n",
            *first_rss, *last_rss, *last_rss - *first_rss, (*last_rss / *first_rss - 1.0) * 100.0,
            *peak_rss);
    }
    if (first_fds && last_fds)
        std::printf("open descriptors after warm-up %zu, at the end %zu\n", *first_fds, *last_fds);
    std::printf("longest main-thread update: %.2f ms\n", longest_update_ms);
    std::printf(
        "OSC: %u crossfader moves sent; %u feedback messages, %u crossfader reports, %u of them "
        "the last value sent\n",
        osc.sends, osc.messages, osc.reports, osc.agreeing);
    if (options->presses()) {
        const char* by = pad ? "MIDI pad" : "OSC launch";
        std::sort(press_ms.begin(), press_ms.end());
        if (presses_unshown)
            std::printf("%s: %u presses held back, the output not showing layer 4's clips\n", by,
                        presses_unshown);
        if (press_ms.empty()) {
            std::printf("%s: %u presses, none reached the output\n", by, presses);
        } else {
            const double median = vantrel::bench::median(press_ms), worst = press_ms.back();
            std::printf(
                "%s to output changed: %u presses, %zu seen on the output, median %.1f ms, "
                "worst %.1f ms, best %.1f ms, %u not seen within %lld s\n",
                pad ? "MIDI in" : "OSC launch", presses, press_ms.size(), median, worst,
                press_ms.front(), presses_missed, static_cast<long long>(PRESS_WAIT.count()));
            if (const auto& input = options->press_to_action)
                std::printf(
                    "MIDI in -> output (composed: MIDI press to launch action %.2f / %.2f ms "
                    "measured elsewhere, plus this run's OSC launch to output): median %.1f ms, "
                    "worst %.1f ms\n",
                    input->median_ms, input->worst_ms, input->median_ms + median,
                    input->worst_ms + worst);
        }
    }
    lo_address_free(program_osc);
    lo_server_free(feedback);
    uint64_t presented = 0;
    for (size_t l = 0; l < 4; ++l) {
        const auto& c = counters.n[l];
        presented += c[0] + c[1];
        std::printf("layer %zu: fresh %llu, repeated %llu, skipped %llu, rewound %llu\n", l + 1,
                    static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[1]),
                    static_cast<unsigned long long>(c[2]), static_cast<unsigned long long>(c[3]));
    }
    vantrel::bench::print_load("at the end");
    if (peak_load > 0) std::printf("highest 1-minute load average sampled: %.2f\n", peak_load);
    if (options->keep) std::printf("program log: %s\n", log_path.c_str());
    std::error_code ec;
    if (!options->keep) fs::remove_all(home, ec);
    std::fflush(stdout);
    if (presented == 0) {
        std::fputs("soak: no presented output frames were counted\n", stderr);
        return 1;
    }
    return 0;
}
