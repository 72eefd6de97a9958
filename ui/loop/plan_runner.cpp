/*
 * Walks a task plan and turns each part into a call on PlanEffects, reporting the end through the
 * done callback. Direct effects finish as soon as their call returns, off-executor work finishes
 * after its message is delivered, and batches and chains call run_plan again for their parts.
 * Callbacks hold effects by reference, so it must outlive any plan still running.
 */
#include "ui/loop/plan_runner.h"

#include <fmt/format.h>

#include "base/log.h"

namespace vantrel::ui::loop {

namespace {

// Calling an empty std::function throws, so this test is what makes done optional.
void finish(const std::function<void()>& done) {
    if (done) done();
}

// The callbacks share the vector, which keeps it alive until the last step ends. With two plans,
// next goes 0, 1, 2, and at 2 done runs. Plans that finish at once nest their calls, so a long
// chain of them deepens the stack.
void run_chain(PlanEffects& effects, std::shared_ptr<std::vector<StandaloneTaskPlan>> plans, size_t next,
               std::function<void()> done) {
    if (next >= plans->size()) return finish(done);
    StandaloneTaskPlan current = std::move((*plans)[next]);
    run_plan(effects, std::move(current),
             [&effects, plans, next, done]() { run_chain(effects, plans, next + 1, done); });
}

}  // namespace

void run_plan(PlanEffects& effects, StandaloneTaskPlan plan, std::function<void()> done) {
    std::visit(
        [&](auto&& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, plan::None>) {
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::Message>) {
                // Ended here means queued: in a chain, the next plan starts before the update has
                // handled this message.
                effects.deliver(std::move(p.message));
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::OpenControlWindow>) {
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
                VLOG_INFO(LOOP_LOG_TARGET, "Hiding window WindowId({}) until its display is confirmed", p.window);
                effects.hide_window(p.window);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::FocusWindow>) {
                effects.focus_window(p.window);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::OffExecutor>) {
                auto lost = std::move(p.lost);
                effects.workers().run<shell::IcedMessage>(
                    std::move(p.work),
                    [&effects, lost = std::move(lost), done](OffExecutorWorkers::Outcome<shell::IcedMessage> out) {
                        // Index 0 is the work's value. Otherwise the worker failed to start or
                        // threw, and lost() supplies the message, so the request is answered
                        // either way.
                        if (auto* value = std::get_if<0>(&out)) {
                            effects.deliver(std::move(*value));
                        } else {
                            effects.deliver(lost());
                        }
                        finish(done);
                    });
            } else if constexpr (std::is_same_v<P, plan::Exit>) {
                effects.exit();
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::NativePicker>) {
                effects.open_native_picker(p.request);
                finish(done);
            } else if constexpr (std::is_same_v<P, plan::Batch>) {
                // With no parts nothing would count down, and done would never run, stalling a
                // chain that waits on this batch.
                if (p.plans.empty()) return finish(done);
                // The full count is set before any part starts, because a part may finish inside
                // the loop. Three parts go 3, 2, 1, 0, and only the last calls done. The counter
                // is not atomic, so the parts must all end on one thread.
                auto remaining = std::make_shared<size_t>(p.plans.size());
                for (auto& part : p.plans)
                    run_plan(effects, std::move(part), [remaining, done]() {
                        if (--*remaining == 0) finish(done);
                    });
            } else if constexpr (std::is_same_v<P, plan::Chain>) {
                run_chain(effects, std::make_shared<std::vector<StandaloneTaskPlan>>(std::move(p.plans)), 0,
                          std::move(done));
            }
        },
        plan.value);
}

}  // namespace vantrel::ui::loop
