// The work of one update on the demo show, for callgrind: the loop's real
// update function on the show that tools/demo-media makes, its four layers
// playing on scripted decoders (no media work, so every run does the same).
// Only the measured updates are collected:
//
//   valgrind --tool=callgrind --collect-atstart=no --separate-threads=yes
//       bench/update_work DEMO.json key|tick-midi|tick-osc|tick [COUNT]
// and, for the calls each update makes (the view-model builds among them),
//   valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no
//       --separate-threads=yes bench/update_work DEMO.json SCENARIO COUNT calls
//   bench/callgrind_calls.py callgrind.out.PID-01 NAME...
//
// key: the crossfader key "2" pressed (its release is not measured);
// tick-midi: a timer tick whose MIDI drain brings one note (bound to Blackout);
// tick-osc: a timer tick whose OSC drain brings one datagram (Blackout), sent
// to the real receiver on 127.0.0.1 before it;
// tick: a timer tick with nothing come in. Without valgrind it prints the mean
// wall time of one update; under it, divide the collected instructions and the
// calls that bench/callgrind_calls.py counts by COUNT.
//
// The walk of one update through the code (which files and folders it passes,
// in order) is read under gdb: `bench/update_work DEMO.json SCENARIO 1 walk`
// calls vantrel_walk_begin before the one measured update and vantrel_walk_end
// after it, and bench/update_walk.py steps through what lies between.

#include <valgrind/callgrind.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/scripted_decoder.h"
#include "core/app/control_target.h"
#include "core/control_inputs/key.h"
#include "core/midi/midi_message.h"
#include "core/midi/runtime_policy.h"
#include "core/osc/osc_packet.h"
#include "ui/effects/loop_state.h"
#include "ui/runtime/control_input_starters.h"
#include "ui/shell/shell.h"
#include "ui/shell/template_apply.h"
#include "ui/update/launch_show.h"
#include "ui/update/update.h"

namespace {

using namespace vantrel;
namespace m = ui::values::message;
namespace midi = core::midi;

constexpr uint8_t BLACKOUT_NOTE = 60;

ui::values::IcedMessage timer_tick() {
    return m::Tick{ui::values::TickCause::Timer};
}

bool all_installed(const ui::shell::IcedShell& shell) {
    for (size_t i = 0; i < shell.model.layers.size(); ++i) {
        const auto& layer = shell.model.layers[i];
        const bool has_source = layer.video_path.has_value() || layer.is_live();
        if (has_source && !shell.standalone->layers()[i].installed) return false;
    }
    return true;
}

// One datagram to the show's own receiver, as a controller on this machine sends it.
void send_osc(uint16_t port, float value) {
    const auto datagram = core::osc::encode_float_message("/control/output/blackout", value);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
    ::close(fd);
}

}  // namespace

// Marks for the walk under gdb: nothing inlines them away.
extern "C" __attribute__((noinline)) void vantrel_walk_begin() {
    asm volatile("");
}
extern "C" __attribute__((noinline)) void vantrel_walk_end() {
    asm volatile("");
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: update_work TEMPLATE key|tick-midi|tick-osc|tick [COUNT [calls|walk]]\n");
        return 2;
    }
    const std::string_view scenario = argv[2];
    if (scenario != "key" && scenario != "tick-midi" && scenario != "tick-osc" &&
        scenario != "tick") {
        std::fprintf(stderr, "update_work: unknown scenario %s\n", argv[2]);
        return 2;
    }
    const int count = argc > 3 ? std::atoi(argv[3]) : 20;
    const bool count_calls = argc > 4 && std::string_view(argv[4]) == "calls";
    const bool walk = argc > 4 && std::string_view(argv[4]) == "walk";
    const bool osc = scenario == "tick-osc";
    const auto osc_port = static_cast<uint16_t>(20000 + ::getpid() % 20000);

    ui::shell::ShellEnvironment env;
    env.opener = std::make_shared<bench::ScriptedOpener>(bench::ScriptedFrames{});
    env.runtime.wake = [] {};
    // As once the output window has rendered: the HAP clips need not wait for it.
    env.runtime.native_hap_renderer_support = [] { return uint8_t{2}; };
    env.runtime.direct_load_settle_budget = base::Duration::from_secs(10);
    env.settle_budget = base::Duration::from_secs(10);
    env.control_inputs = {[](auto) { return std::unique_ptr<ui::runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<ui::runtime::AudioCaptureRuntime>(); }};
    core::settings::AppSettings settings;
    if (osc) {
        env.control_inputs.start_osc = ui::runtime::real_control_input_starters().start_osc;
        settings.osc.enabled = true;
        settings.osc.port = osc_port;
    }
    auto shell = ui::shell::IcedShell::construct_shell_from_runtime_at(
        core::app::AppModel{}, {}, std::move(settings), std::move(env), base::Instant::now());
    if (!ui::shell::apply_loaded_template(*shell, ui::shell::load_template_for_open(argv[1], {}))) {
        std::fprintf(stderr, "update_work: could not open %s\n", argv[1]);
        return 1;
    }
    ui::effects::LoopState loop;
    const auto update = [&](ui::values::IcedMessage message) {
        (void)ui::update::update(*shell, loop, std::move(message));
    };
    // As --play does: every layer that has something starts.
    for (size_t i = 0; i < shell->model.layers.size(); ++i)
        if (auto start = ui::update::layer_start_action(*shell, base::LayerIndex(i)))
            update(m::Dispatch{std::move(*start)});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!all_installed(*shell) && std::chrono::steady_clock::now() < deadline) {
        update(timer_tick());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!all_installed(*shell)) {
        for (size_t i = 0; i < shell->model.layers.size(); ++i)
            std::fprintf(stderr, "update_work: layer %zu: %s, %s\n", i + 1,
                         shell->model.layers[i].video_path
                             ? shell->model.layers[i].video_path->c_str()
                             : "no clip",
                         shell->standalone->layers()[i].installed ? "installed" : "not installed");
        return 1;
    }

    shell->midi_mappings.bind(
        core::app::ControlTarget::plain(core::app::ControlTarget::Kind::OutputBlackout),
        midi::MidiBinding::note(0, BLACKOUT_NOTE));
    midi::TriggerState triggers;
    bool note_due = false;
    // The drain's own decode of one press and its release, as the sequencer queued them.
    loop.midi_tick = [&](base::Instant) -> std::vector<core::app::AppAction> {
        if (!std::exchange(note_due, false)) return {};
        const std::vector<midi::MidiMessage> wire{midi::MidiMessage::note_on(0, BLACKOUT_NOTE, 100),
                                                  midi::MidiMessage::note_off(0, BLACKOUT_NOTE, 0)};
        return midi::process_midi_messages_from_iter(wire, shell->midi_mappings,
                                                     shell->model.layers.size(), triggers)
            .actions;
    };
    const auto two = core::control_inputs::Key::character("2");
    // The receiver's thread has queued a datagram well within this.
    const auto osc_arrives = [&](float value) {
        send_osc(osc_port, value);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const auto measured = [&] {
        if (scenario == "key") return update(m::ShortcutKey{two, {}});
        note_due = scenario == "tick-midi";
        update(timer_tick());
    };
    const auto between = [&] {
        if (scenario == "key") update(m::ShortcutKeyReleased{two});
        if (osc) {
            // The release, drained by a tick of its own; then the next press waits.
            osc_arrives(0.0f);
            update(timer_tick());
            osc_arrives(1.0f);
        }
        // A frame's time between two ticks, as the 16 ms timer gives.
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    };
    if (osc) {
        // The receiver binds on its thread; the ticks take its report.
        for (int i = 0; i < 50 && !shell->control_inputs.has_receiver(); ++i) update(timer_tick());
        osc_arrives(1.0f);
    }
    for (int i = 0; i < 8; ++i) measured(), between();
    if (walk) {
        vantrel_walk_begin();
        measured();
        vantrel_walk_end();
        return 0;
    }

    double seconds = 0;
    for (int i = 0; i < count; ++i) {
        const auto started = std::chrono::steady_clock::now();
        // Calls are counted only while instrumented; turning it on retranslates
        // the code, slowly enough for the loop's slow-update warning, so the
        // instructions are read from a run without it.
        if (count_calls) CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_TOGGLE_COLLECT;
        measured();
        CALLGRIND_TOGGLE_COLLECT;
        if (count_calls) CALLGRIND_STOP_INSTRUMENTATION;
        seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        between();
    }
    std::printf("%s: %d updates, mean %.1f us\n", argv[2], count, seconds * 1e6 / count);
    return 0;
}
