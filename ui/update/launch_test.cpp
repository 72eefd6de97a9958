// The launch's decisions: the recovery claim as the loop's recovery state and
// the first plan of the session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/perf/log_capture_for_test.h"
#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "core/midi/midi_mapping_presets.h"
#include "core/preset/show_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/runtime/fake_decoder_opener.h"
#include "ui/update/launch.h"
#include "ui/update/route.h"
#include "ui/update/update.h"

namespace vantrel::ui::update {
namespace {

namespace cr = core::diagnostics::claimed_recovery;
using PK = effects::PlanStep::Kind;

bool fs_exists(const std::filesystem::path& p) {
    return std::filesystem::exists(p);
}

// Takes the three kinds of claim through `from_startup`: a fresh start, a restored show and a
// blocked store.
TEST(Launch, RecoveryClaimBecomesTheRecoveryState) {
    base::test_support::TempDir dir;
    auto lease = core::diagnostics::RecoveryStoreLease::acquire(
        core::diagnostics::RecoveryPaths::in(dir.path()));
    ASSERT_TRUE(lease.has_value());

    // A fresh claim is active but carries no `restored_claim`, which is what tells it from a
    // restored one.
    auto fresh = from_startup(cr::Fresh{*lease}, {});
    EXPECT_FALSE(fresh.recovery.is_blocked());
    EXPECT_FALSE(fresh.recovery.show_restored_notice());
    EXPECT_FALSE(fresh.recovery.active()->restored_claim);

    auto restored = from_startup(
        cr::Restored{std::make_unique<core::preset::Preset>(core::preset::PresetWireV2{}), *lease,
                     false},
        {});
    EXPECT_TRUE(restored.recovery.show_restored_notice());
    ASSERT_TRUE(restored.recovery.active()->restored_claim);
    // The state must hold on to the very lease the claim came with, not merely some lease on the
    // same paths.
    EXPECT_TRUE(restored.recovery.active()->restored_claim->same_lease(*lease));
    // The show travels beside the recovery state, not inside it, and is later taken by the shell's
    // builder.
    EXPECT_NE(restored.recovered_show, nullptr);

    // Installed before the blocked claim is converted, since the message is logged during that
    // call.
    base::perf::testing::LogCapture capture(base::log::Level::Error);
    base::perf::testing::ScopedLogCapture installed(capture);
    core::diagnostics::RecoveryProblem problem{
        core::diagnostics::recovery_problem::StoreBusy{"/d/crash.session.lock"}};
    auto blocked = from_startup(cr::Blocked{problem, std::nullopt}, {});
    EXPECT_TRUE(blocked.recovery.is_blocked());
    // Compares the whole list, so the problem must be logged exactly once under the launch target,
    // with the operator's wording and no other error beside it.
    EXPECT_EQ(capture.messages(LAUNCH_LOG_TARGET),
              std::vector<std::string>{problem.operator_message()});
}

// Runs a show through the full path of a crash: state to preset, preset to claim, claim to shell.
// It then checks that the grid, the MIDI binding and the missing-file flags survive, and that
// thumbnails are requested only for media that exists.
TEST(Launch, ACrashedSessionComesBackWithItsGridMidiTableAndMissingFlags) {
    base::test_support::TempDir dir;
    auto lease = core::diagnostics::RecoveryStoreLease::acquire(
        core::diagnostics::RecoveryPaths::in(dir.path()));
    ASSERT_TRUE(lease.has_value());
    namespace app = core::app;
    // One real file and one path that is never created give the same cell a present clip on layer
    // 0 and a missing one on layer 1.
    const auto present = dir.path() / "here.mov";
    { std::ofstream(present) << "x"; }
    core::preset::ShowScenes scenes;
    auto* slot = scenes.clip_scenes.slot_mut({app::SceneIndex(0), app::SlotIndex(0)});
    slot->set_layer_media_path_and_optional_reference(base::LayerIndex(0), present, std::nullopt);
    slot->set_layer_media_path_and_optional_reference(base::LayerIndex(1), dir.path() / "gone.mov",
                                                      std::nullopt);
    // The 7 is the controller number read back at the end of the restore checks.
    core::midi::MidiMappings midi;
    midi.bind(core::app::ControlTarget::crossfader(),
              {core::midi::MidiBinding::Kind::ControlChange, 2, 7});
    // The empty first argument leaves everything but the scenes and the MIDI table at its
    // defaults.
    auto preset = core::preset::preset_from_state({}, scenes, core::midi::export_preset(midi));

    auto inputs = from_startup(
        cr::Restored{std::make_unique<core::preset::Preset>(std::move(preset)), *lease, false}, {});
    effects::LoopState loop;
    shell::ShellEnvironment env;
    // A fake decoder and control inputs that return null keep the test off real codecs, network
    // ports and audio devices.
    env.opener = std::make_shared<runtime::testing::FakeDecoderOpener>();
    env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
    auto shell = initial_standalone_shell_with_recovery_at({}, inputs, loop, std::move(env),
                                                           base::Instant::now());

    const auto* restored = shell->ui.clip_scenes.slot({app::SceneIndex(0), app::SlotIndex(0)});
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->materialized_media_path_for_layer(base::LayerIndex(0)), nullptr);
    EXPECT_EQ(*restored->materialized_media_path_for_layer(base::LayerIndex(0)), present);
    // The result is optional, so comparing with `false` also fails when the flag was never worked
    // out; a cell that was not checked does not pass as present.
    EXPECT_EQ(restored->path_missing_on_opt(base::LayerIndex(0)), false);
    EXPECT_EQ(restored->path_missing_on_opt(base::LayerIndex(1)), true);
    // Only `gone.mov` counts; the present clip must not be reported as unresolved.
    EXPECT_EQ(shell->ui.preset.unresolved.missing, 1u);
    ASSERT_TRUE(shell->midi_mappings.get_binding_for(core::app::ControlTarget::crossfader()));
    EXPECT_EQ(shell->midi_mappings.get_binding_for(core::app::ControlTarget::crossfader())->number,
              7);

    // The restored cell's picture is asked for; the missing one's is not.
    auto services = std::make_shared<runtime::MediaLibraryServices>();
    // Nothing needs waking, because the loop below polls for finished pictures itself.
    services->wake = [] {};
    // Shared with the callback, so the list stays alive for as long as the services hold the
    // function.
    auto decoded = std::make_shared<std::vector<std::filesystem::path>>();
    services->decode_thumbnail = [decoded](const std::filesystem::path& p) {
        decoded->push_back(p);
        runtime::MediaLibraryServices::Decoded out;
        // Four bytes make up the single pixel of a 1 by 1 picture, the smallest one that counts as
        // a thumbnail.
        out.image = app::UiImage{std::make_shared<const std::vector<uint8_t>>(4, 9), 1, 1};
        out.detail_label = "1\u00d71";
        out.media_prep = base::MediaPrepMetadata::probed(std::nullopt);
        return out;
    };
    shell->library.services = services;
    // Looks the cell up again on each poll, so no pointer into the grid is kept across an update
    // that may change it.
    const auto pictured = [&] {
        const auto* cell = shell->ui.clip_scenes.slot({app::SceneIndex(0), app::SlotIndex(0)})
                               ->layer_state(base::LayerIndex(0));
        return cell && cell->thumbnail.has_value();
    };
    // An upper bound for a slow machine, not a delay: the loop ends as soon as the picture is
    // there, and the check after it reports a timeout.
    const auto give_up = vantrel::testing::deadline(std::chrono::seconds(20));
    while (!pictured() && std::chrono::steady_clock::now() < give_up) {
        shell::apply_shell_media_updates_at(*shell, base::Instant::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(pictured());
    // Exactly one decode of `here.mov`; a second request, or one for the missing clip, would make
    // the lists differ.
    EXPECT_EQ(*decoded, std::vector<std::filesystem::path>{present});
}

// Each row gives a plan and the steps it must yield in order. The rows differ in whether the start
// is blocked, the terms are accepted and an update address is set.
TEST(Launch, FirstPlanOpensTheWindowLoadsTheClipOnLayerOneAndChecksForUpdates) {
    struct Case {
        const char* name;
        StandaloneStartupPlan plan;
        bool blocked;
        std::vector<effects::PlanStep> steps;
        // Off by default, so the first rows expect no update check: terms not yet accepted hold it
        // back.
        bool accepted = false;
        std::optional<std::string> address;
    };
    const effects::PlanStep check{PK::OffExecutor, "update_check"};
    // The step's text for the control window carries the requested display, `DP-2`, but stays
    // empty when the start is blocked. The blocked row accepts the terms on purpose, so that the
    // absent update check can only come from the block. The last two rows differ in their scheme:
    // the `https` address is checked, the `http` one is not.
    const std::vector<Case> cases = {
        {"bare launch", {}, false, {{PK::OpenControlWindow, ""}}},
        {"a clip",
         {"/media/clip.mp4", {}},
         false,
         {{PK::OpenControlWindow, ""}, {PK::Message, "Dispatch"}}},
        {"an output display",
         {std::nullopt, {std::nullopt, LaunchOutput{"DP-2"}, false}},
         false,
         {{PK::OpenControlWindow, "DP-2"}}},
        {"blocked: the window alone",
         {"/media/clip.mp4", {std::nullopt, LaunchOutput{"DP-2"}, true}},
         true,
         {{PK::OpenControlWindow, ""}},
         true},
        {"terms accepted: the built-in address is checked",
         {},
         false,
         {{PK::OpenControlWindow, ""}, check},
         true},
        {"a mirror's address",
         {},
         false,
         {{PK::OpenControlWindow, ""}, check},
         true,
         "https://mirror.example/updates/latest.json"},
        {"an unusable address: no check",
         {},
         false,
         {{PK::OpenControlWindow, ""}},
         true,
         "http://mirror.example/updates/latest.json"},
    };
    for (const auto& c : cases) {
        effects::LoopState loop;
        loop.update_check = [](const std::atomic<bool>&) {
            return core::update::UpdateCheckOutcome(core::update::outcome::ServerUnavailable{});
        };
        if (c.blocked)
            loop.recovery = effects::ShellRecoveryState::Blocked{
                {core::diagnostics::recovery_problem::StoreBusy{"/x"}}, {}};
        effects::testing::LoopShell fixture;
        auto shell = fixture.build();
        if (c.accepted) shell->settings.accept_current_legal_terms();
        // Empty in most rows, which selects the built-in address.
        shell->settings.update_check_url = c.address;
        const auto first = initial_standalone_task_plan(c.plan, *shell, loop);
        EXPECT_EQ(effects::plan_steps(first), c.steps) << c.name;
        // The expected flag is derived from the expected steps, so a planned check and a `running`
        // state cannot drift apart: one without the other fails the row.
        const bool checking = std::find(c.steps.begin(), c.steps.end(), check) != c.steps.end();
        EXPECT_EQ(shell->chrome.update_check.running, checking) << c.name;
        if (c.plan.video && !c.blocked) {
            // The window's opening is entry 0 of the batch and the clip's load is entry 1. The
            // step list shows only "Dispatch", so the action is unpacked here to verify the path
            // and that layer one is index 0.
            const auto& load = std::get<effects::plan::Message>(
                                   std::get<effects::plan::Batch>(first.value).plans[1].value)
                                   .message;
            const auto& action = std::get<values::message::Dispatch>(load).action;
            EXPECT_EQ(action, core::app::AppAction(core::app::action::LoadVideo{base::LayerIndex(0),
                                                                                *c.plan.video}));
        }
    }
}

// A kill right after a restore leaves the marker alone: the next start shows
// the recovery gate, and the operator's choice there unblocks the workspace.
TEST(Launch, AnInterruptedRestoreIsSettledFromTheGate) {
    namespace app = core::app;
    namespace diag = core::diagnostics;
    using LC = values::LegalControl;
    // Both choices run through the same steps; `restored` is the expected outcome that nearly all
    // checks below are compared with.
    struct Case {
        const char* name;
        LC choice;
        bool restored;
    } cases[] = {{"restore", LC::RestoreInterruptedSession, true},
                 {"set aside", LC::SetInterruptedSessionAside, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::test_support::TempDir dir;
        const auto paths = diag::RecoveryPaths::in(dir.path());
        // `kept.mov` is never created: the test needs its path back in the grid, not a playable
        // file. Slot 2 sets the cell apart from the first one.
        core::preset::ShowScenes scenes;
        scenes.clip_scenes.slot_mut({app::SceneIndex(0), app::SlotIndex(2)})
            ->set_layer_media_path_and_optional_reference(base::LayerIndex(0),
                                                          dir.path() / "kept.mov", std::nullopt);
        // Written straight to the `recovering` path with no other recovery file beside it, which
        // is the state an unfinished restore leaves behind.
        ASSERT_TRUE(
            core::preset::preset_from_state({}, scenes, {}).save(paths.recovering).has_value());

        auto inputs = from_startup(diag::claim_recovery_at(paths), {});
        // Done before the shell takes the settings, so that the gate seen below can only be the
        // recovery one.
        inputs.settings.accept_current_legal_terms();
        effects::LoopState loop;
        shell::ShellEnvironment env;
        env.opener = std::make_shared<runtime::testing::FakeDecoderOpener>();
        env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                              [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
        // Carries both a clip and a template so that the release of each can be checked after the
        // choice.
        const StandaloneStartupPlan plan{"/media/clip.mp4",
                                         {"/shows/show.json", std::nullopt, false}};
        const base::Instant now = base::Instant::now();
        auto shell =
            initial_standalone_shell_with_recovery_at(plan, inputs, loop, std::move(env), now);
        ASSERT_TRUE(shell->chrome.recovery.blocked.has_value())
            << "the window shows the gate, not the legal terms";
        EXPECT_EQ(shell->chrome.recovery.blocked->title(), "Last restore didn't finish");
        // Neither the clip's load nor an update check may be planned yet, although the terms are
        // accepted and a clip was given.
        EXPECT_EQ(effects::plan_steps(initial_standalone_task_plan(plan, *shell, loop)),
                  (std::vector<effects::PlanStep>{{PK::OpenControlWindow, ""}}));

        // Sent as the gate's button would send it, through the message route, so the mapping from
        // control number to choice is covered too.
        const auto after =
            route_step(*shell, loop, values::message::Legal{static_cast<uint32_t>(c.choice)}, now);
        EXPECT_FALSE(loop.recovery.is_blocked());
        EXPECT_FALSE(shell->chrome.recovery.blocked.has_value());
        EXPECT_EQ(shell->chrome.recovery.restored_notice_pending, c.restored);
        ASSERT_NE(loop.recovery.active(), nullptr);
        EXPECT_EQ(loop.recovery.active()->restored_claim.has_value(), c.restored);
        EXPECT_EQ(loop.autosave.dirty, c.restored) << "a restored show is re-witnessed at once";
        const auto* cell = shell->ui.clip_scenes.slot({app::SceneIndex(0), app::SlotIndex(2)});
        ASSERT_NE(cell, nullptr);
        // After setting the session aside the cell still exists but is empty: the workspace opens
        // on an empty show.
        EXPECT_EQ(cell->materialized_media_path_for_layer(base::LayerIndex(0)) != nullptr,
                  c.restored);
        // What the blocked start held back: the clip argument, and the template unless a show came
        // back.
        const auto steps = effects::plan_steps(after);
        // The clip argument is loaded after either choice, even over a restored show.
        EXPECT_NE(std::find(steps.begin(), steps.end(), effects::PlanStep{PK::Message, "Dispatch"}),
                  steps.end());
        // And the control input queued behind the gate, taken by the show it settled on.
        EXPECT_EQ(steps.back(), (effects::PlanStep{PK::Message, "Tick"}));
        // The run is expected after either choice; a restored show only takes the template out of
        // it.
        ASSERT_TRUE(loop.launch_show.has_value());
        EXPECT_EQ(loop.launch_show->template_path.has_value(), !c.restored);
        // A restore leaves the file where it was, still marking the session as recovering, while
        // setting it aside moves the show to `failed` and so keeps it on disk.
        EXPECT_EQ(fs_exists(paths.recovering), c.restored);
        EXPECT_EQ(fs_exists(paths.failed), !c.restored);
    }
}

// The crash report the start-up admitted is offered by the shell that opens.
TEST(Launch, ARestoredStartShowsItsNoticeAndTheAdmittedCrashReport) {
    base::test_support::TempDir dir;
    auto lease = core::diagnostics::RecoveryStoreLease::acquire(
        core::diagnostics::RecoveryPaths::in(dir.path()));
    ASSERT_TRUE(lease.has_value());
    auto inputs = from_startup(
        cr::Restored{std::make_unique<core::preset::Preset>(core::preset::PresetWireV2{}), *lease,
                     false},
        {});
    const core::diagnostics::PendingCrashReport report{.summary = "boom (at app/engine:82:5)",
                                                       .details = "[panic] boom",
                                                       .count = 1,
                                                       .record = dir / "crash-7.pending"};
    // `from_startup` receives no report, so it is added to the inputs by hand, before the shell is
    // built from them.
    inputs.crash_report = report;
    effects::LoopState loop;
    shell::ShellEnvironment env;
    env.opener = std::make_shared<runtime::testing::FakeDecoderOpener>();
    env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
    auto shell = initial_standalone_shell_with_recovery_at({}, inputs, loop, std::move(env),
                                                           base::Instant::now());
    EXPECT_TRUE(shell->chrome.recovery.restored_notice_pending);
    // Compares the whole report, so the summary, details, count and record path must all arrive
    // unchanged.
    EXPECT_EQ(shell->chrome.crash_report.pending, report);
    EXPECT_FALSE(shell->chrome.recovery.blocked.has_value());
}

// An unset variable and an empty one both fall back to the plain name; any other value is used
// exactly as given.
TEST(Launch, ApplicationIdComesFromFlatpakWhenSet) {
    EXPECT_EQ(application_id(nullptr), "vantrel");
    EXPECT_EQ(application_id(""), "vantrel");
    EXPECT_EQ(application_id("org.example.Vantrel"), "org.example.Vantrel");
}

}  // namespace
}  // namespace vantrel::ui::update
