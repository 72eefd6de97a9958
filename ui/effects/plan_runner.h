#pragma once
// Runs a task plan over the effects an executor provides: batches start all
// their plans together, chains start each plan when the one before it ended,
// and every off-executor worker answers with one message.

#include <functional>
#include <memory>

#include "ui/effects/off_executor.h"
#include "ui/effects/task_plan.h"
#include "ui/output/xrandr_query.h"
#include "ui/values/status.h"

namespace vantrel::ui::effects {

class PlanEffects {
  public:
    virtual ~PlanEffects() = default;
    // Queues a message for the update; never applies it at once.
    virtual void deliver(values::IcedMessage message) = 0;
    virtual void open_control_window(const plan::OpenControlWindow& open) = 0;
    virtual void open_capture_control_window(const plan::OpenCaptureControlWindow& open) = 0;
    virtual void close_window(values::WindowId window) = 0;
    virtual void hide_window(values::WindowId window) = 0;
    virtual void focus_window(values::WindowId window) = 0;
    virtual void exit() = 0;
    virtual OffExecutorWorkers& workers() = 0;

    // The output window's operations. Each answers with its message, posted
    // by the effects once the toolkit did the work.
    virtual void open_output_window(const output::PendingOutputWindowOpen& request, bool visible) {
        (void)request, (void)visible;
    }
    virtual void cover_exact_output_window(const plan::CoverExactOutputWindow& cover) {
        (void)cover;
    }
    virtual void measure_output_window_scale_factor(
        const plan::MeasureOutputWindowScaleFactorForTarget& m) {
        (void)m;
    }
    virtual void apply_output_window_placement(const plan::ApplyOutputWindowMonitorPlacement& p) {
        (void)p;
    }
    virtual void promote_output_window(const plan::PromoteOutputWindowToFullscreen& p) { (void)p; }
    // Answers `OutputWindowMonitorSizeMeasured` with the logical size of the
    // display that holds the window, when the toolkit knows it.
    virtual void measure_output_window_monitor_size(uint64_t window,
                                                    values::OutputWindowMonitorMeasurePhase phase) {
        (void)window, (void)phase;
    }
    virtual void relocate_control_window(const plan::RelocateControlWindow& r) { (void)r; }
    // Answers `ControlWindowMonitorsReported`.
    virtual void check_control_window_off_output(const plan::CheckControlWindowOffOutput& c) {
        (void)c;
    }
    // Whether any window of the application exists to discover displays from.
    virtual bool has_application_window() const { return true; }
    // The displays as the system reports them; runs on the worker thread.
    virtual output::OutputMonitorDiscoveryResult discover_output_monitors() const;
    // A failed query answered from what the toolkit knows; on the executor's thread.
    virtual output::OutputMonitorDiscoveryResult settle_output_monitor_discovery(
        output::OutputMonitorDiscoveryResult result) const {
        return result;
    }
    // Without a dialog host the picker answers as cancelled.
    virtual void open_native_picker(const shell::NativePickerRequest& request) {
        deliver(shell::native_picker_answer(request, std::nullopt));
    }
};

// The answer of a discovery, as the loop's message carries it.
values::IcedMessage output_monitor_rediscovery_completed_message(
    uint64_t token, const output::OutputMonitorDiscoveryResult& result);

// `done` (optional) runs when every part of the plan has ended.
void run_plan(PlanEffects& effects, StandaloneTaskPlan plan, std::function<void()> done = {});

}  // namespace vantrel::ui::effects
