/*
 * Keeps output state in step with the native windows: operator actions, window events, discovery
 * results and render feedback come in, loop and shell state change, and a task plan for the
 * platform goes out. An ordinary window is opened, measured, placed and promoted to fullscreen. A
 * window bound to an exact display is opened hidden and covered instead, and is hidden again while
 * that display cannot show it. Both paths arm render feedback, and the first presented frame
 * confirms the output. Late answers are dropped by comparing window, token or generation with the
 * current state.
 */
#include "ui/effects/output_windows.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/perf.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/off_executor.h"
#include "ui/output/output_placement.h"
#include "ui/output/output_rediscovery.h"
#include "ui/shell/shell.h"
#include "ui/shell/thumbnail_release.h"

namespace vantrel::ui::effects {

namespace plan = effects::plan;
using effects::LOOP_LOG_TARGET;

namespace m = values::message;

namespace {

constexpr std::string_view kOutputLog = "vantrel_ui::output_window";

// Refreshes the view from the runtime with the last frame step. Handlers call it after changing
// output state, so that the view is built from the final values.
void rebuild(shell::IcedShell& shell, base::Instant now) {
    shell.rebuild_from_runtime_at(shell.display_dt, now);
}

std::optional<std::string_view> selected(const shell::IcedShell& shell) {
    if (shell.ui.selected_output_monitor)
        return std::string_view(*shell.ui.selected_output_monitor);
    return std::nullopt;
}

// The shell keeps the policy as a byte. Values 0 to 2 are cast; anything above, such as 7, reads
// as Default, so no invalid enum value gets through.
output::OutputPresentPolicy policy_of(uint8_t p) {
    return p <= 2 ? static_cast<output::OutputPresentPolicy>(p)
                  : output::OutputPresentPolicy::Default;
}

// True while an exit is being prepared or is waiting for saves. The exact-display handlers check
// it so that they do not bring an output back on screen during the exit.
bool exit_under_way(const LoopState& loop) {
    return loop.clean_exit.preparing || loop.clean_exit.awaiting_saves;
}

// The status line of the live output, from the current options and selection.
void sync_output_status(shell::IcedShell& shell) {
    const auto options = output_options(shell);
    const auto& live = shell.ui.output;
    std::optional<std::string_view> active;
    // A view into the shell's own string, so it must be used before the active monitor changes.
    if (live.active_monitor) active = *live.active_monitor;
    std::optional<output::OutputPresentPolicy> applied;
    if (live.applied_present_policy) applied = policy_of(*live.applied_present_policy);
    shell.ui.output.show_status(
        output::sync_standalone_output_status(live.enabled, options, selected(shell), active,
                                              applied, policy_of(shell.ui.output_present_policy)));
}

// Output off, keeping nothing: the window is gone or failed.
void disable_output(shell::IcedShell& shell) {
    // Callers write their own status line after this call, since it leaves the reason for the
    // shutdown open.
    auto& live = shell.ui.output;
    live.enabled = false;
    live.reset_render_confirmation();
    live.active_monitor.reset();
    // Forgetting the lost display is what sets this apart from disable_retaining_lost_monitor,
    // which the display-loss paths use.
    live.lost_monitor_id.reset();
    live.applied_present_policy.reset();
    shell::schedule_deferred_thumbnail_jobs_after_output_deactivation(
        shell, shell::OutputDeactivation::Lifecycle);
}

// Having no window to close is a normal case and gives an empty plan, so callers can pass on the
// result of begin_close_active unchecked.
StandaloneTaskPlan close_plan(std::optional<values::WindowId> id) {
    if (!id) return plan::None{};
    return plan::CloseWindow{*id};
}

// First step of an ordinary placement. The measured scale factor comes back to
// apply_output_window_scale_factor_measured, which places the window and so leads on to the
// fullscreen promotion.
StandaloneTaskPlan measure_then_windowed(values::WindowId window, const std::string& monitor_id) {
    return plan::MeasureOutputWindowScaleFactorForTarget{window, monitor_id};
}

// The active window's display state.
output::OutputWindowDisplayState display_state(const LoopState& loop) {
    // Reads as Shown without a window, so a caller that must tell the two cases apart checks for
    // the active window itself.
    const auto& active = loop.output.windows.active();
    return active ? active->placement.display_state() : output::OutputWindowDisplayState::Shown;
}

void set_display_state(LoopState& loop, output::OutputWindowDisplayState s) {
    if (auto& active = loop.output.windows.active()) active->placement.set_display_state(s);
}

// Records which display a newly opened window belongs to, then picks its status line. It must run
// after feedback is armed, because an armed confirmation is what selects the "starting" text.
void sync_open_status(shell::IcedShell& shell, LoopState& loop,
                      const std::optional<std::string>& display, output::OutputPresentPolicy policy,
                      base::Instant now) {
    const auto& active = loop.output.windows.active();
    std::optional<std::string> target;
    if (active && active->exact) {
        // The requested id is looked up among the current displays so that the id in use now is
        // stored. If none matches, the requested id is kept as it is.
        target = active->exact->monitor_id;
    } else if (display) {
        const auto options = output_options(shell);
        const auto* option = output::selected_output_monitor_option(options, *display);
        target = option ? option->id : *display;
    }
    if (target) {
        shell.ui.output.attach_active_target(*target, static_cast<uint8_t>(policy));
        shell.ui.output.clear_lost_monitor();
    }
    if (active && active->render_confirmation) {
        shell.ui.output.reset_render_confirmation();
        shell.ui.output.show_status(output::OUTPUT_STARTING);
    } else {
        shell.ui.output.show_status(output::output_window_target_status_for_target(
            standalone_output_target(shell), "open"));
    }
    rebuild(shell, now);
}

// Closes the active window as a close request would, switching output off.
StandaloneTaskPlan close_active_as_requested(shell::IcedShell& shell, LoopState& loop,
                                             base::Instant now) {
    auto& windows = loop.output.windows;
    // An open still on its way is cancelled along with the active window, so it cannot bring the
    // output back after the operator has closed it.
    windows.cancel_pending_open();
    const auto id = windows.begin_close_active();
    windows.cancel_pending_work();
    // Comes before the closed status, which has to be the last text written before the rebuild.
    disable_output(shell);
    shell.ui.output.show_status(
        output::standalone_output_closed_status(standalone_output_target(shell)));
    rebuild(shell, now);
    return close_plan(id);
}

StandaloneTaskPlan refuse_exact_output(shell::IcedShell& shell, LoopState& loop,
                                       const std::string& monitor_id, base::Instant now) {
    VLOG_ERROR(kOutputLog, "Exact output refused by native placement: {}", monitor_id);
    // The output goes off but remembers the display it lost. The window is closed rather than
    // shown somewhere else.
    shell.ui.output.disable_retaining_lost_monitor(fmt::format(
        "Output refused — exact display {} unavailable or ambiguous; no fallback", monitor_id));
    auto& windows = loop.output.windows;
    windows.cancel_pending_work();
    const auto id = windows.begin_close_active();
    rebuild(shell, now);
    return close_plan(id);
}

// Keeps the output enabled but hides its exact window until the display can show it. Only the step
// from visible to hidden yields a HideWindow plan; a repeated call just renews the status line. It
// does not rebuild, so callers do that after it.
StandaloneTaskPlan wait_for_named_display(shell::IcedShell& shell, LoopState& loop,
                                          const std::string& monitor_id) {
    auto& active = loop.output.windows.active();
    bool hidden_now = false;
    if (active && active->exact &&
        active->placement.display_state() != output::OutputWindowDisplayState::Hidden) {
        active->placement.set_display_state(output::OutputWindowDisplayState::Hidden);
        // Without a confirmation there is no first-frame deadline, so a window hidden on purpose
        // does not later fail for presenting nothing.
        active->render_confirmation.reset();
        hidden_now = true;
    }
    const std::string name(output::output_monitor_name_from_id(monitor_id));
    shell.ui.output.reset_render_confirmation();
    shell.ui.output.show_status(fmt::format("Waiting for display {}", name));
    if (!hidden_now || !active) return plan::None{};
    VLOG_WARN(kOutputLog, "Output hidden until display {} can show it", name);
    return plan::HideWindow{active->window};
}

// Starts, or restarts, putting an exact window over its display. The native result returns to
// apply_exact_output_covered, which accepts it only if window, display and feedback generation are
// still the ones sent here.
StandaloneTaskPlan begin_exact_output_cover(shell::IcedShell& shell, LoopState& loop,
                                            values::WindowId window, base::Instant now) {
    auto& windows = loop.output.windows;
    auto& active = windows.active();
    if (exit_under_way(loop) || !active || !active->exact || active->window != window ||
        !shell.ui.output.enabled)
        return plan::None{};
    // Cleared until the native side reports back. Until then apply_output_window_moved ignores
    // moves of this window.
    active->exact->covered = false;
    active->placement.set_display_state(output::OutputWindowDisplayState::Shown);
    active->placement.cancel();
    active->render_confirmation.reset();
    // A copy, because the refusal path closes the active window that holds the id.
    const std::string monitor_id = active->exact->monitor_id;
    // The generation goes out with the plan. If a second cover is armed before the first one
    // answers, the first answer carries the older generation and is dropped.
    const auto generation = windows.arm_render_feedback(window, now);
    if (!generation) return refuse_exact_output(shell, loop, monitor_id, now);
    shell.ui.output.reset_render_confirmation();
    shell.ui.output.show_status(output::OUTPUT_STARTING);
    return plan::CoverExactOutputWindow{window, monitor_id, *generation};
}

// The window comes back onto its display after being hidden.
StandaloneTaskPlan return_from_hidden(shell::IcedShell& shell, LoopState& loop, base::Instant now) {
    auto& windows = loop.output.windows;
    const auto id = windows.active_id();
    if (!id) return plan::None{};
    // The feedback from before the hiding is retired and a new one armed, so the first-frame
    // deadline counts from the return and not from the original open.
    windows.retire_render_feedback();
    if (!windows.arm_render_feedback(*id, now)) return close_active_as_requested(shell, loop, now);
    shell.ui.output.reset_render_confirmation();
    shell.ui.output.show_status(output::OUTPUT_STARTING);
    rebuild(shell, now);
    // With no recorded display there is nothing to place the window on, so it is left where it is.
    if (!shell.ui.output.active_monitor) return plan::None{};
    return measure_then_windowed(*id, *shell.ui.output.active_monitor);
}

}  // namespace

// Copies the shell's discovered monitors, in their order, into the type the placement helpers
// take.
std::vector<output::OutputMonitorOption> output_options(const shell::IcedShell& shell) {
    std::vector<output::OutputMonitorOption> out;
    for (const auto& m : shell.ui.output_discovery.monitors) out.push_back({m.id, m.label});
    return out;
}

// The display an output would open on, worked out from the current monitors and the operator's
// selection. Empty when no display can be named.
std::optional<output::StandaloneOutputTarget> standalone_output_target(
    const shell::IcedShell& shell) {
    return output::standalone_output_target_from_parts(output_options(shell), selected(shell));
}

// Plans the window work for an output action. The shell must already hold the action's result,
// since the new state is read from it, while was_live gives the state before; the two together
// tell a real switch from a repeated one.
StandaloneTaskPlan standalone_output_action_plan(shell::IcedShell& shell, LoopState& loop,
                                                 core::app::OutputAction mode, bool was_live,
                                                 base::Instant now) {
    using core::app::OutputAction;
    auto& windows = loop.output.windows;
    const bool live = shell.ui.output.enabled;
    // Taken before any close begins, because the close plan still needs the id once the window is
    // no longer the active one.
    const auto active = windows.active_id();
    auto open = [&]() -> StandaloneTaskPlan {
        const auto target = standalone_output_target(shell);
        output::PendingOutputWindowOpen key;
        // Without a target the request goes out with no display; apply_output_window_opened then
        // skips the measuring and placing.
        if (target) key.display = target->monitor_id;
        key.present_policy = policy_of(shell.ui.output_present_policy);
        return plan::OpenOutputWindow{std::move(key)};
    };
    auto close = [&]() -> StandaloneTaskPlan { return close_plan(active); };
    auto chain = [&]() -> StandaloneTaskPlan { return plan::Chain{{close(), open()}}; };

    StandaloneTaskPlan p;
    switch (mode) {
        case OutputAction::Enable:
            // No window: open one. A window left over from before the output went live: close it,
            // then open anew. A window of an output that was already live: plan nothing.
            if (live) p = !active ? open() : (!was_live ? chain() : StandaloneTaskPlan{});
            break;
        case OutputAction::Disable:
            if (active) p = close();
            break;
        case OutputAction::Reopen:
            if (live)
                p = active ? chain() : open();
            else if (active)
                p = close();
            break;
    }

    // The post action.
    if (mode == OutputAction::Reopen && !live) {
        // Reopen with the output off comes down to closing a leftover window, so the opening
        // status and the focus step below are skipped.
        if (active) windows.begin_close_active();
        // Only a real change from live to off releases the deferred thumbnail jobs.
        if (was_live)
            shell::schedule_deferred_thumbnail_jobs_after_output_deactivation(
                shell, shell::OutputDeactivation::Action);
        return p;
    }
    if (mode == OutputAction::Enable && !live) return p;
    if (mode == OutputAction::Disable) {
        windows.begin_close_active();
        // The close plan was built from the saved id, so clearing the window state here does not
        // lose it.
        windows.cancel_pending_work();
        shell.ui.output.detach_active_target();
        if (was_live)
            shell::schedule_deferred_thumbnail_jobs_after_output_deactivation(
                shell, shell::OutputDeactivation::Action);
        shell.ui.output.show_status(
            output::standalone_output_closed_status(standalone_output_target(shell)));
        rebuild(shell, now);
        return p;
    }
    const std::string_view reason = mode == OutputAction::Reopen ? "reopening" : "opening";
    // Marks the old window as closing if the plan closes it. When its closed event arrives later,
    // apply_window_closed sees a window that is no longer active and leaves the reopened output
    // on.
    if (active && standalone_task_closes_window(p, *active)) windows.begin_close_active();
    if (windows.active()) windows.retire_render_feedback();
    shell.ui.output.reset_render_confirmation();
    shell.ui.output.show_status(
        output::output_window_target_status_for_target(standalone_output_target(shell), reason));
    rebuild(shell, now);
    // Focus is asked for last, so that the control window has the keyboard again after an output
    // window opens. It is appended to an existing batch or chain; a single step is wrapped in a
    // new batch with it.
    if (shell.control_window) {
        StandaloneTaskPlan focus = plan::FocusWindow{*shell.control_window};
        if (p.is_none() && !p.as<plan::Batch>() && !p.as<plan::Chain>()) return focus;
        if (auto* b = std::get_if<plan::Batch>(&p.value)) {
            b->plans.push_back(std::move(focus));
            return p;
        }
        if (auto* c = std::get_if<plan::Chain>(&p.value)) {
            c->plans.push_back(std::move(focus));
            return p;
        }
        return plan::Batch{{std::move(p), std::move(focus)}};
    }
    return p;
}

void admit_output_window_open_requests(LoopState& loop, StandaloneTaskPlan& plan) {
    for_each_output_open(plan, [&](StandaloneTaskPlan& p) {
        // An exact open was admitted when it was made exact.
        auto* open = std::get_if<plan::OpenOutputWindow>(&p.value);
        if (!open) return;
        // The admitted request is written back into the plan, because the window that opens is
        // later matched against it.
        open->request = loop.output.windows.admit_request(open->request);
    });
}

StandaloneTaskPlan require_exact_output_open(LoopState& loop, StandaloneTaskPlan plan,
                                             const std::string& display,
                                             const output::OutputMonitorSelector& selector) {
    // Admission comes first, since the exact open is registered under the number the admitted
    // request carries.
    admit_output_window_open_requests(loop, plan);
    for_each_output_open(plan, [&](StandaloneTaskPlan& p) {
        const auto* open = p.as<plan::OpenOutputWindow>();
        if (!open) return;
        if (open->request.request && open->request.display == display &&
            loop.output.windows.require_exact_open(*open->request.request, display, selector)) {
            // The request is copied into the new plan before the assignment replaces the value
            // that open points into.
            p = plan::OpenHiddenOutputWindow{open->request};
            return;
        }
        VLOG_ERROR(LOOP_LOG_TARGET, "Refusing an exact output plan without its admitted request");
        // A refused open turns into no step at all, so it cannot go ahead as an ordinary window on
        // some other display.
        p = plan::None{};
    });
    return plan;
}

StandaloneTaskPlan apply_output_window_opened(shell::IcedShell& shell, LoopState& loop,
                                              const m::OutputWindowOpened& opened,
                                              base::Instant now) {
    auto& windows = loop.output.windows;
    const auto& key = opened.request;
    // Copied before complete_open, which settles the pending open; an exact window's status is
    // worked out from it below.
    const auto pending_display = windows.pending() ? windows.pending()->display : std::nullopt;
    using O = output::OutputWindowOpenOutcome;
    const O outcome = windows.complete_open(opened.window, key, shell.ui.output.enabled);
    // Output switched off meanwhile, or a request that is no longer current: the new window
    // already exists natively, so it has to be closed here.
    if (outcome != O::Activated) return plan::CloseWindow{opened.window};
    auto& active = windows.active();
    active->placement.reset();
    if (active->exact) {
        sync_open_status(shell, loop, pending_display, key.present_policy, now);
        return begin_exact_output_cover(shell, loop, opened.window, now);
    }
    // A window whose frames cannot be watched could never be confirmed, so it is closed and the
    // output switched off.
    if (!windows.arm_render_feedback(opened.window, now))
        return close_active_as_requested(shell, loop, now);
    sync_open_status(shell, loop, key.display, key.present_policy, now);
    if (!key.display) return plan::None{};
    return measure_then_windowed(opened.window, *key.display);
}

StandaloneTaskPlan apply_output_window_close_requested(shell::IcedShell& shell, LoopState& loop,
                                                       values::WindowId window, base::Instant now) {
    auto& windows = loop.output.windows;
    // Only the active window's close switches the output off. Another output window is simply
    // closed, and a window that is no output gives no plan.
    if (windows.active_id() == window) return close_active_as_requested(shell, loop, now);
    if (windows.is_output(window)) return plan::CloseWindow{window};
    return plan::None{};
}

void apply_window_closed(shell::IcedShell& shell, LoopState& loop, values::WindowId window,
                         base::Instant now) {
    auto& windows = loop.output.windows;
    // Both flags are read before closed() removes the window from the state they look at.
    const bool was_closing =
        std::ranges::find(windows.closing(), window) != windows.closing().end();
    const bool was_active = windows.active_id() == window;
    windows.closed(window);
    // A window that was already on its way out does not touch the output, which may be live in a
    // newer window by now. The view is rebuilt only if the window was in the closing list.
    if (!was_active) {
        if (was_closing) rebuild(shell, now);
        return;
    }
    // The active window went away without a close being started here, so the output goes off with
    // it.
    windows.cancel_pending_work();
    disable_output(shell);
    shell.ui.output.show_status(
        output::standalone_output_closed_status(standalone_output_target(shell)));
    rebuild(shell, now);
}

StandaloneTaskPlan apply_output_window_scale_factor_measured(
    shell::IcedShell& shell, LoopState& loop,
    const m::OutputWindowScaleFactorMeasuredForTarget& msg) {
    // The measurement is asynchronous: the window may have been replaced or the output switched
    // off since. Exact windows are left out because they are covered, not placed.
    auto& active = loop.output.windows.active();
    if (!active || active->window != msg.window || !shell.ui.output.enabled || active->exact)
        return plan::None{};
    const auto options = output_options(shell);
    // Registers the placement as pending. Its token goes out with the plan and must come back
    // unchanged before the window is promoted to fullscreen.
    auto placement = active->placement.begin_placement(msg.window, msg.target_id, options);
    if (!placement) return plan::None{};
    return plan::ApplyOutputWindowMonitorPlacement{msg.window, placement->target_monitor_id,
                                                   placement->token, msg.scale_factor};
}

StandaloneTaskPlan apply_output_window_fullscreen_promotion(
    shell::IcedShell& shell, LoopState& loop, const m::OutputWindowPlacementSubmitted& msg) {
    auto& active = loop.output.windows.active();
    if (!active || active->exact || !shell.ui.output.enabled || active->window != msg.window)
        return plan::None{};
    const output::PendingOutputWindowPlacement reported{
        msg.placement.target_monitor_id, msg.placement.window, msg.placement.placement_token};
    // Display, window and token are compared together, so a submission from a superseded placement
    // cannot promote the window while it is headed elsewhere.
    if (!active->placement.complete_placement(reported)) return plan::None{};
    // Notes the display the output is about to fill, for a check of the control window still to be
    // made. The exact path leaves the same note once its cover succeeds.
    loop.control_window_check_owed = msg.placement.target_monitor_id;
    return plan::PromoteOutputWindowToFullscreen{msg.window, msg.placement.target_monitor_id};
}

StandaloneTaskPlan apply_output_window_moved(shell::IcedShell& shell, LoopState& loop,
                                             values::WindowId window) {
    auto& active = loop.output.windows.active();
    // While a placement is pending, a move is expected as part of it and says nothing about the
    // displays.
    if (!shell.ui.output.enabled || !active || active->window != window ||
        active->placement.placement())
        return plan::None{};
    if (active->exact && !active->exact->covered) return plan::None{};
    if (!active->placement.moved()) return plan::None{};
    // Takes a new token even if a query is running, so the answer from before the move is treated
    // as stale.
    return plan::DiscoverOutputMonitors{loop.output.discovery.supersede()};
}

StandaloneTaskPlan apply_exact_output_covered(shell::IcedShell& shell, LoopState& loop,
                                              const m::ExactOutputCovered& msg, base::Instant now) {
    auto& windows = loop.output.windows;
    auto& active = windows.active();
    // The cover may be answered after the exit began, the output went off, or a newer cover was
    // armed; any mismatch drops the answer.
    if (exit_under_way(loop) || !active || active->window != msg.window ||
        !shell.ui.output.enabled || !active->render_confirmation ||
        active->render_generation != msg.render_feedback_generation || !active->exact ||
        active->exact->monitor_id != msg.monitor_id)
        return plan::None{};
    active->exact->covered = msg.covered;
    // The display could not be covered, so the window is hidden and waits for it. The output
    // itself stays enabled.
    if (!msg.covered) {
        auto p = wait_for_named_display(shell, loop, msg.monitor_id);
        rebuild(shell, now);
        return p;
    }
    // The feedback armed with the cover request is replaced, so the first-frame deadline starts
    // when the window is in place and not while it was being moved.
    active->render_confirmation.reset();
    if (!windows.arm_render_feedback(msg.window, now))
        return refuse_exact_output(shell, loop, msg.monitor_id, now);
    shell.ui.output.reset_render_confirmation();
    shell.ui.output.show_status(output::OUTPUT_STARTING);
    loop.control_window_check_owed = msg.monitor_id;
    rebuild(shell, now);
    return plan::None{};
}

StandaloneTaskPlan begin_output_monitor_discovery(LoopState& loop,
                                                  std::optional<values::WindowId> for_window) {
    auto token = loop.output.discovery.begin();
    // No token means that no new query may start now, so the caller gets an empty plan.
    if (!token) return plan::None{};
    if (for_window) return plan::DiscoverOutputMonitorsForWindow{*for_window, *token};
    return plan::DiscoverOutputMonitors{*token};
}

// Applies a finished monitor query. Stale and failed answers change nothing; an exact window
// follows its own decision; otherwise display loss is settled first, and only then are the new
// monitors recorded and the window placed again if the set changed.
StandaloneTaskPlan apply_output_monitor_rediscovery_completed(
    shell::IcedShell& shell, LoopState& loop, const m::OutputMonitorRediscoveryCompleted& msg,
    base::Instant now) {
    auto& out = loop.output;
    if (!out.discovery.complete(msg.token)) {
        VLOG_DEBUG(
            kOutputLog,
            "Ignoring stale output-monitor rediscovery completion {}; active request is {}",
            msg.token,
            out.discovery.active() ? fmt::format("Some({})", *out.discovery.active()) : "None");
        return plan::None{};
    }
    // A failed query does not show that a display is gone, so the monitor list and the loss count
    // stay as they were.
    if (const auto* failure = std::get_if<values::OutputMonitorDiscoveryFailure>(&msg.outcome)) {
        const std::string text =
            failure->kind == values::OutputMonitorDiscoveryFailure::Kind::QueryFailed
                ? fmt::format("QueryFailed(\"{}\")", failure->error)
            : failure->kind == values::OutputMonitorDiscoveryFailure::Kind::QueryTimedOut
                ? std::string("QueryTimedOut")
                : std::string("NoApplicationWindow");
        VLOG_WARN(
            kOutputLog,
            "Output-monitor rediscovery request {} failed without changing monitor-loss truth: {}",
            msg.token, text);
        return plan::None{};
    }
    out.discovery.first_discovery_outstanding = false;
    loop.monitor_discovery_pending = false;
    out.monitors = std::get<std::vector<output::OutputMonitorInfo>>(msg.outcome);
    const auto options = output::output_monitor_options(out.monitors);
    // Publishes the new list to the shell and brings the selection in line with it. It is a
    // separate step because some paths below must return without publishing.
    auto record = [&] {
        std::vector<values::OutputMonitorOption> found;
        for (const auto& o : options) found.push_back({o.id, o.label});
        shell.ui.output_discovery.record_monitors(std::move(found));
        output::canonicalize_selection(shell.ui.selected_output_monitor, options);
    };
    auto& windows = out.windows;
    auto& active = windows.active();

    // An exact window is still opening. The list is recorded, but loss is not judged until there
    // is a window to judge it for.
    if (shell.ui.output.enabled && windows.pending() && windows.pending()->exact) {
        record();
        rebuild(shell, now);
        return plan::None{};
    }
    if (active && active->exact) {
        if (exit_under_way(loop)) return plan::None{};
        const auto decision = output::exact_output_discovery(
            active->exact->selector, active->exact->monitor_id, out.monitors, out.loss,
            active->placement.display_state());
        record();
        StandaloneTaskPlan p;
        using A = output::ExactDiscoveryAction;
        switch (decision.action) {
            case A::None:
                break;
            case A::WaitForDisplay:
                p = wait_for_named_display(shell, loop, active->exact->monitor_id);
                break;
            case A::RetargetAndCover:
                // Must change before the cover starts, which takes its target from this field.
                active->exact->monitor_id = decision.monitor_id;
                shell.ui.output.rebind_active_monitor(decision.monitor_id);
                p = begin_exact_output_cover(shell, loop, active->window, now);
                break;
            case A::Cover:
                p = begin_exact_output_cover(shell, loop, active->window, now);
                break;
        }
        rebuild(shell, now);
        return p;
    }

    StandaloneTaskPlan returned;
    if (shell.ui.output.enabled) {
        // The loss tracker gets a null pointer when there is no window. Otherwise it may change
        // the state through the pointer, so the local copy is written back before any action runs.
        output::OutputWindowDisplayState* state = nullptr;
        output::OutputWindowDisplayState s = display_state(loop);
        if (active) state = &s;
        const auto decision = out.loss.discovered(options, shell.ui.output.active_monitor, state);
        if (active) set_display_state(loop, s);
        using A = output::DisplayLossAction;
        switch (decision.action) {
            case A::None:
                break;
            case A::ReturnFromHidden:
                returned = return_from_hidden(shell, loop, now);
                break;
            case A::HideWindow: {
                // The hidden window is not expected to present. This path returns before the new
                // list is recorded, so the shell keeps the old displays until the loss is settled.
                windows.retire_render_feedback();
                shell.ui.output.reset_render_confirmation();
                shell.ui.output.show_status(output::OUTPUT_HIDDEN_CHECKING);
                rebuild(shell, now);
                return plan::HideWindow{active->window};
            }
            case A::SwitchOff: {
                record();
                const auto id = windows.begin_close_active();
                // The lost display is remembered, so that a later discovery can notice its return.
                shell.ui.output.disable_retaining_lost_monitor(decision.status);
                rebuild(shell, now);
                return close_plan(id);
            }
        }
        // The display is missing but not yet given up. The new list is held back: with two
        // displays known and one found, the shell goes on showing two until a later query settles
        // it.
        if (decision.action == A::None && out.loss.strikes() != 0) return plan::None{};
    }
    out.loss.clear();
    // The return of the display only clears the loss; nothing here switches the output back on.
    if (const auto& lost = shell.ui.output.lost_monitor()) {
        if (output::output_monitor_id_is_available(output::output_monitor_option_ids(options),
                                                   *lost))
            shell.ui.output.clear_lost_monitor();
    }
    const auto current = output_options(shell);
    // A window still waiting for its first frame keeps its "starting" line, which the status sync
    // below would overwrite too early.
    const bool waiting_first_present =
        active && active->render_confirmation &&
        active->render_confirmation->awaiting_present_since.has_value();
    if (!output::output_monitor_sets_match(current, options)) {
        VLOG_INFO(kOutputLog, "{}", output::discovered_monitors_line(options));
        record();
        std::optional<std::string> rebound;
        if (const auto& monitor = shell.ui.output.active_monitor) {
            // The display in use may be listed under a changed id. If it can still be found, the
            // output is rebound to the new id instead of being moved.
            if (const auto* o = output::selected_output_monitor_option(options, *monitor)) {
                shell.ui.output.rebind_active_monitor(o->id);
                rebound = o->id;
            }
        }
        if (!waiting_first_present) sync_output_status(shell);
        rebuild(shell, now);
        // The changed set may have changed the geometry, so the window is measured again for the
        // rebound display, or for the selected target if its own is gone. This replaces the plan
        // from return_from_hidden, which would have measured for the older id.
        if (active && shell.ui.output.enabled) {
            if (rebound) return measure_then_windowed(active->window, *rebound);
            if (const auto target = standalone_output_target(shell)) {
                shell.ui.output.attach_active_target(target->monitor_id,
                                                     shell.ui.output_present_policy);
                return measure_then_windowed(active->window, target->monitor_id);
            }
        }
        return returned;
    }
    // The same displays in a list that is not equal, for example in another order: record it, but
    // leave the window where it is.
    if (current != options) {
        record();
        if (!waiting_first_present) sync_output_status(shell);
        rebuild(shell, now);
    }
    return returned;
}

StandaloneTaskPlan poll_output_render_feedback(shell::IcedShell& shell, LoopState& loop,
                                               base::Instant now) {
    auto& windows = loop.output.windows;
    auto& active = windows.active();
    if (!active || !active->render_confirmation) return plan::None{};
    const auto& feedback = active->render_confirmation->feedback;
    // Polled before the event is taken, so that whatever this poll turns up is handled in the same
    // call.
    feedback.poll(now);
    auto event = feedback.take();
    if (!event) {
        // A window that never shows a frame would say "starting" for ever:
        // once the deadline after its feedback was armed has passed it fails
        // like a refused present, whatever the render thread is doing (a
        // thread that never finishes a try of the window has not presented
        // either).
        const auto& since = active->render_confirmation->awaiting_present_since;
        // Compared in whole seconds, with equality counting as passed. A window that is not
        // waiting for its first frame has no start time and cannot time out.
        if (!since || now.saturating_duration_since(*since).as_secs() <
                          OUTPUT_FIRST_PRESENT_DEADLINE.as_secs())
            return plan::None{};
        // The timeout is written as an ordinary failure event, so it takes the same path below as
        // one reported by the renderer.
        event = render::program::OutputFailed{
            fmt::format("no output frame was presented within {}",
                        base::debug_duration(OUTPUT_FIRST_PRESENT_DEADLINE))};
    }
    if (const auto* presented = std::get_if<render::program::OutputPresented>(&*event)) {
        if (!shell.ui.output.enabled) return plan::None{};
        // Read before the mark is set, because the first frame alone is counted, logged and
        // followed by a status sync; later frames just update the override generation.
        const bool was_confirmed = shell.ui.output.render_confirmed();
        // After the first frame, each further event reports a new override
        // revision on screen: the output badge leaves "updating".
        if (!windows.confirm_presented(active->render_generation) && !was_confirmed)
            return plan::None{};
        shell.ui.output.mark_render_confirmed();
        shell.ui.output.confirmed_override_generation = presented->override_revision;
        if (!was_confirmed) {
            ++loop.output.presented_frames;
            VLOG_INFO(kOutputLog,
                      "Output window {} presented its first frame (render generation {})",
                      active->window, active->render_generation);
            base::perf::record_event("output.renderer.first_frame_presented");
            sync_output_status(shell);
        }
        rebuild(shell, now);
        return plan::None{};
    }
    const std::string error = std::get<render::program::OutputFailed>(*event).message;
    // An exact window that fails to present is hidden and waits for its display with the output
    // still enabled. An ordinary window goes on to switch the output off.
    if (active->exact) {
        const std::string monitor_id = active->exact->monitor_id;
        VLOG_ERROR(kOutputLog, "Output on {} did not present: {}", monitor_id, error);
        auto p = wait_for_named_display(shell, loop, monitor_id);
        rebuild(shell, now);
        return p;
    }
    shell.ui.output.show_status(
        fmt::format("Output render failed — control window still active: {}", error));
    windows.cancel_pending_work();
    // Kept across disable_output and shown again after it, so that the failure text is what the
    // operator is left with.
    const std::string status = shell.ui.output.status;
    disable_output(shell);
    shell.ui.output.show_status(status);
    const auto id = windows.begin_close_active();
    base::perf::record_event("output.renderer.failed");
    VLOG_ERROR(kOutputLog, "Output renderer disabled live truth: {}", error);
    rebuild(shell, now);
    return close_plan(id);
}

// The earliest time at which poll_output_render_feedback can declare a missing first frame: the
// moment waiting began plus the allowed span. Empty when no first frame is awaited, so there is
// nothing to wake up for.
std::optional<base::Instant> output_presentation_deadline(const LoopState& loop) {
    const auto& active = loop.output.windows.active();
    if (!active || !active->render_confirmation) return std::nullopt;
    const auto& since = active->render_confirmation->awaiting_present_since;
    if (!since) return std::nullopt;
    return *since + OUTPUT_FIRST_PRESENT_DEADLINE;
}

// The one window that may draw the program. With the output off, no active window, or the window
// hidden there is none, and output_window_content paints the status line instead.
std::optional<values::WindowId> output_window_showing_program(const shell::IcedShell& shell,
                                                              const LoopState& loop) {
    const auto& active = loop.output.windows.active();
    if (!active || !shell.ui.output.enabled) return std::nullopt;
    if (active->placement.display_state() == output::OutputWindowDisplayState::Hidden)
        return std::nullopt;
    return active->window;
}

void log_output_window_monitor_size_measured(const shell::IcedShell& shell, const LoopState& loop,
                                             const m::OutputWindowMonitorSizeMeasured& measured) {
    const auto active = loop.output.windows.active_id();
    // Only writes a log line and changes no state, so a late measurement of a replaced window is
    // simply dropped.
    if (!shell.ui.output.enabled || !active || *active != measured.window) return;
    std::optional<output::LogicalSize> size;
    // The size stays empty when the measurement found none, and the line is logged all the same.
    if (measured.size) size = output::LogicalSize{measured.size->first, measured.size->second};
    std::optional<std::string> target;
    if (auto t = standalone_output_target(shell)) target = std::move(t->monitor_id);
    VLOG_INFO(
        kOutputLog, "{}",
        output::output_window_monitor_size_line(
            measured.window, static_cast<output::OutputWindowMonitorMeasurePhase>(measured.phase),
            size, target));
}

}  // namespace vantrel::ui::effects
