// The autopilot in the tick work: due layers launch in one batch and their
// triggers are claimed, failures are skipped with a back-off, and paused,
// switched-off or captured layers are left alone.

#include <gtest/gtest.h>

#include "base/perf/log_capture_for_test.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/shell/shell.h"
#include "ui/update/autopilot_tick.h"
#include "ui/update/cycle.h"

namespace vantrel::ui::update {
namespace {

namespace app = core::app;
using base::Duration;
using base::Instant;
using base::LayerIndex;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;

// Slots count from zero and every test cell sits in scene 0, so cell(1) is the one a message to
// the user calls cell 2.
app::ClipCellRef cell(size_t slot) {
    return {app::SceneIndex(0), app::SlotIndex(slot)};
}

// A show of two empty layers, the loop state and a clock reading, which the helpers below turn
// into a layer at its clip's end, a tick and a look at the queued launch. Members are destroyed in
// reverse order, so the shell goes before the fixture that built it.
struct AutopilotTick : ::testing::Test {
    effects::testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell;
    effects::LoopState loop;
    Instant now;

    // The table test also calls this by hand to start a case on a fresh shell and clock reading;
    // the loop state is not replaced and carries over.
    void SetUp() override {
        app::AppModel model;
        model.layers.resize(2);
        shell = fx.build(model);
        now = fx.t0 + Duration::from_secs(1);
    }
    // The layer plays cell `at` of slots `slots` to its end, with the autopilot on.
    void ended(size_t layer, std::vector<size_t> slots, size_t at,
               app::AutopilotOrder order = app::AutopilotOrder::Next) {
        auto& m = shell->model.layers[layer];
        m.autopilot = {order, app::AutopilotAfter::ClipEnd};
        m.clip_launch_mode = app::ClipLaunchMode::NextBeat;
        m.playing = false;
        for (size_t s : slots)
            shell->ui.clip_scenes.slot_mut(cell(s))->set_layer_media_path_and_optional_reference(
                LayerIndex(layer),
                "/clips/l" + std::to_string(layer) + "s" + std::to_string(s) + ".mp4",
                std::nullopt);
        // The path has to be spelled exactly like the one given to slot `at` above, so that the
        // layer's media and its loaded cell agree.
        m.video_path = "/clips/l" + std::to_string(layer) + "s" + std::to_string(at) + ".mp4";
        auto& ui = shell->ui.layers[layer];
        ui.loaded_cell = cell(at);
        ui.end_of_clip = true;
    }
    // One tick whose only intake is the autopilot, through the tick's cycle.
    std::vector<LayerIndex> tick(Instant at) {
        std::vector<LayerIndex> launched;
        // The closure writes into the local list by reference, and the message gets a pointer to
        // the closure itself; both stay valid because the cycle runs to its end inside the call
        // below.
        const CarriedInput autopilot = [&](shell::IcedShell& s, const ApplyCarriedActions& apply) {
            launched = apply_autopilot_tick(s, loop, at, apply);
        };
        update_shell_message(*shell, values::message::Tick{}, {&autopilot, 1});
        return launched;
    }
    // Empty when the schedule has no entry for the layer and also when the entry holds no pending
    // trigger, hence the two-step test. A trigger of another kind fails the test but its slot is
    // still returned.
    std::optional<size_t> queued_slot(size_t layer) const {
        const auto* t = shell->launch_schedule.trigger(LayerIndex(layer));
        if (!t || !*t) return std::nullopt;
        EXPECT_EQ((*t)->kind, app::PendingTriggerKind::AutopilotLaunch)
            << "claimed for the autopilot";
        return (*t)->cell.slot.get();
    }
};

TEST_F(AutopilotTick, TwoDueLayersLaunchTheirNextCellsInOneBatchClaimedForTheAutopilot) {
    // Layer 0 stands at slot 5 of 2, 5, 7 and goes on to 7. Layer 1 stands at 7, the last one, and
    // wraps to 2.
    ended(0, {2, 5, 7}, 5);
    ended(1, {2, 5, 7}, 7);
    const auto launched = tick(now);
    EXPECT_EQ(launched, (std::vector{LayerIndex(0), LayerIndex(1)}));
    EXPECT_EQ(queued_slot(0), 7u);
    EXPECT_EQ(queued_slot(1), 2u) << "the order wraps to the first cell";
    EXPECT_TRUE(loop.autosave.dirty);
    // The end mark that made the layer due is gone after the launch, so the next tick does not
    // take the same clip end for a new one.
    EXPECT_FALSE(shell->ui.layers[0].end_of_clip);
}

TEST_F(AutopilotTick, PausedSwitchedOffAndCapturedLayersAreLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(shell::IcedShell&)> arrange;
    };
    const std::vector<Case> cases = {
        {"paused", [](shell::IcedShell& s) { s.ui.layers[0].paused = true; }},
        {"off",
         [](shell::IcedShell& s) { s.model.layers[0].autopilot.order = app::AutopilotOrder::Off; }},
        {"capture run", [](shell::IcedShell& s) { s.chrome.capture_run_active = true; }},
    };
    for (const auto& c : cases) {
        SetUp();
        ended(0, {0, 1}, 0);
        // The report names slot 1, the very cell that would come next. An autopilot that acted on
        // the layer would have to record it as failed, which the failures check below would show.
        shell->ui.layers[0].open_failure =
            values::ClipFailure{cell(1), {std::filesystem::path("/x.mp4")}};
        c.arrange(*shell);
        EXPECT_TRUE(tick(now).empty()) << c.name;
        EXPECT_TRUE(shell->autopilot.failures(LayerIndex(0))->cells.empty())
            << c.name << ": reports dropped unread";
        EXPECT_FALSE(shell->ui.layers[0].open_failure) << c.name << ": reports are taken";
    }
}

TEST_F(AutopilotTick, FailedCellsAreSkippedUntilAllFailThenRetriedAfterTenSeconds) {
    LogCapture capture(base::log::Level::Warn);
    ScopedLogCapture installed(capture);
    ended(1, {0, 1}, 0);
    auto& ui = shell->ui.layers[1];
    // Puts the layer into the state after a failed open: the trigger is withdrawn, the failed cell
    // counts as loaded and the clip end is cleared. Whatever launches next is therefore not due
    // because a clip ended.
    const auto fail = [&](size_t slot) {
        ui.open_failure = values::ClipFailure{
            cell(slot), {std::filesystem::path("/clips/l1s" + std::to_string(slot) + ".mp4")}};
        shell->launch_schedule.cancel_trigger(LayerIndex(1));
        ui.loaded_cell = cell(slot);
        ui.end_of_clip = false;
    };
    // Slot 1 fails and the order wraps to slot 0, which is queued. When slot 0 fails as well, both
    // cells are on the failed list and nothing launches. The expected warning says layer 2 because
    // the text counts from one and the index here is 1.
    fail(1);
    EXPECT_EQ(tick(now), std::vector{LayerIndex(1)}) << "waiting: due again at once";
    EXPECT_EQ(queued_slot(1), 0u) << "the failed cell 2 is skipped";
    fail(0);
    EXPECT_TRUE(tick(now).empty()) << "every cell failed";
    size_t warnings = 0;
    for (const auto& line : capture.lines())
        warnings +=
            line.message == "Autopilot found no cell that opens on layer 2; trying again in 10 s";
    EXPECT_EQ(warnings, 1u);
    // The wait runs from the tick at `now` that found every cell failed: 5 s later is too early,
    // exactly 10 s later is due.
    EXPECT_TRUE(tick(now + Duration::from_secs(5)).empty()) << "still backing off";
    EXPECT_EQ(tick(now + Duration::from_secs(10)), std::vector{LayerIndex(1)});
    EXPECT_TRUE(queued_slot(1));
    warnings = 0;
    for (const auto& line : capture.lines())
        warnings +=
            line.message == "Autopilot found no cell that opens on layer 2; trying again in 10 s";
    EXPECT_EQ(warnings, 1u) << "warned once";
}

TEST_F(AutopilotTick, AShiftMovesPendingDeadlinesAndAnOutOfRangeOneStays) {
    auto* state = shell->autopilot.state(LayerIndex(0));
    const Instant deadline = Instant::from_offset(Duration::from_secs(3));
    state->next_deadline = deadline;
    shift_pending_due_work_by(*shell, app::NearestBeat::later_by(Duration::from_secs(2)));
    EXPECT_EQ(state->next_deadline, deadline + Duration::from_secs(2));
    // The deadline stands at 3 + 2 = 5 s after the clock's start, and moving it 3600 s earlier
    // would put it before that start, so it has to stay at 5 s.
    shift_pending_due_work_by(*shell, app::NearestBeat{true, Duration::from_secs(3600), 0});
    EXPECT_EQ(state->next_deadline, deadline + Duration::from_secs(2))
        << "earlier than the clock's start: unchanged";
}

}  // namespace
}  // namespace vantrel::ui::update
