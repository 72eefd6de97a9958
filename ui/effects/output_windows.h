#pragma once
// The output window as the loop drives it: the on/off/reopen plans of the
// output action, admission of open requests, the handlers of the window's
// messages (opened, closed, placement, exact cover, moves), monitor
// rediscovery with display loss, and the first-present confirmation. The
// window ids are the host's opaque numbers; the window work is in the plans.

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/app/output_requests.h"
#include "ui/effects/task_plan.h"
#include "ui/output/output_state.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {
struct LoopState;
}

namespace vantrel::ui::effects {

using effects::LoopState;
using effects::StandaloneTaskPlan;

std::vector<output::OutputMonitorOption> output_options(const shell::IcedShell& shell);
std::optional<output::StandaloneOutputTarget> standalone_output_target(
    const shell::IcedShell& shell);

// The output plan after a `SetOutput` follow-up, with its post action
// (status line, closing list, the control window focused again).
StandaloneTaskPlan standalone_output_action_plan(shell::IcedShell& shell, LoopState& loop,
                                                 core::app::OutputAction mode, bool was_live,
                                                 base::Instant now);

// Gives every open request in the plan an id and makes it the pending open.
void admit_output_window_open_requests(LoopState& loop, StandaloneTaskPlan& plan);
// Turns the admitted open of `display` into an exact (hidden) open; an
// open that cannot be made exact is dropped with an error line.
StandaloneTaskPlan require_exact_output_open(LoopState& loop, StandaloneTaskPlan plan,
                                             const std::string& display,
                                             const output::OutputMonitorSelector& selector);

StandaloneTaskPlan apply_output_window_opened(shell::IcedShell& shell, LoopState& loop,
                                              const values::message::OutputWindowOpened& opened,
                                              base::Instant now);
// A close request of an output window (the control window's is the clean exit's).
StandaloneTaskPlan apply_output_window_close_requested(shell::IcedShell& shell, LoopState& loop,
                                                       values::WindowId window, base::Instant now);
void apply_window_closed(shell::IcedShell& shell, LoopState& loop, values::WindowId window,
                         base::Instant now);
StandaloneTaskPlan apply_output_window_scale_factor_measured(
    shell::IcedShell& shell, LoopState& loop,
    const values::message::OutputWindowScaleFactorMeasuredForTarget& m);
StandaloneTaskPlan apply_output_window_fullscreen_promotion(
    shell::IcedShell& shell, LoopState& loop,
    const values::message::OutputWindowPlacementSubmitted& m);
StandaloneTaskPlan apply_output_window_moved(shell::IcedShell& shell, LoopState& loop,
                                             values::WindowId window);
StandaloneTaskPlan apply_exact_output_covered(shell::IcedShell& shell, LoopState& loop,
                                              const values::message::ExactOutputCovered& m,
                                              base::Instant now);

// The timer's (or the control window's) request; none while one is pending.
StandaloneTaskPlan begin_output_monitor_discovery(LoopState& loop,
                                                  std::optional<values::WindowId> for_window);
StandaloneTaskPlan apply_output_monitor_rediscovery_completed(
    shell::IcedShell& shell, LoopState& loop,
    const values::message::OutputMonitorRediscoveryCompleted& m, base::Instant now);

// Reads the renderer's feedback for the armed window (tick work).
StandaloneTaskPlan poll_output_render_feedback(shell::IcedShell& shell, LoopState& loop,
                                               base::Instant now);
// When the active window awaits its first present: the instant it is due to be checked.
// How long an output window may go without its first present after its
// feedback was armed. Counted from the arming instant, so a render thread
// stuck inside one try still fails the window; long enough that a software
// GPU readying the show's first programs on the render thread (seconds on a
// loaded machine) is not taken for a window that never shows.
inline constexpr base::Duration OUTPUT_FIRST_PRESENT_DEADLINE = base::Duration::from_secs(20);

std::optional<base::Instant> output_presentation_deadline(const LoopState& loop);

// The monitor-size diagnostic line of the active window while output is on.
void log_output_window_monitor_size_measured(
    const shell::IcedShell& shell, const LoopState& loop,
    const values::message::OutputWindowMonitorSizeMeasured& m);

// The output window the program goes to, while output is on and it is not hidden.
std::optional<values::WindowId> output_window_showing_program(const shell::IcedShell& shell,
                                                              const LoopState& loop);

}  // namespace vantrel::ui::effects
