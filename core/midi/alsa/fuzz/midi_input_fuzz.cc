// libFuzzer target for what a MIDI sender's port delivers: any bytes, SysEx
// of any length and broken running status among them, go through ALSA's own
// byte-to-event coder as the sequencer makes events of them, then through the
// input thread's handling of each event. Never a crash; only the channel
// messages we use reach the queue, and the queue stays bounded.
#include <alsa/asoundlib.h>

#include <cstdint>
#include <cstdlib>

#include "core/midi/alsa/alsa_handles.h"
#include "core/midi/alsa/alsa_sequencer.h"
#include "core/midi/queue_policy.h"

using namespace vantrel::core::midi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    snd_midi_event_t* raw_encoder = nullptr;
    snd_midi_event_t* raw_decoder = nullptr;
    if (snd_midi_event_new(1024, &raw_encoder) < 0) return 0;
    alsa::MidiEventCodec encoder(raw_encoder);
    if (snd_midi_event_new(16, &raw_decoder) < 0) return 0;
    alsa::MidiEventCodec decoder(raw_decoder);
    SharedMidiQueue queue;
    size_t queued = 0;
    for (size_t i = 0; i < size; ++i) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        if (snd_midi_event_encode_byte(encoder.get(), data[i], &ev) != 1) continue;
        if (alsa::deliver_sequencer_event(decoder.get(), ev, queue)) ++queued;
    }
    if (queue.size() > queued) std::abort();
    while (auto m = queue.pop()) {
        if (m->channel > 15 || m->data1 > 127 || m->data2 > 127) std::abort();
        (void)m->describe();
    }
    return 0;
}
