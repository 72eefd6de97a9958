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
//                 target and its value, through the same trigger latch; every
//                 third turn sets layer 4's opacity to 0 and back instead
//                 (`/control/layer/4/opacity`), a look change with no decoder
//   --press-to-action MEDIAN,WORST  a MIDI press-to-launch-action figure
//                 measured elsewhere (bench/midi_latency), added to the OSC
//                 launch figures as a composed MIDI-in-to-output figure
//   --show        the whole show: layer 1's autopilot steps through an H.264
//                 clip, its HAP copy and a still; layers 2 and 3 play HAP Q and
//                 HAP R, layer 2's looks follow the beat and the audio; the
//                 presses come by OSC, by keys (layer 4 selected, F1/F2) and by
//                 the pad with --midi, in turn; scenes switch on the bar (OSC
//                 and keys 4/5), layer 4's sequence cell is launched, held and
//                 let go with GO, Blackout and Freeze are pressed (OSC, F9, F10),
//                 layer 4's opacity goes to 0 and back by OSC,
//                 the crossfader moves all the time, Ctrl+S saves every 5
//                 minutes, and the program is killed (SIGKILL) midway and
//                 started again with the same arguments. Its memory and
//                 descriptor figures count from the end of the programme's
//                 first whole round (every mix of its cues once, 6 minutes
//                 after the warm-up), as a rehearsal would. It reports the
//                 output's presents per second and longest stand-stills beside
//                 what the soak did then, each input's latency to the output's
//                 pixels (median, p99) and what the restart kept and lost.
//   --devices     with --show, the device VM's part: layer 1 plays the vivid
//                 camera and layer 3 a DMA-BUF socket fed by vantrel-dmabuf-send
//                 (vgem buffers), both from their cells; layer 2 is an orange
//                 still whose brightness follows the audio input, a tone on the
//                 loopback card, timed on the output like the other inputs
// A smaller show for a slow machine (the device VM's software GPU):
//   --canvas WxH  the composition canvas (the output window's size is the
//                 screen's: give the X server a small screen too)
//   --layers N    only layer 4 and the first N - 1 others keep their clips
//
//   soak [--minutes N] [--sample-seconds S] [--warmup-seconds W] [--keep DIR]
//        [--midi | --osc-launch [--press-to-action MEDIAN,WORST]] [--show]
//        [--devices] [--canvas WxH] [--layers N]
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
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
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
#include "media/audio/testing/loopback_player.h"
#include "soak_options.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the program may take to open its output window before the run gives up.
constexpr auto OUTPUT_OPEN_LIMIT = std::chrono::minutes(15);
// How long a press (or Blackout, or GO) may take to show: on the device VM's
// software GPU the output presents every few seconds and may stand still for
// half a minute, and a shorter limit would cut the worst case off (then the
// next read, a Blackout not yet lifted on the output, is wrong too).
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
    // Reads what the program sent back; a note-on is a pad's light (its
    // velocity the colour), kept per note.
    void drain() {
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input(seq_.get(), &ev) >= 0) {
            if (!ev || ev->type != SND_SEQ_EVENT_NOTEON) continue;
            const int note = ev->data.note.note;
            if (note < 0 || note >= int(lights_.size())) continue;
            lights_[note] = ev->data.note.velocity;
            ++light_messages_;
            ++light_changes_[note];
        }
    }
    int light(int note) const { return lights_[note]; }
    unsigned light_changes(int note) const { return light_changes_[note]; }
    unsigned light_messages() const { return light_messages_; }

  private:
    std::array<int, 128> lights_{};
    std::array<unsigned, 128> light_changes_{};
    unsigned light_messages_ = 0;
    vantrel::core::midi::alsa::Seq seq_;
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

fs::path absolute_media(const nlohmann::json& reference) {
    return reference.is_object() ? fs::path(reference.value("value", std::string())) : fs::path();
}

// What the whole show adds to the demo show (layer 4's stills already in):
// layers 1 to 3 launch on the bar, so a scene switch lands on it; layer 1's
// autopilot steps every 4 bars through its H.264 clip, a HAP copy of it and a
// still; layer 2's looks follow the beat and the audio; scene 2 holds layer 4's
// stills and its sequence too, so a press or a launch reads the same pixels in
// either scene; and layer 4's third cell is that sequence: the red clip held
// near its end until GO, then a fade into the magenta one.
bool add_the_whole_show(nlohmann::json& show, const fs::path& media, const fs::path& dir) {
    auto& preset = show["preset"];
    auto& layers = preset["layers"];
    auto& cells = preset["clip_cell_references_v6"];
    if (cells.size() < 2 || !cells[1].is_array() || cells[1].size() < 4) return false;
    for (size_t layer = 0; layer < 3; ++layer) layers[layer]["clip_launch_mode"] = "bar";
    const fs::path blue = media / "l1-blue.mp4";
    const fs::path hap_source = dir / "l1-blue-hap.mp4";
    std::error_code ec;
    fs::copy_file(blue, hap_source, fs::copy_options::overwrite_existing, ec);
    const std::string prepare =
        fmt::format("'{}/bin/vantrel' prepare --preset hap '{}' >'{}/prepare.log' 2>&1",
                    VANTREL_BINARY_DIR, hap_source.string(), dir.string());
    if (ec || std::system(prepare.c_str()) != 0) return false;
    fs::path hap;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        if (entry.path().extension() == ".mov" &&
            entry.path().filename().string().starts_with("l1-blue-hap"))
            hap = entry.path();
    const fs::path still = dir / "l1-still.png";
    const std::string make = fmt::format("convert -size 640x360 'xc:#2850c8' '{}'", still.string());
    if (hap.empty() || std::system(make.c_str()) != 0) return false;
    auto& layer1 = cells[0][0];
    layer1 = nlohmann::json::array({{{"kind", "absolute"}, {"value", blue.string()}},
                                    {{"kind", "absolute"}, {"value", hap.string()}},
                                    {{"kind", "absolute"}, {"value", still.string()}}});
    layers[0]["autopilot"] = {{"order", "next"}, {"after", "bars4"}};
    layers[1]["beat_pulse_brightness"] = 0.4;
    layers[1]["look_pulses"] = {{"contrast", {{"beat", 0.5}, {"audio", 0.5}}}};
    cells[1][3][0] = cells[0][3][0];
    cells[1][3][1] = cells[0][3][1];
    const fs::path red = absolute_media(cells[0][3].size() > 2 ? cells[0][3][2] : nlohmann::json());
    const fs::path magenta = media / "l4-magenta.mp4";
    if (red.empty()) return false;
    auto clip = [](const fs::path& path) {
        return nlohmann::json{{"media", {{"kind", "absolute"}, {"value", path.string()}}},
                              {"path", path.string()},
                              {"length_ms", 4000}};
    };
    auto held = clip(red);
    held["fade_ms"] = 500;
    held["holds_ms"] = {3400};
    // In both scenes: a cell launch plays the cell of the scene on show, and
    // the scene switches twice a minute, as often as the sequence is launched.
    auto sequences = nlohmann::json::array();
    for (int scene : {0, 1}) {
        cells[scene][3][2] = cells[0][3][2];
        sequences.push_back(
            {{"scene", scene}, {"layer", 3}, {"slot", 2}, {"clips", {held, clip(magenta)}}});
    }
    preset["clip_cell_sequences_v9"] = std::move(sequences);
    return true;
}

// The device VM's vivid camera, as udev names it there.
constexpr const char* VIVID = "camera://v4l2:/dev/v4l/by-path/platform-vivid.0-video-index0";

// The device VM's part of the whole show: layer 1 plays the camera and layer 3
// the DMA-BUF socket, from their first cell in every scene (a scene switch
// launches them again), in place of their clips and layer 1's autopilot;
// layer 2 is an orange still whose brightness follows the audio alone (a beat
// pulse there would read as the tone), a still since it opens at once on the
// guest's slow CPU, where a decoder misses its budgets.
bool add_the_devices(nlohmann::json& show, const fs::path& dir, const fs::path& socket) {
    auto& preset = show["preset"];
    auto& layers = preset["layers"];
    auto& cells = preset["clip_cell_references_v6"];
    const fs::path orange = dir / "l2-orange.png";
    const std::string make =
        fmt::format("convert -size 320x180 'xc:#e07020' '{}'", orange.string());
    if (std::system(make.c_str()) != 0) return false;
    const std::array<std::string, 3> live = {VIVID, "", "dmabuf-socket://" + socket.string()};
    auto lives = nlohmann::json::array();
    for (auto& scene : cells) {
        if (!scene.is_array() || scene.size() < 4) return false;
        auto rows = nlohmann::json::array();
        for (size_t layer = 0; layer < 4; ++layer) {
            auto& row = scene[layer];
            if (!row.is_array()) row = nlohmann::json::array();
            if (row.empty()) row.push_back(nullptr);
            auto slots = nlohmann::json::array();
            for (size_t slot = 0; slot < row.size(); ++slot) slots.push_back(nullptr);
            if (layer < 3) {
                for (auto& cell : row) cell = nullptr;
                if (live[layer].empty())
                    row[0] = {{"kind", "absolute"}, {"value", orange.string()}};
                else
                    slots[0] = live[layer];
            }
            rows.push_back(std::move(slots));
        }
        lives.push_back(std::move(rows));
    }
    preset["clip_cell_live_sources_v7"] = std::move(lives);
    for (size_t layer : {0, 2}) {
        layers[layer].erase("video_path");
        layers[layer].erase("autopilot");
        layers[layer]["live_source"] = live[layer];
    }
    layers[1]["video_path"] = orange.string();
    layers[1].erase("look_pulses");
    layers[1]["beat_pulse_brightness"] = 0.0;
    layers[1]["audio_pulse_brightness"] = 1.0;
    return true;
}

// The DMA-BUF socket the program binds for layer 3 in the device part.
fs::path dmabuf_socket(const fs::path& dir) {
    return dir / "frames.sock";
}

using vantrel::media::audio::testing::TonePlayer;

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
    if (options.show && !add_the_whole_show(show, demo.parent_path(), dir)) return std::nullopt;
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
    if (options.devices && !add_the_devices(show, dir, dmabuf_socket(dir))) return std::nullopt;
    const fs::path out = dir / "soak-show.json";
    std::ofstream(out) << show.dump(1);
    return out;
}

// What the soak did and when (seconds from its start), so a stand-still found
// in the output's presents can be laid beside its likely cause.
struct ShowEvent {
    double t = 0;
    std::string what;
};

// One perf interval's output presents: how many, and the longest gap between two.
struct PresentInterval {
    double t = 0;  // when the summary arrived
    uint64_t presents = 0;
    double longest_gap_ms = 0;
};

// The figures of one program run between its warm-up and its end.
struct RunFigures {
    std::optional<double> first_rss, last_rss;
    std::optional<size_t> first_fds, last_fds;
    // The compositor's specialised programs kept (a bounded cache whose
    // entries hold the driver's compiled code) and those it dropped.
    std::optional<double> first_specialised, last_specialised;
    uint64_t specialised_evicted = 0;
    // The pipeline and bound-texture pairs a software device built code for
    // (its compiled programs, a few MiB apiece), and when the last new one came.
    std::optional<double> first_drawn, last_drawn;
    std::optional<double> last_new_drawn_t;
    // Every RSS sample after the warm-up: one sample holds whatever decoder
    // buffers were in flight at that moment, so growth is read on medians.
    std::vector<std::pair<double, double>> rss_samples;
};

// The median RSS of the samples within `span_s` seconds after `from_s`
// (forward) or before the last sample (backward).
std::optional<double> median_rss(const std::vector<std::pair<double, double>>& samples,
                                 double from_s, double span_s, bool from_end) {
    if (samples.empty()) return std::nullopt;
    const double last_t = samples.back().first;
    std::vector<double> in;
    for (const auto& [t, rss] : samples) {
        if (from_end ? t >= last_t - span_s : (t >= from_s && t <= from_s + span_s))
            in.push_back(rss);
    }
    if (in.empty()) return std::nullopt;
    std::sort(in.begin(), in.end());
    return vantrel::bench::median(in);
}

bool black(const std::optional<std::array<int, 3>>& c) {
    return c && (*c)[0] < 24 && (*c)[1] < 24 && (*c)[2] < 24;
}
bool red(const std::optional<std::array<int, 3>>& c) {
    return c && (*c)[0] > 150 && (*c)[1] < 90 && (*c)[2] < 90;
}
std::string colour_text(const std::optional<std::array<int, 3>>& c) {
    return c ? fmt::format("({},{},{})", (*c)[0], (*c)[1], (*c)[2]) : std::string("nothing");
}

void print_latency(const char* kind, std::vector<double> ms, unsigned missed) {
    if (ms.empty()) {
        std::printf("  %-34s none seen (%u not seen)\n", kind, missed);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-34s n=%zu  median %.1f ms  p99 %.1f ms  worst %.1f ms  (%u not seen)\n", kind,
                ms.size(), vantrel::bench::median(ms), vantrel::bench::percentile(ms, 0.99),
                ms.back(), missed);
}

// Set by SIGINT or SIGTERM: the run ends there as if its span were over,
// with its figures printed, so a run cut short still reports what it saw.
volatile std::sig_atomic_t stop_asked = 0;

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
                     "            [--show] [--canvas WxH] [--layers N]\n",
                     why.c_str());
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fputs("soak: needs a display; run it as `xvfb-run -a soak ...`\n", stderr);
        return 2;
    }
    if (options->keep) {
        // The program's log goes there from its start: a folder missing then
        // would lose it without a word.
        std::error_code made;
        fs::create_directories(*options->keep, made);
        if (made || !fs::is_directory(*options->keep)) {
            std::fprintf(stderr, "soak: cannot make the --keep folder %s: %s\n",
                         options->keep->c_str(), made ? made.message().c_str() : "not a folder");
            return 1;
        }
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
        if (options->devices) {
            settings.audio_input.enabled = true;
            settings.audio_input.device =
                vantrel::core::control_inputs::AudioInputDevice{"alsa:hw:Loopback,1,0", "Loopback"};
            settings.audio_input.gain = 4.0f;
        }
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
    // The device part's sound and DMA-BUF sender are there before the program
    // starts, as a plugged-in source is; the sender keeps trying while the
    // program's socket is not bound (before its start, around the restart).
    std::optional<TonePlayer> tone;
    pid_t sender = -1;
    const fs::path sender_log =
        options->keep ? *options->keep / "soak-dmabuf-send.log" : home / "dmabuf-send.log";
    if (options->devices) {
        tone.emplace();
        if (!tone->ok()) {
            std::fputs("soak: cannot play on hw:Loopback,0,0 (run it in tools/device-vm)\n",
                       stderr);
            return 1;
        }
        const std::string send =
            (fs::path(VANTREL_BINARY_DIR) / "bin" / "vantrel-dmabuf-send").string();
        const std::string socket = dmabuf_socket(home).string();
        sender = fork();
        if (sender == 0) {
            const int out = open(sender_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execl(send.c_str(), send.c_str(), "--socket", socket.c_str(), "--width", "320",
                  "--height", "180", "--fps", "30", "--buffer", "vgem",
                  static_cast<char*>(nullptr));
            _exit(127);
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

    const auto started = Clock::now();
    auto now_s = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    std::mutex mutex;
    Counters counters;
    double longest_update_ms = 0;
    // The latest interval's mean count of kept specialised programs, and the
    // evictions since the last sample row.
    std::optional<double> specialised_kept;
    uint64_t specialised_evicted = 0;
    std::optional<double> drawn_pairs;
    std::vector<PresentInterval> presents;
    bool restored_line = false;
    std::vector<ShowEvent> events;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        events.push_back({now_s(), std::move(what)});
    };

    const std::string data_env = "XDG_DATA_HOME=" + (home / "data").string();
    const std::string config_env = "XDG_CONFIG_HOME=" + (home / "config").string();
    const std::string exe = (bin / "vantrel").string();
    pid_t pid = -1;
    std::thread reader;
    std::ofstream log(log_path);
    // Starts the program as the operator would (the same arguments both times:
    // after a kill it restores the crashed session by itself) with a reader of
    // its log.
    // The arguments are made before the fork: the child of a process with
    // threads may only exec.
    std::vector<std::string> args = {exe,
                                     "--template",
                                     template_path,
                                     "--play",
                                     "--open-output",
                                     "--perf-log",
                                     "--perf-interval",
                                     "5000",
                                     "--autosave-interval",
                                     "2000"};
    if (options->devices) {
        for (const char* a : {"--dmabuf-socket", "--dmabuf-socket-path"}) args.push_back(a);
        args.push_back(dmabuf_socket(home).string());
    }
    std::vector<char*> exec_args;
    for (auto& a : args) exec_args.push_back(a.data());
    exec_args.push_back(nullptr);
    auto spawn = [&]() -> bool {
        int err_pipe[2];
        if (pipe2(err_pipe, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(err_pipe[1], 2);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            putenv(const_cast<char*>(data_env.c_str()));
            putenv(const_cast<char*>(config_env.c_str()));
            execv(exe.c_str(), exec_args.data());
            _exit(127);
        }
        close(err_pipe[1]);
        const int fd = err_pipe[0];
        reader = std::thread([&, fd] {
            static const std::regex line_re(
                R"(perf presented_frame\.layer\.([1-4])\.([a-z_]+): count=(\d+))");
            static const std::regex update_re(
                R"(perf shell\.update\.total: count=\d+, avg=[0-9.]+ms, max=([0-9.]+)ms)");
            static const std::regex gap_re(
                R"(perf output\.present_gap: count=(\d+), avg=[0-9.]+ms, max=([0-9.]+)ms)");
            static const std::regex specialised_re(
                R"(perf program_output_preview\.(trim|trim\.specialised_after|trim\.drawn_pairs_after|specialised_evicted): count=(\d+))");
            uint64_t trims = 0;
            std::string pending;
            char buf[8192];
            for (;;) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                log.write(buf, n);
                pending.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    const std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    std::smatch m;
                    if (line.find("Restored the crashed session") != std::string::npos) {
                        std::lock_guard lock(mutex);
                        restored_line = true;
                        continue;
                    }
                    if (std::regex_search(line, m, gap_re)) {
                        std::lock_guard lock(mutex);
                        presents.push_back({now_s(), std::stoull(m[1]), std::stod(m[2])});
                        continue;
                    }
                    if (std::regex_search(line, m, specialised_re)) {
                        // An interval's lines come sorted: its trim count
                        // before the kept count summed over those trims.
                        const uint64_t n = std::stoull(m[2]);
                        std::lock_guard lock(mutex);
                        if (m[1] == "trim")
                            trims = n;
                        else if (m[1] == "specialised_evicted")
                            specialised_evicted += n;
                        else if (trims > 0 && m[1] == "trim.drawn_pairs_after")
                            drawn_pairs = double(n) / double(trims);
                        else if (trims > 0)
                            specialised_kept = double(n) / double(trims);
                        continue;
                    }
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
            close(fd);
        });
        return true;
    };
    if (!spawn()) return 1;

    const auto span = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options->minutes * 60.0));
    // The minutes and the warm-up count from the output window's opening: on a
    // slow CPU (the device VM's) the program takes minutes to get there, and a
    // span counted from its start would end before the output showed a frame.
    std::optional<Clock::time_point> output_opened;
    // Where a run's figures start: after the warm-up, and in the whole show
    // after the first round of its programme too (every cue once), as a show's
    // rehearsal has each of its looks built before the doors open.
    std::optional<Clock::time_point> figures_from;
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
    std::printf("%8s %10s %6s %10s %10s %10s %10s %9s %9s\n", "t(s)", "rss(MiB)", "fds", "fresh",
                "repeated", "skipped", "rewound", "present/s", "gap(ms)");
    std::array<RunFigures, 2> runs;
    size_t run_index = 0;
    std::optional<double> peak_rss;
    double peak_load = 0;
    std::string output_window, control_window;
    bool ended = false;
    // The program does not echo a value back to the sender that set it, and a
    // sender heard again after 2 s of silence gets a fresh report at once (with
    // its own value held back): moves 1.5 s apart leave the 10 s refresh to
    // report the crossfader, which must be the last value sent.
    struct OscState {
        std::optional<float> last_sent;
        unsigned sends = 0, reports = 0, agreeing = 0, messages = 0;
        std::optional<float> last_report;
        Clock::time_point last_report_at;
        float tolerance = 1e-3f;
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
            o->last_report = argv[0]->f;
            o->last_report_at = Clock::now();
            if (o->last_sent && std::abs(argv[0]->f - *o->last_sent) < o->tolerance) ++o->agreeing;
            return 0;
        },
        &osc);
    auto receive_feedback = [&](int wait_ms) {
        lo_server_recv_noblock(feedback, wait_ms);
        while (lo_server_recv_noblock(feedback, 0) > 0) {
        }
    };
    auto next_osc = started + std::chrono::seconds(5);

    // In the whole show the crossfader moves all the time, from a thread of its
    // own (the presses below wait on the output): a triangle between 0.25 and
    // 0.75 over 16 s, a move every 50 ms. It stops only around the kill.
    std::atomic<bool> fader_paused{false}, fader_stop{false};
    std::atomic<float> fader_last{0.5f};
    // When the last move was sent, on the clock of file times: the autosave
    // that holds it is the first one written after.
    std::atomic<fs::file_time_type::rep> fader_last_at{0};
    auto fader_sent = [&](float value) {
        fader_last = value;
        fader_last_at = fs::file_time_type::clock::now().time_since_epoch().count();
    };
    std::atomic<unsigned> fader_sends{0};
    std::thread fader;
    if (options->show) {
        osc.tolerance = 0.02f;
        fader = std::thread([&] {
            lo_address to = lo_address_new("127.0.0.1", std::to_string(osc_port).c_str());
            auto next = Clock::now();
            while (!fader_stop) {
                next += 50ms;
                std::this_thread::sleep_until(next);
                if (fader_paused) continue;
                const double phase =
                    std::fmod(std::chrono::duration<double>(Clock::now() - started).count(), 16.0) /
                    16.0;
                const float value = float(0.25 + 0.5 * (phase < 0.5 ? 2 * phase : 2 - 2 * phase));
                lo_send(to, "/control/crossfader", "f", value);
                fader_sent(value);
                ++fader_sends;
            }
            lo_address_free(to);
        });
    }

    WindowProbe probe;
    enum class By { Osc, Key, Midi };
    auto by_name = [](By by) { return by == By::Osc ? "OSC" : by == By::Key ? "key" : "MIDI pad"; };
    std::map<std::string, std::vector<double>> latency;
    std::map<std::string, unsigned> unseen;
    unsigned presses = 0, presses_missed = 0, presses_unshown = 0, lights_answered = 0;
    int pad_slot = 0;  // the clip layer 4 shows
    auto next_press = started + std::chrono::seconds(options->warmup_seconds);
    // Waits until the output's pixels satisfy `shown`; the milliseconds from
    // `sent`, or nothing after `limit`.
    auto wait_shown = [&](Clock::time_point sent, auto shown,
                          Clock::duration limit) -> std::optional<double> {
        while (Clock::now() - sent < limit) {
            if (shown())
                return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    };
    auto layer4 = [&] { return probe.mean(LAYER4_X, LAYER4_Y); };
    auto record = [&](const std::string& kind, std::optional<double> ms) {
        if (ms)
            latency[kind].push_back(*ms);
        else
            ++unseen[kind];
    };
    auto xdotool_key = [&](const std::string& keys) {
        shell_output(fmt::format("xdotool key --clearmodifiers {}", keys));
    };
    // The control window takes the keys; the output stays on top, where its pixels are read.
    auto focus_control = [&] {
        if (control_window.empty())
            control_window = shell_output(
                "xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null | head -1");
        if (control_window.empty()) return false;
        shell_output("xdotool windowfocus --sync " + control_window);
        return true;
    };
    auto raise_output = [&] {
        if (output_window.empty()) return false;
        probe.window = std::stoul(output_window);
        // The screen's pixels are read: the output must be the window on top,
        // at every press (the program may raise its control window between).
        shell_output("xdotool windowraise " + output_window);
        return true;
    };
    // One press of the other slot's pad, and the wait until the output shows it.
    auto press = [&](By by) {
        if (!raise_output()) return;
        // Until the output shows one of layer 4's clips there is nothing to
        // time a press against (on the device VM's software GPU the first
        // output frame can take minutes). The looping sequence may have come
        // round to its red clip again and hold there until GO: a press from
        // there launches the first cell, whose magenta the red is not.
        const auto now_shown = layer4();
        if (!now_shown ||
            (!shows_slot(*now_shown, 0) && !shows_slot(*now_shown, 1) && !red(now_shown))) {
            ++presses_unshown;
            return;
        }
        pad_slot = shows_slot(*now_shown, 1) || red(now_shown) ? 1 : 0;
        const int slot = 1 - pad_slot;
        if (by == By::Key) {
            // 8, 9, 0 and - select layers 1 to 4; F1 to F8 play the selected layer's cells.
            if (!focus_control()) return;
            xdotool_key("minus");
        }
        const unsigned lights_before = pad ? pad->light_changes(layer4_pad(slot)) : 0;
        ++presses;
        const auto sent = Clock::now();
        if (by == By::Midi) {
            pad->note(layer4_pad(slot), 127);
            pad->note(layer4_pad(slot), 0);
        } else if (by == By::Key) {
            xdotool_key(fmt::format("F{}", slot + 1));
        } else {
            const std::string address = fmt::format("/control/clip/4/{}", slot + 1);
            lo_send(program_osc, address.c_str(), "f", 1.0f);
            lo_send(program_osc, address.c_str(), "f", 0.0f);
        }
        const auto ms = wait_shown(
            sent,
            [&] {
                if (pad) pad->drain();
                const auto c = layer4();
                return c && shows_slot(*c, slot);
            },
            PRESS_WAIT);
        record(fmt::format("{} clip launch", by_name(by)), ms);
        if (ms) {
            pad_slot = slot;
        } else {
            ++presses_missed;
            // Whatever it shows now decides the next press.
            if (const auto c = layer4(); c && shows_slot(*c, slot)) pad_slot = slot;
        }
        // The pad's light for the launched cell is read back.
        if (pad) {
            const auto asked = Clock::now();
            while (Clock::now() - asked < 2s) {
                pad->drain();
                if (pad->light_changes(layer4_pad(slot)) != lights_before) {
                    ++lights_answered;
                    break;
                }
                std::this_thread::sleep_for(5ms);
            }
        }
    };

    // The whole show's other inputs, each timed on the output where it shows.
    // A key goes to the control window, focused before the clock starts.
    auto toggle = [&](By by, const char* address, const char* key) {
        if (by == By::Key) {
            xdotool_key(key);
        } else {
            lo_send(program_osc, address, "f", 1.0f);
            lo_send(program_osc, address, "f", 0.0f);
        }
    };
    auto blackout = [&](By by) {
        if (!raise_output() || black(layer4())) return;
        if (by == By::Key && !focus_control()) return;
        note(fmt::format("Blackout on ({})", by_name(by)));
        const auto sent = Clock::now();
        toggle(by, "/control/output/blackout", "F9");
        auto all_black = [&] { return black(layer4()) && black(probe.mean(0.2, 0.2)); };
        record(fmt::format("{} Blackout", by_name(by)), wait_shown(sent, all_black, PRESS_WAIT));
        std::this_thread::sleep_for(1s);
        toggle(by, "/control/output/blackout", "F9");
        note(fmt::format("Blackout off ({})", by_name(by)));
        record(fmt::format("{} Blackout off", by_name(by)),
               wait_shown(
                   Clock::now(), [&] { return !black(layer4()); }, PRESS_WAIT));
    };
    auto freeze = [&](By by) {
        if (by == By::Key && !focus_control()) return;
        note(fmt::format("Freeze on ({})", by_name(by)));
        toggle(by, "/control/output/freeze", "F10");
        std::this_thread::sleep_for(3s);
        toggle(by, "/control/output/freeze", "F10");
        note(fmt::format("Freeze off ({})", by_name(by)));
    };
    // A look change that needs no decoder: layer 4's opacity to nothing and
    // back, by OSC, timed until its box no longer shows its clip and shows it again.
    auto opacity = [&] {
        if (!raise_output()) return;
        const auto now_shown = layer4();
        if (!now_shown || (!shows_slot(*now_shown, 0) && !shows_slot(*now_shown, 1))) return;
        const int slot = shows_slot(*now_shown, 1) ? 1 : 0;
        note("layer 4 opacity 0 (OSC)");
        auto sent = Clock::now();
        lo_send(program_osc, "/control/layer/4/opacity", "f", 0.0f);
        const auto hidden = wait_shown(
            sent,
            [&] {
                const auto c = layer4();
                return c && !shows_slot(*c, slot);
            },
            PRESS_WAIT);
        record("OSC opacity 0", hidden);
        note("layer 4 opacity 1 (OSC)");
        sent = Clock::now();
        lo_send(program_osc, "/control/layer/4/opacity", "f", 1.0f);
        // A layer that never went shows at once: no figure for its return.
        if (!hidden) return;
        record("OSC opacity 1", wait_shown(
                                    sent,
                                    [&] {
                                        const auto c = layer4();
                                        return c && shows_slot(*c, slot);
                                    },
                                    PRESS_WAIT));
    };
    int scene = 1;
    std::array<unsigned, 2> scene_switches{};  // by OSC, by keys
    auto switch_scene = [&](By by) {
        if (by == By::Key && !focus_control()) return;
        scene = scene == 1 ? 2 : 1;
        note(fmt::format("scene {} ({}, on the bar)", scene, by_name(by)));
        raise_output();
        // 4 to 7 go to scenes 1 to 4.
        if (by == By::Key) {
            xdotool_key(std::to_string(3 + scene));
        } else {
            const std::string address = fmt::format("/control/scene/{}", scene);
            lo_send(program_osc, address.c_str(), "f", 1.0f);
            lo_send(program_osc, address.c_str(), "f", 0.0f);
        }
        ++scene_switches[by == By::Key ? 1 : 0];
    };
    unsigned sequences_unshown = 0;
    auto sequence = [&] {
        if (!raise_output()) return;
        // Red already on the output (the sequence came round again and holds)
        // would read as a launch at once.
        const auto before = layer4();
        if (!before || (!shows_slot(*before, 0) && !shows_slot(*before, 1))) {
            ++sequences_unshown;
            note(fmt::format("sequence held back, layer 4 showing {}", colour_text(before)));
            return;
        }
        note(fmt::format("sequence launched (OSC, scene {})", scene));
        const auto sent = Clock::now();
        lo_send(program_osc, "/control/clip/4/3", "f", 1.0f);
        lo_send(program_osc, "/control/clip/4/3", "f", 0.0f);
        const auto shown = wait_shown(
            sent, [&] { return red(layer4()); }, PRESS_WAIT);
        record("OSC sequence launch", shown);
        if (!shown) {
            note(fmt::format("sequence: no red within {} s, layer 4 showing {}", PRESS_WAIT.count(),
                             colour_text(layer4())));
            return;
        }
        // The red clip holds at 3.4 s until GO; GO lets its fade begin.
        std::this_thread::sleep_for(4500ms);
        note("sequence GO (OSC)");
        const auto go = Clock::now();
        lo_send(program_osc, "/control/sequence/go", "f", 1.0f);
        lo_send(program_osc, "/control/sequence/go", "f", 0.0f);
        record("OSC sequence GO to its fade", wait_shown(
                                                  go, [&] { return !red(layer4()); }, PRESS_WAIT));
    };
    // The tone on the loopback card, timed to layer 2 brightening on the
    // output's left, where layer 1's camera bars stand still beneath it. The
    // crossfader is held towards layer 2 meanwhile, so only the tone changes
    // that spot; the figure holds the tone player's 100 ms of ALSA buffer.
    unsigned tones = 0;
    auto luma = [](const std::array<int, 3>& c) {
        return (c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000;
    };
    auto left = [&] { return probe.mean(0.2, 0.5); };
    auto audio = [&] {
        if (!tone || !raise_output()) return;
        fader_paused = true;
        lo_send(program_osc, "/control/crossfader", "f", 0.75f);
        fader_sent(0.75f);
        std::this_thread::sleep_for(700ms);
        std::vector<int> calm_reads;
        for (int i = 0; i < 5; ++i) {
            if (const auto c = left()) calm_reads.push_back(luma(*c));
            std::this_thread::sleep_for(20ms);
        }
        if (calm_reads.empty()) {
            fader_paused = false;
            return;
        }
        std::sort(calm_reads.begin(), calm_reads.end());
        const int calm = calm_reads[calm_reads.size() / 2];
        note("tone on (loopback card)");
        ++tones;
        const auto sent = Clock::now();
        tone->tone = true;
        record("audio tone (layer 2 brightens)", wait_shown(
                                                     sent,
                                                     [&] {
                                                         const auto c = left();
                                                         return c && luma(*c) > calm + 15;
                                                     },
                                                     PRESS_WAIT));
        std::this_thread::sleep_for(1s);
        tone->tone = false;
        note("tone off");
        record("audio tone off (layer 2 calms)", wait_shown(
                                                     Clock::now(),
                                                     [&] {
                                                         const auto c = left();
                                                         return c && luma(*c) < calm + 6;
                                                     },
                                                     PRESS_WAIT));
        fader_paused = false;
    };
    unsigned saves = 0, saves_written = 0;
    // Where Ctrl+S writes: the show's template, until the restart. A restored
    // session belongs to no template, so its first Ctrl+S asks where to save,
    // and the soak names a new file beside the show there, as an operator would.
    fs::path save_path = template_path;
    auto save = [&] {
        if (!focus_control()) return;
        std::error_code ec;
        const bool ask = run_index == 1 && save_path == fs::path(template_path);
        const fs::path target =
            ask ? fs::path(template_path).replace_filename("soak-restored.json") : save_path;
        const auto before = fs::last_write_time(target, ec);
        note(ask ? "Save (Ctrl+S, then a file named in the picker)" : "Save (Ctrl+S)");
        ++saves;
        xdotool_key("ctrl+s");
        if (ask) {
            std::string picker;
            for (const auto asked = Clock::now(); picker.empty() && Clock::now() - asked < 10s;
                 std::this_thread::sleep_for(200ms))
                picker = shell_output(
                    "xdotool search --onlyvisible --name '^Save template as$' 2>/dev/null | "
                    "head -1");
            if (picker.empty()) return;
            shell_output("xdotool windowfocus --sync " + picker +
                         " key --clearmodifiers ctrl+a type --delay 5 '" + target.string() + "'");
            xdotool_key("Return");
            save_path = target;
        }
        const auto asked = Clock::now();
        while (Clock::now() - asked < 20s) {
            if (fs::exists(target, ec) && fs::last_write_time(target, ec) != before) {
                ++saves_written;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    };

    // The kill midway: the show as it stands is noted, the autosave waited for,
    // the program killed and started again, and what came back compared.
    struct Restart {
        bool done = false;
        double kill_to_output_ms = 0;
        std::vector<std::string> lost;
        std::vector<std::string> kept;
    } restart;
    auto find_session = [&]() -> fs::path {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(home / "data", ec))
            if (entry.path().filename() == "crash.session.json") return entry.path();
        return {};
    };
    auto kill_and_restart = [&] {
        fader_paused = true;
        std::this_thread::sleep_for(1s);
        raise_output();
        // Which of layer 4's cells shows: 1, 2, or 3 (the sequence's red clip).
        auto cell_shown = [&]() -> int {
            const auto c = layer4();
            if (!c) return -1;
            return shows_slot(*c, 0) ? 0 : shows_slot(*c, 1) ? 1 : red(c) ? 2 : -1;
        };
        const int slot = cell_shown();
        const float crossfader = fader_last;
        // The autosave that holds the show as it stands (its last change is the
        // fader's). The program saves only a changed show, so where nothing else
        // moves (the device part's live sources and stills) that save may come
        // before the pause is over, and none after it.
        const fs::file_time_type quiet{fs::file_time_type::duration(fader_last_at.load())};
        const auto asked = Clock::now();
        bool autosaved = false;
        while (Clock::now() - asked < 30s && !autosaved) {
            std::error_code ec;
            const auto session = find_session();
            autosaved = !session.empty() && fs::last_write_time(session, ec) > quiet;
            if (!autosaved) std::this_thread::sleep_for(100ms);
        }
        if (!autosaved) restart.lost.push_back("no autosave after the last change within 30 s");
        note("SIGKILL");
        const auto killed = Clock::now();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        reader.join();
        {
            std::lock_guard lock(mutex);
            restored_line = false;
            specialised_kept.reset();
            specialised_evicted = 0;
            drawn_pairs.reset();
        }
        output_window.clear();
        control_window.clear();
        run_index = 1;
        if (!spawn()) {
            restart.lost.push_back("the program did not start again");
            return;
        }
        note("restarted");
        // The same arguments as the first start: the crashed session comes back.
        while (Clock::now() - killed < OUTPUT_OPEN_LIMIT && output_window.empty()) {
            output_window = shell_output(
                "xdotool search --onlyvisible --name '^Vantrel Output$' 2>/dev/null | head -1");
            if (output_window.empty()) std::this_thread::sleep_for(100ms);
        }
        raise_output();
        const auto back = wait_shown(
            killed, [&] { return cell_shown() >= 0; }, std::chrono::minutes(5));
        restart.done = true;
        if (!back) {
            restart.lost.push_back("layer 4 never showed again");
        } else {
            restart.kill_to_output_ms = *back;
            if (cell_shown() == slot)
                restart.kept.push_back(fmt::format("layer 4's cell {}", slot + 1));
            else
                restart.lost.push_back(fmt::format("layer 4's cell {} (another shows)", slot + 1));
        }
        // The crossfader as the feedback reports it once the restored show runs.
        const auto since = Clock::now();
        osc.last_report.reset();
        while (Clock::now() - since < 20s && !osc.last_report) receive_feedback(100);
        if (!osc.last_report)
            restart.lost.push_back("no crossfader report within 20 s");
        else if (std::abs(*osc.last_report - crossfader) < 0.02f)
            restart.kept.push_back(fmt::format("the crossfader at {:.3f}", crossfader));
        else
            restart.lost.push_back(fmt::format("the crossfader: {:.3f} before, {:.3f} after",
                                               crossfader, *osc.last_report));
        {
            std::lock_guard lock(mutex);
            if (restored_line)
                restart.kept.push_back("the crashed session (\"Restored the crashed session\")");
            else
                restart.lost.push_back("no \"Restored the crashed session\" in the log");
        }
        fader_paused = false;
        output_opened = Clock::now();
    };

    // The whole show's programme after the warm-up, on its own clocks.
    struct Due {
        Clock::time_point at;
        Clock::duration every;
    };
    Due next_scene{}, next_sequence{}, next_blackout{}, next_freeze{}, next_save{}, next_tone{},
        next_opacity{};
    bool show_started = false;
    std::optional<Clock::time_point> kill_at;
    unsigned show_step = 0;
    // The cues' periods, in seconds. What the output shows is a mix of them
    // (a sequence launched in one scene or the other, during a Freeze or
    // not), so the programme has played every mix it makes once a span of
    // their least common multiple has passed (the saves change no picture).
    constexpr int kScene = 30, kSequence = 60, kBlackout = 45, kFreeze = 45, kTone = 40,
                  kOpacity = 45;
    constexpr int kWholeRound =
        std::lcm(std::lcm(std::lcm(kScene, kSequence), std::lcm(kBlackout, kFreeze)),
                 std::lcm(kTone, kOpacity));
    auto start_show = [&](Clock::time_point from) {
        using S = std::chrono::seconds;
        next_scene = {from + 20s, S(kScene)};
        next_sequence = {from + 35s, S(kSequence)};
        next_blackout = {from + 50s, S(kBlackout)};
        next_freeze = {from + 27s, S(kFreeze)};
        next_save = {from + std::chrono::minutes(5), std::chrono::minutes(5)};
        next_tone = {from + 12s, S(kTone)};
        next_opacity = {from + 42s, S(kOpacity)};
        // A rehearsal: the show's looks are built by the end of a whole round.
        figures_from = from + S(kWholeRound);
        show_started = true;
    };
    auto due = [](Due& d) {
        if (Clock::now() < d.at) return false;
        d.at += d.every;
        if (d.at <= Clock::now()) d.at = Clock::now() + d.every;
        return true;
    };
    auto alternate = [&] { return ++show_step % 2 ? By::Osc : By::Key; };

    double last_row_t = 0;
    size_t presents_seen = 0;
    std::signal(SIGINT, [](int) { stop_asked = 1; });
    std::signal(SIGTERM, [](int) { stop_asked = 1; });
    for (auto next = started; Clock::now() < end && !stop_asked;) {
        next += std::chrono::seconds(options->sample_seconds);
        // A slow press held the loop past this sample too: the overdue one was
        // just taken, so the next comes a whole period on.
        if (next <= Clock::now())
            next = Clock::now() + std::chrono::seconds(options->sample_seconds);
        while (Clock::now() < std::min(next, end) && !stop_asked) {
            receive_feedback(200);
            if (!options->show && Clock::now() >= next_osc) {
                next_osc += 1500ms;
                osc.last_sent = osc.sends % 2 ? 0.25f : 0.75f;
                ++osc.sends;
                lo_send(program_osc, "/control/crossfader", "f", *osc.last_sent);
            }
            if (options->show) osc.last_sent = fader_last.load();
            if (options->presses()) {
                if (pad) pad->drain();
                if (Clock::now() >= next_press) {
                    // A press held past its slot (a slow output, a kill)
                    // moves the next one on rather than firing the missed
                    // ones back to back.
                    next_press += 4s;
                    if (next_press <= Clock::now()) next_press = Clock::now() + 4s;
                    if (!options->show) {
                        // Every third turn of an OSC run is a look change instead.
                        static unsigned turn = 0;
                        if (!pad && ++turn % 3 == 0)
                            opacity();
                        else
                            press(pad ? By::Midi : By::Osc);
                    } else {
                        // OSC, keys and the pad (where there is one) in turn.
                        static unsigned turn = 0;
                        const By order[] = {By::Osc, By::Key, By::Midi};
                        press(order[turn++ % (pad ? 3 : 2)]);
                    }
                }
            }
            if (options->show && output_opened &&
                Clock::now() - *output_opened >= std::chrono::seconds(options->warmup_seconds)) {
                if (!show_started) start_show(Clock::now());
                if (!kill_at) kill_at = *output_opened + span / 2;
                if (!restart.done && Clock::now() >= *kill_at) {
                    kill_and_restart();
                    start_show(Clock::now() + std::chrono::seconds(options->warmup_seconds));
                    continue;
                }
                if (due(next_scene)) switch_scene(alternate());
                if (due(next_sequence)) sequence();
                if (due(next_blackout)) blackout(alternate());
                if (due(next_freeze)) freeze(alternate());
                if (due(next_save)) save();
                if (due(next_tone)) audio();
                if (due(next_opacity)) opacity();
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
            if (!output_window.empty() && !output_opened) {
                output_opened = Clock::now();
                end = *output_opened + span;
                next_press = *output_opened + std::chrono::seconds(options->warmup_seconds);
                if (!options->show) figures_from = next_press;
                std::printf("output window open after %lld s\n", static_cast<long long>(t));
            }
        }
        auto rss = rss_mib(pid);
        if (!rss) continue;
        const auto fds = open_descriptors(pid);
        auto& run = runs[run_index];
        if (figures_from && Clock::now() >= *figures_from) {
            if (!run.first_rss) run.first_rss = rss;
            run.last_rss = rss;
            if (fds) {
                if (!run.first_fds) run.first_fds = fds;
                run.last_fds = fds;
            }
            std::lock_guard lock(mutex);
            if (specialised_kept) {
                if (!run.first_specialised) run.first_specialised = specialised_kept;
                run.last_specialised = specialised_kept;
            }
            run.specialised_evicted += std::exchange(specialised_evicted, 0);
            if (drawn_pairs) {
                if (!run.first_drawn) run.first_drawn = drawn_pairs;
                // The perf line averages over an interval's trims: a fraction
                // is a pair built within it.
                if (run.last_drawn && *drawn_pairs > *run.last_drawn + 0.01)
                    run.last_new_drawn_t = now_s();
                run.last_drawn = drawn_pairs;
            }
            run.rss_samples.emplace_back(now_s(), *rss);
        }
        peak_rss = std::max(peak_rss.value_or(0), *rss);
        if (double load = 0; getloadavg(&load, 1) == 1) peak_load = std::max(peak_load, load);
        std::lock_guard lock(mutex);
        uint64_t presented = 0;
        double gap = 0;
        for (; presents_seen < presents.size(); ++presents_seen) {
            presented += presents[presents_seen].presents;
            gap = std::max(gap, presents[presents_seen].longest_gap_ms);
        }
        const double row_t = now_s();
        std::printf("%8lld %10.1f %6zu %10llu %10llu %10llu %10llu %9.1f %9.1f\n",
                    static_cast<long long>(t), *rss, fds.value_or(0),
                    static_cast<unsigned long long>(counters.total(0)),
                    static_cast<unsigned long long>(counters.total(1)),
                    static_cast<unsigned long long>(counters.total(2)),
                    static_cast<unsigned long long>(counters.total(3)),
                    row_t > last_row_t ? double(presented) / (row_t - last_row_t) : 0.0, gap);
        last_row_t = row_t;
        std::fflush(stdout);
    }
    fader_stop = true;
    if (fader.joinable()) fader.join();
    if (stop_asked) std::printf("soak: stopped by a signal at %.0f s\n", now_s());
    // The sender ran the whole show, through the restart: one that ended by
    // itself is reported.
    std::optional<int> sender_status;
    if (sender > 0) {
        int s = 0;
        if (waitpid(sender, &s, WNOHANG) == sender) {
            sender_status = s;
        } else {
            kill(sender, SIGTERM);
            waitpid(sender, nullptr, 0);
        }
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
    for (size_t r = 0; r <= run_index; ++r) {
        const auto& run = runs[r];
        const char* which = run_index == 0 ? ""
                            : r == 0       ? " (before the kill)"
                                           : " (after the restart)";
        if (run.first_rss && run.last_rss)
            std::printf(
                "RSS%s after warm-up %.1f MiB, at the end %.1f MiB, growth %+.1f MiB (%+.2f%%)\n",
                which, *run.first_rss, *run.last_rss, *run.last_rss - *run.first_rss,
                (*run.last_rss / *run.first_rss - 1.0) * 100.0);
        if (run.first_fds && run.last_fds)
            std::printf("open descriptors%s after warm-up %zu, at the end %zu\n", which,
                        *run.first_fds, *run.last_fds);
        if (run.first_specialised && run.last_specialised)
            std::printf(
                "specialised programs kept%s after warm-up %.0f, at the end %.0f, %llu dropped\n",
                which, *run.first_specialised, *run.last_specialised,
                static_cast<unsigned long long>(run.specialised_evicted));
        const auto first_t = run.rss_samples.empty() ? 0.0 : run.rss_samples.front().first;
        const auto early = median_rss(run.rss_samples, first_t, 60, false);
        const auto late = median_rss(run.rss_samples, 0, 60, true);
        if (early && late)
            std::printf(
                "RSS%s, medians of a minute: after warm-up %.1f MiB, at the end %.1f MiB, growth "
                "%+.2f%%\n",
                which, *early, *late, (*late / *early - 1.0) * 100.0);
        if (run.first_drawn && run.last_drawn) {
            std::printf(
                "device programs built%s (pipeline and bound texture kinds) after warm-up "
                "%.0f, at the end %.0f",
                which, *run.first_drawn, *run.last_drawn);
            if (run.last_new_drawn_t) {
                // From the last program the show built on: what grows after
                // it is not the device's compiled code.
                const auto after =
                    median_rss(run.rss_samples, *run.last_new_drawn_t + 10, 60, false);
                std::printf(", the last new at %.0f s", *run.last_new_drawn_t);
                if (after && late && run.rss_samples.back().first > *run.last_new_drawn_t + 130)
                    std::printf("; RSS from then (medians of a minute) %.1f -> %.1f MiB, %+.2f%%",
                                *after, *late, (*late / *after - 1.0) * 100.0);
            }
            std::printf("\n");
        }
    }
    if (peak_rss) std::printf("peak RSS %.1f MiB\n", *peak_rss);
    std::printf("longest main-thread update: %.2f ms\n", longest_update_ms);
    std::printf(
        "OSC: %u crossfader moves sent; %u feedback messages, %u crossfader reports, %u of them "
        "the last value sent\n",
        options->show ? fader_sends.load() : osc.sends, osc.messages, osc.reports, osc.agreeing);
    // The output's presents: the rate over the run and its longest stand-stills,
    // each beside what the soak did in that perf interval.
    {
        uint64_t total = 0;
        for (const auto& p : presents) total += p.presents;
        std::vector<PresentInterval> worst = presents;
        std::sort(worst.begin(), worst.end(),
                  [](const auto& a, const auto& b) { return a.longest_gap_ms > b.longest_gap_ms; });
        if (worst.size() > 5) worst.resize(5);
        std::printf("output presents: %llu over %zu perf intervals of 5 s\n",
                    static_cast<unsigned long long>(total), presents.size());
        for (const auto& w : worst) {
            std::string causes;
            for (const auto& e : events)
                if (e.t <= w.t && e.t > w.t - 6.5) causes += (causes.empty() ? "" : ", ") + e.what;
            std::printf(
                "  stand-still %.1f ms in the interval ending at %.0f s (%.1f presents/s); "
                "the soak's inputs then: %s\n",
                w.longest_gap_ms, w.t, double(w.presents) / 5.0,
                causes.empty() ? "none" : causes.c_str());
        }
        if (restart.done && restart.kill_to_output_ms > 0)
            std::printf("  the restart: %.0f ms from SIGKILL to layer 4 on the output again\n",
                        restart.kill_to_output_ms);
    }
    if (options->presses()) {
        if (presses_unshown)
            std::printf("%u presses held back, the output not showing layer 4's clips\n",
                        presses_unshown);
        if (sequences_unshown)
            std::printf("%u sequence launches held back, the output not showing layer 4's stills\n",
                        sequences_unshown);
        std::printf(
            "input -> output latency on the output window's pixels (%u presses, %u not "
            "seen within %lld s):\n",
            presses, presses_missed, static_cast<long long>(PRESS_WAIT.count()));
        for (const auto& [kind, ms] : latency) print_latency(kind.c_str(), ms, unseen[kind]);
        for (const auto& [kind, n] : unseen)
            if (!latency.count(kind)) print_latency(kind.c_str(), {}, n);
        if (const auto& input = options->press_to_action) {
            const auto& osc_ms = latency["OSC clip launch"];
            if (!osc_ms.empty())
                std::printf(
                    "MIDI in -> output (composed: MIDI press to launch action %.2f / %.2f ms "
                    "measured elsewhere, plus this run's OSC launch to output): median %.1f ms, "
                    "worst %.1f ms\n",
                    input->median_ms, input->worst_ms,
                    input->median_ms + vantrel::bench::median(osc_ms),
                    input->worst_ms + *std::max_element(osc_ms.begin(), osc_ms.end()));
        }
        if (pad)
            std::printf(
                "pad lights: %u light messages read back; %u launches answered by the "
                "launched pad's light within 2 s\n",
                pad->light_messages(), lights_answered);
    }
    if (options->show) {
        // A scene switch launches nothing: it shows the scene and applies its saved look,
        // which in the demo show sets only the crossfader, and the soak moves that all the
        // time, so the output has nothing of it to time.
        std::printf("scene switches: %u by OSC, %u by keys (not timed: they launch nothing)\n",
                    scene_switches[0], scene_switches[1]);
        std::printf("saves: %u Ctrl+S, %u written\n", saves, saves_written);
        if (!restart.done) {
            std::printf("restart: not reached\n");
        } else {
            std::string kept, lost;
            for (const auto& k : restart.kept) kept += (kept.empty() ? "" : "; ") + k;
            for (const auto& l : restart.lost) lost += (lost.empty() ? "" : "; ") + l;
            std::printf("restart kept: %s\nrestart lost: %s\n", kept.empty() ? "-" : kept.c_str(),
                        lost.empty() ? "nothing" : lost.c_str());
        }
        std::printf("show events: %zu\n", events.size());
    }
    if (options->devices) {
        std::printf("devices: the camera on layer 1 (%llu fresh frames presented); ",
                    static_cast<unsigned long long>(counters.n[0][0]));
        if (sender_status)
            std::printf(
                "the DMA-BUF sender ENDED early (%s %d, %s); ",
                WIFEXITED(*sender_status) ? "status" : "signal",
                WIFEXITED(*sender_status) ? WEXITSTATUS(*sender_status) : WTERMSIG(*sender_status),
                sender_log.c_str());
        else
            std::printf("the DMA-BUF sender ran to the end (%llu frames presented on layer 3); ",
                        static_cast<unsigned long long>(counters.n[2][0]));
        std::printf("%u tones on the loopback card\n", tones);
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
    if (options->keep) {
        std::printf("program log: %s\n", log_path.c_str());
        std::ofstream out(*options->keep / "soak-events.tsv");
        for (const auto& e : events) out << fmt::format("{:.3f}\t{}\n", e.t, e.what);
    }
    std::error_code ec;
    if (!options->keep) fs::remove_all(home, ec);
    std::fflush(stdout);
    if (presented == 0) {
        std::fputs("soak: no presented output frames were counted\n", stderr);
        return 1;
    }
    return 0;
}
