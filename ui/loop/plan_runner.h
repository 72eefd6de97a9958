#pragma once
// Runs a task plan over the effects an executor provides: batches start all
// their plans together, chains start each plan when the one before it ended,
// and every off-executor worker answers with one message.

#include <functional>
#include <memory>

#include "ui/loop/off_executor.h"
#include "ui/loop/task_plan.h"

namespace vantrel::ui::loop {

class PlanEffects {
public:
    virtual ~PlanEffects() = default;
    // Queues a message for the update; never applies it at once.
    virtual void deliver(shell::IcedMessage message) = 0;
    virtual void open_control_window(const plan::OpenControlWindow& open) = 0;
    virtual void open_capture_control_window(const plan::OpenCaptureControlWindow& open) = 0;
    virtual void close_window(shell::WindowId window) = 0;
    virtual void hide_window(shell::WindowId window) = 0;
    virtual void focus_window(shell::WindowId window) = 0;
    virtual void exit() = 0;
    virtual OffExecutorWorkers& workers() = 0;
    // Without a dialog host the picker answers as cancelled.
    virtual void open_native_picker(const shell::NativePickerRequest& request) {
        deliver(shell::native_picker_answer(request, std::nullopt));
    }
};

// `done` (optional) runs when every part of the plan has ended.
void run_plan(PlanEffects& effects, StandaloneTaskPlan plan, std::function<void()> done = {});

}  // namespace vantrel::ui::loop
