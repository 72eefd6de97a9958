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
#include "ui/effects/clean_exit.h"
#include "ui/effects/control_window_relocation.h"
#include "ui/effects/diagnostics_control.h"
#include "ui/effects/help_controls.h"
#include "ui/effects/live_sources.h"
#include "ui/effects/off_executor.h"
#include "ui/effects/output_range_control.h"
#include "ui/effects/output_windows.h"
#include "ui/effects/panel_routes.h"
#include "ui/effects/prepared_replacements.h"
#include "ui/keyboard/keymap_delegates.h"
#include "ui/keyboard/shortcut_router.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/shell/sequence_host.h"
#include "ui/shell/shell.h"
#include "ui/update/capture_tick.h"
#include "ui/update/control_inputs_control.h"
#include "ui/update/control_inputs_tick.h"
#include "ui/update/cycle.h"
#include "ui/update/frame_health.h"
#include "ui/update/launch.h"
#include "ui/update/launch_show.h"
#include "ui/update/library_tasks.h"
#include "ui/update/midi_upkeep.h"
#include "ui/update/quiet_tick.h"
#include "ui/update/route.h"
#include "ui/update/subscriptions.h"
#include "ui/update/template_tasks.h"
#include "ui/update/tick_work.h"
#include "ui/update/upkeep.h"
#include "ui/values/key_press.h"
#include "ui/values/message_facts.h"

namespace vantrel::ui::update {

using namespace effects;
namespace m = values::message;
using values::IcedMessage;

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
    switch (static_cast<values::LegalControl>(legal->control)) {
        case values::LegalControl::RestoreInterruptedSession:
            return core::diagnostics::InterruptedRestoreChoice::Restore;
        case values::LegalControl::SetInterruptedSessionAside:
            return core::diagnostics::InterruptedRestoreChoice::SetAside;
        default:
            return std::nullopt;
    }
}

bool recovery_blocked_allows_message(const IcedMessage& msg) {
    return values::answer_message_fact(
        msg, []<class M>(std::type_identity<M>) { return M::ALLOWED_WHILE_RECOVERY_BLOCKED; },
        [](const auto& m) { return allowed_while_recovery_blocked(m); });
}

bool message_dismisses_open_menu(const IcedMessage& msg) {
    return values::answer_message_fact(
        msg, []<class M>(std::type_identity<M>) { return M::DISMISSES_OPEN_MENU; },
        [](const auto& m) { return dismisses_open_menu(m); });
}

// Keys bound to runtime-only commands are taken out by the update, which knows the keymap.
bool message_marks_autosave_dirty(const IcedMessage& msg) {
    return values::answer_message_fact(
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

StandaloneTaskPlan update(shell::IcedShell& shell, LoopState& loop, IcedMessage msg,
                          const UpdateEnv& env) {
    const base::Clock& clock = *env.clock;
    auto step = [&](std::string_view name) {
        if (env.trace) env.trace->push_back(name);
    };
    // Only the pass this message runs can find that nothing changed.
    loop.shown_unchanged = false;
    // 1. The heal check runs on its own and returns nothing.
    if (std::holds_alternative<m::HealCheck>(msg)) {
        loop.ran_since_heal_check = false;
        const auto now = clock.now();
        step("heal_retained_state");
        loop.shown_unchanged = !heal_retained_state(shell, loop, now);
        step("watch_frozen_layers");
        watch_frozen_layers(shell, loop, now);
        return plan::None{};
    }
    loop.ran_since_heal_check = true;
    // A pressed key is looked up in the keymap here, once, for every step below.
    const keyboard::ScopedKeyPress key_press(shell, msg);
    // 2.
    const base::Instant start = clock.now();
    const std::string_view label = values::message_perf_label(msg);
    const bool tick = std::holds_alternative<m::Tick>(msg);
    const bool scrub = values::is_scrub_dispatch(msg);
    // 3. Tick-cause accounting; a wake tick acknowledges the waker.
    if (const auto* t = std::get_if<m::Tick>(&msg)) {
        step("tick_cause");
        switch (t->cause) {
            case values::TickCause::Timer:
                base::perf::record_event("shell.tick.interval");
                break;
            case values::TickCause::Deadline:
                base::perf::record_event("shell.tick.deadline");
                break;
            case values::TickCause::Wake: {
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
    // A tick of a window where nothing runs is looked at before and after.
    const std::optional<QuietTickWatch> quiet =
        tick ? QuietTickWatch::begin(shell, loop, start) : std::nullopt;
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
        shell.apply_menu_interaction(values::menu_interaction::CloseMenus{}, start);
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
        if (std::get<m::Tick>(msg).cause == values::TickCause::Timer)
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
    // A device node that came or went: the MIDI connect is tried now and the
    // cameras are listed again (the watch woke this tick).
    const runtime::DeviceNodeWatch::Changes nodes_changed =
        tick && loop.device_nodes ? loop.device_nodes->take_changes()
                                  : runtime::DeviceNodeWatch::Changes{};
    if (nodes_changed.sound) shell.midi.device_nodes_changed(start);
    // What the launch run waits for, before the message changes it.
    const auto launch_before = std::holds_alternative<m::LaunchShowTick>(msg)
                                   ? std::nullopt
                                   : launch_readiness(shell, loop);
    // 10. The message plan.
    step("message_plan");
    const base::Instant plan_started = clock.now();
    StandaloneTaskPlan message_plan = route_step(shell, loop, std::move(msg), start);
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
    auto autosave_task = maybe_autosave_crash_snapshot(shell, loop, start, tick);
    auto settings_task = settings_save_task(shell);
    if (tick)
        shell::tick_thumbnail_persistence(shell, start,
                                          loop.clean_exit.preparing || loop.clean_exit_requested);
    auto range_task = effects::output_range_task_plan(shell);
    // 15. MIDI after the saves were started, so a device pass never delays them.
    step("midi_upkeep");
    // A status line that changed beside a pass that found nothing is shown.
    if (apply_midi_upkeep(shell, start)) loop.shown_unchanged = false;
    // The deck behind a standing recovery gate is not the show yet: a
    // controller is told nothing of it.
    if (!loop.recovery.is_blocked()) {
        step("osc_feedback");
        tick_osc_feedback(shell, start);
    }
    // 16. Execute phase.
    step("execute_phase");
    const base::Instant execute_started = clock.now();
    retire_unpaced_frame_health(shell, loop);
    forget_unwatched_frozen_layers(shell, loop);
    record_settle_tick(shell, loop, start, tick);
    refresh_standalone_runtime_mode_label(shell, loop, start);
    const base::Duration execute_plan = clock.now() - execute_started;
    record_phase("shell.update.execute_plan", execute_plan);
    if (quiet && quiet->unchanged(shell)) loop.shown_unchanged = true;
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
    if (nodes_changed.video && loop.live_source_refresh)
        batch.push_back(plan::Message{m::RefreshLiveSources{}});
    batch.push_back(template_media_task_plan(shell));
    batch.push_back(library_task_plan(shell));
    if (auto owed = std::exchange(loop.control_window_check_owed, std::nullopt);
        owed && shell.control_window)
        batch.push_back(plan::CheckControlWindowOffOutput{*shell.control_window, std::move(*owed)});
    // The launch run's next step follows what it waited for at once: its timer
    // alone would add up to a period at each of its waits.
    if (launch_before) {
        if (const auto now_ready = launch_readiness(shell, loop);
            now_ready && *now_ready != *launch_before)
            batch.push_back(plan::Message{m::LaunchShowTick{}});
    }
    return batch_of(std::move(batch));
}

}  // namespace vantrel::ui::update
