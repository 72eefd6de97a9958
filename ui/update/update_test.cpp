// The update function: its fixed step order, the crash-recovery gate, the
// message tables, the slow-update warning and the batch it returns.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app/media_reference.h"
#include "core/settings/app_settings.h"

#include "base/perf/log_capture_for_test.h"
#include "base/perf/perf.h"
#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "render/program/gpu_timing.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/effects/off_executor.h"
#include "ui/keyboard/key_events.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/update/cycle.h"
#include "ui/update/launch.h"
#include "ui/update/update.h"

namespace vantrel::ui::update {
namespace {

namespace m = values::message;
namespace act = core::app::action;
using base::Duration;
using base::Instant;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;

// A recovery state for which is_blocked() holds, built from a store-busy problem alone. The path
// in it is only a value, so a test reaches the blocked branch without taking a lease or touching a
// store.
effects::ShellRecoveryState blocked() {
    return effects::ShellRecoveryState::Blocked{
        {core::diagnostics::recovery_problem::StoreBusy{"/data/crash.session.lock"}}, std::nullopt};
}

// Each test gets a new shell, loop, clock and waker. The shell is built from fx by its member
// initializer, so fx has to stay declared before it.
struct UpdateFixture : ::testing::Test {
    effects::testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    effects::LoopState loop;
    // Stands still until a test advances it. All readings inside one update are then equal, every
    // measured duration is zero, and the slow-update warning stays silent unless another clock is
    // passed.
    base::ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    runtime::RuntimeWaker waker;
    std::vector<std::string_view> trace;

    // Sends one message through the real update with the fixture's clock, waker and trace. The
    // trace is cleared first, so afterwards it holds the steps of this message alone. The call is
    // qualified because this member hides the free function of the same name.
    effects::StandaloneTaskPlan update(values::IcedMessage msg) {
        trace.clear();
        return update::update(*shell, loop, std::move(msg), {&clock, &waker, &trace});
    }
};

TEST_F(UpdateFixture, StepsRunInTheirFixedOrder) {
    struct Case {
        const char* name;
        values::IcedMessage message;
        bool blocked;
        std::vector<std::string_view> steps;
    };
    // What follows the message plan in an open pass. A pass behind the gate leaves out
    // osc_feedback, which is why the blocked focus case below spells its list out instead of using
    // this one.
    const std::vector<std::string_view> after_plan = {
        "tick_work", "upkeep", "midi_upkeep", "osc_feedback", "execute_phase", "telemetry"};
    // Builds the full list from the steps that are special to a message. collect_elapsed comes
    // after the gate, but tick_cause comes before it, so it goes in at index 1 when the head
    // starts with tick_cause and at index 0 otherwise. For the tick this gives tick_cause,
    // collect_elapsed, tick_block, osc_clock_tick, audio_input_tick, message_plan and then the six
    // shared steps; for Help it gives collect_elapsed, message_plan and the six.
    auto with_plan = [&](std::vector<std::string_view> head) {
        head.insert(head.begin() + (head.empty() || head[0] != "tick_cause" ? 0 : 1),
                    "collect_elapsed");
        head.push_back("message_plan");
        head.insert(head.end(), after_plan.begin(), after_plan.end());
        return head;
    };
    // No menu is open in these cases, so dismiss_menu appears in none of the lists. The heal check
    // has the same steps blocked or not because it returns before the gate is read, while a
    // blocked tick still gets its cause counted.
    const std::vector<Case> cases = {
        {"heal check", m::HealCheck{}, false, {"heal_retained_state", "watch_frozen_layers"}},
        {"heal check while blocked",
         m::HealCheck{},
         true,
         {"heal_retained_state", "watch_frozen_layers"}},
        {"tick", m::Tick{values::TickCause::Timer}, false,
         with_plan({"tick_cause", "tick_block", "osc_clock_tick", "audio_input_tick"})},
        {"tick while blocked",
         m::Tick{values::TickCause::Wake},
         true,
         {"tick_cause", "recovery_gate_dropped"}},
        {"help", m::Help{}, false, with_plan({})},
        {"help while blocked", m::Help{}, true, {"recovery_gate_dropped"}},
        // Behind the gate the controllers are told nothing of a deck that is not the show yet.
        {"focus while blocked",
         m::WindowFocusChanged{1, true},
         true,
         {"collect_elapsed", "message_plan", "tick_work", "upkeep", "midi_upkeep", "execute_phase",
          "telemetry"}},
    };
    // The cases share one shell and one loop, so the recovery state is set anew for each, or a
    // blocked case would leak into the next.
    for (const auto& c : cases) {
        loop.recovery = c.blocked ? blocked() : effects::ShellRecoveryState{};
        const auto result = update(c.message);
        EXPECT_EQ(trace, c.steps) << c.name;
        // A list that does not end in telemetry belongs to a pass that returned early, from the
        // heal check or the gate, and such a pass must hand back no task. Full passes may return
        // upkeep work, so their result is left open here.
        if (c.steps.back() != "telemetry") {
            EXPECT_TRUE(result.is_none()) << c.name;
        }
    }
}

TEST_F(UpdateFixture, RecoveryGateLetsWindowCompletionAndExitMessagesThrough) {
    struct Case {
        values::IcedMessage message;
        bool allowed;
    };
    // For a Legal message the answer depends on its number: exit and the two recovery choices
    // pass, and a number that names no control, such as 99, falls to the default and is dropped.
    // HealCheck is answered with false, yet it still runs while blocked, since update handles it
    // before asking this table.
    const std::vector<Case> cases = {
        {m::CaptureTick{}, true},
        {m::ExactOutputCovered{}, true},
        {m::ControlWindowMonitorsReported{}, true},
        {m::WindowFocusChanged{}, true},
        {m::ControlWindowOpened{}, true},
        {m::WindowCloseRequested{}, true},
        {m::WindowClosed{}, true},
        {m::TemplateSaveCompleted{}, true},
        {m::SettingsSaveCompleted{}, true},
        {m::CleanExitPrepared{}, true},
        {m::Legal{LEGAL_EXIT_COMMAND}, true},
        {m::Legal{static_cast<uint32_t>(values::LegalControl::RestoreInterruptedSession)}, true},
        {m::Legal{static_cast<uint32_t>(values::LegalControl::SetInterruptedSessionAside)}, true},
        {m::Legal{99}, false},
        {m::Legal{static_cast<uint32_t>(values::LegalControl::OpenLicenseAgreement)}, false},
        {m::Legal{static_cast<uint32_t>(values::LegalControl::Accept)}, false},
        {m::Tick{}, false},
        {m::AutosaveCompleted{}, false},
        {m::Dispatch{act::PlayLayer{}}, false},
        {m::HealCheck{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recovery_blocked_allows_message(c.message), c.allowed)
            << values::message_name(c.message);

    // Focus is stored before the gate, also while blocked.
    loop.recovery = blocked();
    // Both messages are on the allowed list, but the flag is written ahead of the gate and does
    // not depend on that. An opened control window counts as focused without a focus message of
    // its own.
    update(m::WindowFocusChanged{1, false});
    EXPECT_FALSE(loop.window_focused);
    update(m::ControlWindowOpened{1});
    EXPECT_TRUE(loop.window_focused);
}

// The waker goes back to idle only if its wake had been delivered by a poll. Acknowledging one
// that is merely requested would lose it for the stream that has yet to see it.
TEST_F(UpdateFixture, WakeTicksAcknowledgeTheWakerOnlyWhenDelivered) {
    waker.wake();
    // Polling by hand takes the stream's part: it turns the requested wake into a delivered one,
    // which is the state acknowledge() can clear.
    ASSERT_TRUE(waker.poll(nullptr));
    update(m::Tick{values::TickCause::Wake});
    EXPECT_EQ(waker.state(), runtime::RuntimeWaker::IDLE);
    // Blocked: the wake tick is still acknowledged, then dropped.
    loop.recovery = blocked();
    waker.wake();
    ASSERT_TRUE(waker.poll(nullptr));
    update(m::Tick{values::TickCause::Wake});
    EXPECT_EQ(waker.state(), runtime::RuntimeWaker::IDLE);
    // A requested (undelivered) wake is left for the stream.
    waker.wake();
    // No poll came before this tick, so acknowledge() has nothing delivered to clear and the state
    // must stay REQUESTED.
    update(m::Tick{values::TickCause::Wake});
    EXPECT_EQ(waker.state(), runtime::RuntimeWaker::REQUESTED);
}

// The renderer's last present GPU time reaches "gpu.iced_present.total" with
// the next tick, whether or not perf logging is on; other messages leave it.
TEST_F(UpdateFixture, TicksRecordTheLastPresentsGpuTime) {
    // Perf logging off, and no summary window drains during the test.
    base::perf::resolve_perf_logging(false, Duration::from_secs(24 * 3600));
    // Reads the current window without draining it, so it can be called repeatedly in one test. If
    // the key has no sample yet, the default statistics are returned.
    auto stats = [] {
        const std::string_view keys[] = {render::program::PRESENT_GPU_KEY};
        const auto peeked = base::perf::peek_window(keys);
        base::perf::PerfSampleStats s;
        if (peeked)
            for (const auto& [key, v] : peeked->stats)
                if (key == keys[0]) s = v;
        return s;
    };
    // Takes out a time that an earlier test may have left published, or the first tick below would
    // record it and spoil the count.
    render::program::take_present_gpu_time();
    // The perf window is shared by the whole process, so the checks compare differences against
    // this reading and not absolute numbers.
    const auto before = stats();
    update(m::Tick{values::TickCause::Timer});
    EXPECT_EQ(stats().count, before.count) << "nothing was published";
    render::program::publish_present_gpu_time(1'000'000);
    // The second publish replaces the first. The next tick must add one sample of 2,500,000 ns,
    // not two samples and not a sum of 3,500,000 ns.
    render::program::publish_present_gpu_time(2'500'000);
    // This message runs a full pass but skips the tick block, where the GPU time is recorded, so
    // the published value has to survive it.
    update(m::WindowFocusChanged{1, true});
    EXPECT_EQ(stats().count, before.count) << "only a tick takes it";
    // The published time is picked up by a tick of any cause; only the frame interval measurement
    // in that block is reserved for timer ticks.
    update(m::Tick{values::TickCause::Wake});
    const auto after = stats();
    EXPECT_EQ(after.count, before.count + 1);
    EXPECT_EQ((after.total - before.total).as_nanos_u64(), 2'500'000u) << "the last present";
    // Zero stands for nothing published, so the tick has already emptied the slot.
    EXPECT_EQ(render::program::take_present_gpu_time(), 0u);
    update(m::Tick{values::TickCause::Timer});
    EXPECT_EQ(stats().count, after.count) << "taken once";
}

// Checks the two message facts without running an update. Keys bound to runtime-only commands are
// not covered by the dirty answer; update subtracts those itself.
TEST(UpdateTables, AutosaveDirtyAndMenuDismissal) {
    struct Case {
        values::IcedMessage message;
        bool marks_dirty;
        bool dismisses_menu;
    };
    // The same blackout action gives different answers by its carrier: in a Dispatch the action's
    // SKIPS_AUTOSAVE decides and the show stays clean, while DispatchKeepingMenu marks it dirty
    // whatever the action. Focus depends on its payload too: losing it closes an open menu,
    // gaining it does not.
    const std::vector<Case> cases = {
        {m::Dispatch{act::PlayLayer{}}, true, true},
        {m::Dispatch{act::ToggleOutputBlackout{}}, false, true},
        {m::Dispatch{act::ToggleOutputFreeze{}}, false, true},
        {m::Dispatch{act::CopyLayerMapping{}}, false, true},
        {m::DispatchKeepingMenu{act::ToggleOutputBlackout{}}, true, false},
        {m::MappingCoordinateSet{}, true, false},
        {m::ScrubLayerReleased{}, true, false},
        {m::WindowFileDropped{}, true, false},
        {m::ToggleSection{}, false, true},
        {m::Help{}, false, true},
        {m::WindowFocusChanged{1, false}, false, true},
        {m::WindowFocusChanged{1, true}, false, false},
        {m::Tick{}, false, false},
        {m::ControlWindowOpened{}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_marks_autosave_dirty(c.message), c.marks_dirty)
            << values::message_name(c.message);
        EXPECT_EQ(message_dismisses_open_menu(c.message), c.dismisses_menu)
            << values::message_name(c.message);
    }
}

TEST(UpdateTables, SlowWarningFromOneHundredMilliseconds) {
    // Takes microseconds despite its name, so that fractions of a millisecond can be given: 99'900
    // is 99.9 ms.
    const auto ms = [](uint64_t us) { return Duration::from_micros(us); };
    // The limit itself counts as slow: 99.9 ms gives no warning, 100.0 ms does. The parts are
    // rounded to one decimal, so 12.34 ms prints as 12.3 and 7.66 ms as 7.7.
    EXPECT_FALSE(slow_update_warning("Tick", ms(99'900), ms(1), ms(1), ms(1)));
    EXPECT_EQ(
        slow_update_warning("Dispatch(LoadVideo)", ms(100'000), ms(80'000), ms(12'340), ms(7'660)),
        "Slow shell.update: Dispatch(LoadVideo) took 100.0 ms (>= 100 ms threshold) — "
        "apply_message_plan=80.0ms, tick_work=12.3ms, execute_plan=7.7ms");
}

TEST_F(UpdateFixture, SlowUpdatesAreLoggedWithTheirLabel) {
    LogCapture capture(base::log::Level::Warn);
    ScopedLogCapture installed(capture);
    // Every reading of this clock is 20 ms after the one before.
    effects::testing::SteppingClock slow(Instant::from_offset(Duration::from_secs(10)),
                                         Duration::from_millis(20));
    // Calls the free function directly because it needs a different clock. A message that is not a
    // heal check reads the clock eight times in update, so the total is seven steps of 20 ms, or
    // 140 ms, which is over the 100 ms limit.
    update::update(*shell, loop, m::Dispatch{act::PauseLayer{}}, {&slow, &waker, nullptr});
    const auto lines = capture.messages(effects::LOOP_LOG_TARGET);
    ASSERT_EQ(lines.size(), 1u);
    // Compares only the start of the line, so the test holds the label fixed and not the number of
    // clock readings.
    EXPECT_EQ(lines[0].rfind("Slow shell.update: Dispatch(PauseLayer) took ", 0), 0u) << lines[0];
    capture.clear();
    update(m::Dispatch{act::PauseLayer{}});  // a clock that stands still
    EXPECT_TRUE(capture.messages(effects::LOOP_LOG_TARGET).empty());
}

TEST_F(UpdateFixture, DirtyTickAutosavesOnAWorkerAfterTheMessagePlan) {
    // The process id in the folder name keeps test runs at the same time out of each other's
    // store.
    auto store_dir = std::filesystem::temp_directory_path() /
                     ("vantrel-loop-autosave-" + std::to_string(::getpid()));
    std::filesystem::create_directories(store_dir);
    auto lease = core::diagnostics::RecoveryStoreLease::acquire(
        core::diagnostics::RecoveryPaths::in(store_dir));
    ASSERT_TRUE(lease.has_value());
    // With an active lease the gate is open and autosave has a store to write to.
    loop.recovery = effects::ShellRecoveryState::Active{*lease, std::nullopt, false, false};

    // Not a tick: no autosave, but the show is dirty now.
    EXPECT_TRUE(update(m::Dispatch{act::PauseLayer{}}).is_none());
    EXPECT_TRUE(loop.autosave.dirty);
    // The dirty mark was left by the message before; a snapshot is only started by a tick, so this
    // is the first pass that can return one.
    auto plan = update(m::Tick{values::TickCause::Deadline});
    EXPECT_EQ(effects::plan_steps(plan),
              (std::vector<effects::PlanStep>{
                  {effects::PlanStep::Kind::OffExecutor, "autosave_snapshot"}}));
    EXPECT_TRUE(loop.autosave.in_flight);
    // Its worker writes the store and answers for the admitted generation.
    const auto answer = plan.as<effects::plan::OffExecutor>()->work();
    const auto* done = std::get_if<m::AutosaveCompleted>(&answer);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->kind, m::AutosaveCompleted::Kind::Saved) << done->error.value_or("");
    EXPECT_TRUE(std::filesystem::exists(store_dir / "crash.session.json"));
    // The answer has to go back through update like any other message. Only this clears the dirty
    // and in-flight marks, so a worker whose answer was dropped would leave them standing.
    update(answer);
    EXPECT_FALSE(loop.autosave.dirty);
    EXPECT_FALSE(loop.autosave.in_flight);
    // The next tick within the interval has nothing to do.
    update(m::Dispatch{act::PauseLayer{}});
    // The show is dirty again, but the clock moved only one second since the last snapshot, so the
    // interval and not a clean show is what holds the next one back.
    clock.advance(Duration::from_secs(1));
    EXPECT_TRUE(update(m::Tick{}).is_none());
    std::filesystem::remove_all(store_dir);
}

// A launch held for its beat changes the show only when it fires: the show is
// dirty again then, so the next autosave holds the launched cell.
TEST_F(UpdateFixture, ALaunchFiredOnItsBeatMarksTheShowDirtyAgain) {
    // The launch is due 300 ms after the shell's present time. Below, 400 ms pass both in real
    // time and on the manual clock, so it is overdue whichever of the two is asked.
    shell->launch_schedule.queue_trigger(
        base::LayerIndex(0),
        core::app::PendingLayerTrigger{core::app::PendingTriggerKind::Launch,
                                       {},
                                       core::app::ResolvedCellSourceMedia{"/show/next.mp4"},
                                       shell::shell_now(*shell) + Duration::from_millis(300),
                                       {}});
    update(m::Tick{});
    EXPECT_FALSE(loop.autosave.dirty) << "nothing fired yet";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    clock.advance(Duration::from_millis(400));
    update(m::Tick{});
    EXPECT_FALSE(shell->launch_schedule.trigger(base::LayerIndex(0))->has_value());
    // A Tick is not a message that marks the show dirty. The mark comes from due_work_fired, which
    // update compares before and after the pass.
    EXPECT_TRUE(loop.autosave.dirty) << "the fired launch is not autosaved";
}

// After a restore the first snapshot retires the restore marker and the claim
// goes; a marker that cannot be removed keeps the claim and the show dirty, so
// the next snapshot tries again.
TEST_F(UpdateFixture, AutosaveAfterARestoreSpendsTheClaimOrRetriesTheRetirement) {
    namespace diag = core::diagnostics;
    for (const bool removable : {true, false}) {
        SCOPED_TRACE(removable ? "marker removed" : "marker stuck");
        base::test_support::TempDir dir;
        const auto paths = diag::RecoveryPaths::in(dir.path());
        if (removable) {
            std::ofstream(paths.recovering) << "{}";
        } else {
            // A folder with something in it stands where the marker file belongs. A plain remove
            // fails on it even for a user with full rights, which withdrawing permissions would
            // not ensure.
            std::filesystem::create_directories(paths.recovering / "in-the-way");
        }
        auto lease = diag::RecoveryStoreLease::acquire(paths);
        ASSERT_TRUE(lease.has_value());
        // Both rounds use the same loop, so the second needs a new state bound to its own store,
        // with the claim of a restored session held again.
        loop.recovery = effects::ShellRecoveryState::Active{*lease, *lease, true, false};
        LogCapture capture(base::log::Level::Warn);
        ScopedLogCapture installed(capture);

        update(m::Dispatch{act::PauseLayer{}});
        // Moves past the autosave interval. The second round depends on it, since the first has
        // already taken a snapshot on this clock.
        clock.advance(Duration::from_secs(60));
        auto plan = update(m::Tick{values::TickCause::Deadline});
        ASSERT_NE(plan.as<effects::plan::OffExecutor>(), nullptr);
        update(plan.as<effects::plan::OffExecutor>()->work());
        // The snapshot is written in both rounds; a stuck marker holds up only its own retirement,
        // not the save.
        EXPECT_TRUE(std::filesystem::exists(paths.session));
        EXPECT_EQ(std::filesystem::exists(paths.recovering), !removable);
        EXPECT_EQ(loop.recovery.active()->restored_claim.has_value(), !removable);
        // Staying dirty is what makes the retry happen: without the mark the next tick would see
        // nothing to save and the marker would remain.
        EXPECT_EQ(loop.autosave.dirty, !removable);
        const auto lines = capture.messages(diag::RECOVERY_LOG_TARGET);
        EXPECT_EQ(
            std::any_of(
                lines.begin(), lines.end(),
                [](const std::string& l) {
                    return l.starts_with(
                        "crash-recovery marker retirement will retry with the next snapshot: ");
                }),
            !removable);
    }
}

// The window's key mapping and the shell agree on what a named key is: Escape
// pressed in the window closes an open menu and an open dialog.
TEST_F(UpdateFixture, EscapeFromTheWindowClosesTheDialogThenTheMenu) {
    namespace mi = values::menu_interaction;
    // Goes through the window's own key mapping instead of building the message by hand, so both
    // sides are tested together. A failed ASSERT in here leaves only the lambda, and the checks
    // after each call then catch the missing effect.
    auto escape = [&] {
        keyboard::KeyEventParts parts;
        parts.key = core::control_inputs::Key::named_key(core::control_inputs::NamedKey::Escape);
        auto msg = keyboard::shortcut_message_for_key_parts(parts);
        ASSERT_TRUE(msg.has_value());
        update(std::move(*msg));
    };
    // The menu and the dialog are opened one after the other, so each Escape has one thing to
    // close.
    update(m::Menu{mi::ToggleMenu{values::IcedMenu::Output}});
    ASSERT_EQ(shell->menu.open_menu, values::IcedMenu::Output);
    escape();
    EXPECT_FALSE(shell->menu.open_menu);
    update(m::Menu{mi::OpenDialog{
        values::IcedMenuDialog::of(values::IcedMenuDialog::Kind::PerformanceMonitor)}});
    ASSERT_TRUE(shell->menu.open_dialog);
    escape();
    EXPECT_FALSE(shell->menu.open_dialog);
}

TEST_F(UpdateFixture, ControlWindowCloseStartsTheCleanExit) {
    // Makes 5 the control window's id. Closing 6 must do nothing, since only the control window's
    // close ends the program.
    update(m::ControlWindowOpened{5});
    EXPECT_TRUE(update(m::WindowCloseRequested{6}).is_none());  // another window's close
    auto plan = update(m::WindowCloseRequested{5});
    EXPECT_EQ(effects::plan_steps(plan),
              (std::vector<effects::PlanStep>{
                  {effects::PlanStep::Kind::OffExecutor, "prepare_clean_exit"}}));
    EXPECT_TRUE(update(m::WindowCloseRequested{5}).is_none());  // already under way
    // An answer without an error is what turns the prepared exit into the Exit plan; the request
    // alone never returns it.
    EXPECT_NE(update(m::CleanExitPrepared{}).as<effects::plan::Exit>(), nullptr);
    // A failed preparation keeps the program open.
    loop.clean_exit_requested = false;
    update(m::WindowCloseRequested{5});
    EXPECT_TRUE(update(m::CleanExitPrepared{"Could not remove the crash-recovery marker: denied"})
                    .is_none());
    // The failure withdraws the request, so the exit does not count as still under way the next
    // time the window is closed.
    EXPECT_FALSE(loop.clean_exit_requested);
}

// The settings file of the test in a folder of its own, removed afterwards.
struct ScopedDataHome {
    std::filesystem::path dir;
    // Tells only whether the variable was set. The text behind this pointer may change once setenv
    // runs, so the value to put back is copied into saved, which is initialized before the
    // constructor body.
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    explicit ScopedDataHome(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir);
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    // A variable that was not set before is removed and not set to an empty text, so later tests
    // find the environment as it was. The environment belongs to the whole process, so two of
    // these must be nested, never interleaved.
    ~ScopedDataHome() {
        if (old)
            ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dir);
    }
};

TEST_F(UpdateFixture, UsePreparedChecksOnAWorkerThenRepointsTheCells) {
    // Neither file has to exist, because the check that would look at them is replaced below.
    const std::filesystem::path source = "/show/a.mp4", prepared = "/show/prepared/a.hapq.mov";
    const core::app::ClipCellRef cell{core::app::SceneIndex(1), core::app::SlotIndex(2)};
    // Points the cell at the source file and records a finished preparation whose receipt leads
    // from source to output. It is called again after each fx.build(), as a new shell has neither.
    auto arrange = [&] {
        shell->ui.clip_scenes.slot_mut(cell)->set_shared_media_path_and_reference(
            source, core::app::absolute_media_reference(source));
        media::prep::PreparedReceipt receipt;
        receipt.source = source;
        receipt.output = prepared;
        shell->ui.prep_jobs.insert(
            source, {.kind = values::MediaPrepJobState::Kind::Prepared, .receipt = receipt});
    };
    auto cell_path = [&] {
        return *shell->ui.clip_scenes.slot(cell)->materialized_media_path_for_layer(
            base::LayerIndex(0));
    };
    arrange();
    // Holds what the check was given. It stays empty until the worker's job runs, which shows that
    // update itself never calls the check.
    std::vector<media::prep::PreparedMediaCheck> asked;
    loop.verify_prepared_media = [&](const std::vector<media::prep::PreparedMediaCheck>& checks) {
        asked = checks;
        std::vector<media::prep::PreparedMediaVerification> out;
        // An empty second value reports no problem with that file, so the use goes ahead.
        for (const auto& c : checks) out.push_back({c, std::nullopt});
        return out;
    };
    auto plan = update(m::Dispatch{act::UsePreparedMedia{source}});
    const auto* worker = plan.as<effects::plan::OffExecutor>();
    ASSERT_TRUE(worker) << "the files are checked off the main thread";
    EXPECT_EQ(worker->kind, "prepared_media_verification");
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(cell_path(), source) << "nothing changes before the answer";
    EXPECT_EQ(shell->ui.browser.status(), "Verifying prepared media…");
    const uint64_t generation = loop.autosave.generation;
    // Runs the check and feeds its answer back; the cells are repointed in this pass, not in the
    // one that asked.
    EXPECT_TRUE(update(worker->work()).is_none());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].source, source);
    EXPECT_EQ(cell_path(), prepared);
    // The generation is compared because the dirty flag could already be set before the answer and
    // would then prove nothing.
    EXPECT_GT(loop.autosave.generation, generation) << "the repointed show is autosaved";
    EXPECT_EQ(shell->ui.browser.status(), "Repointed 1 cell to a.hapq.mov");

    // A worker that ended without an answer refuses the use; so does a program
    // that wired no check.
    for (bool lost : {true, false}) {
        shell = fx.build();
        arrange();
        loop.verify_prepared_media = nullptr;
        plan = update(m::Dispatch{act::UseAllPreparedMedia{{source}}});
        // The pointer leads into plan, so it has to be fetched again each time plan is assigned.
        worker = plan.as<effects::plan::OffExecutor>();
        ASSERT_TRUE(worker);
        // lost() gives the message for a worker that never answered, and work() runs into the
        // missing check. Both must end in the same refusal with the cell untouched.
        EXPECT_TRUE(update(lost ? worker->lost() : worker->work()).is_none());
        EXPECT_EQ(cell_path(), source);
        EXPECT_EQ(shell->ui.browser.status(),
                  "Use prepared refused for a.mp4: the check was interrupted");
    }

    // Live output: the route refuses it, no worker starts.
    shell = fx.build();
    arrange();
    shell->ui.output.enabled = true;
    EXPECT_TRUE(update(m::Dispatch{act::UsePreparedMedia{source}}).is_none());
    // The refused use leaves nothing pending that could hold up a later one.
    EXPECT_FALSE(shell->prepared_use.busy());
}

TEST_F(UpdateFixture, ThePrepareFormatIsWrittenAndComesBackAtTheNextLaunch) {
    // Has to stand before anything that reads or writes settings, or the test would touch the
    // user's own file.
    ScopedDataHome home("vantrel-prep-format");
    // The launch brings the saved format back first (HAP R when none was saved).
    shell->media_prep.restore_saved_format(shell->ui, base::MediaPrepFormat::HapR);
    // Picks a format other than the HAP R that applies when none was saved, so reading HapQ back
    // below proves that the file was used.
    auto plan = update(m::Dispatch{act::SetMediaPrepFormat{base::MediaPrepFormat::HapQ}});
    EXPECT_EQ(shell->ui.prep_format, base::MediaPrepFormat::HapQ) << "in effect at once";
    const auto* write = plan.as<effects::plan::OffExecutor>();
    ASSERT_TRUE(write) << "the write starts on a worker with the message";
    EXPECT_EQ(write->kind, "settings_write");
    EXPECT_TRUE(update(write->work()).is_none());
    EXPECT_TRUE(
        shell->settings_saves.status(core::settings::SettingsGroup::MediaPrepFormat).is_saved());

    // The next start reads it back into the preparation runtime.
    LaunchInputs inputs{{}, core::settings::AppSettings::load(), nullptr};
    EXPECT_EQ(inputs.settings.media_prep_format, base::MediaPrepFormat::HapQ);
    effects::LoopState next_loop;
    shell::ShellEnvironment env;
    env.opener = fx.opener;
    // Both factories return null, so the second shell opens no OSC socket and no audio device.
    env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
    auto next =
        initial_standalone_shell_with_recovery_at({}, inputs, next_loop, std::move(env), fx.t0);
    EXPECT_EQ(next->ui.prep_format, base::MediaPrepFormat::HapQ);
}

// Only an empty folder on PATH for the life of the value: no desktop opener is found.
struct ScopedNoOpener {
    base::test_support::TempDir empty;
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The members are initialized before this body runs, so saved already holds the old PATH when
    // it is replaced.
    ScopedNoOpener() { ::setenv("PATH", empty.path().c_str(), 1); }
    ~ScopedNoOpener() { ::setenv("PATH", saved.c_str(), 1); }
};

// A loop the program did not wire writes no guide and starts no viewer.
TEST_F(UpdateFixture, AnUnwiredLoopOpensNothing) {
    update(m::Help{});
    EXPECT_EQ(shell->chrome.guide_notice,
              "Could not open the user guide because no app data directory is available.");
    shell->sample_media = {"/samples/intro.mp4"};
    update(m::SampleMedia{static_cast<uint32_t>(values::SampleMediaControl::OpenFolder)});
    EXPECT_EQ(shell->chrome.help_notice, "Could not open bundled samples: no opener is set up");
}

// Without a desktop opener the guide and the notices say why, each where it was asked for.
TEST_F(UpdateFixture, WithoutAnOpenerTheGuideAndTheNoticesSayWhyWhereAskedFor) {
    namespace mi = values::menu_interaction;
    ScopedDataHome home("vantrel-guide");
    ScopedNoOpener no_opener;
    // The system's own services, with no opener on the path to start.
    loop.help = effects::HelpServices::system();
    // Pins the opening words and the system's text for a missing file, but not what stands between
    // them.
    auto failed = [](const std::optional<std::string>& notice) {
        return notice && notice->starts_with("Could not open the user guide: ") &&
               notice->find("No such file or directory") != std::string::npos;
    };
    // Help > User Guide: the menu has closed, so the answer stands above the workspace.
    update(m::Help{});
    EXPECT_TRUE(failed(shell->chrome.guide_notice))
        << shell->chrome.guide_notice.value_or("(none)");
    EXPECT_FALSE(shell->chrome.help_notice) << "Quick Start would show it the next time it opens";
    update(m::ToggleSection{static_cast<uint32_t>(values::ShellSection::GuideNotice)});
    EXPECT_FALSE(shell->chrome.guide_notice);
    // Quick Start's "Open guide": the answer is in Quick Start.
    update(m::Menu{
        mi::OpenDialog{values::IcedMenuDialog::of(values::IcedMenuDialog::Kind::QuickStart)}});
    // The same message as before, but Quick Start is open now, and that alone decides which of the
    // two notices gets the answer.
    update(m::Help{});
    EXPECT_TRUE(failed(shell->chrome.help_notice)) << shell->chrome.help_notice.value_or("(none)");
    EXPECT_FALSE(shell->chrome.guide_notice);

    // The legal gate's "Open" of the third-party notices: its note says why.
    update(m::Legal{static_cast<uint32_t>(values::LegalControl::OpenThirdPartyNotices)});
    const auto& note = shell->chrome.legal_status_note;
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->starts_with("Could not open the third-party notices: ") &&
                note->find("No such file or directory") != std::string::npos)
        << *note;
}

TEST_F(UpdateFixture, LegalAcceptanceOpensTheGateAndOnlyExitExits) {
    ScopedDataHome home("vantrel-legal");
    // Starts from terms not yet accepted, whatever the fixture's shell was built with.
    shell->settings.accepted_legal_version.reset();
    // Opening a document is not the exit.
    EXPECT_TRUE(update(m::Legal{static_cast<uint32_t>(values::LegalControl::OpenLicenseAgreement)})
                    .is_none());
    EXPECT_FALSE(loop.clean_exit_requested);
    // The acceptance is written on a worker; the gate opens on its answer.
    auto accept = update(m::Legal{static_cast<uint32_t>(values::LegalControl::Accept)});
    ASSERT_EQ(effects::plan_steps(accept),
              (std::vector<effects::PlanStep>{
                  {effects::PlanStep::Kind::OffExecutor, "legal_acceptance"}}));
    // Still unset after the click: if the write failed, a gate opened this early would show an
    // acceptance that is not on disk.
    EXPECT_FALSE(shell->settings.accepted_legal_version.has_value());
    EXPECT_TRUE(update(accept.as<effects::plan::OffExecutor>()->work()).is_none());
    EXPECT_EQ(shell->settings.accepted_legal_version, core::settings::CURRENT_LEGAL_VERSION);
    EXPECT_EQ(shell->chrome.legal_status_note, "Legal terms accepted for this install.");
    // The acceptance is on disk for the next start.
    EXPECT_EQ(core::settings::AppSettings::load().accepted_legal_version,
              core::settings::CURRENT_LEGAL_VERSION);
    EXPECT_FALSE(update(m::Legal{LEGAL_EXIT_COMMAND}).is_none());
}

// A settings file that cannot be used: the gate says which file and why, and
// accepting keeps that file aside instead of leaving the window locked.
TEST_F(UpdateFixture, AnUnusableSettingsFileIsNamedAtTheGateAndSetAsideByAccepting) {
    ScopedDataHome home("vantrel-legal-garbage");
    const auto path = *core::settings::AppSettings::settings_path();
    std::filesystem::create_directories(path.parent_path());
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end. The nine bytes are compared again below to show that the file was kept unchanged.
    std::ofstream(path, std::ios::binary) << std::string("\0\x01garbage", 9);

    const auto reading = core::settings::AppSettings::shared_reading();
    ASSERT_TRUE(reading.problem);
    // The reading's problem travels with the launch inputs; it is how the new shell learns what to
    // say at the gate.
    LaunchInputs inputs{{}, reading.settings, nullptr, reading.problem};
    effects::LoopState next_loop;
    shell::ShellEnvironment env;
    env.opener = fx.opener;
    env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
    auto gated =
        initial_standalone_shell_with_recovery_at({}, inputs, next_loop, std::move(env), fx.t0);
    ASSERT_TRUE(gated->chrome.legal_status_note);
    EXPECT_NE(gated->chrome.legal_status_note->find(path.string()), std::string::npos)
        << *gated->chrome.legal_status_note;

    // The launched shell served only to check the note. The acceptance runs on the fixture's
    // shell, which therefore takes over the settings from the same failed reading.
    shell->settings = reading.settings;
    auto accept = update(m::Legal{static_cast<uint32_t>(values::LegalControl::Accept)});
    ASSERT_TRUE(accept.as<effects::plan::OffExecutor>());
    EXPECT_TRUE(update(accept.as<effects::plan::OffExecutor>()->work()).is_none());
    EXPECT_EQ(shell->chrome.legal_status_note, "Legal terms accepted for this install.");
    EXPECT_EQ(shell->settings.accepted_legal_version, core::settings::CURRENT_LEGAL_VERSION);
    EXPECT_EQ(base::test_support::read_file(path.parent_path() / "app-settings.failed.json"),
              std::string("\0\x01garbage", 9));
    // A second reading finds a usable file with the acceptance in it, so the next start does not
    // meet the same problem.
    const auto next = core::settings::AppSettings::shared_reading();
    EXPECT_FALSE(next.problem);
    EXPECT_EQ(next.settings.accepted_legal_version, core::settings::CURRENT_LEGAL_VERSION);
}

// A camera's node that comes or goes starts a live-source pass on the tick the
// watch woke; a tick without a change starts none. A heal check after nothing
// but heal checks has nothing to compare.
TEST_F(UpdateFixture, ADeviceNodeChangeStartsAPassAndOnlyOtherMessagesCallForAHealCheck) {
    base::test_support::TempDir dev{"vantrel-dev"};
    // Atomic because the watch may call back from a thread other than the test's.
    std::atomic<int> wakes{0};
    auto started = runtime::DeviceNodeWatch::start(dev.path(), [&] { ++wakes; });
    ASSERT_TRUE(started);
    loop.device_nodes = std::move(*started);
    // A changed video node alone is not enough: update adds the pass only when this flag is set as
    // well.
    loop.live_source_refresh = true;
    const effects::PlanStep pass{effects::PlanStep::Kind::Message, "RefreshLiveSources"};
    // Looks for the pass among all returned steps, since a tick may bring other tasks along.
    const auto starts_pass = [&](const effects::StandaloneTaskPlan& plan) {
        return std::ranges::count(effects::plan_steps(plan), pass) > 0;
    };

    EXPECT_FALSE(starts_pass(update(m::Tick{values::TickCause::Wake})));
    std::ofstream(dev.path() / "video0").put('\0');
    const auto until = vantrel::testing::deadline(std::chrono::seconds(5));
    // Waits up to five seconds for the watch to notice the new file, looking every 2 ms. The
    // assertion after the loop turns a timeout into a failure.
    while (wakes.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(wakes.load(), 0);
    EXPECT_TRUE(starts_pass(update(m::Tick{values::TickCause::Wake})));
    // The tick before has taken the change with take_changes(), so the same node must not start a
    // second pass.
    EXPECT_FALSE(starts_pass(update(m::Tick{values::TickCause::Wake})));

    EXPECT_TRUE(loop.ran_since_heal_check);
    update(m::HealCheck{});
    // A heal check clears the mark and any other message sets it, even one the recovery gate then
    // drops, because it is written before the gate.
    EXPECT_FALSE(loop.ran_since_heal_check);
    update(m::Tick{values::TickCause::Deadline});
    EXPECT_TRUE(loop.ran_since_heal_check);
}

}  // namespace
}  // namespace vantrel::ui::update
