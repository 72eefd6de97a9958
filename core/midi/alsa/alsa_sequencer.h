#pragma once
// The MIDI device layer on the ALSA sequencer: one client and input thread
// per connected port, an output client per driven controller.

#include <sys/types.h>

#include <functional>
#include <memory>

#include "core/midi/devices.h"
#include "core/midi/queue_policy.h"

// ALSA's own types, named here without its headers.
struct snd_midi_event;
struct snd_seq_event;

namespace vantrel::core::midi::alsa {

std::shared_ptr<MidiSequencer> alsa_midi_sequencer();

// Input ports (readable, subscribable) as the sequencer lists them now,
// with display names "client:port id"; for the tests as well.
std::expected<std::vector<MidiPortIdentity>, std::string> list_alsa_midi_input_ports();

// Watches the sequencer's input ports, leaving out the program's own clients
// (named "vantrel…") of process `own_process`, whose probes come and go; none
// when its thread cannot start.
std::unique_ptr<MidiPortWatch> watch_alsa_input_ports(std::function<void()> changed,
                                                      pid_t own_process);

// What an input thread does with one event a sender's port delivered: SysEx,
// clock and transport are dropped, the rest decoded and offered to the queue.
// True when a message was queued.
bool deliver_sequencer_event(::snd_midi_event* decoder, const ::snd_seq_event& event,
                             SharedMidiQueue& queue);

}  // namespace vantrel::core::midi::alsa
