/*
 * Turns the outcome of the crash-recovery claim and the loaded settings into a shell with its
 * first tasks. The claim becomes a recovery state plus an optional recovered show; building the
 * shell moves that state into the loop, and initial_standalone_task_plan reads it there, so the
 * plan must come after the build. While the recovery is blocked, only the control window opens and
 * the startup video waits in the loop until apply_recovery_gate_choice settles the claim and
 * releases it.
 */
#include "ui/update/launch.h"

#include "ui/effects/diagnostics_control.h"
#include "ui/update/launch_show.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/perf.h"
#include "ui/shell/template_apply.h"
#include "ui/update/subscriptions.h"

namespace vantrel::ui::update {

namespace cr = core::diagnostics::claimed_recovery;

LaunchInputs from_startup(core::diagnostics::ClaimedRecovery recovery,
                          core::settings::AppSettings settings) {
    LaunchInputs inputs;
    inputs.settings = std::move(settings);
    // The preset arrives in inputs.recovered_show through the reference. From here on, a non-null
    // pointer there is the sign of a restored session.
    inputs.recovery = recovery_state_from_claim(std::move(recovery), inputs.recovered_show);
    return inputs;
}

effects::ShellRecoveryState recovery_state_from_claim(
    core::diagnostics::ClaimedRecovery recovery,
    std::unique_ptr<core::preset::Preset>& recovered_show) {
    return std::visit(
        [&](auto&& r) -> effects::ShellRecoveryState {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, cr::Blocked>) {
                // The message has to be taken before the return below moves the problem into the
                // state.
                VLOG_ERROR(LAUNCH_LOG_TARGET, "{}", r.problem.operator_message());
                return effects::ShellRecoveryState::Blocked{std::move(r.problem),
                                                            std::move(r.lease)};
            } else if constexpr (std::is_same_v<R, cr::Fresh>) {
                // Nothing was recovered, so recovered_show is left untouched and there is no
                // second lease.
                return effects::ShellRecoveryState::Active{std::move(r.lease), std::nullopt, false,
                                                           false};
            } else {
                // Copied before the lease is moved below, because a restored session holds it
                // twice: as its own and in the place a fresh start leaves empty.
                auto second = r.lease;
                recovered_show = std::move(r.preset);
                return effects::ShellRecoveryState::Active{std::move(r.lease), std::move(second),
                                                           true, r.kept_at_exit};
            }
        },
        std::move(recovery));
}

void show_recovery_state(shell::IcedShell& shell, const effects::ShellRecoveryState& recovery) {
    auto& chrome = shell.chrome.recovery;
    // Cleared first, so that a problem shown earlier disappears once the recovery is no longer
    // blocked.
    chrome.blocked.reset();
    if (const auto* b = recovery.blocked()) chrome.blocked = b->problem;
    chrome.restored_notice_pending = recovery.show_restored_notice();
    chrome.kept_at_exit = recovery.kept_at_exit();
}

std::unique_ptr<shell::IcedShell> initial_standalone_shell_with_recovery_at(
    const StandaloneStartupPlan& plan, LaunchInputs& inputs, effects::LoopState& loop,
    shell::ShellEnvironment env, base::Instant now) {
    base::perf::boot_milestone("initial shell build starting");
    core::app::AppModel model;
    values::UiState ui;
    core::midi::MidiMappings midi;
    // The same apply as an opened template: grid, scenes, layer state, MIDI table and missing
    // flags.
    if (inputs.recovered_show)
        shell::apply_recovered_preset_to_initial_state(*inputs.recovered_show, model, ui, midi,
                                                       env.sample_media);
    // The recovered preset must be in model and ui by now, since the shell is built from them. The
    // environment is moved away here, so its sample_media had to be used before.
    auto shell = shell::IcedShell::construct_shell_from_runtime_at(model, ui, inputs.settings,
                                                                   std::move(env), now);
    if (inputs.recovered_show) {
        // The mappings are not among the constructor's arguments, so the recovered table is handed
        // over afterwards.
        shell->midi_mappings = std::move(midi);
        shell->templates.restored_unsaved = true;
        shell::request_restored_clip_cell_thumbnails(*shell);
    }
    shell::mark_show_saved(*shell);
    // The Prepare format the operator last chose comes back with the session.
    shell->media_prep.restore_saved_format(shell->ui, shell->settings.media_prep_format);
    if (inputs.settings_problem)
        shell->chrome.legal_status_note = inputs.settings_problem->gate_note();
    shell->chrome.crash_report.pending = std::move(inputs.crash_report);
    // Moves the state out of the inputs; the steps below read loop.recovery, so they have to
    // follow this line.
    loop.recovery = std::move(inputs.recovery);
    show_recovery_state(*shell, loop.recovery);
    // Marked dirty although nothing was edited, so that the restored show becomes due for a
    // snapshot in this session.
    if (inputs.recovered_show) loop.autosave.mark_dirty();
    loop.launch_show =
        launch_show_run_for_startup(plan.launch_show, inputs.recovered_show != nullptr);
    refresh_standalone_runtime_mode_label(*shell, loop, now);
    if (loop.recovery.is_blocked()) {
        base::perf::boot_milestone("initial shell built (recovery blocked)");
    } else if (inputs.recovered_show) {
        base::perf::boot_milestone("initial shell built (crash session restored)");
    } else {
        base::perf::boot_milestone("initial shell built (clean boot)");
    }
    return shell;
}

effects::StandaloneTaskPlan initial_standalone_task_plan(const StandaloneStartupPlan& plan,
                                                         shell::IcedShell& shell,
                                                         effects::LoopState& loop) {
    if (loop.recovery.is_blocked()) {
        // Loaded once the operator settles the recovery from the window.
        loop.deferred_video = plan.video;
        return effects::plan::OpenControlWindow{};
    }
    std::optional<std::string> display;
    if (plan.launch_show.output) display = plan.launch_show.output->display;
    effects::StandaloneTaskPlan startup = effects::plan::None{};
    if (plan.video)
        startup = effects::plan::Message{values::message::Dispatch{
            core::app::action::LoadVideo{base::LayerIndex(0), *plan.video}}};
    effects::StandaloneTaskPlan check = effects::plan::None{};
    if (auto started = effects::begin_automatic_update_check(shell, loop))
        check = std::move(*started);
    // Parts without work remain None, so the batch has three entries even when there is no video
    // and no update check.
    return effects::plan::Batch{
        {effects::plan::OpenControlWindow{display}, std::move(startup), std::move(check)}};
}

effects::StandaloneTaskPlan apply_recovery_gate_choice(
    shell::IcedShell& shell, effects::LoopState& loop,
    core::diagnostics::InterruptedRestoreChoice choice, base::Instant now) {
    namespace rp = core::diagnostics::recovery_problem;
    const auto* blocked = loop.recovery.blocked();
    // Only an interrupted restore that still holds its lease can be settled here. A repeated
    // choice, made after the recovery became active, also ends here and changes nothing.
    if (!blocked || !blocked->lease ||
        !std::holds_alternative<rp::RestoreInterrupted>(blocked->problem.value))
        return effects::plan::None{};
    std::unique_ptr<core::preset::Preset> restored;
    // blocked points into loop.recovery, so it must not be used once the next statement has
    // replaced that state.
    auto claim = core::diagnostics::resolve_interrupted_restore(*blocked->lease, choice);
    loop.recovery = recovery_state_from_claim(std::move(claim), restored);
    show_recovery_state(shell, loop.recovery);
    // The claim can come back blocked again. The new problem is then already on display, and the
    // deferred video stays held for a later choice.
    if (loop.recovery.is_blocked()) return effects::plan::None{};
    if (restored) {
        // Unlike at launch, the preset is written into a shell that already exists, so its runtime
        // must be reset afterwards to match the replaced show.
        shell::apply_recovered_preset_to_initial_state(*restored, shell.model, shell.ui,
                                                       shell.midi_mappings, shell.sample_media);
        shell::reset_runtime_for_opened_template(shell);
        shell.templates.restored_unsaved = true;
        shell::mark_show_saved(shell);
        if (loop.launch_show && loop.launch_show->template_path) {
            VLOG_INFO(LAUNCH_LOG_TARGET, "Restored the crashed session instead of opening {}",
                      loop.launch_show->template_path->string());
            // Only the template path is dropped; the rest of the launch show run stays as planned.
            loop.launch_show->template_path.reset();
        }
        // Re-witnessed at once: the restore marker goes with the first snapshot.
        loop.autosave.mark_dirty();
        base::perf::boot_milestone("crash session restored from the recovery gate");
    }
    // Runs with or without a restored show, after the changes above, so that the rebuilt state
    // includes them.
    shell.rebuild_from_runtime_at(shell.display_dt, now);
    std::vector<effects::StandaloneTaskPlan> held_back;
    // The exchange empties the slot as it reads it, so the held video is queued only once.
    if (auto video = std::exchange(loop.deferred_video, std::nullopt))
        held_back.push_back(effects::plan::Message{
            values::message::Dispatch{core::app::action::LoadVideo{base::LayerIndex(0), *video}}});
    if (auto check = effects::begin_automatic_update_check(shell, loop))
        held_back.push_back(std::move(*check));
    // Control input that arrived while the gate stood (an OSC tempo, a MIDI
    // fader) waited in its queue, its wake spent on a tick the gate dropped:
    // it is taken now, by the show the gate settled on.
    held_back.push_back(effects::plan::Message{values::message::Tick{values::TickCause::Wake}});
    return effects::plan::Batch{std::move(held_back)};
}

std::string application_id(const char* flatpak_id) {
    // Null is tested before the first character is read, and an empty id gets the same fallback as
    // an absent one.
    if (flatpak_id && *flatpak_id) return flatpak_id;
    return "vantrel";
}

}  // namespace vantrel::ui::update
