/*
 * Takes one message and returns the batch of task plans that the loop has to start for it.
 * `route_message` picks a handler by message type. The handler either finishes the work and gives
 * back a plan, or hands over up to two steps for the control-window cycle, or does both.
 * `run_cycle` applies such a step and turns the action it resolved to into a further plan.
 * `route_step` ties this together: handler first, then the cycle steps in order, then the template
 * and library work queued along the way, and last the admission of output windows on the merged
 * plan.
 */
#include "ui/update/route.h"

#include <utility>
#include <vector>

#include "base/log.h"
#include "base/overloaded.h"
#include "base/perf/frame_telemetry.h"
#include "base/perf/perf.h"
#include "ui/effects/clean_exit.h"
#include "ui/effects/control_window_relocation.h"
#include "ui/effects/diagnostics_control.h"
#include "ui/effects/help_controls.h"
#include "ui/effects/legal_acceptance.h"
#include "ui/effects/live_sources.h"
#include "ui/effects/output_range_control.h"
#include "ui/effects/output_windows.h"
#include "ui/effects/panel_routes.h"
#include "ui/effects/prepared_replacements.h"
#include "ui/keyboard/keymap_delegates.h"
#include "ui/keyboard/shortcut_router.h"
#include "ui/shell/shell.h"
#include "ui/update/capture_tick.h"
#include "ui/update/control_inputs_control.h"
#include "ui/update/cycle.h"
#include "ui/update/frame_health.h"
#include "ui/update/launch.h"
#include "ui/update/launch_show.h"
#include "ui/update/library_tasks.h"
#include "ui/update/routed.h"
#include "ui/update/subscriptions.h"
#include "ui/update/template_tasks.h"
#include "ui/update/tick_work.h"
#include "ui/update/update.h"
#include "ui/update/upkeep.h"

namespace vantrel::ui::update {

using namespace effects;
namespace m = values::message;
using values::IcedMessage;

namespace {

// The delegate's plan for the action a message resolved to.
StandaloneTaskPlan follow_up_plan(shell::IcedShell& shell, LoopState& loop,
                                  const std::optional<core::app::AppAction>& follow_up,
                                  bool was_live, base::Instant now) {
    // A message that resolved to no action leaves nothing to plan.
    if (!follow_up) return plan::None{};
    // `SetOutput` has to be looked at before the live-output test below. That test returns an
    // empty plan whenever output is enabled, so a change of the output would otherwise get no plan
    // while it is live.
    if (const auto* set = std::get_if<core::app::action::SetOutput>(&*follow_up))
        return effects::standalone_output_action_plan(shell, loop, set->value, was_live, now);
    // The route already told the operator when live output refuses it.
    if (shell.ui.output.enabled) return plan::None{};
    // A single source is wrapped in a list, so using one prepared file and using all of them go
    // through the same verification.
    if (const auto* use = std::get_if<core::app::action::UsePreparedMedia>(&*follow_up))
        return verify_prepared_media_plan(shell, loop, {use->source}, now);
    if (const auto* all = std::get_if<core::app::action::UseAllPreparedMedia>(&*follow_up))
        return verify_prepared_media_plan(shell, loop, all->sources, now);
    // Other actions have no follow-up task here; the cycle has already applied them.
    return plan::None{};
}

// The control-window cycle on what a handler handed over, then the step it names.
StandaloneTaskPlan run_cycle(shell::IcedShell& shell, LoopState& loop, CycleStep step,
                             base::Instant now) {
    // A batch returns before `step.after` is read, so a follow-up kind or carried data set on a
    // batch step has no effect.
    if (auto* batch = std::get_if<std::vector<core::app::AppAction>>(&step.input)) {
        update_shell_dispatch_batch(shell, std::move(*batch));
        return plan::None{};
    }
    // Read before the cycle, because the cycle applies the action and may change this very flag.
    // The output plan needs the state from before as well as the one after.
    const bool was_live = shell.ui.output.enabled;
    // With the batch case gone, the input must hold a message, otherwise `std::get` throws.
    // `carried` is what a handler gathered for this cycle, such as the intake of a tick.
    auto follow_up =
        update_shell_message(shell, std::move(std::get<IcedMessage>(step.input)), step.carried);
    auto& after = step.after;
    // The cycle has already run at this point, whatever the kind. The kind decides only what
    // becomes of the action it returned, and two of the kinds turn that action into a plan.
    switch (after.kind) {
        case AfterCycle::Kind::PlanFollowUp:
            return follow_up_plan(shell, loop, follow_up, was_live, now);
        case AfterCycle::Kind::DropFollowUp:
            // The action has been applied all the same; just its task is left out.
            return plan::None{};
        case AfterCycle::Kind::OpenPicker:
            // The picker begins after the cycle, so it starts from the state the message left
            // behind.
            return plan::NativePicker{shell::begin_native_picker(shell, after.picker, after.cell)};
        case AfterCycle::Kind::ExactOutputOpen:
            // The usual follow-up plan is built first and then narrowed to the display and
            // selector the step names.
            return effects::require_exact_output_open(
                loop, follow_up_plan(shell, loop, follow_up, was_live, now), after.display,
                after.selector);
        case AfterCycle::Kind::LaunchTemplateOpen:
            note_launch_template_opening(shell, loop, after.template_path);
            return plan::None{};
    }
    // The switch has no default, which lets the compiler warn about a kind that is not handled.
    // This return covers a value that matches none of them.
    return plan::None{};
}

// Wraps a plan as a finished result, for handlers that need no cycle.
Routed done(StandaloneTaskPlan p) {
    return Routed::done(std::move(p));
}

// Every message is routed here, by its type: the loop's own handlers, and
// what goes on through the control-window cycle.
Routed route_message(shell::IcedShell& shell, LoopState& loop, IcedMessage& msg,
                     base::Instant now) {
    // Moves the message out of the variant being visited, so a handler must not read it
    // afterwards. One that needs the message both for itself and for the cycle has to pass on a
    // copy. The parameter `m` hides the namespace alias of the same name inside this lambda.
    const auto through_cycle = [&]<class M>(M& m) {
        return Routed::cycle(IcedMessage(std::move(m)));
    };
    const auto panel = [&](auto& p) {
        // The panel family changes what the window shows, never the show.
        apply_panel_message(shell, loop, p);
        return done(plan::None{});
    };
    const auto none = [](auto&) { return done(plan::None{}); };
    // Overload resolution picks the handler: a lambda naming the exact type wins over the generic
    // one at the end, which sends the rest through the cycle. A new message type therefore goes to
    // the cycle until it gets a handler here. All handlers must return `Routed`, since
    // `std::visit` needs one common type.
    return std::visit(
        base::Overloaded{
            [&](m::ControlWindowOpened& opened) {
                // The id is stored before anything else happens, because close requests are told
                // apart by comparing against it.
                shell.control_window = opened.window;
                base::perf::process_frame_telemetry().set_control_window(opened.window);
                loop.output.discovery.first_discovery_outstanding = true;
                loop.monitor_discovery_pending = true;
                return done(effects::begin_output_monitor_discovery(loop, opened.window));
            },
            [&](m::WindowCloseRequested& close) {
                // Only the control window's close ends the program, through the clean exit.
                if (shell.control_window && close.window == *shell.control_window) {
                    VLOG_INFO(LOOP_LOG_TARGET, "Exit requested: the control window was closed");
                    return done(begin_clean_exit_with_previews(shell, loop, false, now));
                }
                // Also taken while no control window has been recorded yet, so a close request
                // that early cannot end the program.
                return done(
                    effects::apply_output_window_close_requested(shell, loop, close.window, now));
            },
            [&](m::WindowClosed& closed) {
                effects::apply_window_closed(shell, loop, closed.window, now);
                return done(plan::None{});
            },
            [&](m::Legal& legal) {
                // The order of these tests matters. `control` is a raw number, and the exit
                // command, the recovery choice and the acceptance are taken out before the rest is
                // cast to `LegalControl` and treated as something to open.
                if (legal.control == LEGAL_EXIT_COMMAND)
                    return done(begin_clean_exit_with_previews(shell, loop, false, now));
                // Reads the whole message instead of `legal`, so nothing may have been moved out
                // of `msg` before this call.
                if (auto choice = recovery_gate_choice(msg))
                    return done(apply_recovery_gate_choice(shell, loop, *choice, now));
                if (legal.control == static_cast<uint32_t>(values::LegalControl::Accept))
                    return done(accept_current_legal_terms(shell, loop));
                apply_legal_open_control(shell, static_cast<values::LegalControl>(legal.control),
                                         loop.help);
                return done(plan::None{});
            },
            [&](m::ShortcutKey& key) {
                // The shortcut router gets the key first. When it returns a plan, even an empty
                // one, the key is settled and the cycle never sees it; without a plan the key goes
                // on as an ordinary message.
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
                // The editor's state lives in the chrome and is changed in place, without a cycle
                // step.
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
                auto plan = effects::apply_output_range(shell, apply);
                // The range has been applied by the time the cycle runs, because `route_step` runs
                // the step after this handler returns. `apply` is copied into the message here,
                // and the plan is set on the same result, so it comes ahead of the cycle's own
                // plan in the batch.
                Routed r = Routed::cycle(IcedMessage(apply));
                r.plan = std::move(plan);
                return r;
            },
            [&](m::OutputRangeCompleted& completed) {
                effects::complete_output_range(shell, completed);
                return done(plan::None{});
            },
            [&](m::Help&) {
                // Answered where it was asked: Quick Start's "Open guide" in Quick Start,
                // the Help menu (closed by now) above the workspace.
                const bool from_quick_start =
                    shell.menu.dialog_is(values::IcedMenuDialog::Kind::QuickStart);
                apply_help_control(
                    from_quick_start ? shell.chrome.help_notice : shell.chrome.guide_notice,
                    loop.help);
                return done(plan::None{});
            },
            [&](m::SampleMedia& samples) {
                return done(apply_sample_media_control(
                    shell, shell.chrome.help_notice,
                    static_cast<values::SampleMediaControl>(samples.control), loop.help));
            },
            [&](m::CleanExitPrepared& prepared) {
                return done(apply_clean_exit_prepared(shell, loop, prepared.error, now));
            },
            [&](m::ExitWithoutSavingPreviews&) {
                return done(exit_without_saving(shell, loop, now));
            },
            [&](m::AutosaveCompleted& autosaved) {
                apply_autosave_completed(loop, autosaved);
                return done(plan::None{});
            },
            [&](m::SettingsSaveCompleted& saved) {
                // The token tells whose save has completed. The legal acceptance has a token
                // reserved for it, and other saves are passed on together with theirs.
                if (saved.token == LEGAL_ACCEPTANCE_TOKEN) {
                    // Applied before the update check is asked for, so the check sees the
                    // acceptance state this save led to. An empty answer from the check means
                    // there is nothing to start.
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
                return done(effects::apply_output_window_opened(shell, loop, opened, now));
            },
            [&](m::OutputWindowPlacementSubmitted& placed) {
                return done(effects::apply_output_window_fullscreen_promotion(shell, loop, placed));
            },
            [&](m::OutputWindowScaleFactorMeasuredForTarget& measured) {
                return done(
                    effects::apply_output_window_scale_factor_measured(shell, loop, measured));
            },
            [&](m::OutputWindowMoved& moved) {
                return done(effects::apply_output_window_moved(shell, loop, moved.window));
            },
            [&](m::ControlWindowMonitorsReported& reported) {
                return done(effects::apply_control_window_monitors_reported(shell, reported));
            },
            [&](m::ExactOutputCovered& covered) {
                return done(effects::apply_exact_output_covered(shell, loop, covered, now));
            },
            [&](m::OutputMonitorRediscoveryCompleted& found) {
                return done(
                    effects::apply_output_monitor_rediscovery_completed(shell, loop, found, now));
            },
            [&](m::RediscoverOutputMonitors&) {
                // Runs the same discovery as the opening of the control window, but with an empty
                // window argument.
                return done(effects::begin_output_monitor_discovery(loop, {}));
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
                // `first` is set because `through_cycle` has just built the step. The intake is
                // collected now and handed to the cycle with the tick, instead of running a cycle
                // for each thing that came in.
                r.first->carried = tick_intake(loop, now);
                return r;
            },
            [&](m::OutputWindowMonitorSizeMeasured& p) {
                effects::log_output_window_monitor_size_measured(shell, loop, p);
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
                // `route_template_media` returns a whole `Routed`, so it is not wrapped in `done`:
                // the result can hold cycle steps as well as a plan. The parameter is called
                // `done_scan` so that it does not hide the helper `done`.
                return route_template_media(shell, done_scan);
            },
            [&](m::WindowFileDropped& drop) { return route_template_media(shell, drop); },
            [&](m::BrowserDirectoryScanCompleted& scan) { return route_library(shell, scan); },
            [&](m::FirstFrameSizeMeasured& measured) { return route_library(shell, measured); },
            [&](m::WindowFileHovered& hovered) {
                // Set before the cycle step is built, so the cycle already works with the new
                // flag. Leaving clears it in the same order.
                shell.templates.file_hovered = true;
                return through_cycle(hovered);
            },
            [&](m::WindowFilesHoveredLeft& left) {
                shell.templates.file_hovered = false;
                return through_cycle(left);
            },
            [&](m::Dispatch& dispatch) {
                // A save with no target is answered with a route of its own, and the dispatch does
                // not go through the cycle unchanged. An empty answer means the action is any
                // other one and continues as usual.
                if (auto save_as = route_save_without_target(shell, dispatch))
                    return std::move(*save_as);
                return through_cycle(dispatch);
            },
            [&](m::ControlInputs& inputs) {
                // The cycle follows with the message for its text focus and rebuild.
                IcedMessage again = inputs;
                // The copy above is taken before the control is applied, so the cycle gets the
                // message as it arrived, whatever the handler does with `inputs`.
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

// Runs one message from start to finish. `msg` is taken by value because the handlers move parts
// out of it. The returned plan holds everything the message led to, and the caller has to start
// it: the handlers and cycles here change state, while the tasks are only described.
StandaloneTaskPlan route_step(shell::IcedShell& shell, LoopState& loop, IcedMessage msg,
                              base::Instant now) {
    // The shell's rebuilds and the heal check read one frame-interval estimate,
    // so a full collect never differs from the retained state by the fps label alone.
    shell.display_dt = display_dt(loop);
    // The handler finishes before any cycle step runs, so a cycle always sees the state its
    // handler left.
    Routed routed = route_message(shell, loop, msg, now);
    std::vector<StandaloneTaskPlan> plans;
    plans.reserve(4);
    plans.push_back(std::move(routed.plan));
    // `first` runs to its end before `second` starts, so the second step builds on what the first
    // one applied. Each step is moved out and can run only once.
    if (routed.first) plans.push_back(run_cycle(shell, loop, std::move(*routed.first), now));
    if (routed.second) plans.push_back(run_cycle(shell, loop, std::move(*routed.second), now));
    // Saves, opens and scans the message queued start on their workers at once.
    plans.push_back(template_media_task_plan(shell));
    plans.push_back(library_task_plan(shell));
    StandaloneTaskPlan plan = batch_of(std::move(plans));
    // Output-window opens are admitted in this one place, whatever produced them.
    effects::admit_output_window_open_requests(loop, plan);
    return plan;
}

}  // namespace vantrel::ui::update
