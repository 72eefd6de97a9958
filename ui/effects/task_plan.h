#pragma once
// The side effects a handler wants outside the update, as a plain value that
// can be built, inspected and batched without the GUI toolkit. The host in
// ui/qt turns each plan into work on its event loop.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/effects/off_executor.h"
#include "ui/shell/template_media.h"
#include "ui/values/message.h"

namespace vantrel::ui::effects {

struct StandaloneTaskPlan;

namespace plan {
struct None {};
// Yields the message once; it reaches the update as a new message.
struct Message {
    values::IcedMessage message;
};
struct OpenControlWindow {
    std::optional<std::string> output_display;
};
struct OpenCaptureControlWindow {
    std::optional<std::string> output_display;
};
struct CloseWindow {
    values::WindowId window = 0;
};
struct HideWindow {
    values::WindowId window = 0;
};
struct FocusWindow {
    values::WindowId window = 0;
};
// Blocking work for an off-executor worker; its value, or `lost` when the
// worker produced none, comes back as one message.
struct OffExecutor {
    std::string_view kind;  // names the builder, for tests and logs
    std::function<values::IcedMessage()> work;
    std::function<values::IcedMessage()> lost;
    ExitWait exit_wait = ExitWait::Finish;  // readers: `Bounded`
};
struct Exit {};
// Output windows: the request key travels with the open and comes back in
// `OutputWindowOpened`; an open without an admitted id is refused.
struct OpenOutputWindow {
    output::PendingOutputWindowOpen request;
};
// An exact open: hidden until its display is covered.
struct OpenHiddenOutputWindow {
    output::PendingOutputWindowOpen request;
};
struct CoverExactOutputWindow {
    values::WindowId window = 0;
    std::string monitor_id;
    uint64_t render_generation = 0;
};
struct MeasureOutputWindowScaleFactorForTarget {
    values::WindowId window = 0;
    std::string monitor_id;
};
struct ApplyOutputWindowMonitorPlacement {
    values::WindowId window = 0;
    std::string monitor_id;
    uint64_t placement = 0;
    float scale_factor = 1.0f;
};
struct PromoteOutputWindowToFullscreen {
    values::WindowId window = 0;
    std::string monitor_id;
};
struct RelocateControlWindow {
    values::WindowId window = 0;
    float x = 0, y = 0;
};
// Answered by `ControlWindowMonitorsReported`: the control window's monitors,
// its scale factor and whether the window system lets it be moved.
struct CheckControlWindowOffOutput {
    values::WindowId window = 0;
    std::string monitor_id;
};
// Answered by `OutputMonitorRediscoveryCompleted` with the token; the window
// form comes from the control window's opening.
struct DiscoverOutputMonitors {
    uint64_t token = 0;
};
struct DiscoverOutputMonitorsForWindow {
    values::WindowId window = 0;
    uint64_t token = 0;
};
// Opens a native file dialog; it answers with exactly one message.
struct NativePicker {
    shell::NativePickerRequest request;
};
struct Batch {
    std::vector<StandaloneTaskPlan> plans;
};
struct Chain {
    std::vector<StandaloneTaskPlan> plans;
};
}  // namespace plan

struct StandaloneTaskPlan {
    using Value = std::variant<
        plan::None, plan::Message, plan::OpenControlWindow, plan::OpenCaptureControlWindow,
        plan::CloseWindow, plan::HideWindow, plan::FocusWindow, plan::OffExecutor, plan::Exit,
        plan::OpenOutputWindow, plan::OpenHiddenOutputWindow, plan::CoverExactOutputWindow,
        plan::MeasureOutputWindowScaleFactorForTarget, plan::ApplyOutputWindowMonitorPlacement,
        plan::PromoteOutputWindowToFullscreen, plan::RelocateControlWindow,
        plan::DiscoverOutputMonitors, plan::DiscoverOutputMonitorsForWindow, plan::Batch,
        plan::Chain, plan::NativePicker, plan::CheckControlWindowOffOutput>;
    Value value = plan::None{};

    StandaloneTaskPlan() = default;
    template <class P>
    requires std::is_constructible_v<Value, P&&> &&
        (!std::is_same_v<std::decay_t<P>, StandaloneTaskPlan>)StandaloneTaskPlan(P&& p)
        : value(std::forward<P>(p)) {}

    template <class P>
    const P* as() const {
        return std::get_if<P>(&value);
    }
    // No work at any depth: None, or a batch or chain of such plans.
    bool is_none() const;
};

// The plan of each entry in order, skipping entries that do nothing; one
// entry stays itself, none gives None.
StandaloneTaskPlan batch_of(std::vector<StandaloneTaskPlan> plans);

// One step of a plan as the executor meets it, flattened in run order: the
// chain and batch structure decides when a step may start.
struct PlanStep {
    enum class Kind : uint8_t {
        Message,
        OpenControlWindow,
        OpenCaptureControlWindow,
        CloseWindow,
        HideWindow,
        FocusWindow,
        OffExecutor,
        Exit,
        OpenOutputWindow,
        OpenHiddenOutputWindow,
        CoverExactOutputWindow,
        MeasureOutputWindowScaleFactorForTarget,
        ApplyOutputWindowMonitorPlacement,
        PromoteOutputWindowToFullscreen,
        RelocateControlWindow,
        DiscoverOutputMonitors,
        NativePicker,
        CheckControlWindowOffOutput
    };
    Kind kind;
    std::string detail;  // the message name, the window id or the worker kind
    bool operator==(const PlanStep&) const = default;
};
// The steps in the order a sequential run meets them (a test view).
std::vector<PlanStep> plan_steps(const StandaloneTaskPlan& plan);

// True when the plan, or a plan inside a batch or chain at any depth, closes `window`.
bool standalone_task_closes_window(const StandaloneTaskPlan& plan, values::WindowId window);
// Every output-window open request in the plan, batches and chains walked in order.
void for_each_output_open(StandaloneTaskPlan& plan,
                          const std::function<void(StandaloneTaskPlan&)>& visit);

}  // namespace vantrel::ui::effects
