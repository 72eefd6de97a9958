/*
 * Turns a task plan into calls on PlanEffects: run_plan visits the plan's variant, performs the
 * matching effect and then calls done. Window effects and messages end as soon as the call
 * returns, while off-executor work and monitor discovery end in a completion callback. Batch and
 * Chain recurse into run_plan and build their parts' endings from done. The pending callbacks hold
 * the effects by reference, so that object has to outlive them.
 */
#include "ui/effects/plan_runner.h"

#include <fmt/format.h>

#include "base/log.h"
#include "ui/effects/output_windows.h"

namespace vantrel::ui::effects {

namespace {

// done is optional, and calling an empty std::function throws std::bad_function_call.
void finish(const std::function<void()>& done) {
    if (done) done();
}

// Starts plan number next with an ending that calls run_chain again for next + 1. With three
// plans, indexes 0, 1 and 2 run in turn and the call with next = 3 only finishes. The vector is
// shared because a plan may end in a callback long after this call returned.
void run_chain(PlanEffects& effects, std::shared_ptr<std::vector<StandaloneTaskPlan>> plans,
               size_t next, std::function<void()> done) {
    if (next >= plans->size()) return finish(done);
    // Leaves a moved-from slot behind; the index only grows, so no slot is read twice.
    StandaloneTaskPlan current = std::move((*plans)[next]);
    run_plan(effects, std::move(current),
             [&effects, plans, next, done]() { run_chain(effects, plans, next + 1, done); });
}

void run_discovery(PlanEffects& effects, uint64_t token, const std::function<void()>& done) {
    using Result = output::OutputMonitorDiscoveryResult;
    // The first callback only queries, on the worker; the completion settles, delivers and ends
    // the plan. It copies token and done because run_discovery can return before the answer
    // exists.
    effects.workers().run<Result>(
        [&effects]() { return effects.discover_output_monitors(); },
        [&effects, token, done](OffExecutorWorkers::Outcome<Result> out) {
            // A worker that stopped without a Result becomes a failed discovery, so the token is
            // still answered and the settling step sees it like other failures.
            Result result = std::holds_alternative<Result>(out)
                                ? std::get<Result>(std::move(out))
                                : Result(std::unexpect,
                                         output::OutputMonitorDiscoveryFailure::failed(
                                             "the monitor-discovery worker stopped unexpectedly"));
            result = effects.settle_output_monitor_discovery(std::move(result));
            // Delivered before the ending, so in a chain the answer is queued before the next plan
            // starts.
            effects.deliver(output_monitor_rediscovery_completed_message(token, result));
            finish(done);
        },
        ExitWait::Bounded, "output_monitor_discovery");
}

}  // namespace

output::OutputMonitorDiscoveryResult PlanEffects::discover_output_monitors() const {
    return output::standalone_output_monitors_from_system_result();
}

values::IcedMessage output_monitor_rediscovery_completed_message(
    uint64_t token, const output::OutputMonitorDiscoveryResult& result) {
    values::message::OutputMonitorRediscoveryCompleted msg;
    msg.token = token;
    if (result) {
        msg.outcome = *result;
    } else {
        using K = values::OutputMonitorDiscoveryFailure::Kind;
        const auto& f = result.error();
        // Two kinds map one to one and whatever else arrives becomes QueryFailed, so a kind added
        // to the output enum lands there until it gets its own case.
        const K kind = f.kind == output::OutputMonitorDiscoveryFailure::Kind::NoApplicationWindow
                           ? K::NoApplicationWindow
                       : f.kind == output::OutputMonitorDiscoveryFailure::Kind::QueryTimedOut
                           ? K::QueryTimedOut
                           : K::QueryFailed;
        msg.outcome = values::OutputMonitorDiscoveryFailure{kind, f.message};
    }
    return msg;
}

// The plan is taken by value, so the branches may move messages, work and sub-plans out of it.
// Callbacks that can outlive this call need their own copy of done, not a reference.
void run_plan(PlanEffects& effects, StandaloneTaskPlan plan, std::function<void()> done) {
    std::visit(
        [&](auto&& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, plan::None>) {
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::Message>) {
                effects.deliver(std::move(p.message));
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::OpenControlWindow>) {
                // Ends once the request is handed over, as the other window branches do; the next
                // plan of a chain does not wait for the toolkit's answer.
                effects.open_control_window(p);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::OpenCaptureControlWindow>) {
                effects.open_capture_control_window(p);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::CloseWindow>) {
                VLOG_INFO(LOOP_LOG_TARGET, "Closing window WindowId({}) (programmatic)", p.window);
                effects.close_window(p.window);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::HideWindow>) {
                VLOG_INFO(LOOP_LOG_TARGET,
                          "Hiding window WindowId({}) until its display is confirmed", p.window);
                effects.hide_window(p.window);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::FocusWindow>) {
                effects.focus_window(p.window);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::OffExecutor>) {
                auto lost = std::move(p.lost);
                const ExitWait wait = p.exit_wait;
                const std::string_view kind = p.kind;
                effects.workers().run<values::IcedMessage>(
                    std::move(p.work),
                    [&effects, lost = std::move(lost),
                     done](OffExecutorWorkers::Outcome<values::IcedMessage> out) {
                        // Index 0 holds the worker's message; otherwise lost() supplies one.
                        // Either way one message is delivered before the ending.
                        if (auto* value = std::get_if<0>(&out)) {
                            effects.deliver(std::move(*value));
                        } else {
                            effects.deliver(lost());
                        }
                        finish(done);
                    },
                    wait, kind);
            } else if constexpr (std::is_same_v<P, plan::Exit>) {
                effects.exit();
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::OpenOutputWindow>) {
                // A request without its inner request is only logged, yet the plan still ends, so
                // a surrounding chain or batch is not left waiting.
                if (!p.request.request) {
                    VLOG_ERROR(LOOP_LOG_TARGET,
                               "Refusing to execute an unadmitted output-window open task");
                } else {
                    effects.open_output_window(p.request, true);
                }
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::OpenHiddenOutputWindow>) {
                effects.open_output_window(p.request, false);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::CoverExactOutputWindow>) {
                effects.cover_exact_output_window(p);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::MeasureOutputWindowScaleFactorForTarget>) {
                effects.measure_output_window_scale_factor(p);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::ApplyOutputWindowMonitorPlacement>) {
                effects.apply_output_window_placement(p);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::PromoteOutputWindowToFullscreen>) {
                VLOG_INFO(LOOP_LOG_TARGET,
                          "Promoting retained output window WindowId({}) to fullscreen on {}",
                          p.window, output::output_monitor_name_from_id(p.monitor_id));
                effects.promote_output_window(p);
                effects.measure_output_window_monitor_size(
                    p.window, values::OutputWindowMonitorMeasurePhase::FullscreenRequested);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::RelocateControlWindow>) {
                effects.relocate_control_window(p);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::CheckControlWindowOffOutput>) {
                effects.check_control_window_off_output(p);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::DiscoverOutputMonitors>) {
                // With no window to discover from, the token is answered at once and no worker
                // starts.
                if (!effects.has_application_window()) {
                    effects.deliver(output_monitor_rediscovery_completed_message(
                        p.token,
                        output::OutputMonitorDiscoveryResult(
                            std::unexpect,
                            output::OutputMonitorDiscoveryFailure{
                                output::OutputMonitorDiscoveryFailure::Kind::NoApplicationWindow,
                                {}})));
                    return finish(done);
                }
                run_discovery(effects, p.token, done);
            } else if constexpr (std::is_same_v<P, plan::DiscoverOutputMonitorsForWindow>) {
                run_discovery(effects, p.token, done);
            } else if constexpr (std::is_same_v<P, plan::NativePicker>) {
                effects.open_native_picker(p.request);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::Batch>) {
                // Without parts no callback would bring the count to zero, so an empty batch has
                // to end here.
                if (p.plans.empty()) return finish(done);
                // Set to the full count before the first part starts, because a part may end
                // inside its own run_plan call. For None plus an OffExecutor it goes from 2 to 1
                // during the loop and from 1 to 0 when the worker answers. It is a plain size_t,
                // so the endings must not run on several threads at once.
                auto remaining = std::make_shared<size_t>(p.plans.size());
                for (auto& part : p.plans)
                    run_plan(effects, std::move(part), [remaining, done]() {
                        if (--*remaining == 0) finish(done);
                    });
            } else if constexpr (std::is_same_v<P, plan::Chain>) {
                run_chain(effects,
                          std::make_shared<std::vector<StandaloneTaskPlan>>(std::move(p.plans)), 0,
                          std::move(done));
            }
        },
        plan.value);
}

}  // namespace vantrel::ui::effects
