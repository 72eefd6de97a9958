#pragma once
// The MIDI device layer on the ALSA sequencer: one client and input thread
// per connected port, an output client per driven controller.

#include <memory>

#include "core/midi/devices.h"

namespace vantrel::core::midi::alsa {

std::shared_ptr<MidiSequencer> alsa_midi_sequencer();

// Input ports (readable, subscribable) as the sequencer lists them now,
// with display names "client:port id"; for the tests as well.
std::expected<std::vector<MidiPortIdentity>, std::string> list_alsa_midi_input_ports();

}  // namespace vantrel::core::midi::alsa
