// The whole program on real devices, inside the device VM: the vivid camera
// plays on a layer; in a show of its own, a pad controller on the ALSA
// sequencer launches a cell and gets its light, and a tone on the loopback
// sound card brightens a layer that follows audio; in Preferences the loopback
// is picked as the audio input and its Level meter follows the tone and the
// sensitivity; a producer sends vgem DMA-BUFs the software GPU cannot import
// to a layer's socket, and the output stays up with the rest of the show while
// the layer says why and its socket stays bound. Each is checked on the
// windows' pixels. The guest runs code on a software CPU, so the waits are
// generous.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "core/app/clip_bank.h"
#include "core/app/deck_model.h"
#include "core/app/layer_geometry.h"
#include "core/app/live_input.h"
#include "core/app/scene_mix.h"
#include "core/midi/alsa/alsa_handles.h"
#include "core/preset/show_state.h"
#include "core/settings/app_settings.h"
#include "media/audio/testing/loopback_player.h"
#include "media/live/dmabuf/dmabuf_sender.h"
#include "preferences_dialog.h"
#include "screen_text.h"
#include "show_harness.h"
#include "tests/device/require_device.h"
#include "tests/device/vivid.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// Layers 3 and 4 of the pad and tone show: boxes on the right (top, bottom).
constexpr double TOP[4] = {0.66, 0.32, 0.90, 0.40};
constexpr double BOTTOM[4] = {0.66, 0.60, 0.90, 0.68};

Rgb top_box(const Image& i) {
    return i.mean(TOP[0], TOP[1], TOP[2], TOP[3]);
}
Rgb bottom_box(const Image& i) {
    return i.mean(BOTTOM[0], BOTTOM[1], BOTTOM[2], BOTTOM[3]);
}
int luma(const Rgb& c) {
    return (c.r * 299 + c.g * 587 + c.b * 114) / 1000;
}

// The guest has no test environment of its own: the software GPU and X11,
// as tools/test-env.sh gives them on the host.
void software_gpu_environment() {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

// The program's windows side by side, the output playing. On the guest's
// software CPU the render thread may still be building the show's first
// programs when the program's deadline for the output's first present runs
// out: the program then closes that output window and opens another. Only
// the window that presented is read, so it is looked for once the program
// says one did; a window found before may be gone.
struct Windows {
    std::string control, output;
};
std::optional<Windows> open_windows(ShowRun& run) {
    if (!run.started()) return std::nullopt;
    Windows w{run.control_window(180s), {}};
    if (w.control.empty()) return std::nullopt;
    if (!run.wait_for_log("presented its first frame (render generation", 300s))
        return std::nullopt;
    w.output = run.output_window(180s);
    if (w.output.empty()) return std::nullopt;
    run.side_by_side(w.control, w.output);
    return w;
}

// --- a pad controller on the sequencer ---------------------------------------

// A sequencer client of the test's own named as a Launchpad X: one duplex port
// the program connects to for input and, as the controller's output, for its
// lights. What arrives is collected by a reader thread as raw MIDI messages.
class FakeLaunchpad {
  public:
    FakeLaunchpad() {
        snd_seq_t* s = nullptr;
        if (snd_seq_open(&s, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return;
        seq_.reset(s);
        snd_seq_set_client_name(s, "Launchpad X");
        port_ =
            snd_seq_create_simple_port(s, "Launchpad X LPX MIDI",
                                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                           SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
        if (port_ < 0) return;
        reader_ = std::thread([this] { read(); });
    }
    ~FakeLaunchpad() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    bool ok() const { return seq_ && port_ >= 0; }

    void note(int note, int velocity) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port_);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_noteon(&ev, 0, note, velocity);
        std::lock_guard lock(seq_mutex_);
        ASSERT_GE(snd_seq_event_output_direct(seq_.get(), &ev), 0);
    }
    // Waits until a message received at or after position `from` equals
    // `message`; its position.
    std::optional<size_t> wait_for(const Bytes& message, size_t from,
                                   std::chrono::seconds wait) const {
        const auto until = vantrel::testing::deadline(wait);
        do {
            {
                std::lock_guard lock(heard_mutex_);
                for (size_t i = from; i < heard_.size(); ++i)
                    if (heard_[i] == message) return i;
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }
    size_t heard_count() const {
        std::lock_guard lock(heard_mutex_);
        return heard_.size();
    }
    std::string describe(size_t from) const {
        std::lock_guard lock(heard_mutex_);
        std::ostringstream out;
        out << heard_.size() << " messages";
        for (size_t i = from; i < heard_.size() && i < from + 80; ++i) {
            out << (i == from ? ":" : ",");
            for (unsigned char b : heard_[i]) out << ' ' << std::hex << int(b) << std::dec;
        }
        return out.str();
    }

  private:
    void read() {
        snd_midi_event_t* codec = nullptr;
        snd_midi_event_new(256, &codec);
        snd_midi_event_no_status(codec, 1);
        while (!stop_) {
            snd_seq_event_t* ev = nullptr;
            int got;
            {
                std::lock_guard lock(seq_mutex_);
                got = snd_seq_event_input(seq_.get(), &ev);
            }
            if (got >= 0 && ev) {
                unsigned char buf[256];
                snd_midi_event_reset_decode(codec);
                const long n = snd_midi_event_decode(codec, buf, sizeof buf, ev);
                if (n > 0) {
                    std::lock_guard lock(heard_mutex_);
                    heard_.emplace_back(buf, buf + n);
                }
                continue;
            }
            pollfd fds[4];
            int n;
            {
                std::lock_guard lock(seq_mutex_);
                n = snd_seq_poll_descriptors(seq_.get(), fds, 4, POLLIN);
            }
            ::poll(fds, nfds_t(n), 50);
        }
        snd_midi_event_free(codec);
    }

    vantrel::core::midi::alsa::Seq seq_;
    int port_ = -1;
    mutable std::mutex seq_mutex_, heard_mutex_;
    std::vector<Bytes> heard_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// --- a tone on the loopback sound card --------------------------------------

using media::audio::testing::loopback_present;
using media::audio::testing::TonePlayer;

void enable_loopback_audio(const fs::path& data_dir) {
    const fs::path path = core::settings::AppSettings::path_in(data_dir);
    auto settings = core::settings::AppSettings::load_from(path);
    settings.audio_input.enabled = true;
    settings.audio_input.device =
        core::control_inputs::AudioInputDevice{"alsa:hw:Loopback,1,0", "Loopback"};
    settings.audio_input.gain = 4.0f;
    ASSERT_TRUE(settings.save_to(path).has_value());
}

// --- the vivid camera --------------------------------------------------------

constexpr const char* VIVID_KEY = "v4l2:/dev/v4l/by-path/platform-vivid.0-video-index0";

using ::vantrel::testing::set_vivid_control;

// vivid's colour bars slide sideways while the object lives ("Move Right
// Fast"), and stand still again after ("No Movement").
struct MovingBars {
    MovingBars() { ok = set_vivid_control("Horizontal Movement", 6); }
    ~MovingBars() { set_vivid_control("Horizontal Movement", 3); }
    bool ok = false;
};

// vivid starts on its TV input, which gives every size at the 25 frames a
// second of its standard: 1920x1080 YUY2 at 25/1 is then the largest mode,
// and converting that on the guest's software CPU takes the time the render
// thread needs to ready the output (its first present missed the program's
// deadline twice in a row). Its webcam input gives 1920x1080 at 5/1 at most,
// as a webcam does: the program picks the same size, at a rate the guest
// keeps up with.
struct WebcamInput {
    WebcamInput() { ok = ::vantrel::testing::select_vivid_input("Webcam 0"); }
    ~WebcamInput() { ::vantrel::testing::select_vivid_input("TV 0"); }
    bool ok = false;
};

// --- the shows ---------------------------------------------------------------

// The vivid camera put on the empty first layer of an empty show.
TEST(DeviceShow, TheCameraPlaysOnTheFirstLayerOfTheOutput) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    software_gpu_environment();
    WebcamInput webcam;
    ASSERT_TRUE(webcam.ok) << "vivid has no input named \"Webcam 0\"";
    MovingBars moving;
    ASSERT_TRUE(moving.ok) << "vivid has no Horizontal Movement control";
    ShowRun run({"--camera-target", VIVID_KEY, "--camera-autostart", "--open-output"});
    const auto w = open_windows(run);
    ASSERT_TRUE(w) << run.log();
    // vivid's colour bars: many colours, nothing like the empty program's black.
    auto colourful = [](const Image& i) {
        return i.count([](const Rgb& c) {
            return c.max_channel_distance({0, 0, 0}) > 100;
        }) > long(i.width) * i.height / 3;
    };
    Image first = run.wait_for(w->output, colourful, 300s);
    ShowRun::keep(first, "device-camera.png");
    const auto ended = run.wait_exit(std::chrono::seconds(0));
    ASSERT_TRUE(colourful(first)) << "no camera picture on the output"
                                  << (ended ? ", the program ended with " + std::to_string(*ended)
                                            : std::string())
                                  << "\n"
                                  << run.log();
    // The largest mode within 1920x1080, at the webcam's top rate for it.
    EXPECT_TRUE(run.wait_for_log(
        std::string("camera mode for \"") + VIVID_KEY + "\": 1920x1080 raw 5/1 fps", 10s))
        << run.log();
    // The bars move: later pictures differ from the first.
    Image later = run.wait_for(
        w->output, [&](const Image& i) { return i.changed_share(first, 0, 0, 1, 1) > 0.05; }, 60s);
    EXPECT_GT(later.changed_share(first, 0, 0, 1, 1), 0.05) << "the camera picture stands still";
}

// Written through the program's own capture and writer, with stills (which
// open at once on the guest's slow CPU): layer 3 a box showing orange whose
// brightness follows audio, layer 4 a box with nothing loaded and a green
// still in slot 2.
fs::path pad_and_tone_show(const fs::path& dir) {
    const fs::path orange = dir / "orange.png", green = dir / "green.png";
    const std::string make = "convert -size 320x180 xc:'#e07020' '" + orange.string() +
                             "' && convert -size 320x180 xc:'#20b040' '" + green.string() + "'";
    if (std::system(make.c_str()) != 0) return {};
    core::app::AppModel model;
    model.bpm = 120.0f;
    const core::app::Point2 boxes[] = {{0.55f, 0.5f}, {0.55f, -0.5f}};
    for (size_t i = 0; i < model.layers.size(); ++i) {
        auto& layer = model.layers[i];
        layer.crossfader_bus = core::app::CrossfaderBusAssignment::Through;
        layer.clip_launch_mode = core::app::ClipLaunchMode::NextBeat;
        if (i >= 2) {
            layer.transform.position = boxes[i - 2];
            layer.transform.scale = {0.35f, 0.35f};
        }
        core::app::model::refresh_layer_corners(layer, model.composition_canvas.width,
                                                model.composition_canvas.height);
    }
    model.layers[2].audio_pulse_brightness = 1.0f;
    core::preset::ShowScenes scenes;
    scenes.loaded_cells.assign(model.layers.size(), std::nullopt);
    using core::app::ClipCellRef, core::app::SceneIndex, core::app::SlotIndex;
    scenes.clip_scenes.slot_mut(ClipCellRef{SceneIndex(0), SlotIndex(0)})
        ->set_layer_media_path_and_optional_reference(base::LayerIndex(2), orange, std::nullopt);
    model.layers[2].video_path = orange;
    scenes.loaded_cells[2] = ClipCellRef{SceneIndex(0), SlotIndex(0)};
    scenes.clip_scenes.slot_mut(ClipCellRef{SceneIndex(0), SlotIndex(1)})
        ->set_layer_media_path_and_optional_reference(base::LayerIndex(3), green, std::nullopt);
    for (size_t s = 0; s < core::app::SCENE_COUNT; ++s)
        scenes.scene_looks.set(SceneIndex(s), core::app::SceneMixSnapshot::capture(model));
    const fs::path out = dir / "pad-and-tone.json";
    if (!core::preset::preset_from_state(model, scenes, {}).save(out)) return {};
    return out;
}

// The default Launchpad layout: layer L (0-based), slot S is pad note
// 10 * (8 - L) + 1 + S; Note On with velocity 2 lights a pad as filled, 21 as
// playing.
constexpr int LAYER4_SLOT2_PAD = 10 * (8 - 3) + 1 + 1;

TEST(DeviceShow, APadLaunchesACellAndAToneBrightensALayerOnTheOutput) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    if (!loopback_present()) {
        if (::vantrel::testing::inside_device_vm()) FAIL() << "no Loopback sound card";
        GTEST_SKIP() << "no Loopback sound card (run the device tests with tools/device-vm)";
    }
    software_gpu_environment();
    char dir_template[] = "/tmp/vantrel-e2e-devices-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    const fs::path show = pad_and_tone_show(dir);
    ASSERT_FALSE(show.empty()) << "cannot write the show";
    // The controller and the sound are there before the program starts: the
    // capture opens at the rate the playback side runs at.
    FakeLaunchpad pad;
    ASSERT_TRUE(pad.ok()) << "no sequencer client";
    TonePlayer player;
    ASSERT_TRUE(player.ok()) << "cannot play on hw:Loopback,0,0";

    ShowRun run({"--template", show.string(), "--play", "--open-output"}, true,
                [](const fs::path& data) { enable_loopback_audio(data); });
    const auto w = open_windows(run);
    ASSERT_TRUE(w) << run.log();
    auto describe = [&](const Image& i) {
        return "top box " + to_string(top_box(i)) + ", bottom box " + to_string(bottom_box(i));
    };
    Image shown = run.wait_for(
        w->output, [&](const Image& i) { return looks_orange(top_box(i)); }, 300s);
    ShowRun::keep(shown, "device-pad-tone.png");
    ASSERT_TRUE(looks_orange(top_box(shown)))
        << "layer 3 does not show: " << describe(shown) << "\n"
        << run.log();
    EXPECT_FALSE(looks_green(bottom_box(shown))) << describe(shown);

    // The pad: found by its port name, switched to its programmer mode and
    // given a frame of lights (layer 4's second pad filled); pressed, it
    // launches that cell on the next beat, and its light turns to playing.
    const Bytes enter{0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0E, 0x01, 0xF7};
    const auto entered = pad.wait_for(enter, 0, 60s);
    EXPECT_TRUE(entered) << pad.describe(0);
    EXPECT_TRUE(pad.wait_for({0x90, LAYER4_SLOT2_PAD, 2}, entered.value_or(0), 60s))
        << pad.describe(0);
    const size_t before_press = pad.heard_count();
    pad.note(LAYER4_SLOT2_PAD, 127);
    pad.note(LAYER4_SLOT2_PAD, 0);
    Image pressed = run.wait_for(
        w->output, [](const Image& i) { return looks_green(bottom_box(i)); }, 120s);
    ShowRun::keep(pressed, "device-pad-tone-pad.png");
    EXPECT_TRUE(looks_green(bottom_box(pressed))) << "after the pad: " << describe(pressed);
    EXPECT_TRUE(pad.wait_for({0x90, LAYER4_SLOT2_PAD, 21}, before_press, 60s))
        << "no playing light: " << pad.describe(before_press);

    // The tone: layer 3 brightens while it plays and calms down after.
    const int calm = luma(top_box(shown));
    player.tone = true;
    Image loud = run.wait_for(
        w->output, [&](const Image& i) { return luma(top_box(i)) > calm + 60; }, 120s);
    ShowRun::keep(loud, "device-pad-tone-loud.png");
    EXPECT_GT(luma(top_box(loud)), calm + 60)
        << "silent " << to_string(top_box(shown)) << ", with the tone " << to_string(top_box(loud));
    player.tone = false;
    Image quiet = run.wait_for(
        w->output, [&](const Image& i) { return luma(top_box(i)) < calm + 20; }, 120s);
    EXPECT_LT(luma(top_box(quiet)), calm + 20) << "after the tone " << to_string(top_box(quiet));
    if (HasFailure()) {
        ShowRun::keep(run.grab(w->control), "device-pad-tone-control.png");
        ADD_FAILURE() << "the program's log:\n" << run.log();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// --- Preferences > Control on the loopback sound card ------------------------

// Where the control window's pixels lie on the screen (its popups are windows
// of their own, read and pressed in screen pixels).
std::pair<int, int> window_origin(ShowRun& run, const std::string& window) {
    const std::string geometry = run.on_display("xdotool getwindowgeometry " + window);
    int x = 0, y = 0;
    if (const auto at = geometry.find("Position: "); at != std::string::npos)
        std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y);
    return {x, y};
}

// The middle of the device list's entry for the loopback's capture side:
// "Loopback, Loopback PCM, Direct hardware device without any conversions
// (alsa:hw:CARD=Loopback,DEV=1)".
std::optional<std::pair<int, int>> loopback_capture_entry(const ScreenText& entries) {
    for (const auto& line : entries.lines()) {
        std::string text;
        for (const auto& w : line) text += w.text + " ";
        if (text.find("Direct") != std::string::npos && text.find("DEV=1") != std::string::npos)
            return std::pair{(line.front().x0 + line.back().x1) / 2,
                             (line.front().y0 + line.front().y1) / 2};
    }
    return std::nullopt;
}

// The Level meter's track along its middle row and the accent-filled part of
// it, in pixels: the run of track-dark or accent pixels that begins in the
// setting row's control column (198 pixels right of the label's start).
struct Meter {
    int track = 0, filled = 0;
    double share() const { return track > 0 ? double(filled) / track : 0.0; }
};
Meter level_meter(const Image& i, const std::array<int, 4>& label) {
    const int y = (label[1] + label[3]) / 2;
    const auto accent = [](const Rgb& c) { return c.g > 150 && c.g - c.r > 60; };
    const auto dark = [](const Rgb& c) {
        return c.max_channel_distance({25, 25, 25}) <= 6;  // the track's own fill
    };
    Meter m;
    int x = label[0] + 190;
    while (x < i.width && !accent(i.at(x, y)) && !dark(i.at(x, y)) && x < label[0] + 210) ++x;
    for (; x < i.width && (accent(i.at(x, y)) || dark(i.at(x, y))); ++x) {
        ++m.track;
        m.filled += accent(i.at(x, y));
    }
    return m;
}
std::string describe(const Meter& m) {
    return std::to_string(m.filled) + " of " + std::to_string(m.track) + " pixels lit";
}

// The operator switches the audio input on, picks the loopback's capture side
// in the device list, and the Level meter shows the tone played into the
// loopback: at the default sensitivity (4.0x) a 1 kHz sine peaking at 0.02
// (RMS 0.0141) reads about 0.057 of the meter; the slider at its end (32.0x)
// makes it about 0.45.
TEST(DeviceShow, TheLoopbackPickedInPreferencesMetersTheToneByTheSensitivity) {
    if (!loopback_present()) {
        if (::vantrel::testing::inside_device_vm()) FAIL() << "no Loopback sound card";
        GTEST_SKIP() << "no Loopback sound card (run the device tests with tools/device-vm)";
    }
    software_gpu_environment();
    TonePlayer player(0.02);
    ASSERT_TRUE(player.ok()) << "cannot play on hw:Loopback,0,0";
    ShowRun run({});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window(180s);
    ASSERT_FALSE(control.empty()) << run.log();
    // The guest's software CPU: the menus answer once the program runs its ticks.
    ASSERT_TRUE(run.wait_for_log("first tick message processed", 300s)) << run.log();
    std::this_thread::sleep_for(5s);
    ScreenText tab;
    for (int attempt = 0; attempt < 3 && !tab.shows("AUDIO INPUT"); ++attempt) {
        tab = dialog_text(run.grab(control));
        if (!tab.shows("Check for updates") && !tab.shows("AUDIO INPUT")) {
            open_about(run, control);
            tab = wait_for_text(run, control, "Check for updates", 60s);
            ShowRun::keep(run.grab(control), "device-prefs-about.png");
        }
        if (!tab.shows("AUDIO INPUT")) {
            press(run, control, "Control");
            tab = wait_for_text(run, control, "AUDIO INPUT", 60s);
        }
    }
    if (!tab.shows("AUDIO INPUT")) ShowRun::keep(run.grab(control), "device-prefs-no-tab.png");
    ASSERT_TRUE(tab.shows("AUDIO INPUT")) << tab.text() << run.log();
    const auto analyze = toggle_beside(tab, "Analyze audio input", Row::Setting);
    ASSERT_TRUE(analyze) << tab.text();
    const auto [ax, ay] = centre(*analyze);
    run.click(control, ax, ay);
    // The guest's first card has no sound, so the system default cannot open.
    tab = wait_for_text(
        run, control, [](const ScreenText& t) { return t.shows("Settings saved."); }, 60s);

    // The device list: the loopback's capture side is its second device, told
    // apart from the first by its identity at the end of the entry.
    const auto device = tab.bounds("Device");
    ASSERT_TRUE(device) << tab.text();
    const int picker_x = (*device)[0] + 198 + 100, picker_y = ((*device)[1] + (*device)[3]) / 2;
    run.click(control, picker_x, picker_y);
    const auto [ox, oy] = window_origin(run, control);
    // The list opens when the guest's loaded program gets to the click.
    Image listed;
    ScreenText entries;
    std::optional<std::pair<int, int>> capture_side;
    for (const auto until = vantrel::testing::deadline(60s);
         !capture_side && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(1s);
        listed = run.grab_screen();
        entries = ScreenText::read(
            listed, std::array<int, 4>{ox + picker_x - 120, oy + picker_y - 20, listed.width,
                                       std::min(listed.height, oy + picker_y + 420)});
        capture_side = loopback_capture_entry(entries);
    }
    ShowRun::keep(listed, "device-prefs-device-list.png");
    ASSERT_TRUE(capture_side) << "no loopback capture device in the list:\n" << entries.text();
    run.on_display("xdotool mousemove " + std::to_string(capture_side->first) + " " +
                   std::to_string(capture_side->second) + " click 1");

    // Frames arrive; the loopback plays silence yet, and the meter stays dark.
    tab = wait_for_text(run, control, "Receiving audio.", 120s);
    Image shot = run.grab(control);
    ShowRun::keep(shot, "device-prefs-silence.png");
    ASSERT_TRUE(tab.shows("Receiving audio.")) << tab.text() << run.log();
    const auto level = tab.bounds("Level");
    ASSERT_TRUE(level) << tab.text();
    const Meter silent = level_meter(shot, *level);
    EXPECT_GT(silent.track, 200) << describe(silent);
    EXPECT_LE(silent.filled, 2) << describe(silent);
    const fs::path settings = core::settings::AppSettings::path_in(run.data_dir());
    const auto saved = core::settings::AppSettings::load_from(settings).audio_input.device;
    EXPECT_TRUE(saved && saved->id == "alsa:hw:CARD=Loopback,DEV=1")
        << base::test_support::read_file(settings);

    player.tone = true;
    const auto reads = [&](double low, double high) {
        return [&, low, high](const Image& i) {
            const double share = level_meter(i, *level).share();
            return share >= low && share <= high;
        };
    };
    shot = run.wait_for(control, reads(0.035, 0.085), 60s);
    ShowRun::keep(shot, "device-prefs-tone.png");
    const Meter toned = level_meter(shot, *level);
    EXPECT_NEAR(toned.share(), 0.057, 0.025) << describe(toned);

    // The slider held near its end and let go past it: the highest gain.
    const auto gain = tab.line_end("Sensitivity");
    ASSERT_TRUE(gain) << tab.text();
    const int slider_y = (gain->y0 + gain->y1) / 2;
    run.drag(control, gain->x0 - 40, slider_y, control, gain->x1 + 80, slider_y);
    shot = run.wait_for(control, reads(0.35, 0.55), 60s);
    ShowRun::keep(shot, "device-prefs-loud.png");
    const Meter loud = level_meter(shot, *level);
    EXPECT_NEAR(loud.share(), 0.45, 0.1) << describe(loud);
    EXPECT_GT(loud.filled, 4 * toned.filled) << describe(toned) << ", then " << describe(loud);
    tab = dialog_text(shot);
    EXPECT_TRUE(gain_shown(tab, "32")) << tab.text();
    if (HasFailure()) ADD_FAILURE() << "the program's log:\n" << run.log();
}

// --- a DMA-BUF producer ------------------------------------------------------

// Sends 320x180 AB24 frames from three vgem dumb buffers to `socket` at 30 a
// second until dropped, counting the sends that found no socket at the path:
// before the first that reached it (the program not bound yet) and after.
class VgemProducer {
  public:
    VgemProducer(const fs::path& card, fs::path socket) : socket_(std::move(socket)) {
        for (int i = 0; i < 3; ++i) {
            auto b = media::live::dmabuf::SenderBuffer::drm_dumb(card, W, H);
            if (!b) {
                error_ = b.error().report();
                return;
            }
            ring_.push_back(std::move(*b));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~VgemProducer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::string& error() const { return error_; }
    uint64_t delivered() const { return delivered_; }
    uint64_t missing_after_bound() const { return missing_after_bound_; }
    std::string last_failure() const {
        std::lock_guard lock(mutex_);
        return last_failure_;
    }

  private:
    static constexpr uint32_t W = 320, H = 180;
    void run() {
        namespace video = media::video;
        base::UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        auto next = std::chrono::steady_clock::now();
        for (uint64_t n = 0; !stop_; ++n) {
            auto& b = ring_[n % ring_.size()];
            media::live::dmabuf::fill_moving_pattern(b.bytes(), W, H, b.stride(), n);
            media::live::dmabuf::DmabufWireHeader h;
            h.frame_id = n;
            h.pts_ns = n * 33'333'333;
            h.width = W;
            h.height = H;
            h.fourcc = video::fourcc_code('A', 'B', '2', '4');
            h.planes = {{0, b.stride()}};
            const int fd = b.fd();
            auto sent = media::live::dmabuf::send_dmabuf_datagram(
                sock.get(), socket_, media::live::dmabuf::encode_dmabuf_frame_header(h),
                std::span<const int>(&fd, 1));
            if (sent) {
                ++delivered_;
            } else {
                if (delivered_ > 0 && sent.error().os_error() == ENOENT) ++missing_after_bound_;
                std::lock_guard lock(mutex_);
                last_failure_ = sent.error().report();
            }
            next += 33ms;
            std::this_thread::sleep_until(next);
        }
    }
    fs::path socket_;
    std::vector<media::live::dmabuf::SenderBuffer> ring_;
    std::string error_;
    std::atomic<uint64_t> delivered_{0}, missing_after_bound_{0};
    mutable std::mutex mutex_;
    std::string last_failure_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Written through the program's own capture and writer: layer 1 plays the
// socket, layer 2 a green still loaded from its cell in slot 1.
fs::path dmabuf_and_still_show(const fs::path& dir, const fs::path& sock) {
    const fs::path green = dir / "green.png";
    if (std::system(("convert -size 320x180 xc:'#20b040' '" + green.string() + "'").c_str()) != 0)
        return {};
    core::app::AppModel model;
    for (auto& layer : model.layers)
        layer.crossfader_bus = core::app::CrossfaderBusAssignment::Through;
    model.layers[0].live_source = core::app::LiveInputSource::dmabuf_socket(sock.string());
    model.layers[1].video_path = green;
    core::preset::ShowScenes scenes;
    scenes.loaded_cells.assign(model.layers.size(), std::nullopt);
    using core::app::ClipCellRef, core::app::SceneIndex, core::app::SlotIndex;
    const ClipCellRef cell{SceneIndex(0), SlotIndex(0)};
    scenes.clip_scenes.slot_mut(cell)->set_layer_media_path_and_optional_reference(
        base::LayerIndex(1), green, std::nullopt);
    scenes.loaded_cells[1] = cell;
    for (size_t s = 0; s < core::app::SCENE_COUNT; ++s)
        scenes.scene_looks.set(SceneIndex(s), core::app::SceneMixSnapshot::capture(model));
    const fs::path out = dir / "dmabuf-and-still.json";
    if (!core::preset::preset_from_state(model, scenes, {}).save(out)) return {};
    return out;
}

// Layer 1 plays the socket, layer 2 a green still over the whole output. The
// software GPU has no DMA-BUF import: the first layer is left out of the
// composite and says so, the output keeps showing the green layer, and the
// socket stays bound for the producer the whole time, connected once.
TEST(DeviceShow, ADmabufLayerTheGpuCannotImportIsMarkedAndTheOutputStaysUp) {
    const auto card = media::live::dmabuf::find_drm_card("vgem");
    if (!card) {
        if (::vantrel::testing::inside_device_vm()) FAIL() << "no vgem device";
        GTEST_SKIP() << "no vgem device (run the device tests with tools/device-vm)";
    }
    software_gpu_environment();
    const base::test_support::TempDir temp("vantrel-e2e-dmabuf");
    const fs::path& dir = temp.path();
    const fs::path sock = dir / "frames.sock";
    const fs::path show = dmabuf_and_still_show(dir, sock);
    ASSERT_FALSE(show.empty()) << "cannot write the show";
    VgemProducer producer(*card, sock);
    ASSERT_TRUE(producer.error().empty()) << producer.error();

    ShowRun run({"--template", show.string(), "--play", "--open-output", "--dmabuf-socket",
                 "--dmabuf-socket-path", sock.string()});
    const auto w = open_windows(run);
    ASSERT_TRUE(w) << run.log();
    ASSERT_TRUE(run.wait_for_log("GPU-resident program texture import remained failed past", 300s))
        << "sent " << producer.delivered() << ", last failure: " << producer.last_failure() << "\n"
        << run.log();
    // Several more seconds of frames, each one offered to the GPU and refused.
    const uint64_t at_failure = producer.delivered();
    EXPECT_TRUE(eventually([&] { return producer.delivered() >= at_failure + 150; }, 120s))
        << "the producer stalled at " << producer.delivered();

    const auto output = run.find_window("^Vantrel Output$", 10s);
    ASSERT_FALSE(output.empty()) << "the output window closed\n" << run.log();
    const Image shown = run.wait_for(
        output, [](const Image& i) { return looks_green(i.mean(0.3, 0.3, 0.7, 0.7)); }, 60s);
    ShowRun::keep(shown, "device-dmabuf-output.png");
    EXPECT_TRUE(looks_green(shown.mean(0.3, 0.3, 0.7, 0.7)))
        << "the output shows " << to_string(shown.mean(0.3, 0.3, 0.7, 0.7));
    // The layer took the failure: the program says so once in its log, with
    // the reason its preview's status line shows.
    EXPECT_TRUE(run.wait_for_log(
        "Layer 1 playback failed: DMA-BUF texture import failed repeatedly: ", 60s))
        << run.log();
    // And the operator sees it: layer 1's row, at the bottom of the matrix,
    // wears its error badge. Only the badge's line is read, found by the
    // badge's dark red fill: beside the running program the guest's OCR took
    // minutes over a whole window, and a read cut short sees no words.
    const Image before_scroll = run.grab(w->control);
    run.scroll(w->control, before_scroll.width / 2, before_scroll.height * 45 / 100, 15);
    auto badge_fill = [](const Rgb& c) {
        return std::abs(c.r - 59) <= 6 && std::abs(c.g - 38) <= 6 && std::abs(c.b - 37) <= 6;
    };
    auto badge_line = [&](const Image& i) -> std::optional<ScreenText> {
        const auto b = i.bounds_of(badge_fill);
        if (!b) return std::nullopt;
        return ScreenText::read(i, {{0, (*b)[1] - 8, (*b)[2] + 8, (*b)[3] + 8}});
    };
    auto marked = [&](const Image& i) {
        const auto line = badge_line(i);
        return line && line->shows("LAYER 1 Error");
    };
    const Image control = run.wait_for(w->control, marked, 120s);
    ShowRun::keep(control, "device-dmabuf-control.png");
    const auto line = badge_line(control);
    EXPECT_TRUE(line && line->shows("LAYER 1 Error"))
        << (line ? "the badge's line reads: " + line->text() : "no error badge in the window");

    const std::string log = run.log();
    EXPECT_EQ(log.find("Output renderer disabled live truth"), std::string::npos);
    EXPECT_EQ(log.find("(programmatic)"), std::string::npos);
    EXPECT_EQ(occurrences(log, "Live input connected for layer 1"), 1u);
    EXPECT_EQ(producer.missing_after_bound(), 0u)
        << "the socket vanished under the producer: " << producer.last_failure();
    if (HasFailure()) ADD_FAILURE() << "the program's log:\n" << log;
}

}  // namespace
}  // namespace vantrel::e2e
