// The tick work's intake hooks: the OSC clock's actions and the MIDI drain
// run as batches on a tick only, and mark the autosave only when they bring
// something.

#include <gtest/gtest.h>

#include "ui/loop/loop_state.h"
#include "ui/loop/loop_test_fixture.h"
#include "ui/loop/tick_work.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::loop {
namespace {

namespace act = core::app::action;
using base::Duration;

TEST(TickWork, IntakeBatchesRunOnTicksAndMarkTheAutosaveOnlyWithActions) {
    testing::LoopShell fx;
    auto shell = fx.build();
    LoopState loop;
    const auto now = fx.t0 + Duration::from_secs(1);
    int midi_drains = 0;
    std::vector<core::app::AppAction> midi;
    loop.midi_tick = [&](base::Instant) {
        ++midi_drains;
        return std::exchange(midi, {});
    };

    apply_tick_work(*shell, loop, now, true);
    EXPECT_EQ(midi_drains, 1);
    EXPECT_FALSE(loop.autosave.dirty) << "nothing came in";

    loop.tick_actions = {act::SetBpm{140.0f}};
    apply_tick_work(*shell, loop, now, false);
    EXPECT_TRUE(loop.tick_actions.empty()) << "a message that is no tick drops the list";
    EXPECT_EQ(midi_drains, 1) << "and drains no MIDI";
    EXPECT_NE(shell->model.bpm, 140.0f);

    loop.tick_actions = {act::SetBpm{140.0f}};
    midi = {act::SetBpm{150.0f}};
    apply_tick_work(*shell, loop, now, true);
    EXPECT_TRUE(loop.autosave.dirty);
    EXPECT_EQ(shell->model.bpm, 150.0f) << "OSC first, then MIDI";
}

}  // namespace
}  // namespace vantrel::ui::loop
