/*
 * Checks the byte decoder from three sides: messages it must accept, channels it must keep apart,
 * and input it must refuse. The last test runs the same rules through the shared queue, where
 * refused input must neither be stored nor trigger the wake callback.
 */
#include "core/midi/midi_message.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/midi/queue_policy.h"

namespace vantrel::core::midi {
namespace {

using Bytes = std::vector<uint8_t>;

// Each case compares the decoded message and its text, which also pins the shift from zero-based
// to one-based channels: status 0x8F is stored as channel 15 and shown as ch16.
TEST(MidiDecode, ChannelMessagesOfThreeBytes) {
    struct Case {
        const char* what;
        Bytes bytes;
        MidiMessage expected;
        const char* described;
    };
    // The highest bend is 127 + 127 * 128 = 16383, the largest 14-bit value.
    const Case cases[] = {
        {"note on",
         {0x90, 60, 100},
         MidiMessage::note_on(0, 60, 100),
         "Note On ch1 note 60 vel 100"},
        {"note on, velocity 0, is a note off",
         {0x90, 60, 0},
         MidiMessage::note_off(0, 60, 0),
         "Note Off ch1 note 60 vel 0"},
        {"note off keeps its velocity",
         {0x8F, 1, 64},
         MidiMessage::note_off(15, 1, 64),
         "Note Off ch16 note 1 vel 64"},
        {"control change",
         {0xB3, 7, 127},
         MidiMessage::control_change(3, 7, 127),
         "CC ch4 #7 = 127"},
        {"pitch bend centre",
         {0xE0, 0x00, 0x40},
         MidiMessage::pitch_bend(0, 8192),
         "Pitch Bend ch1 value 8192"},
        {"pitch bend top",
         {0xE5, 0x7F, 0x7F},
         MidiMessage::pitch_bend(5, 16383),
         "Pitch Bend ch6 value 16383"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = accept_midi_bytes(c.bytes);
        // Must be an ASSERT, since the lines after it dereference the optional.
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, c.expected);
        EXPECT_EQ(m->describe(), c.described);
    }
}

TEST(MidiDecode, EverySixteenChannelsOfEachKind) {
    for (uint8_t ch = 0; ch < 16; ++ch) {
        for (uint8_t high : {0x80, 0x90, 0xB0, 0xE0}) {
            // The `|` yields an int, so the cast is needed to put the result in a braced list of
            // bytes.
            const Bytes b{static_cast<uint8_t>(high | ch), 5, 6};
            const auto m = accept_midi_bytes(b);
            ASSERT_TRUE(m) << int(high) << " ch " << int(ch);
            EXPECT_EQ(m->channel, ch);
        }
    }
}

// The cases cover each way to fail: wrong length, a status outside the channel range, an unused
// kind, or a data byte of 0x80 and above. The padded ones have the right length, so they get past
// the size check and test the later ones.
TEST(MidiDecode, IgnoresWhatIsNotOneUsableChannelMessage) {
    const Bytes cases[] = {
        {},
        {0x90},
        {0xC0, 5},              // program change
        {0xD0, 5, 5},           // channel pressure, padded
        {0xA0, 60, 20},         // polyphonic pressure
        {0xC0, 5, 5},           // program change, padded
        {0x90, 60, 100, 0x00},  // four bytes
        {0xF8, 0, 0},           // timing clock
        {0xF0, 0x7E, 0xF7},     // a short SysEx
        {60, 100, 0},           // running status: data bytes only
        {0x90, 0x80, 1},        // a data byte with the high bit
        {0x90, 1, 0xFF},
    };
    for (const auto& b : cases) EXPECT_FALSE(accept_midi_bytes(b)) << b.size();
    // A SysEx far longer than any buffer.
    Bytes sysex(100000, 0x11);
    // Framed as a real SysEx, though its length alone is enough to have it refused.
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    EXPECT_FALSE(accept_midi_bytes(sysex));
}

TEST(MidiDecode, OnlyAcceptedMessagesAreQueuedAndWake) {
    int wakes = 0;
    // The callback counts its calls, so the test can tell a silent refusal from a queued message.
    SharedMidiQueue queue([&] { ++wakes; });
    EXPECT_FALSE(queue.accept(Bytes{0xC0, 5}));
    EXPECT_FALSE(queue.accept(Bytes{0xF8, 0, 0}));
    EXPECT_FALSE(queue.accept(Bytes{0x90, 60, 100, 1}));
    EXPECT_EQ(wakes, 0);
    EXPECT_TRUE(queue.empty());
    // Velocity 0 is still an accepted message: it wakes once and comes out as a note off on
    // channel 9.
    EXPECT_TRUE(queue.accept(Bytes{0x99, 36, 0}));
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(queue.pop(), MidiMessage::note_off(9, 36, 0));
}

}  // namespace
}  // namespace vantrel::core::midi
