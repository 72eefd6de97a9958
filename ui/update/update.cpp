#include "ui/update/update.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cctype>
#include <utility>

#include "base/log.h"
#include "base/overloaded.h"
#include "base/perf/frame_telemetry.h"
#include "base/perf/perf.h"
#include "core/diagnostics/autosave.h"
#include "ui/keyboard/keymap_delegates.h"
#include "ui/keyboard/shortcut_router.h"
#include "ui/loop/capture_tick.h"
#include "ui/loop/clean_exit.h"
#include "ui/loop/control_inputs_control.h"
#include "ui/loop/control_inputs_tick.h"
#include "ui/loop/diagnostics_control.h"
#include "ui/loop/frame_health.h"
#include "ui/loop/help_controls.h"
#include "ui/loop/launch.h"
#include "ui/loop/launch_show.h"
#include "ui/loop/library_tasks.h"
#include "ui/loop/live_sources.h"
#include "ui/loop/midi_upkeep.h"
#include "ui/loop/off_executor.h"
#include "ui/loop/panel_routes.h"
#include "ui/loop/prepared_replacements.h"
#include "ui/loop/subscriptions.h"
#include "ui/loop/template_tasks.h"
#include "ui/loop/tick_work.h"
#include "ui/loop/upkeep.h"
#include "ui/output/control_window_relocation.h"
#include "ui/output/output_range_control.h"
#include "ui/output/output_windows.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/shell/message_facts.h"
#include "ui/shell/sequence_host.h"
#include "ui/shell/shell.h"
#include "ui/update/cycle.h"
#include "ui/update/resolve.h"
#include "ui/update/routed.h"

namespace vantrel::ui::loop {

namespace m = shell::message;
using shell::IcedMessage;

namespace {

template <class... T>
bool holds_any(const IcedMessage& msg) {
    return (std::holds_alternative<T>(msg) || ...);
}

bool is_legal_exit(const IcedMessage& msg) {
    const auto* legal = std::get_if<m::Legal>(&msg);
    return legal && legal->control == LEGAL_EXIT_COMMAND;
}

// The payload-dependent answers of the message facts read below.
bool allowed_while_recovery_blocked(const m::Legal& legal) {
    const IcedMessage msg = legal;
    return is_legal_exit(msg) || recovery_gate_choice(msg).has_value();
}
bool dismisses_open_menu(const m::WindowFocusChanged& focus) {
    return !focus.focused;
}
template <size_t... I>
constexpr std::array<bool, sizeof...(I)> skips_autosave_table(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, core::app::AppAction>::SKIPS_AUTOSAVE...};
}
constexpr auto SKIPS_AUTOSAVE =
    skips_autosave_table(std::make_index_sequence<core::app::APP_ACTION_COUNT>());

bool action_skips_autosave(const core::app::AppAction& a) {
    return SKIPS_AUTOSAVE[a.index()];
}

bool marks_autosave_dirty(const m::Dispatch& dispatch) {
    return !action_skips_autosave(dispatch.action);
}

std::atomic<bool> FIRST_TICK{false};

void record_phase(std::string_view key, base::Duration d) {
    base::perf::record_duration(key, d);
}

double ms(base::Duration d) {
    return d.as_secs_f64() * 1000.0;
}

}  // namespace

std::optional<core::diagnostics::InterruptedRestoreChoice> recovery_gate_choice(
    const IcedMessage& msg) {
    const auto* legal = std::get_if<m::Legal>(&msg);
    if (!legal) return std::nullopt;
    switch (static_cast<shell::LegalControl>(legal->control)) {
        case shell::LegalControl::RestoreInterruptedSession:
            return core::diagnostics::InterruptedRestoreChoice::Restore;
        case shell::LegalControl::SetInterruptedSessionAside:
            return core::diagnostics::InterruptedRestoreChoice::SetAside;
        default:
            return std::nullopt;
    }
}

bool recovery_blocked_allows_message(const IcedMessage& msg) {
    return shell::answer_message_fact(
        msg, []<class M>(std::type_identity<M>) { return M::ALLOWED_WHILE_RECOVERY_BLOCKED; },
        [](const auto& m) { return allowed_while_recovery_blocked(m); });
}

bool message_dismisses_open_menu(const IcedMessage& msg) {
    return shell::answer_message_fact(
        msg, []<class M>(std::type_identity<M>) { return M::DISMISSES_OPEN_MENU; },
        [](const auto& m) { return dismisses_open_menu(m); });
}

// Keys bound to runtime-only commands are taken out by the update, which knows the keymap.
bool message_marks_autosave_dirty(const IcedMessage& msg) {
    return shell::answer_message_fact(
        msg, []<class M>(std::type_identity<M>) { return M::MARKS_AUTOSAVE_DIRTY; },
        [](const auto& m) { return marks_autosave_dirty(m); });
}

std::optional<std::string> slow_update_warning(std::string_view label, base::Duration total,
                                               base::Duration apply_message_plan,
                                               base::Duration tick_work,
                                               base::Duration execute_plan) {
    if (total < SLOW_UPDATE_THRESHOLD) return std::nullopt;
    return fmt::format(
        "Slow shell.update: {} took {:.1f} ms (>= {} ms threshold) — apply_message_plan={:.1f}ms, "
        "tick_work={:.1f}ms, execute_plan={:.1f}ms",
        label, ms(total), SLOW_UPDATE_THRESHOLD.as_millis_u64(), ms(apply_message_plan),
        ms(tick_work), ms(execute_plan));
}

// The acceptance is written on a worker; the gate opens on its answer, and a
// failed write keeps the window locked with the reason.
StandaloneTaskPlan accept_current_legal_terms(shell::IcedShell& shell, LoopState& loop) {
    if (loop.legal_accept_in_flight) return plan::None{};
    loop.legal_accept_in_flight = true;
    (void)shell;
    auto work = []() -> IcedMessage {
        // A settings file that cannot be used would keep the gate shut for good:
        // it is kept aside and the acceptance starts a fresh one.
        auto saved = core::settings::AppSettings::update_setting_aside(
            core::settings::settings_update::AcceptLegalTerms{});
        if (!saved)
            return m::SettingsSaveCompleted{saved.error().message(), LEGAL_ACCEPTANCE_TOKEN};
        if (saved->kept_at)
            VLOG_WARN(core::settings::SETTINGS_LOG_TARGET,
                      "The settings file {} could not be used ({}); it was kept as {} and the "
                      "legal acceptance was "
                      "saved in a new settings file",
                      saved->problem->path.string(), saved->problem->reason,
                      saved->kept_at->string());
        return m::SettingsSaveCompleted{std::nullopt, LEGAL_ACCEPTANCE_TOKEN};
    };
    auto lost = []() -> IcedMessage {
        return m::SettingsSaveCompleted{std::string(core::settings::SETTINGS_WORKER_STOPPED),
                                        LEGAL_ACCEPTANCE_TOKEN};
    };
    return plan::OffExecutor{"legal_acceptance", std::move(work), std::move(lost)};
}

namespace {

void apply_legal_acceptance_saved(shell::IcedShell& shell, LoopState& loop,
                                  const std::optional<std::string>& error, base::Instant now) {
    loop.legal_accept_in_flight = false;
    if (error) {
        shell.chrome.legal_status_note =
            fmt::format("Could not save legal acceptance; the app will remain locked: {}", *error);
    } else {
        shell.settings.accept_current_legal_terms();
        shell.chrome.legal_status_note = "Legal terms accepted for this install.";
    }
    shell.rebuild_from_runtime_at(shell.display_dt, now);
}

// The delegate's plan for the action a message resolved to.
StandaloneTaskPlan follow_up_plan(shell::IcedShell& shell, LoopState& loop,
                                  const std::optional<core::app::AppAction>& follow_up,
                                  bool was_live, base::Instant now) {
    if (!follow_up) return plan::None{};
    if (const auto* set = std::get_if<core::app::action::SetOutput>(&*follow_up))
        return output::standalone_output_action_plan(shell, loop, set->value, was_live, now);
    // The route already told the operator when live output refuses it.
    if (shell.ui.output.enabled) return plan::None{};
    if (const auto* use = std::get_if<core::app::action::UsePreparedMedia>(&*follow_up))
        return verify_prepared_media_plan(shell, loop, {use->source}, now);
    if (const auto* all = std::get_if<core::app::action::UseAllPreparedMedia>(&*follow_up))
        return verify_prepared_media_plan(shell, loop, all->sources, now);
    return plan::None{};
}

// The control-window cycle on what a handler handed over, then the step it names.
StandaloneTaskPlan run_cycle(shell::IcedShell& shell, LoopState& loop, CycleStep step,
                             base::Instant now) {
    if (auto* batch = std::get_if<std::vector<core::app::AppAction>>(&step.input)) {
        shell::update_shell_dispatch_batch(shell, std::move(*batch));
        return plan::None{};
    }
    const bool was_live = shell.ui.output.enabled;
    auto follow_up = shell::update_shell_message(
        shell, std::move(std::get<IcedMessage>(step.input)), step.carried);
    auto& after = step.after;
    switch (after.kind) {
        case AfterCycle::Kind::PlanFollowUp:
            return follow_up_plan(shell, loop, follow_up, was_live, now);
        case AfterCycle::Kind::DropFollowUp:
            return plan::None{};
        case AfterCycle::Kind::OpenPicker:
            return plan::NativePicker{shell::begin_native_picker(shell, after.picker, after.cell)};
        case AfterCycle::Kind::ExactOutputOpen:
            return output::require_exact_output_open(
                loop, follow_up_plan(shell, loop, follow_up, was_live, now), after.display,
                after.selector);
        case AfterCycle::Kind::LaunchTemplateOpen:
            note_launch_template_opening(shell, loop, after.template_path);
            return plan::None{};
    }
    return plan::None{};
}

Routed done(StandaloneTaskPlan p) {
    return Routed::done(std::move(p));
}

// Every message is routed here, by its type: the loop's own handlers, and
// what goes on through the control-window cycle.
Routed route_message(shell::IcedShell& shell, LoopState& loop, IcedMessage& msg,
                     base::Instant now) {
    const auto through_cycle = [&]<class M>(M& m) {
        return Routed::cycle(IcedMessage(std::move(m)));
    };
    const auto panel = [&](auto& p) {
        // The panel family changes what the window shows, never the show.
        apply_panel_message(shell, loop, p);
        return done(plan::None{});
    };
    const auto none = [](auto&) { return done(plan::None{}); };
    return std::visit(
        base::Overloaded{
            [&](m::ControlWindowOpened& opened) {
                shell.control_window = opened.window;
                base::perf::process_frame_telemetry().set_control_window(opened.window);
                loop.output.discovery.first_discovery_outstanding = true;
                loop.monitor_discovery_pending = true;
                return done(output::begin_output_monitor_discovery(loop, opened.window));
            },
            [&](m::WindowCloseRequested& close) {
                // Only the control window's close ends the program, through the clean exit.
                if (shell.control_window && close.window == *shell.control_window)
                    return done(begin_clean_exit_with_previews(shell, loop, false, now));
                return done(
                    output::apply_output_window_close_requested(shell, loop, close.window, now));
            },
            [&](m::WindowClosed& closed) {
                output::apply_window_closed(shell, loop, closed.window, now);
                return done(plan::None{});
            },
            [&](m::Legal& legal) {
                if (legal.control == LEGAL_EXIT_COMMAND)
                    return done(begin_clean_exit_with_previews(shell, loop, false, now));
                if (auto choice = recovery_gate_choice(msg))
                    return done(apply_recovery_gate_choice(shell, loop, *choice, now));
                if (legal.control == static_cast<uint32_t>(shell::LegalControl::Accept))
                    return done(accept_current_legal_terms(shell, loop));
                apply_legal_open_control(shell, static_cast<shell::LegalControl>(legal.control),
                                         loop.help);
                return done(plan::None{});
            },
            [&](m::ShortcutKey& key) {
                if (auto settled = keyboard::route_shortcut_key_press(shell, loop, key, now))
                    return done(std::move(*settled));
                return through_cycle(key);
            },
            [&](m::Keymap& keymap) {
                return done(keyboard::apply_keymap_control(shell, loop, keymap));
            },
            [&](m::ToggleSection& p) { return panel(p); },
            [&](m::SelectDockTab& p) { return panel(p); },
            [&](m::SelectMaskScope& p) { return panel(p); },
            [&](m::DockResized& p) { return panel(p); },
            [&](m::DockResizeEnded& p) { return panel(p); },
            [&](m::SequenceEditor& editor) {
                core::app::apply_editor_control(shell.chrome.sequence_editor, editor.control);
                return done(plan::None{});
            },
            [&](m::SelectSelectedLayerTab& p) { return panel(p); },
            [&](m::SelectSourcesTab& p) { return panel(p); },
            [&](m::Diagnostics& diagnostics) {
                apply_diagnostics_control(shell, diagnostics);
                return done(plan::None{});
            },
            [&](m::UpdateCheck& check) {
                return done(apply_update_check_control(shell, loop, check));
            },
            [&](m::UpdateCheckCompleted& checked) {
                complete_update_check(shell, loop, std::move(checked.outcome));
                return done(plan::None{});
            },
            [&](m::ApplyOutputRange& apply) {
                // The cycle follows for the open menu and the text focus.
                auto plan = output::apply_output_range(shell, apply);
                Routed r = Routed::cycle(IcedMessage(apply));
                r.plan = std::move(plan);
                return r;
            },
            [&](m::OutputRangeCompleted& completed) {
                output::complete_output_range(shell, completed);
                return done(plan::None{});
            },
            [&](m::Help&) {
                // Answered where it was asked: Quick Start's "Open guide" in Quick Start,
                // the Help menu (closed by now) above the workspace.
                const bool from_quick_start =
                    shell.menu.dialog_is(shell::IcedMenuDialog::Kind::QuickStart);
                apply_help_control(
                    from_quick_start ? shell.chrome.help_notice : shell.chrome.guide_notice,
                    loop.help);
                return done(plan::None{});
            },
            [&](m::SampleMedia& samples) {
                return done(apply_sample_media_control(
                    shell, shell.chrome.help_notice,
                    static_cast<shell::SampleMediaControl>(samples.control), loop.help));
            },
            [&](m::CleanExitPrepared& prepared) {
                return done(apply_clean_exit_prepared(shell, loop, prepared.error, now));
            },
            [&](m::ExitWithoutSavingPreviews&) {
                return done(exit_without_saving(shell, loop, now));
            },
            [&](m::AutosaveCompleted& autosaved) {
                apply_autosave_completed(loop, autosaved);
                if (autosaved.error)
                    VLOG_WARN(LOOP_LOG_TARGET, "Crash-recovery autosave failed: {}",
                              *autosaved.error);
                return done(plan::None{});
            },
            [&](m::SettingsSaveCompleted& saved) {
                if (saved.token == LEGAL_ACCEPTANCE_TOKEN) {
                    apply_legal_acceptance_saved(shell, loop, saved.error, now);
                    // The first update check follows the acceptance.
                    if (auto check = begin_automatic_update_check(shell, loop))
                        return done(std::move(*check));
                    return done(plan::None{});
                }
                return done(
                    apply_settings_save_completed(shell, loop, saved.token, saved.error, now));
            },
            [&](m::TemplateSaveCompleted& saved) {
                return done(apply_template_save_completed(shell, loop, saved, now));
            },
            [&](m::PreparedMediaVerified& verified) {
                apply_prepared_media_verified(shell, loop, verified, now);
                return done(plan::None{});
            },
            [&](m::OutputWindowOpened& opened) {
                return done(output::apply_output_window_opened(shell, loop, opened, now));
            },
            [&](m::OutputWindowPlacementSubmitted& placed) {
                return done(output::apply_output_window_fullscreen_promotion(shell, loop, placed));
            },
            [&](m::OutputWindowScaleFactorMeasuredForTarget& measured) {
                return done(
                    output::apply_output_window_scale_factor_measured(shell, loop, measured));
            },
            [&](m::OutputWindowMoved& moved) {
                return done(output::apply_output_window_moved(shell, loop, moved.window));
            },
            [&](m::ControlWindowMonitorsReported& reported) {
                return done(output::apply_control_window_monitors_reported(shell, reported));
            },
            [&](m::ExactOutputCovered& covered) {
                return done(output::apply_exact_output_covered(shell, loop, covered, now));
            },
            [&](m::OutputMonitorRediscoveryCompleted& found) {
                return done(
                    output::apply_output_monitor_rediscovery_completed(shell, loop, found, now));
            },
            [&](m::RediscoverOutputMonitors&) {
                return done(output::begin_output_monitor_discovery(loop, {}));
            },
            [&](m::LaunchShowTick&) { return apply_launch_show_tick(shell, loop, now); },
            [&](m::TemplateLoadCompleted& loaded) {
                return done(apply_template_load_answer(shell, loop, loaded));
            },
            [&](m::WindowFocusChanged& p) { return none(p); },
            [&](m::RefreshLiveSources&) { return done(begin_live_source_discovery(shell, loop)); },
            [&](m::LiveSourceDiscoveryCompleted& found) {
                return done(apply_live_source_discovery_completed(shell, loop, found, now));
            },
            [&](m::CaptureTick&) { return apply_capture_tick(shell, loop, now); },
            [&](m::Tick& tick) {
                // What the tick brings in joins its cycle: one post cycle, one rebuild.
                Routed r = through_cycle(tick);
                r.first->carried = tick_intake(loop, now);
                return r;
            },
            [&](m::OutputWindowMonitorSizeMeasured& p) {
                output::log_output_window_monitor_size_measured(shell, loop, p);
                return none(p);
            },
            [&](m::BrowseTemplateOpen& b) { return route_template_media(shell, b); },
            [&](m::BrowseTemplateSaveAs& b) { return route_template_media(shell, b); },
            [&](m::BrowseBrowserDirectory& b) { return route_template_media(shell, b); },
            [&](m::BrowseMissingMediaFolder& b) { return route_template_media(shell, b); },
            [&](m::BrowseClipSlotRelink& b) { return route_template_media(shell, b); },
            [&](m::TemplateOpenPicked& a) { return route_template_media(shell, a); },
            [&](m::TemplateSaveAsPicked& a) { return route_template_media(shell, a); },
            [&](m::BrowserDirectoryPicked& a) { return route_template_media(shell, a); },
            [&](m::MissingMediaFolderPicked& a) { return route_template_media(shell, a); },
            [&](m::ClipSlotRelinkFilePicked& a) { return route_template_media(shell, a); },
            [&](m::MissingMediaScanCompleted& done_scan) {
                return route_template_media(shell, done_scan);
            },
            [&](m::WindowFileDropped& drop) { return route_template_media(shell, drop); },
            [&](m::BrowserDirectoryScanCompleted& scan) { return route_library(shell, scan); },
            [&](m::WindowFileHovered& hovered) {
                shell.templates.file_hovered = true;
                return through_cycle(hovered);
            },
            [&](m::WindowFilesHoveredLeft& left) {
                shell.templates.file_hovered = false;
                return through_cycle(left);
            },
            [&](m::Dispatch& dispatch) {
                if (auto save_as = route_save_without_target(shell, dispatch))
                    return std::move(*save_as);
                return through_cycle(dispatch);
            },
            [&](m::ControlInputs& inputs) {
                // The cycle follows with the message for its text focus and rebuild.
                IcedMessage again = inputs;
                auto plan = apply_control_inputs_control(shell, loop, inputs.control, now);
                Routed r = Routed::cycle(std::move(again));
                r.plan = std::move(plan);
                return r;
            },
            // Everything else is the control-window cycle's.
            [&](auto& other) { return through_cycle(other); },
        },
        msg);
}

}  // namespace

StandaloneTaskPlan apply_standalone_message_update_plan(shell::IcedShell& shell, LoopState& loop,
                                                        IcedMessage msg, base::Instant now) {
    // The shell's rebuilds and the heal check read one frame-interval estimate,
    // so a full collect never differs from the retained state by the fps label alone.
    shell.display_dt = display_dt(loop);
    Routed routed = route_message(shell, loop, msg, now);
    std::vector<StandaloneTaskPlan> plans;
    plans.reserve(4);
    plans.push_back(std::move(routed.plan));
    if (routed.first) plans.push_back(run_cycle(shell, loop, std::move(*routed.first), now));
    if (routed.second) plans.push_back(run_cycle(shell, loop, std::move(*routed.second), now));
    // Saves, opens and scans the message queued start on their workers at once.
    plans.push_back(template_media_task_plan(shell));
    plans.push_back(library_task_plan(shell));
    StandaloneTaskPlan plan = batch_of(std::move(plans));
    // Output-window opens are admitted in this one place, whatever produced them.
    output::admit_output_window_open_requests(loop, plan);
    return plan;
}

StandaloneTaskPlan update_standalone_shell(shell::IcedShell& shell, LoopState& loop,
                                           IcedMessage msg, const UpdateEnv& env) {
    const base::Clock& clock = *env.clock;
    auto step = [&](std::string_view name) {
        if (env.trace) env.trace->push_back(name);
    };
    // 1. The heal check runs on its own and returns nothing.
    if (std::holds_alternative<m::HealCheck>(msg)) {
        const auto now = clock.now();
        step("heal_retained_state");
        heal_retained_state(shell, loop, now);
        step("watch_frozen_layers");
        watch_frozen_layers(shell, loop, now);
        return plan::None{};
    }
    // A pressed key is looked up in the keymap here, once, for every step below.
    const keyboard::ScopedKeyPress key_press(shell, msg);
    // 2.
    const base::Instant start = clock.now();
    const std::string_view label = shell::message_perf_label(msg);
    const bool tick = std::holds_alternative<m::Tick>(msg);
    const bool scrub = shell::is_scrub_dispatch(msg);
    // 3. Tick-cause accounting; a wake tick acknowledges the waker.
    if (const auto* t = std::get_if<m::Tick>(&msg)) {
        step("tick_cause");
        switch (t->cause) {
            case shell::TickCause::Timer:
                base::perf::record_event("shell.tick.interval");
                break;
            case shell::TickCause::Deadline:
                base::perf::record_event("shell.tick.deadline");
                break;
            case shell::TickCause::Wake: {
                base::perf::record_event("shell.tick.wake");
                runtime::RuntimeWaker& waker =
                    env.waker ? *env.waker : runtime::retained_runtime_waker();
                if (waker.acknowledge())
                    base::perf::record_event("shell.runtime_waker.acknowledged");
                break;
            }
        }
    }
    // 4. Window focus, before the gate.
    if (const auto* f = std::get_if<m::WindowFocusChanged>(&msg)) loop.window_focused = f->focused;
    if (std::holds_alternative<m::ControlWindowOpened>(msg)) loop.window_focused = true;
    // 5. The crash-recovery gate.
    if (loop.recovery.is_blocked() && !recovery_blocked_allows_message(msg)) {
        step("recovery_gate_dropped");
        return plan::None{};
    }
    // 6. Running sequences count the time up to this message under the state
    // that held before it (a pause counts as playing until it is applied).
    if (!(loop.capture && loop.capture->active())) {
        step("collect_elapsed");
        shell::ShellSequenceHost host(shell);
        shell.sequences.collect_elapsed(host, start);
    }
    // 7. An open menu closes.
    if (shell.menu.open_menu && message_dismisses_open_menu(msg)) {
        step("dismiss_menu");
        shell.apply_menu_interaction(shell::menu_interaction::CloseMenus{}, start);
    }
    // 8.
    const bool marks_dirty = message_marks_autosave_dirty(msg) &&
                             !keyboard::key_message_runs_runtime_only_command(shell, msg);
    const uint64_t due_work_fired = shell.due_work_fired;
    // 9. The tick block.
    if (tick) {
        step("tick_block");
        if (!FIRST_TICK.exchange(true)) base::perf::boot_milestone("first tick message processed");
        base::perf::record_event("shell.message.tick");
        if (std::get<m::Tick>(msg).cause == shell::TickCause::Timer)
            update_measured_frame_interval(loop.frame_interval, start);
        frame_health_at(shell, loop, start);
        record_present_gpu_time();
        step("osc_clock_tick");
        auto osc = apply_osc_clock_tick(shell);
        loop.tick_actions = std::move(osc.actions);
        if (osc.bpm_changed) loop.autosave.mark_dirty();
        step("audio_input_tick");
        apply_audio_input_tick(shell, start);
    }
    // 10. The message plan.
    step("message_plan");
    const base::Instant plan_started = clock.now();
    StandaloneTaskPlan message_plan =
        apply_standalone_message_update_plan(shell, loop, std::move(msg), start);
    const base::Duration apply_message_plan = clock.now() - plan_started;
    record_phase("shell.update.apply_message_plan", apply_message_plan);
    // 11.
    if (marks_dirty) loop.autosave.mark_dirty();
    // 13. Tick work.
    step("tick_work");
    const base::Instant tick_started = clock.now();
    StandaloneTaskPlan tick_plan = apply_tick_work(shell, loop, start, tick);
    const base::Duration tick_work = clock.now() - tick_started;
    record_phase("shell.update.tick_work", tick_work);
    // A launch held for its beat changes the show when it fires, which can be
    // after the message that asked for it was autosaved.
    if (shell.due_work_fired != due_work_fired) loop.autosave.mark_dirty();
    // 14. Upkeep.
    step("upkeep");
    apply_midi_upkeep(shell, start);
    auto autosave_task = maybe_autosave_crash_snapshot(shell, loop, start, tick);
    auto settings_task = settings_save_task(shell);
    if (tick)
        shell::tick_thumbnail_persistence(shell, start,
                                          loop.clean_exit.preparing || loop.clean_exit_requested);
    auto range_task = output::output_range_task_plan(shell);
    step("osc_feedback");
    tick_osc_feedback(shell, start);
    // 16. Execute phase.
    step("execute_phase");
    const base::Instant execute_started = clock.now();
    retire_unpaced_frame_health(shell, loop);
    forget_unwatched_frozen_layers(shell, loop);
    record_settle_tick(shell, loop, start, tick);
    refresh_standalone_runtime_mode_label(shell, loop, start);
    const base::Duration execute_plan = clock.now() - execute_started;
    record_phase("shell.update.execute_plan", execute_plan);
    // 18-20. Telemetry.
    step("telemetry");
    const base::Duration total = clock.now() - start;
    if (scrub) {
        record_phase("shell.update.scrub.total", total);
        record_phase("shell.update.scrub.apply_message_plan", apply_message_plan);
        record_phase("shell.update.scrub.tick_work", tick_work);
        record_phase("shell.update.scrub.execute_plan", execute_plan);
    }
    if (base::log::enabled(base::log::Level::Warn, LOOP_LOG_TARGET)) {
        if (auto warning =
                slow_update_warning(label, total, apply_message_plan, tick_work, execute_plan))
            VLOG_WARN(LOOP_LOG_TARGET, "{}", *warning);
    }
    base::perf::record_live_duration("shell.update.total", total);
    // 22. One batch, in the fixed order.
    std::vector<StandaloneTaskPlan> batch;
    batch.push_back(std::move(message_plan));
    batch.push_back(std::move(tick_plan));
    if (autosave_task) batch.push_back(std::move(*autosave_task));
    if (settings_task) batch.push_back(std::move(*settings_task));
    if (range_task) batch.push_back(std::move(*range_task));
    batch.push_back(template_media_task_plan(shell));
    batch.push_back(library_task_plan(shell));
    if (auto owed = std::exchange(loop.control_window_check_owed, std::nullopt);
        owed && shell.control_window)
        batch.push_back(plan::CheckControlWindowOffOutput{*shell.control_window, std::move(*owed)});
    return batch_of(std::move(batch));
}

}  // namespace vantrel::ui::loop
