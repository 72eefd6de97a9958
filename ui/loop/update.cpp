/*
 * Takes one message through the loop and returns the work it asks for as a single plan.
 * update_standalone_shell is the entry: it accounts for ticks, applies the recovery gate, closes
 * menus, has the message applied, then does the upkeep and batches the resulting plans.
 * apply_standalone_message_update_plan settles the messages the loop owns, offers the others to
 * the template router and gives what is left to the shell. LoopState carries what must last
 * between messages, such as the autosave mark, the window focus and the flag that keeps a second
 * exit worker from starting.
 */
#include "ui/loop/update.h"

#include <fmt/format.h>

#include <atomic>

#include "base/log.h"
#include "base/perf/perf.h"
#include "core/diagnostics/autosave.h"
#include "ui/loop/frame_health.h"
#include "ui/loop/off_executor.h"
#include "ui/loop/subscriptions.h"
#include "ui/loop/template_tasks.h"
#include "ui/loop/upkeep.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/shell/shell.h"
#include "ui/shell/update_cycle.h"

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

// The fixed global shortcut of the exit, before any keymap.
bool is_exit_shortcut(const IcedMessage& msg) {
    // Both letter cases count, because with caps lock on the character can arrive as Q although
    // shift is not held. Ctrl+Shift+Q and Ctrl+Alt+Q are refused.
    const auto* key = std::get_if<m::ShortcutKey>(&msg);
    if (!key || !key->modifiers.control || key->modifiers.alt || key->modifiers.shift) return false;
    return key->key.kind == shell::ShortcutKeyValue::Kind::Character &&
           (key->key.character == "q" || key->key.character == "Q");
}

// Actions listed here leave the autosave unmarked. A newly added action marks it by default, so a
// runtime-only one has to be entered here.
bool action_skips_autosave(const core::app::AppAction& a) {
    namespace act = core::app::action;
    return std::holds_alternative<act::ToggleOutputBlackout>(a) || std::holds_alternative<act::ToggleOutputFreeze>(a) ||
           std::holds_alternative<act::SetLayerWarpTestCard>(a) || std::holds_alternative<act::CopyLayerMapping>(a);
}

std::atomic<bool> FIRST_TICK{false};

void record_phase(std::string_view key, base::Duration d) { base::perf::record_duration(key, d); }

double ms(base::Duration d) { return d.as_secs_f64() * 1000.0; }

}  // namespace

// Decides what still passes while recovery is blocked: window events, the legal exit and the
// completions of saves and of the exit itself. Ticks and shortcut keys are not on the list, so
// Ctrl+Q has no effect until the gate opens, while closing the control window still starts the
// clean exit.
bool recovery_blocked_allows_message(const IcedMessage& msg) {
    if (is_legal_exit(msg)) return true;
    return holds_any<m::CaptureTick, m::ExactOutputCovered, m::ControlWindowMonitorsReported, m::WindowFocusChanged,
                     m::ControlWindowOpened, m::WindowCloseRequested, m::WindowClosed, m::TemplateSaveCompleted,
                     m::SettingsSaveCompleted, m::CleanExitPrepared>(msg);
}

// Losing the focus closes an open menu, gaining it does not. DispatchKeepingMenu is left out on
// purpose of its kind: it carries actions that must not close the menu, where a plain Dispatch
// does.
bool message_dismisses_open_menu(const IcedMessage& msg) {
    if (const auto* f = std::get_if<m::WindowFocusChanged>(&msg)) return !f->focused;
    return holds_any<m::Dispatch, m::BrowseBrowserDirectory, m::BrowseTemplateOpen, m::BrowseTemplateSaveAs,
                     m::BrowseMissingMediaFolder, m::ToggleSection, m::Diagnostics, m::Legal, m::UpdateCheck,
                     m::ApplyOutputRange, m::SampleMedia, m::Help>(msg);
}

// Judged by the message alone, before it is applied, so a listed message marks the autosave even
// if it ends up changing nothing. A dispatched SetBpm marks, a ToggleOutputFreeze does not, and
// neither does a tick.
bool message_marks_autosave_dirty(const IcedMessage& msg) {
    if (const auto* d = std::get_if<m::Dispatch>(&msg)) return !action_skips_autosave(d->action);
    // Without a keymap, every key marks: no key is bound to a runtime-only command yet.
    if (holds_any<m::ShortcutKey, m::ShortcutKeyReleased>(msg)) return true;
    return holds_any<m::MappingCoordinateFocused, m::MappingCoordinateSet, m::DispatchKeepingMenu,
                     m::BrowseBrowserDirectory, m::BrowserDirectoryPicked, m::BrowserDirectoryScanCompleted,
                     m::MissingMediaScanCompleted, m::BrowseTemplateOpen, m::TemplateOpenPicked,
                     m::BrowseTemplateSaveAs, m::TemplateSaveAsPicked, m::BrowseMissingMediaFolder,
                     m::MissingMediaFolderPicked, m::BrowseClipSlotRelink, m::ClipSlotRelinkFilePicked,
                     m::Diagnostics, m::WindowFileDropped, m::LibraryEntryDragStarted, m::LibraryEntryDragReleased,
                     m::TextInputSubmitted, m::TextInputEdited, m::ToggleMidiAssignmentMode,
                     m::CancelMidiAssignmentMode, m::MidiAssignmentTargetSelected, m::ShortcutKeyRepeated,
                     m::ScrubLayerReleased>(msg);
}

std::optional<std::string> slow_update_warning(std::string_view label, base::Duration total,
                                               base::Duration apply_message_plan, base::Duration tick_work,
                                               base::Duration execute_plan) {
    // A total exactly at the threshold already warns. The three phases in the text need not add up
    // to the total, since the tick accounting, the menu and the autosave upkeep lie outside them.
    if (total < SLOW_UPDATE_THRESHOLD) return std::nullopt;
    return fmt::format(
        "Slow shell.update: {} took {:.1f} ms (>= {} ms threshold) — apply_message_plan={:.1f}ms, "
        "tick_work={:.1f}ms, execute_plan={:.1f}ms",
        label, ms(total), SLOW_UPDATE_THRESHOLD.as_millis_u64(), ms(apply_message_plan), ms(tick_work),
        ms(execute_plan));
}

// Only the first request starts a worker; while the flag is set, further closes or shortcuts give
// None. The program does not end here but when CleanExitPrepared comes back without an error.
StandaloneTaskPlan request_clean_exit(LoopState& loop) {
    if (loop.clean_exit_requested) return plan::None{};
    loop.clean_exit_requested = true;
    // Both are built during the update so that the worker has its own objects and never reaches
    // into LoopState. With no active recovery they stay empty, and the worker still runs, so every
    // exit takes the same path.
    std::optional<core::diagnostics::ActiveRecoveryStore> store;
    std::optional<core::diagnostics::RecoveryClaim> claim;
    if (const auto* active = loop.recovery.active()) {
        store.emplace(active->lease);
        if (active->restored_claim) claim.emplace(core::diagnostics::ActiveRecoveryStore(*active->restored_claim));
    }
    // The closure must be mutable because it moves its captures into the call, which also makes it
    // good for one run only.
    auto work = [store = std::move(store), claim = std::move(claim)]() mutable -> IcedMessage {
        auto done = core::diagnostics::try_request_clean_exit(std::move(store), std::move(claim));
        if (done) return m::CleanExitPrepared{};
        return m::CleanExitPrepared{fmt::format("Could not remove the crash-recovery marker: {}", done.error().text)};
    };
    auto lost = []() -> IcedMessage {
        return m::CleanExitPrepared{"Could not remove the crash-recovery marker: its worker stopped unexpectedly."};
    };
    return plan::OffExecutor{"prepare_clean_exit", std::move(work), std::move(lost)};
}

// The acceptance is written before the gate opens, so a failed write keeps the
// window locked; nothing plays on the output behind the gate, so the short
// write cannot hold up the program.
static void accept_current_legal_terms(shell::IcedShell& shell) {
    auto saved = core::settings::AppSettings::update(core::settings::settings_update::AcceptLegalTerms{});
    if (!saved) {
        shell.chrome.legal_status_note =
            fmt::format("Could not save legal acceptance; the app will remain locked: {}", saved.error().message());
        return;
    }
    // The version is taken from the settings the update returned, so the shell holds what was
    // written.
    shell.settings.accepted_legal_version = saved->accepted_legal_version;
    shell.chrome.legal_status_note = "Legal terms accepted for this install.";
}

// The branches are tried in order and the first match returns, so a message handled here never
// reaches the router or the shell. The message is taken by value because the last step moves it
// into the shell.
StandaloneTaskPlan apply_standalone_message_update_plan(shell::IcedShell& shell, LoopState& loop, IcedMessage msg,
                                                        base::Instant now) {
    // The shell's rebuilds and the heal check read one frame-interval estimate,
    // so a full collect never differs from the retained state by the fps label alone.
    shell.display_dt = display_dt(loop);
    if (const auto* opened = std::get_if<m::ControlWindowOpened>(&msg)) {
        // This id is what later close requests are compared with. Until it is set, a close request
        // is ignored.
        shell.control_window = opened->window;
        return plan::None{};
    }
    if (const auto* close = std::get_if<m::WindowCloseRequested>(&msg)) {
        // Only the control window's close ends the program, through the clean exit.
        if (shell.control_window && close->window == *shell.control_window) return request_clean_exit(loop);
        return plan::None{};
    }
    if (is_legal_exit(msg) || is_exit_shortcut(msg)) return request_clean_exit(loop);
    if (const auto* legal = std::get_if<m::Legal>(&msg);
        legal && legal->control == static_cast<uint32_t>(shell::LegalControl::Accept)) {
        accept_current_legal_terms(shell);
        return plan::None{};
    }
    if (const auto* prepared = std::get_if<m::CleanExitPrepared>(&msg)) {
        // A missing error is the one case that ends the program. On an error the program keeps
        // running, and clearing the flag lets the operator ask for the exit again.
        if (!prepared->error) return plan::Exit{};
        VLOG_WARN(LOOP_LOG_TARGET, "{}", *prepared->error);
        loop.clean_exit_requested = false;
        return plan::None{};
    }
    if (const auto* done = std::get_if<m::AutosaveCompleted>(&msg)) {
        // The completion is applied before its error is looked at, so a failed autosave is settled
        // in the loop state too and not merely logged.
        apply_autosave_completed(loop, *done);
        if (done->error) VLOG_WARN(LOOP_LOG_TARGET, "Crash-recovery autosave failed: {}", *done->error);
        return plan::None{};
    }
    if (const auto* saved = std::get_if<m::SettingsSaveCompleted>(&msg)) {
        loop.settings_saves.complete(saved->token, saved->error);
        return plan::None{};
    }
    // These stop here without reaching the shell. The focus change has already been recorded by
    // update_standalone_shell at this point.
    if (holds_any<m::WindowFocusChanged, m::WindowClosed, m::RediscoverOutputMonitors, m::RefreshLiveSources,
                  m::CaptureTick, m::LaunchShowTick>(msg))
        return plan::None{};
    (void)now;
    // The test is for an engaged optional, not for a plan with work in it: a routed None still
    // means the message is done.
    if (auto routed = route_template_media_message(shell, msg)) return std::move(*routed);
    (void)shell::update_shell_message(shell, std::move(msg));
    return plan::None{};
}

StandaloneTaskPlan update_standalone_shell(shell::IcedShell& shell, LoopState& loop, IcedMessage msg,
                                           const UpdateEnv& env) {
    const base::Clock& clock = *env.clock;
    auto step = [&](std::string_view name) {
        if (env.trace) env.trace->push_back(name);
    };
    // 1. The heal check runs on its own and returns nothing.
    if (std::holds_alternative<m::HealCheck>(msg)) {
        // The heal check returns before the gate and the timing, so a blocked recovery does not
        // stop it and it is not counted in the update totals.
        const auto now = clock.now();
        step("heal_retained_state");
        heal_retained_state(shell, loop, now);
        step("watch_frozen_layers");
        watch_frozen_layers(shell, loop, now);
        return plan::None{};
    }
    // 2.
    const base::Instant start = clock.now();
    // The label, the tick and scrub flags and the autosave mark are all worked out from msg before
    // the message plan moves it away. Reading msg after that move would give wrong answers.
    const std::string_view label = shell::message_perf_label(msg);
    const bool tick = std::holds_alternative<m::Tick>(msg);
    const bool scrub = shell::is_scrub_dispatch(msg);
    // 3. Tick-cause accounting; a wake tick acknowledges the waker.
    if (const auto* t = std::get_if<m::Tick>(&msg)) {
        step("tick_cause");
        switch (t->cause) {
            case shell::TickCause::Timer: base::perf::record_event("shell.tick.interval"); break;
            case shell::TickCause::Deadline: base::perf::record_event("shell.tick.deadline"); break;
            case shell::TickCause::Wake: {
                base::perf::record_event("shell.tick.wake");
                // The wake is acknowledged ahead of the recovery gate, so a wake tick that the
                // gate drops still acknowledges the waker. An environment without a waker uses the
                // retained one.
                runtime::RuntimeWaker& waker = env.waker ? *env.waker : runtime::retained_runtime_waker();
                if (waker.acknowledge()) base::perf::record_event("shell.runtime_waker.acknowledged");
                break;
            }
        }
    }
    // 4. Window focus, before the gate.
    if (const auto* f = std::get_if<m::WindowFocusChanged>(&msg)) loop.window_focused = f->focused;
    // A newly opened control window counts as focused until a focus change says otherwise.
    if (std::holds_alternative<m::ControlWindowOpened>(msg)) loop.window_focused = true;
    // 5. The crash-recovery gate.
    if (loop.recovery.is_blocked() && !recovery_blocked_allows_message(msg)) {
        step("recovery_gate_dropped");
        return plan::None{};
    }
    // 7. An open menu closes.
    if (shell.menu.open_menu && message_dismisses_open_menu(msg)) {
        step("dismiss_menu");
        shell.apply_menu_interaction(shell::menu_interaction::CloseMenus{}, start);
    }
    // 8.
    const bool marks_dirty = message_marks_autosave_dirty(msg);
    // 9. The tick block.
    if (tick) {
        step("tick_block");
        // The exchange returns the old value, so the milestone is recorded once per process, by
        // the first tick that gets past the gate.
        if (!FIRST_TICK.exchange(true)) base::perf::boot_milestone("first tick message processed");
        base::perf::record_event("shell.message.tick");
        // Only timer ticks feed the frame interval. Deadline and wake ticks come when something
        // asks for them, and their spacing would distort the estimate.
        if (std::get<m::Tick>(msg).cause == shell::TickCause::Timer)
            update_measured_frame_interval(loop.frame_interval, start);
        frame_health_at(shell, loop, start);
    }
    // 10. The message plan.
    step("message_plan");
    const base::Instant plan_started = clock.now();
    // The start instant is passed on instead of a fresh reading, so the steps of one update agree
    // on the time.
    StandaloneTaskPlan message_plan = apply_standalone_message_update_plan(shell, loop, std::move(msg), start);
    const base::Duration apply_message_plan = clock.now() - plan_started;
    record_phase("shell.update.apply_message_plan", apply_message_plan);
    // 11.
    if (marks_dirty) loop.autosave.mark_dirty();
    // 13. Tick work.
    step("tick_work");
    const base::Instant tick_started = clock.now();
    const base::Duration tick_work = clock.now() - tick_started;
    record_phase("shell.update.tick_work", tick_work);
    // 14. Upkeep.
    step("upkeep");
    // The autosave mark is set before this call, so a change made by this very message is already
    // taken into account.
    auto autosave_task = maybe_autosave_crash_snapshot(shell, loop, start, tick);
    auto settings_task = settings_save_task(loop);
    // 16. Execute phase.
    step("execute_phase");
    const base::Instant execute_started = clock.now();
    retire_unpaced_frame_health(shell, loop);
    forget_unwatched_frozen_layers(shell, loop);
    record_settle_tick(shell, loop, start, tick);
    refresh_standalone_runtime_mode_label(shell, loop, start);
    // This covers the bookkeeping calls above. The plans returned below run later on the host's
    // event loop, so their time is in none of these figures.
    const base::Duration execute_plan = clock.now() - execute_started;
    record_phase("shell.update.execute_plan", execute_plan);
    // 18-20. Telemetry.
    step("telemetry");
    const base::Duration total = clock.now() - start;
    // A scrub is recorded under its own keys in addition to the general ones, so its cost can be
    // read apart from other updates.
    if (scrub) {
        record_phase("shell.update.scrub.total", total);
        record_phase("shell.update.scrub.apply_message_plan", apply_message_plan);
        record_phase("shell.update.scrub.tick_work", tick_work);
        record_phase("shell.update.scrub.execute_plan", execute_plan);
    }
    // The level is checked first so that no warning text is formatted when warnings are off.
    if (base::log::enabled(base::log::Level::Warn, LOOP_LOG_TARGET)) {
        if (auto warning = slow_update_warning(label, total, apply_message_plan, tick_work, execute_plan))
            VLOG_WARN(LOOP_LOG_TARGET, "{}", *warning);
    }
    base::perf::record_live_duration("shell.update.total", total);
    // 22. One batch, in the fixed order.
    std::vector<StandaloneTaskPlan> batch;
    batch.push_back(std::move(message_plan));
    if (autosave_task) batch.push_back(std::move(*autosave_task));
    if (settings_task) batch.push_back(std::move(*settings_task));
    // The queue is drained after the message was applied, so work that this message queued starts
    // with the same update. A message dropped by the gate and a heal check return earlier and
    // leave the queue for the next update that gets this far.
    batch.push_back(template_media_task_plan(shell));
    return batch_of(std::move(batch));
}

}  // namespace vantrel::ui::loop
