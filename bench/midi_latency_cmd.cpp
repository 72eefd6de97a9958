// MIDI in to launch applied, on the real sequencer (run it in tools/device-vm,
// where "VirMIDI 0-0" exists): a pad learned for a cell is pressed through the
// raw side of the virtual port; the loop ticks every 16 ms and at once when the
// input wakes it, as the control window does, and the time from the write to
// the launch action is reported. Prints median and worst of the presses.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/midi/alsa/alsa_sequencer.h"
#include "ui/runtime/iced_midi_runtime.h"

namespace midi = vantrel::core::midi;
using Clock = std::chrono::steady_clock;

namespace {
std::mutex wake_mutex;
std::condition_variable wake_cv;
bool woken = false;
void wake() {
    {
        std::lock_guard lock(wake_mutex);
        woken = true;
    }
    wake_cv.notify_one();
}
// One update cycle's wait: the 16 ms tick, or earlier when woken.
void wait_for_tick() {
    std::unique_lock lock(wake_mutex);
    wake_cv.wait_for(lock, std::chrono::milliseconds(16), [] { return woken; });
    woken = false;
}
}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 50;
    vantrel::ui::runtime::IcedMidiRuntime runtime(midi::alsa::alsa_midi_sequencer(),
                                                  vantrel::base::Instant::now(), &wake);
    vantrel::ui::values::MidiStatus status;
    midi::MidiMappings mappings;
    const auto now = vantrel::base::Instant::now();
    for (int i = 0; i < 5000 && !runtime.has_midi_connection(); ++i) {
        runtime.refresh_midi_connection(status, mappings, now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!runtime.has_midi_connection()) {
        std::fprintf(stderr, "no MIDI input connected: %s\n", status.status_label.c_str());
        return 1;
    }
    snd_rawmidi_t* raw = nullptr;
    if (snd_rawmidi_open(nullptr, &raw, "hw:VirMIDI,0", 0) < 0) {
        std::fprintf(stderr, "cannot open hw:VirMIDI,0\n");
        return 1;
    }
    mappings.bind(
        vantrel::core::app::ControlTarget::clip_slot_trigger(vantrel::base::LayerIndex(0), 0),
        midi::MidiBinding::note(0, 36));
    std::vector<double> ms;
    for (int i = 0; i < presses; ++i) {
        const unsigned char press[] = {0x90, 36, 100};
        const auto sent = Clock::now();
        snd_rawmidi_write(raw, press, sizeof press);
        snd_rawmidi_drain(raw);
        while (Clock::now() - sent < std::chrono::seconds(2)) {
            wait_for_tick();
            if (!runtime.process_midi_messages(4, mappings, status).empty()) {
                ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                break;
            }
        }
        const unsigned char release[] = {0x80, 36, 0};
        snd_rawmidi_write(raw, release, sizeof release);
        snd_rawmidi_drain(raw);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        runtime.process_midi_messages(4, mappings, status);
    }
    snd_rawmidi_close(raw);
    if (ms.empty()) return 1;
    std::sort(ms.begin(), ms.end());
    std::printf("MIDI in to launch action: %zu presses, median %.2f ms, worst %.2f ms\n", ms.size(),
                ms[ms.size() / 2], ms.back());
    return 0;
}
