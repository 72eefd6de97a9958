// The clean exit through the router: it waits for running saves, a failed
// save keeps the program open and offers to leave without saving, an
// unfinished output start is cancelled, and the marker worker ends the loop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/preset/show_state.h"
#include "ui/effects/clean_exit.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/shell/template_apply.h"
#include "ui/update/launch.h"
#include "ui/update/launch_show.h"
#include "ui/update/route.h"
#include "ui/update/update.h"

namespace vantrel::ui::effects {
namespace {

namespace m = values::message;
namespace act = core::app::action;
using K = PlanStep::Kind;

constexpr values::WindowId CONTROL = 1;

struct ExitFixture : ::testing::Test {
    testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    LoopState loop;
    // A clean exit closes its gate for good: each exit here gets its own, so
    // later tests in this process still autosave.
    core::diagnostics::AutosaveGate gate;
    base::Instant now = base::Instant::now();
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vantrel-exit-" + std::to_string(::getpid()));

    void SetUp() override {
        loop.autosave_gate = &gate;
        std::filesystem::create_directories(dir);
        route(m::ControlWindowOpened{CONTROL});
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    StandaloneTaskPlan route(values::IcedMessage msg) {
        return update::route_step(*shell, loop, std::move(msg), now);
    }
    // Runs a plan's one worker here and routes its answer.
    StandaloneTaskPlan answer(const StandaloneTaskPlan& plan) {
        const plan::OffExecutor* worker = plan.as<plan::OffExecutor>();
        if (!worker)
            if (const auto* b = plan.as<plan::Batch>())
                for (const auto& p : b->plans)
                    if ((worker = p.as<plan::OffExecutor>())) break;
        EXPECT_NE(worker, nullptr);
        return worker ? route(worker->work()) : StandaloneTaskPlan{};
    }
    StandaloneTaskPlan close_control_window() { return route(m::WindowCloseRequested{CONTROL}); }
};

TEST_F(ExitFixture, ExitWaitsForARunningSaveThenContinuesByItself) {
    auto save = route(m::Dispatch{act::SavePresetAs{dir / "show.json"}});
    EXPECT_EQ(plan_steps(save), (std::vector<PlanStep>{{K::OffExecutor, "template_save"}}));
    // The exit waits; a second request does nothing; a new save is refused.
    EXPECT_TRUE(close_control_window().is_none());
    EXPECT_TRUE(loop.clean_exit.awaiting_saves.has_value());
    EXPECT_TRUE(route(m::Legal{update::LEGAL_EXIT_COMMAND}).is_none());
    EXPECT_TRUE(route(m::Dispatch{act::SavePresetAs{dir / "other.json"}}).is_none());
    EXPECT_EQ(shell->ui.preset.status, "Save unavailable: exit in progress");
    // The save ends: the exit goes on to the marker worker, whose answer ends the loop.
    auto prepare = answer(save);
    EXPECT_TRUE(std::filesystem::exists(dir / "show.json"));
    EXPECT_EQ(plan_steps(prepare), (std::vector<PlanStep>{{K::OffExecutor, "prepare_clean_exit"}}));
    EXPECT_NE(answer(prepare).as<plan::Exit>(), nullptr);
}

TEST_F(ExitFixture, AFailedSaveKeepsTheProgramOpenAndALaterExitGoesThrough) {
    // A file where the folder should be: the write cannot succeed.
    { std::ofstream(dir / "file") << "x"; }
    auto save = route(m::Dispatch{act::SavePresetAs{dir / "file" / "show.json"}});
    EXPECT_TRUE(close_control_window().is_none());
    EXPECT_TRUE(answer(save).is_none());
    // The exit is abandoned; the template status says why, no exit notice.
    EXPECT_TRUE(shell->ui.preset.status->starts_with("Save failed: ")) << *shell->ui.preset.status;
    EXPECT_FALSE(shell->chrome.clean_exit.is_blocked());
    EXPECT_FALSE(shell->chrome.clean_exit.in_progress);
    EXPECT_FALSE(loop.clean_exit.awaiting_saves);
    EXPECT_FALSE(loop.clean_exit_requested);
    // Nothing is left to leave without: the button of the thumbnail cache does nothing.
    EXPECT_TRUE(route(m::ExitWithoutSavingPreviews{}).is_none());
    // The next exit is not blocked by the failed save.
    auto prepare = close_control_window();
    EXPECT_EQ(plan_steps(prepare), (std::vector<PlanStep>{{K::OffExecutor, "prepare_clean_exit"}}));
    EXPECT_FALSE(shell->chrome.clean_exit.is_blocked());
    EXPECT_NE(answer(prepare).as<plan::Exit>(), nullptr);
}

TEST_F(ExitFixture, AMarkerThatCannotBeRemovedBlocksTheExitUntilRetried) {
    auto prepare = close_control_window();
    EXPECT_TRUE(close_control_window().is_none());  // under way
    EXPECT_TRUE(route(m::CleanExitPrepared{"Could not remove the crash-recovery marker: denied"})
                    .is_none());
    ASSERT_TRUE(shell->chrome.clean_exit.is_blocked());
    EXPECT_EQ(shell->chrome.clean_exit.failure->kind,
              values::CleanExitFailure::Kind::RecoveryMarker);
    // Retry exit starts again from the beginning.
    EXPECT_EQ(plan_steps(route(m::Legal{update::LEGAL_EXIT_COMMAND})),
              (std::vector<PlanStep>{{K::OffExecutor, "prepare_clean_exit"}}));
    (void)prepare;
}

TEST_F(ExitFixture, ExitCancelsAnOutputStartThatHasNotFinishedAndTheLaunchRun) {
    loop.launch_show = update::launch_show_run_for_startup(
        {std::nullopt, update::LaunchOutput{"HDMI-1"}, true}, false);
    route(m::OutputMonitorRediscoveryCompleted{std::vector<output::OutputMonitorInfo>{}, 1});
    // On, but its window does not exist yet.
    route(m::Dispatch{act::SetOutput{core::app::OutputAction::Enable}});
    auto plan = close_control_window();
    EXPECT_EQ(plan_steps(plan), (std::vector<PlanStep>{{K::OffExecutor, "prepare_clean_exit"}}));
    EXPECT_FALSE(shell->ui.output.enabled);
    EXPECT_EQ(shell->ui.output.status, OUTPUT_START_CANCELLED_BY_EXIT);
    EXPECT_FALSE(loop.launch_show);
    // A failed exit does not bring the launch run back.
    route(m::CleanExitPrepared{"Could not remove the crash-recovery marker: denied"});
    EXPECT_FALSE(loop.launch_show);
}

TEST_F(ExitFixture, PlainSaveWithoutATemplateAsksWhereToSave) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool asks;
    };
    const Case cases[] = {
        // A new show, a restored crash session, a show whose --template is still opening.
        {"no template", [] {}, true},
        {"template still opening",
         [&] { route(m::Dispatch{act::LoadPresetFrom{dir / "later.json"}}); }, true},
        {"opened from a template",
         [&] { shell->ui.preset.path_input = (dir / "show.json").string(); }, false},
        // Save As is on its way: a plain Save follows it to that file.
        {"save-as in flight", [&] { route(m::Dispatch{act::SavePresetAs{dir / "as.json"}}); },
         false},
    };
    for (const auto& c : cases) {
        shell = fx.build();
        route(m::ControlWindowOpened{CONTROL});
        c.arrange();
        const size_t queued =
            shell->templates.saves.queued() + (shell->templates.saves.in_flight() ? 1 : 0);
        const auto steps = plan_steps(route(m::Dispatch{act::SavePreset{}}));
        const bool asked = std::find(steps.begin(), steps.end(),
                                     PlanStep{K::NativePicker, "Save template as"}) != steps.end();
        EXPECT_EQ(asked, c.asks) << c.name;
        // Asking writes nothing; otherwise one more write is on its way.
        const size_t now_queued =
            shell->templates.saves.queued() + (shell->templates.saves.in_flight() ? 1 : 0);
        EXPECT_EQ(now_queued, queued + (c.asks ? 0 : 1)) << c.name;
    }
}

TEST_F(ExitFixture, AfterAFailedSaveTheExitKeepsTheShowInTheSessionUntilASaveSucceeds) {
    const auto paths = core::diagnostics::RecoveryPaths::in(dir / "data");
    std::filesystem::create_directories(dir / "data");
    std::unique_ptr<core::preset::Preset> restored;
    loop.recovery =
        update::recovery_state_from_claim(core::diagnostics::claim_recovery_at(paths), restored);
    // Saved once through the picker: the show now belongs to show.json.
    auto ask = route(m::Dispatch{act::SavePreset{}});
    const auto* picker = ask.as<plan::NativePicker>();
    ASSERT_NE(picker, nullptr);
    auto save = route(m::TemplateSaveAsPicked{dir / "shows" / "show.json", picker->request.id});
    std::filesystem::create_directories(dir / "shows");
    EXPECT_TRUE(answer(save).is_none());
    EXPECT_EQ(shell->ui.preset.path_input, (dir / "shows" / "show.json").string());
    // Its folder goes away: the next save fails and says why.
    std::filesystem::remove_all(dir / "shows");
    EXPECT_TRUE(answer(route(m::Dispatch{act::SavePreset{}})).is_none());
    EXPECT_TRUE(shell->ui.preset.status_failed);
    EXPECT_TRUE(
        shell->ui.preset.status->starts_with("Save failed: failed to atomically write preset to " +
                                             (dir / "shows" / "show.json").string()))
        << *shell->ui.preset.status;
    EXPECT_NE(shell->ui.preset.status_cause.value_or("").find("No such file or directory"),
              std::string::npos)
        << shell->ui.preset.status_cause.value_or("(no cause)");
    // Ctrl+Q goes through, not blocked, and the show as it is now stays in
    // the crash-recovery session for the next start: it may be its only copy.
    shell->model.bpm = 117.0f;
    auto prepare = route(m::Legal{update::LEGAL_EXIT_COMMAND});
    EXPECT_EQ(plan_steps(prepare), (std::vector<PlanStep>{{K::OffExecutor, "prepare_clean_exit"}}));
    EXPECT_FALSE(shell->chrome.clean_exit.is_blocked());
    EXPECT_NE(answer(prepare).as<plan::Exit>(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(paths.kept));
    auto kept = core::preset::Preset::load(paths.session);
    ASSERT_TRUE(kept.has_value()) << "the session went with the exit";
    EXPECT_EQ(kept->wire().bpm, 117.0f) << "the show as the operator left it";
}

// Leaving without something is offered only for the regenerable thumbnail
// cache; a settings save and the marker's removal are retried, never skipped.
TEST_F(ExitFixture, OnlyTheThumbnailCacheCanBeLeftBehind) {
    using FK = CleanExitLoopState::FailureKind;
    const struct {
        FK kind;
        bool leaves;
    } cases[] = {{FK::ThumbnailCache, true}, {FK::Settings, false}, {FK::Preparation, false}};
    for (const auto& c : cases) {
        loop.clean_exit = {};
        loop.clean_exit_requested = false;
        loop.clean_exit.failure = CleanExitLoopState::Failure{c.kind, "x"};
        const auto steps = plan_steps(route(m::ExitWithoutSavingPreviews{}));
        EXPECT_EQ(steps == (std::vector<PlanStep>{{K::OffExecutor, "prepare_clean_exit"}}),
                  c.leaves)
            << static_cast<int>(c.kind);
    }
}

// A blocked start owns no store: the exit writes no thumbnail cache and its
// worker gets no store, whatever the template status holds.
TEST_F(ExitFixture, ABlockedStartExitsWithoutTheThumbnailCache) {
    loop.recovery = ShellRecoveryState::Blocked{
        core::diagnostics::RecoveryProblem{core::diagnostics::recovery_problem::StoreBusy{"/x"}},
        std::nullopt};
    shell->templates.unsaved_failure = "disk full";
    auto prepare = close_control_window();
    EXPECT_EQ(plan_steps(prepare), (std::vector<PlanStep>{{K::OffExecutor, "prepare_clean_exit"}}));
    EXPECT_FALSE(shell->library.persistence.last_flush_at()) << "the cache was written";
    EXPECT_NE(answer(prepare).as<plan::Exit>(), nullptr);
}

// A show restored from the session and never saved leaves with its session,
// as it is at the exit; once saved, the exit removes the session as usual.
TEST_F(ExitFixture, ARestoredShowNeverSavedIsKeptInTheSession) {
    const auto paths = core::diagnostics::RecoveryPaths::in(dir / "data");
    std::filesystem::create_directories(dir / "data");
    ASSERT_TRUE(
        core::preset::preset_from_state(shell->model, {}, {}).save(paths.session).has_value());
    std::unique_ptr<core::preset::Preset> restored;
    loop.recovery =
        update::recovery_state_from_claim(core::diagnostics::claim_recovery_at(paths), restored);
    ASSERT_TRUE(restored);
    shell->templates.restored_unsaved = true;
    shell->model.bpm = 111.0f;
    EXPECT_NE(answer(close_control_window()).as<plan::Exit>(), nullptr);
    ASSERT_TRUE(std::filesystem::exists(paths.session));
    EXPECT_TRUE(std::filesystem::exists(paths.kept));
    EXPECT_FALSE(std::filesystem::exists(paths.recovering));
    auto kept = core::preset::Preset::load(paths.session);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->wire().bpm, 111.0f) << "the show as the operator left it";

    // The next run, saved since: nothing would be lost, and the session goes.
    gate.closed = false;
    loop.clean_exit = {};
    loop.clean_exit_requested = false;
    loop.recovery = {};  // the lease goes, as at the end of a run
    shell = fx.build();
    route(m::ControlWindowOpened{CONTROL});
    std::unique_ptr<core::preset::Preset> again;
    loop.recovery =
        update::recovery_state_from_claim(core::diagnostics::claim_recovery_at(paths), again);
    ASSERT_TRUE(again);
    shell->templates.restored_unsaved = true;
    EXPECT_TRUE(answer(route(m::Dispatch{act::SavePresetAs{dir / "saved.json"}})).is_none());
    EXPECT_FALSE(shell->templates.restored_unsaved);
    EXPECT_NE(answer(close_control_window()).as<plan::Exit>(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(paths.session));
    EXPECT_FALSE(std::filesystem::exists(paths.kept));
}

// A show the operator changed since it was last saved or opened leaves with
// its session, so the next start offers it; one only played goes as usual.
TEST_F(ExitFixture, AnEditedShowIsKeptInTheSessionAndAPlayedOneIsNot) {
    const struct {
        const char* name;
        std::function<void(shell::IcedShell&)> change;
        bool kept;
        // The kept show holds the change.
        std::function<bool(const core::preset::PresetWireV2&)> holds = {};
    } cases[] = {
        {"a scene renamed",
         [](shell::IcedShell& s) { s.ui.scene_names.set(core::app::SceneIndex(1), "Drop"); }, true,
         [](const core::preset::PresetWireV2& w) {
             return w.clip_scene_names.size() > 1 && w.clip_scene_names[1] == "Drop";
         }},
        {"a tempo changed", [](shell::IcedShell& s) { s.model.bpm = 97.0f; }, true,
         [](const core::preset::PresetWireV2& w) { return w.bpm == 97.0f; }},
        {"nothing changed", [](shell::IcedShell&) {}, false},
        {"only played: a clip launched, the crossfader moved, another scene shown",
         [](shell::IcedShell& s) {
             s.model.layers[0].set_media_source("/clips/a.mp4");
             s.model.layers[0].uniforms.corners_01 = {-0.5f, 1.0f, 0.5f, 1.0f};
             s.ui.layers[0].loaded_cell =
                 core::app::ClipCellRef{core::app::SceneIndex(0), core::app::SlotIndex(2)};
             s.model.crossfader = 0.8f;
             s.ui.active_scene = core::app::SceneIndex(2);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = dir / c.name;
        const auto paths = core::diagnostics::RecoveryPaths::in(data);
        std::filesystem::create_directories(data);
        gate.closed = false;
        loop.clean_exit = {};
        loop.clean_exit_requested = false;
        loop.recovery = {};
        shell = fx.build();
        route(m::ControlWindowOpened{CONTROL});
        std::unique_ptr<core::preset::Preset> restored;
        loop.recovery = update::recovery_state_from_claim(
            core::diagnostics::claim_recovery_at(paths), restored);
        ASSERT_FALSE(restored) << "a fresh start";
        shell::mark_show_saved(*shell);
        c.change(*shell);
        EXPECT_NE(answer(close_control_window()).as<plan::Exit>(), nullptr);
        EXPECT_EQ(std::filesystem::exists(paths.session), c.kept);
        EXPECT_EQ(std::filesystem::exists(paths.kept), c.kept);
        if (!c.kept) continue;
        auto kept = core::preset::Preset::load(paths.session);
        ASSERT_TRUE(kept.has_value());
        EXPECT_TRUE(c.holds(kept->wire()));
    }
}

// Saving clears what the exit would keep, and the kept show's notice with it.
TEST_F(ExitFixture, ASavedEditLeavesNothingToKeepAndTakesTheKeptNoticeDown) {
    const auto paths = core::diagnostics::RecoveryPaths::in(dir / "data");
    std::filesystem::create_directories(dir / "data");
    std::unique_ptr<core::preset::Preset> restored;
    loop.recovery =
        update::recovery_state_from_claim(core::diagnostics::claim_recovery_at(paths), restored);
    shell::mark_show_saved(*shell);
    shell->chrome.recovery = {std::nullopt, true, true};
    shell->model.bpm = 97.0f;
    EXPECT_TRUE(shell::show_edited_since_saved(*shell));
    EXPECT_TRUE(answer(route(m::Dispatch{act::SavePresetAs{dir / "saved.json"}})).is_none());
    EXPECT_FALSE(shell::show_edited_since_saved(*shell));
    EXPECT_FALSE(shell->chrome.recovery.restored_notice_pending) << "\"Session kept … save it\"";
    EXPECT_NE(answer(close_control_window()).as<plan::Exit>(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(paths.session));
}

}  // namespace
}  // namespace vantrel::ui::effects
