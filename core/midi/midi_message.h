#pragma once
// One decoded MIDI channel message, as the sequencer's input threads queue it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantrel::core::midi {

struct MidiMessage {
    // Declaration order; the numbers are the kind byte.
    enum class Kind : uint8_t { ControlChange, NoteOn, NoteOff, PitchBend };
    Kind kind = Kind::ControlChange;
    uint8_t channel = 0;  // zero-based
    uint8_t data1 = 0;    // controller or note; pitch bend: low seven bits
    uint8_t data2 = 0;    // value or velocity; pitch bend: high seven bits

    static constexpr MidiMessage control_change(uint8_t ch, uint8_t control, uint8_t value) {
        return {Kind::ControlChange, ch, control, value};
    }
    static constexpr MidiMessage note_on(uint8_t ch, uint8_t note, uint8_t velocity) {
        return {Kind::NoteOn, ch, note, velocity};
    }
    static constexpr MidiMessage note_off(uint8_t ch, uint8_t note, uint8_t velocity) {
        return {Kind::NoteOff, ch, note, velocity};
    }
    static constexpr MidiMessage pitch_bend(uint8_t ch, uint16_t value) {
        return {Kind::PitchBend, ch, static_cast<uint8_t>(value & 0x7F),
                static_cast<uint8_t>((value >> 7) & 0x7F)};
    }
    constexpr uint16_t bend_value() const { return static_cast<uint16_t>(data1 + data2 * 128); }

    // "CC ch1 #7 = 99", "Note On ch1 note 60 vel 100", ...; the channel one-based.
    std::string describe() const;
    constexpr bool operator==(const MidiMessage&) const = default;
};

// Exactly one three-byte channel message of the four kinds we use; anything
// else (short, long, system, running status, unused kinds) gives none. A note
// on with velocity 0 is a note off.
std::optional<MidiMessage> accept_midi_bytes(std::span<const uint8_t> bytes);

}  // namespace vantrel::core::midi
