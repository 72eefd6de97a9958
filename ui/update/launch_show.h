#pragma once
// `--template`, `--play` and `--open-output[=DISPLAY]`: once the control
// window is open and the legal terms are accepted, the template opens, the
// layers settle (at most 10 s), every ready layer plays and the output opens
// on its display. A display that cannot be opened yet is waited for: the
// status line says so every 2 s and a discovery is asked for each time.

#include <filesystem>
#include <optional>
#include <string>

#include "base/time.h"
#include "ui/effects/task_plan.h"
#include "ui/update/routed.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {
struct LoopState;
struct LaunchShowRun;
}  // namespace vantrel::ui::effects

namespace vantrel::ui::update {

struct LaunchShowPlan;

inline constexpr base::Duration LAUNCH_SETTLE_LIMIT = base::Duration::from_secs(10);
inline constexpr base::Duration LAUNCH_DISPLAY_RETRY = base::Duration::from_secs(2);

// None when there is nothing to do; a restored crash session drops the template.
std::optional<effects::LaunchShowRun> launch_show_run_for_startup(const LaunchShowPlan& plan,
                                                                  bool restored);

// One step of the run: the plan it made, and what it hands to the cycle (the
// template's open, the layers' starts, the output's switch-on).
Routed apply_launch_show_tick(shell::IcedShell& shell, effects::LoopState& loop, base::Instant now);
// After the cycle began the template's open: the run waits for its answer, or
// ends when the open was refused.
void note_launch_template_opening(shell::IcedShell& shell, effects::LoopState& loop,
                                  const std::filesystem::path& path);
// A template read on its worker, applied; the launch run waiting for it goes
// on, or ends when it did not open.
effects::StandaloneTaskPlan apply_template_load_answer(
    shell::IcedShell& shell, effects::LoopState& loop,
    const values::message::TemplateLoadCompleted& done);

// What a step of the run waits for, as one value: a message that changes it
// is followed at once by the next step, not by the next tick of its timer
// (which stays for the waits that are timed).
struct LaunchReadiness {
    bool exiting = false;
    bool control_window = false;
    bool legal_terms = false;
    bool template_to_open = false;
    bool template_opening = false;
    bool layers_loading = false;
    bool first_discovery_outstanding = false;
    size_t monitors = 0;
    bool output_enabled = false;
    bool output_shown = false;
    bool operator==(const LaunchReadiness&) const = default;
};
// None while no run is under way.
std::optional<LaunchReadiness> launch_readiness(const shell::IcedShell& shell,
                                                const effects::LoopState& loop);

// While the run is to open the output, is not waiting for its display and
// has not gone past its layers' settling and one display retry: the output's
// first picture is drawn before the control window's program preview, whose
// first draws (a software GPU compiles at its first draw) would otherwise
// come first on the one render thread.
bool launch_output_opening(const effects::LoopState& loop, base::Instant now);

// The dispatch the start of one layer needs, if it is ready to play.
std::optional<core::app::AppAction> layer_start_action(const shell::IcedShell& shell,
                                                       base::LayerIndex layer);

}  // namespace vantrel::ui::update
