/*
 * Turns the recovery claimed at startup into the first shell and the first task plan. from_startup
 * sorts the recovery into LaunchInputs, and the shell builder uses those up, moving the recovery
 * state into LoopState. The task plan then reads that state, so it must be made after the shell. A
 * blocked recovery still gets a shell, but its plan opens the control window and nothing else.
 */
#include "ui/loop/launch.h"

#include "ui/loop/launch_show.h"
#include "ui/loop/diagnostics_control.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/perf.h"
#include "ui/shell/template_apply.h"
#include "ui/loop/subscriptions.h"

namespace vantrel::ui::loop {

namespace cr = core::diagnostics::claimed_recovery;

LaunchInputs from_startup(core::diagnostics::ClaimedRecovery recovery, core::settings::AppSettings settings) {
    LaunchInputs inputs;
    inputs.settings = std::move(settings);
    std::visit(
        [&](auto&& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, cr::Blocked>) {
                // Logged first, because the next line moves the problem away.
                VLOG_ERROR(LAUNCH_LOG_TARGET, "{}", r.problem.operator_message());
                inputs.recovery = ShellRecoveryState::Blocked{std::move(r.problem), std::move(r.lease)};
            } else if constexpr (std::is_same_v<R, cr::Fresh>) {
                inputs.recovery = ShellRecoveryState::Active{std::move(r.lease), std::nullopt, false};
            } else {
                // The lease is copied before r.lease is moved from, so that both fields of the
                // Active state receive it.
                auto second = r.lease;
                inputs.recovery = ShellRecoveryState::Active{std::move(r.lease), std::move(second), true};
                inputs.recovered_show = std::move(r.preset);
            }
        },
        std::move(recovery));
    return inputs;
}

std::unique_ptr<shell::IcedShell> initial_standalone_shell_with_recovery_at(const StandaloneStartupPlan& plan,
                                                                            LaunchInputs& inputs, LoopState& loop,
                                                                            shell::ShellEnvironment env,
                                                                            base::Instant now) {
    base::perf::boot_milestone("initial shell build starting");
    core::app::AppModel model;
    shell::UiState ui;
    core::midi::MidiMappings midi;
    // The same apply as an opened template: grid, scenes, layer state, MIDI table and missing flags.
    if (inputs.recovered_show)
        shell::apply_recovered_preset_to_initial_state(*inputs.recovered_show, model, ui, midi, env.sample_media);
    auto shell = shell::IcedShell::construct_shell_from_runtime_at(model, ui, inputs.settings, std::move(env), now);
    if (inputs.recovered_show) shell->midi_mappings = std::move(midi);
    // The Prepare format the operator last chose comes back with the session.
    shell->media_prep.set_format(shell->settings.media_prep_format);
    if (inputs.settings_problem) shell->chrome.legal_status_note = inputs.settings_problem->gate_note();
    loop.recovery = std::move(inputs.recovery);
    // A restored show counts as changed from the start, without waiting for a first edit.
    if (inputs.recovered_show) loop.autosave.mark_dirty();
    loop.launch_show = launch_show_run_for_startup(plan.launch_show, inputs.recovered_show != nullptr);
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

StandaloneTaskPlan initial_standalone_task_plan(const StandaloneStartupPlan& plan, shell::IcedShell& shell,
                                                LoopState& loop) {
    // Returning here skips the display choice, the startup video and the automatic update check.
    if (loop.recovery.is_blocked()) return plan::OpenControlWindow{};
    std::optional<std::string> display;
    if (plan.launch_show.output) display = plan.launch_show.output->display;
    StandaloneTaskPlan startup = plan::None{};
    if (plan.video)
        startup = plan::Message{shell::message::Dispatch{core::app::action::LoadVideo{base::LayerIndex(0), *plan.video}}};
    StandaloneTaskPlan check = plan::None{};
    if (auto started = begin_automatic_update_check(shell, loop)) check = std::move(*started);
    // The parts of a batch start together, so neither the video nor the update check waits for the
    // window. An absent video or check stays plan::None, which ends at once.
    return plan::Batch{{plan::OpenControlWindow{display}, std::move(startup), std::move(check)}};
}

// A null or empty id gives "vantrel"; the pointer is tested before it is read.
std::string application_id(const char* flatpak_id) {
    if (flatpak_id && *flatpak_id) return flatpak_id;
    return "vantrel";
}

}  // namespace vantrel::ui::loop
