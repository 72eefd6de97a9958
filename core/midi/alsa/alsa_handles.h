#pragma once
// The owners of ALSA sequencer handles, for the program and the tools and
// tests that drive a sequencer of their own.

#include <alsa/asoundlib.h>

#include <memory>

namespace vantrel::core::midi::alsa {

struct SeqClose {
    void operator()(snd_seq_t* s) const { snd_seq_close(s); }
};
using Seq = std::unique_ptr<snd_seq_t, SeqClose>;

struct MidiEventFree {
    void operator()(snd_midi_event_t* e) const { snd_midi_event_free(e); }
};
using MidiEventCodec = std::unique_ptr<snd_midi_event_t, MidiEventFree>;

}  // namespace vantrel::core::midi::alsa
