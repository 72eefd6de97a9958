/*
 * Exercises the per-layer launch decision and the runtime around it on made-up instants, so no
 * test has to wait. The timing tests set fields of a Deck, turn it into facts for a chosen instant
 * and feed those to one AutopilotLayerState. That state carries over between calls, so the order
 * of the calls is part of each case. The runtime tests call the slot choice, failure records and
 * deadline shifts directly, and the last test builds a ClipBank to check which cells can launch
 * and when a cell counts as changed.
 */
#include "core/app/autopilot.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::core::app {
namespace {

using base::Duration;
using base::Instant;
using base::LayerIndex;

// Expected times are offsets from this instant. With bars of 2 s, ms(8000) lies four bars after T.
const Instant T = Instant::from_offset(Duration::from_secs(1000));
Instant ms(uint64_t n) {
    return T + Duration::from_millis(n);
}

const AutopilotCellId CELL{ClipCellRef{SceneIndex(0), SlotIndex(1)}, 42};

// A layer at 120 BPM whose tempo anchor is T, so bars start every 2 s from T.
struct Deck {
    TempoEngine tempo{T};
    float bpm = 120.0f;
    LayerAutopilot setting{AutopilotOrder::Next, AutopilotAfter::Bars4};
    ClipLaunchMode mode = ClipLaunchMode::NextBar;
    bool playing = true;
    bool pending = false;
    bool stopped = false;
    bool holds = false;
    std::optional<AutopilotCellId> current = CELL;

    // Builds the facts anew on each call, so a field changed between two calls shows in the next
    // one. Loading stays false; a busy layer is modelled with pending.
    AutopilotFacts at(Instant now) const {
        return layer_tick(setting, mode, current, playing, pending, false, stopped, holds,
                          AutopilotClock::from_tempo(tempo, now, bpm));
    }
};

TEST(Autopilot, BarModeDecidesALeadEarlyAndLandsOnTheDeadline) {
    Deck d;
    AutopilotLayerState s;
    EXPECT_FALSE(s.advance_due(d.at(T)));  // the clip starts on the bar at T
    EXPECT_EQ(s.next_deadline, ms(8000));
    // The lead of a NextBar launch is one bar, so the loop has to wake at 8000 - 2000 = 6000 ms,
    // ahead of the deadline.
    EXPECT_EQ(s.next_deadline_need(d.at(ms(100))), TickNeed::at(ms(6000)));
    EXPECT_FALSE(s.advance_due(d.at(ms(5999))));
    EXPECT_TRUE(s.advance_due(d.at(ms(6000))));
    // A NextBar launch requested at T+6 s lands on T+8 s.
    EXPECT_EQ(d.tempo.schedule_time(ms(6000), true, d.bpm), ms(8000));
    // The next period counts from the old deadline, 8000 + 8000, not from the decision at 6000, so
    // deciding early causes no drift.
    EXPECT_EQ(s.next_deadline, ms(16000));
}

TEST(Autopilot, LeadsByLaunchMode) {
    struct Case {
        ClipLaunchMode mode;
        uint64_t decide_ms;
    };
    // A beat is 500 ms at 120 BPM. The deadline is 8000 ms in each case and the lead is nothing,
    // one beat or one bar, which gives 8000, 7500 and 6000.
    for (const Case c :
         {Case{ClipLaunchMode::Immediate, 8000}, Case{ClipLaunchMode::NextBeat, 7500},
          Case{ClipLaunchMode::NextBar, 6000}}) {
        Deck d;
        d.mode = c.mode;
        AutopilotLayerState s;
        // This first call starts the period that the two checks below measure.
        s.advance_due(d.at(T));
        EXPECT_FALSE(s.advance_due(d.at(ms(c.decide_ms - 1))));
        EXPECT_TRUE(s.advance_due(d.at(ms(c.decide_ms)))) << static_cast<int>(c.mode);
    }
}

TEST(Autopilot, NotPlayingClearsTheDeadlineAndResumeCountsAFreshPeriod) {
    Deck d;
    AutopilotLayerState s;
    s.advance_due(d.at(T));
    d.playing = false;
    EXPECT_FALSE(s.advance_due(d.at(ms(3000))));
    EXPECT_FALSE(s.next_deadline);
    d.playing = true;
    EXPECT_FALSE(s.advance_due(d.at(ms(3000))));
    // The bar after 3000 is at 4000 and the deadline falls three bars later. The 5000 ms that were
    // left when play stopped are not carried over.
    EXPECT_EQ(s.next_deadline, ms(4000 + 6000));
}

TEST(Autopilot, BusyOrPausedLayersKeepTheirDeadline) {
    Deck d;
    AutopilotLayerState s;
    s.advance_due(d.at(T));
    d.pending = true;
    // 7000 is past the decision time of 6000, so only the pending trigger holds the launch back.
    EXPECT_FALSE(s.advance_due(d.at(ms(7000))));
    EXPECT_EQ(s.next_deadline, ms(8000));
    EXPECT_EQ(s.next_deadline_need(d.at(ms(7000))), std::nullopt);
    d.pending = false;
    d.tempo.pause(ms(7000));
    EXPECT_FALSE(s.advance_due(d.at(ms(7100))));
    EXPECT_EQ(s.next_deadline, ms(8000));
}

TEST(Autopilot, ClipEndAndHolds) {
    Deck d;
    d.setting.after = AutopilotAfter::ClipEnd;
    AutopilotLayerState s;
    EXPECT_FALSE(s.advance_due(d.at(T)));
    d.stopped = true;
    d.playing = false;
    // In ClipEnd mode the end of the clip triggers the advance although the layer no longer plays.
    EXPECT_TRUE(s.advance_due(d.at(ms(10))));

    // A still image changes after ten seconds, not after 9.9.
    Deck still;
    still.setting.after = AutopilotAfter::ClipEnd;
    still.holds = true;
    AutopilotLayerState h;
    EXPECT_FALSE(h.advance_due(still.at(T)));
    // The hold began with the first tick at T, so the need is T + 10 s and not ten seconds after
    // this query.
    EXPECT_EQ(h.next_deadline_need(still.at(ms(1))), TickNeed::at(ms(10000)));
    EXPECT_FALSE(h.advance_due(still.at(ms(9900))));
    EXPECT_TRUE(h.advance_due(still.at(ms(10000))));
    EXPECT_FALSE(h.hold_since);
}

TEST(Autopilot, ChangesOfCellOrSettingResetTheState) {
    Deck d;
    AutopilotLayerState s;
    s.advance_due(d.at(T));
    d.current = AutopilotCellId{CELL.cell, 43};  // same cell, new content
    // The state still watches digest 42, so it asks for a tick at once. The advance_due call after
    // it takes over the new content.
    EXPECT_EQ(s.next_deadline_need(d.at(ms(500))), TickNeed::now());
    s.advance_due(d.at(ms(500)));
    EXPECT_EQ(s.next_deadline, ms(2000 + 6000));
    d.setting.order = AutopilotOrder::Off;
    EXPECT_FALSE(s.advance_due(d.at(ms(600))));
    EXPECT_TRUE(s.is_reset());
    EXPECT_EQ(s.next_deadline_need(d.at(ms(700))), std::nullopt);
}

TEST(Autopilot, NextSlotChoice) {
    const std::vector<SlotIndex> c{SlotIndex(2), SlotIndex(5), SlotIndex(7)};
    // 7 is the last candidate, so the choice wraps round to 2.
    EXPECT_EQ(autopilot_next_slot(AutopilotOrder::Next, c, SlotIndex(7), 0), SlotIndex(2));
    // The current slot need not be a candidate: from 3 the next higher one is 5.
    EXPECT_EQ(autopilot_next_slot(AutopilotOrder::Next, c, SlotIndex(3), 0), SlotIndex(5));
    EXPECT_EQ(autopilot_next_slot(AutopilotOrder::Next, c, std::nullopt, 0), SlotIndex(2));
    EXPECT_EQ(autopilot_next_slot(AutopilotOrder::Off, c, SlotIndex(3), 0), std::nullopt);
    const std::vector<SlotIndex> one{SlotIndex(4)};
    // A single candidate is repeated even when it is current. With two, the current slot is left
    // out, so every draw below gives 1.
    EXPECT_EQ(autopilot_next_slot(AutopilotOrder::Random, one, SlotIndex(4), 12345), SlotIndex(4));
    const std::vector<SlotIndex> two{SlotIndex(1), SlotIndex(4)};
    for (uint64_t r = 0; r < 16; ++r) {
        EXPECT_EQ(autopilot_next_slot(AutopilotOrder::Random, two, SlotIndex(4), r), SlotIndex(1));
    }
    // Without 5 the choice is between 2 and 7, and a draw of 3 gives index 3 mod 2 = 1, which is
    // 7.
    EXPECT_EQ(autopilot_next_slot(AutopilotOrder::Random, c, SlotIndex(5), 3), SlotIndex(7));
    EXPECT_EQ(autopilot_next_slot(AutopilotOrder::Next, std::vector<SlotIndex>{}, std::nullopt, 0),
              std::nullopt);
}

TEST(Autopilot, RandomStepAndSeed) {
    // Worked through with shifts of 13 left, 7 right and 17 left: 1 becomes 8193, then 8257, then
    // 1082269761.
    EXPECT_EQ(next_random(1), 1082269761u);
    // The low bit must be set because a xorshift state of zero stays zero for ever.
    EXPECT_EQ(autopilot_seed_from_wall_clock() & 1, 1u);
    AutopilotRuntime r(4, 1);
    EXPECT_EQ(r.take_random(), 1082269761u);
}

TEST(Autopilot, FailuresBackOffAndRetry) {
    AutopilotRuntime r(4, 7);
    const LayerIndex L(1);
    const SceneIndex scene(0);
    const std::vector<LaunchCandidate> launchable{
        {SlotIndex(0), ResolvedCellSourceMedia{"/clips/a.mov"}},
        {SlotIndex(3), ResolvedCellSourceLive{LiveInputSource::camera("/dev/video0")}},
    };
    // Both spellings name the same path, so the second note adds no record.
    r.failures(L)->note(ClipCellRef{scene, SlotIndex(0)}, ResolvedCellSourceMedia{"/clips//a.mov"});
    r.failures(L)->note(ClipCellRef{scene, SlotIndex(0)}, ResolvedCellSourceMedia{"/clips/a.mov"});
    EXPECT_EQ(r.failures(L)->cells.size(), 1u);
    EXPECT_EQ(r.choose_next_slot(L, AutopilotOrder::Next, launchable, SlotIndex(0), scene, T),
              SlotIndex(3));

    r.failures(L)->note(ClipCellRef{scene, SlotIndex(3)},
                        ResolvedCellSourceLive{LiveInputSource::camera("/dev/video0")});
    const uint64_t before = r.random_state();
    EXPECT_EQ(r.choose_next_slot(L, AutopilotOrder::Next, launchable, SlotIndex(0), scene, T),
              std::nullopt);
    EXPECT_EQ(r.random_state(), before);  // no decision, no draw
    EXPECT_EQ(r.failures(L)->retry_at, ms(10000));

    std::vector<AutopilotFacts> facts(4);
    facts[1].enabled = true;
    // Layer 1 has neither a cell nor a bar deadline here, so the need comes from retry_at alone.
    EXPECT_EQ(r.next_autopilot_deadline(facts), TickNeed::at(ms(10000)));

    EXPECT_EQ(
        r.choose_next_slot(L, AutopilotOrder::Next, launchable, SlotIndex(0), scene, ms(5000)),
        std::nullopt);
    EXPECT_EQ(r.failures(L)->cells.size(), 2u);
    // The call at the retry time clears the records and the timer but still launches nothing. The
    // cells are eligible again from the next call on.
    EXPECT_EQ(
        r.choose_next_slot(L, AutopilotOrder::Next, launchable, SlotIndex(0), scene, ms(10000)),
        std::nullopt);
    EXPECT_TRUE(r.failures(L)->cells.empty());
    EXPECT_FALSE(r.failures(L)->retry_at);
    EXPECT_EQ(
        r.choose_next_slot(L, AutopilotOrder::Next, launchable, SlotIndex(0), scene, ms(10001)),
        SlotIndex(3));
}

TEST(Autopilot, RuntimeMovesDeadlines) {
    AutopilotRuntime r(2, 3);
    r.state(LayerIndex(0))->next_deadline = ms(2000);
    r.state(LayerIndex(0))->hold_since = ms(100);
    r.shift_deadlines(NearestBeat{true, Duration::from_millis(250), 0});
    EXPECT_EQ(r.state(LayerIndex(0))->next_deadline, ms(1750));
    // At 750 the deadline of 1750 is 1000 ms away, two beats at 120 BPM. Two beats at 60 BPM take
    // 2000 ms, so it moves to 2750, while the hold start is left alone.
    r.reschedule_for_bpm_change(std::nullopt, ms(750), 120.0f, 60.0f);
    EXPECT_EQ(r.state(LayerIndex(0))->next_deadline, ms(2750));
    EXPECT_EQ(r.state(LayerIndex(0))->hold_since, ms(100));
    EXPECT_FALSE(r.state(LayerIndex(1))->next_deadline);
}

}  // namespace
}  // namespace vantrel::core::app

namespace vantrel::core::app {
namespace {

TEST(Autopilot, LaunchableCellsAndCellIdentity) {
    ClipBank bank;
    const LayerIndex L(1);
    bank.slot_mut(SlotIndex(1))
        ->set_layer_media_path_and_optional_reference(L, "/clips/a.mov", std::nullopt);
    bank.slot_mut(SlotIndex(3))
        ->set_shared_media_path_and_optional_reference("/clips/s.mov", std::nullopt);
    bank.slot_mut(SlotIndex(4))
        ->set_layer_media_path_and_optional_reference(L, "/clips/gone.mov", std::nullopt);
    // The flag has to be set after the path, because setting a path clears it.
    bank.slot_mut(SlotIndex(4))->set_path_missing_on(L, true);
    bank.slot_mut(SlotIndex(6))->set_layer_live_source(L, LiveInputSource::ndi("cam"));
    bank.slot_mut(SlotIndex(7))
        ->set_layer_media_path_and_optional_reference(LayerIndex(0), "/clips/x.mov", std::nullopt);
    // With a null resolver the stored paths are used. Slot 4 drops out as missing and slot 7
    // because its cell belongs to layer 0, while slot 3 counts through its shared cell.
    const auto cells = launchable_cells(bank, L, nullptr);
    std::vector<size_t> slots;
    for (const auto& c : cells) slots.push_back(c.slot.get());
    EXPECT_EQ(slots, (std::vector<size_t>{1, 3, 6}));

    const ClipCellRef ref{SceneIndex(0), SlotIndex(1)};
    ClipSlot& s = *bank.slot_mut(SlotIndex(1));
    const auto before = autopilot_cell_id(ref, s, L);
    ASSERT_TRUE(before);
    EXPECT_EQ(autopilot_cell_id(ref, s, L), before);
    s.set_layer_media_path_and_optional_reference(L, "/clips/b.mov", std::nullopt);
    EXPECT_NE(autopilot_cell_id(ref, s, L), before);
    EXPECT_EQ(autopilot_cell_id(ref, s, LayerIndex(2)), std::nullopt);
}

}  // namespace
}  // namespace vantrel::core::app
