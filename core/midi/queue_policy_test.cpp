/*
 * Checks coalescing on arrival and eviction when full. Each table case lists what is pushed and
 * what should remain or go. The eviction cases rebuild the expected queue from a copy taken before
 * the overflowing push, so the order of the survivors is checked too.
 */
#include "core/midi/queue_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::core::midi {
namespace {

std::vector<MidiMessage> drain(BoundedMidiEventQueue& q) {
    std::vector<MidiMessage> out;
    while (auto m = q.pop()) out.push_back(*m);
    return out;
}

MidiMessage cc(uint8_t control, uint8_t value, uint8_t ch = 0) {
    return MidiMessage::control_change(ch, control, value);
}

TEST(MidiQueue, ControlChangesKeepOnePendingValuePerSideOf64) {
    struct Case {
        std::vector<MidiMessage> pushed;
        std::vector<MidiMessage> left;
    };
    // In the third case 100 and 20 lie on different sides of 64 and both stay; 110 then removes
    // 100 and joins at the back, leaving 20, 110.
    const Case cases[] = {
        {{cc(7, 10), cc(7, 20), cc(7, 30)}, {cc(7, 30)}},
        {{cc(7, 10), cc(7, 100)}, {cc(7, 10), cc(7, 100)}},
        {{cc(7, 100), cc(7, 20), cc(7, 110)}, {cc(7, 20), cc(7, 110)}},
        // Other controllers, channels and kinds are left alone.
        {{cc(7, 10), cc(8, 20), cc(7, 10, 1), MidiMessage::note_on(0, 7, 10), cc(7, 30)},
         {cc(8, 20), cc(7, 10, 1), MidiMessage::note_on(0, 7, 10), cc(7, 30)}},
    };
    for (const auto& c : cases) {
        BoundedMidiEventQueue q;
        for (const auto& m : c.pushed) q.push_drop_oldest(m);
        EXPECT_EQ(drain(q), c.left);
    }
}

TEST(MidiQueue, AFullQueueDropsTheOldestOfTheLowestPriority) {
    const auto on = MidiMessage::note_on(0, 1, 100);
    const auto off = MidiMessage::note_off(0, 1, 0);
    const auto bend = MidiMessage::pitch_bend(0, 100);
    struct Case {
        const char* what;
        std::vector<MidiMessage> fill;  // repeated to the capacity, cycling
        MidiMessage gone;
    };
    // In the first case the high control change and the pitch bend both have priority 0, so the
    // older one goes.
    const Case cases[] = {
        {"a pitch bend before a high control change", {on, cc(1, 100), bend, off}, cc(1, 100)},
        {"a pitch bend", {on, bend, off}, bend},
        {"a low control change", {on, cc(2, 5), off}, cc(2, 5)},
        {"a note on", {off, on}, on},
        {"a note off", {off}, off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No pattern is longer than four, so with eight places each one repeats and the oldest
        // victim has a younger rival.
        BoundedMidiEventQueue q(8);
        // Distinct controllers so nothing coalesces while filling.
        for (size_t i = 0; i < 8; ++i) {
            MidiMessage m = c.fill[i % c.fill.size()];
            if (m.kind == MidiMessage::Kind::ControlChange) m.data1 = static_cast<uint8_t>(i);
            q.push_drop_oldest(m);
        }
        auto before = q.items();
        // A note on never coalesces, so this ninth push has to evict.
        q.push_drop_oldest(MidiMessage::note_on(0, 99, 1));
        ASSERT_EQ(q.size(), 8u);
        // Exactly the first message of the victim's kind and priority went.
        MidiMessage expected_gone = c.gone;
        // The fill loop rewrote data1, so cc(2, 5) sits in the queue as cc(1, 5); kind and
        // priority find it where equality would not.
        for (const auto& m : before)
            if (m.kind == c.gone.kind &&
                midi_message_drop_priority(m) == midi_message_drop_priority(c.gone)) {
                expected_gone = m;
                break;
            }
        auto it = std::find(before.begin(), before.end(), expected_gone);
        ASSERT_NE(it, before.end());
        before.erase(it);
        before.push_back(MidiMessage::note_on(0, 99, 1));
        EXPECT_EQ(q.items(), before);
    }
}

TEST(MidiQueue, AFullQueueOfCoalescedControllersStillTakesTheNewValue) {
    BoundedMidiEventQueue q(4);
    for (int i = 0; i < 10000; ++i) q.push_drop_oldest(cc(7, static_cast<uint8_t>(i % 128)));
    const auto left = drain(q);
    ASSERT_FALSE(left.empty());
    // The values cross 64 in both directions, so one per side may remain. The last is 9999 % 128 =
    // 15.
    EXPECT_LE(left.size(), 2u);
    EXPECT_EQ(left.back(), cc(7, 9999 % 128));
}

}  // namespace
}  // namespace vantrel::core::midi
