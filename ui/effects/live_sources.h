#pragma once
// The LIVE list kept current by discovery passes: a refresh starts one pass
// on a worker (never two at once), and its answer is merged so that a backend
// that failed this time keeps the sources it had. With --camera-autostart the
// only camera found goes onto an empty first layer.

#include <string>
#include <vector>

#include "base/time.h"
#include "core/app/live_input.h"
#include "ui/effects/task_plan.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

struct LoopState;

struct MergedLiveSources {
    std::vector<core::app::LiveInputSource> sources;
    std::vector<std::string> notices;
};
MergedLiveSources merged_live_sources_after_discovery(
    const std::vector<core::app::LiveInputSource>& current,
    const values::LiveSourceDiscoveryOutcome& outcome);

// `RefreshLiveSources`: one pass on a worker, or nothing while one is pending
// or when the program wired no pass.
StandaloneTaskPlan begin_live_source_discovery(shell::IcedShell& shell, LoopState& loop);
// `LiveSourceDiscoveryCompleted`: a stale or repeated token changes nothing.
StandaloneTaskPlan apply_live_source_discovery_completed(
    shell::IcedShell& shell, LoopState& loop,
    const values::message::LiveSourceDiscoveryCompleted& done, base::Instant now);

}  // namespace vantrel::ui::effects
