/*
 * Decodes raw three-byte MIDI input into a message and formats a message for display. Input that
 * fails the length, range or kind check gives no message.
 */
#include "core/midi/midi_message.h"

#include <fmt/format.h>

namespace vantrel::core::midi {

std::string MidiMessage::describe() const {
    const int ch = channel + 1;
    switch (kind) {
        case Kind::ControlChange:
            return fmt::format("CC ch{} #{} = {}", ch, data1, data2);
        case Kind::NoteOn:
            return fmt::format("Note On ch{} note {} vel {}", ch, data1, data2);
        case Kind::NoteOff:
            return fmt::format("Note Off ch{} note {} vel {}", ch, data1, data2);
        case Kind::PitchBend:
            return fmt::format("Pitch Bend ch{} value {}", ch, bend_value());
    }
    return {};
}

std::optional<MidiMessage> accept_midi_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != 3) return std::nullopt;
    const uint8_t status = bytes[0], d1 = bytes[1], d2 = bytes[2];
    // The status range shuts out stray data bytes below 0x80 and system messages from 0xF0 up;
    // data bytes must have the high bit clear.
    if (status < 0x80 || status > 0xEF || d1 >= 0x80 || d2 >= 0x80) return std::nullopt;
    const uint8_t ch = status & 0x0F;
    // The high four bits select the kind and the low four the channel: 0x99 is a note on for
    // channel 9.
    switch (status >> 4) {
        case 0x8:
            return MidiMessage::note_off(ch, d1, d2);
        case 0x9:
            return d2 == 0 ? MidiMessage::note_off(ch, d1, 0) : MidiMessage::note_on(ch, d1, d2);
        case 0xB:
            return MidiMessage::control_change(ch, d1, d2);
        case 0xE:
            // Pitch bend sends its low seven bits first, so the bytes fit the fields unchanged:
            // 0x00, 0x40 is 64 * 128 = 8192.
            return MidiMessage{MidiMessage::Kind::PitchBend, ch, d1, d2};
        default:
            return std::nullopt;
    }
}

}  // namespace vantrel::core::midi
