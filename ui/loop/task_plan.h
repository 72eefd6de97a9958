#pragma once
// The side effects a handler wants outside the update, as a plain value that
// can be built, inspected and batched without the GUI toolkit. The host in
// ui/qt turns each plan into work on its event loop.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/shell/message.h"
#include "ui/shell/template_media.h"

namespace vantrel::ui::loop {

struct StandaloneTaskPlan;

namespace plan {
struct None {};
// Yields the message once; it reaches the update as a new message.
struct Message {
    shell::IcedMessage message;
};
struct OpenControlWindow {
    std::optional<std::string> output_display;
};
struct OpenCaptureControlWindow {
    std::optional<std::string> output_display;
};
struct CloseWindow {
    shell::WindowId window = 0;
};
struct HideWindow {
    shell::WindowId window = 0;
};
struct FocusWindow {
    shell::WindowId window = 0;
};
// Blocking work for an off-executor worker; its value, or `lost` when the
// worker produced none, comes back as one message.
struct OffExecutor {
    std::string_view kind;  // names the builder, for tests and logs
    std::function<shell::IcedMessage()> work;
    std::function<shell::IcedMessage()> lost;
};
struct Exit {};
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
    using Value = std::variant<plan::None, plan::Message, plan::OpenControlWindow, plan::OpenCaptureControlWindow,
                               plan::CloseWindow, plan::HideWindow, plan::FocusWindow, plan::OffExecutor,
                               plan::Exit, plan::Batch, plan::Chain, plan::NativePicker>;
    Value value = plan::None{};

    StandaloneTaskPlan() = default;
    template <class P>
        requires std::is_constructible_v<Value, P&&> && (!std::is_same_v<std::decay_t<P>, StandaloneTaskPlan>)
    StandaloneTaskPlan(P&& p) : value(std::forward<P>(p)) {}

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
    enum class Kind : uint8_t { Message, OpenControlWindow, OpenCaptureControlWindow, CloseWindow, HideWindow,
                                FocusWindow, OffExecutor, Exit, NativePicker };
    Kind kind;
    std::string detail;  // the message name, the window id or the worker kind
    bool operator==(const PlanStep&) const = default;
};
// The steps in the order a sequential run meets them (a test view).
std::vector<PlanStep> plan_steps(const StandaloneTaskPlan& plan);

}  // namespace vantrel::ui::loop
