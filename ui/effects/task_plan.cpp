/*
 * Builds, inspects and rewrites task plans without running them, and supplies the thread spawner
 * and log lines for off-executor workers. A plan is a tree whose inner nodes are Batch and Chain;
 * the functions here handle a leaf directly and recurse into the plans of those two. plan_steps
 * flattens the tree into a list of kinds and details, so callers can look at a plan's content
 * without executing it.
 */
#include "ui/effects/task_plan.h"

#include <fmt/format.h>

#include "ui/effects/off_executor.h"

#include "base/log.h"

namespace vantrel::ui::effects {

// True when running the plan would do nothing. Nested containers count by their content: an empty
// Batch is none, and so is Chain{None, Batch{}}, while one real leaf at any depth makes the answer
// false.
bool StandaloneTaskPlan::is_none() const {
    if (std::holds_alternative<plan::None>(value)) return true;
    const std::vector<StandaloneTaskPlan>* parts = nullptr;
    // A variant holds one alternative, so at most one of these two lookups sets parts.
    if (const auto* b = as<plan::Batch>()) parts = &b->plans;
    if (const auto* c = as<plan::Chain>()) parts = &c->plans;
    // Neither None nor a container, so it is a leaf with work to do.
    if (!parts) return false;
    for (const auto& p : *parts)
        if (!p.is_none()) return false;
    return true;
}

// Drops the parts that do nothing and wraps the rest only if needed: {None, Exit} becomes plain
// Exit, {None, None} becomes None, and two real plans become a Batch in their given order.
StandaloneTaskPlan batch_of(std::vector<StandaloneTaskPlan> plans) {
    std::vector<StandaloneTaskPlan> kept;
    for (auto& p : plans)
        if (!p.is_none()) kept.push_back(std::move(p));
    if (kept.empty()) return plan::None{};
    if (kept.size() == 1) return std::move(kept.front());
    return plan::Batch{std::move(kept)};
}

namespace {
// Appends the leaves depth first in stored order. None matches no branch and adds no step.
void collect(const StandaloneTaskPlan& p, std::vector<PlanStep>& out) {
    using K = PlanStep::Kind;
    std::visit(
        [&](const auto& v) {
            using P = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<P, plan::Message>) {
                out.push_back({K::Message, std::string(values::message_name(v.message))});
            } else if constexpr (std::is_same_v<P, plan::OpenControlWindow>) {
                // A missing display is recorded as an empty detail, so the step alone cannot tell
                // it from a display with an empty name.
                out.push_back({K::OpenControlWindow, v.output_display.value_or("")});
            } else if constexpr (std::is_same_v<P, plan::OpenCaptureControlWindow>) {
                out.push_back({K::OpenCaptureControlWindow, v.output_display.value_or("")});
            } else if constexpr (std::is_same_v<P, plan::CloseWindow>) {
                out.push_back({K::CloseWindow, std::to_string(v.window)});
            } else if constexpr (std::is_same_v<P, plan::HideWindow>) {
                out.push_back({K::HideWindow, std::to_string(v.window)});
            } else if constexpr (std::is_same_v<P, plan::FocusWindow>) {
                out.push_back({K::FocusWindow, std::to_string(v.window)});
            } else if constexpr (std::is_same_v<P, plan::OffExecutor>) {
                out.push_back({K::OffExecutor, std::string(v.kind)});
            } else if constexpr (std::is_same_v<P, plan::Exit>) {
                out.push_back({K::Exit, ""});
            } else if constexpr (std::is_same_v<P, plan::OpenOutputWindow>) {
                out.push_back({K::OpenOutputWindow, v.request.display.value_or("")});
            } else if constexpr (std::is_same_v<P, plan::OpenHiddenOutputWindow>) {
                out.push_back({K::OpenHiddenOutputWindow, v.request.display.value_or("")});
            } else if constexpr (std::is_same_v<P, plan::CoverExactOutputWindow>) {
                out.push_back(
                    {K::CoverExactOutputWindow, fmt::format("{} {}", v.window, v.monitor_id)});
            } else if constexpr (std::is_same_v<P, plan::MeasureOutputWindowScaleFactorForTarget>) {
                out.push_back({K::MeasureOutputWindowScaleFactorForTarget,
                               fmt::format("{} {}", v.window, v.monitor_id)});
            } else if constexpr (std::is_same_v<P, plan::ApplyOutputWindowMonitorPlacement>) {
                out.push_back({K::ApplyOutputWindowMonitorPlacement,
                               fmt::format("{} {}", v.window, v.monitor_id)});
            } else if constexpr (std::is_same_v<P, plan::PromoteOutputWindowToFullscreen>) {
                out.push_back({K::PromoteOutputWindowToFullscreen,
                               fmt::format("{} {}", v.window, v.monitor_id)});
            } else if constexpr (std::is_same_v<P, plan::RelocateControlWindow>) {
                out.push_back({K::RelocateControlWindow, std::to_string(v.window)});
            } else if constexpr (std::is_same_v<P, plan::CheckControlWindowOffOutput>) {
                out.push_back(
                    {K::CheckControlWindowOffOutput, fmt::format("{} {}", v.window, v.monitor_id)});
            } else if constexpr (std::is_same_v<P, plan::DiscoverOutputMonitors> ||
                                 std::is_same_v<P, plan::DiscoverOutputMonitorsForWindow>) {
                // Both discovery plans are recorded under one kind, so the steps do not show
                // whether the application-window check applies.
                out.push_back({K::DiscoverOutputMonitors, std::to_string(v.token)});
            } else if constexpr (std::is_same_v<P, plan::NativePicker>) {
                out.push_back({K::NativePicker, v.request.title});
            } else if constexpr (std::is_same_v<P, plan::Batch> || std::is_same_v<P, plan::Chain>) {
                // The container leaves no step of its own: Chain{Exit, Batch{CloseWindow 7,
                // FocusWindow 8}} yields Exit, CloseWindow "7", FocusWindow "8", and whether parts
                // run together or in turn is lost.
                for (const auto& part : v.plans) collect(part, out);
            }
        },
        p.value);
}
}  // namespace

// Searches the whole tree and stops at the first match. Only CloseWindow counts; hiding the same
// window does not.
bool standalone_task_closes_window(const StandaloneTaskPlan& plan, values::WindowId window) {
    if (const auto* c = plan.as<plan::CloseWindow>()) return c->window == window;
    const std::vector<StandaloneTaskPlan>* parts = nullptr;
    if (const auto* b = plan.as<plan::Batch>()) parts = &b->plans;
    if (const auto* c = plan.as<plan::Chain>()) parts = &c->plans;
    if (!parts) return false;
    for (const auto& p : *parts)
        if (standalone_task_closes_window(p, window)) return true;
    return false;
}

// Hands each open plan to visit by mutable reference, so the visitor can edit it or replace it in
// place, for instance with a Batch that contains it.
void for_each_output_open(StandaloneTaskPlan& plan,
                          const std::function<void(StandaloneTaskPlan&)>& visit) {
    if (std::holds_alternative<plan::OpenOutputWindow>(plan.value) ||
        std::holds_alternative<plan::OpenHiddenOutputWindow>(plan.value)) {
        visit(plan);
        // Returns without looking at the plan again, so a container put there by visit is not
        // walked and its opens are not visited a second time.
        return;
    }
    std::vector<StandaloneTaskPlan>* parts = nullptr;
    if (auto* b = std::get_if<plan::Batch>(&plan.value)) parts = &b->plans;
    if (auto* c = std::get_if<plan::Chain>(&plan.value)) parts = &c->plans;
    if (!parts) return;
    for (auto& p : *parts) for_each_output_open(p, visit);
}

std::vector<PlanStep> plan_steps(const StandaloneTaskPlan& plan) {
    std::vector<PlanStep> out;
    collect(plan, out);
    return out;
}

// std::thread reports a failed start by throwing std::system_error; the spawner turns that into an
// unexpected value with the error text, so the caller can handle it as a result.
SpawnWorker production_spawn() {
    return [](std::function<void()> body) -> std::expected<std::thread, std::string> {
        try {
            return std::thread(std::move(body));
        } catch (const std::system_error& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
}

void log_spawn_failure(const std::string& reason) {
    VLOG_ERROR(LOOP_LOG_TARGET, "Could not start off-executor worker: {}", reason);
}

// Only writes the log line; bound is the time that was waited, and it is printed next to the
// worker's kind.
void log_worker_left_running(std::string_view kind, base::Duration bound) {
    VLOG_WARN(LOOP_LOG_TARGET, "Off-executor worker {} still running after {}; exiting without it",
              kind, base::debug_duration(bound));
}

void log_worker_lost() {
    VLOG_ERROR(LOOP_LOG_TARGET,
               "An off-executor worker ended without a result; settling its request as failed");
}

}  // namespace vantrel::ui::effects
