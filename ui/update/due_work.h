#pragma once
// Quantized work that has fallen due: the snapshot of what is due at one
// instant, and the pre-cycle that fires it (scene switch, layer triggers,
// restarts) before a message is applied.

#include <vector>

#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/launch_schedule.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

struct DueLayerTriggerAction {
    core::app::PendingLayerTrigger trigger;
    base::Instant due;
    base::Duration lateness;
    base::LayerIndex layer{};
};

struct DueRestartAction {
    base::LayerIndex layer{};
    base::Instant due;
    core::app::QuantizedRestart quantization = core::app::QuantizedRestart::Beat;
    base::Duration lateness;
};

struct DueWorkPlan {
    std::vector<DueLayerTriggerAction> layer_triggers;
    std::vector<DueRestartAction> restarts;
    bool empty() const { return layer_triggers.empty() && restarts.empty(); }
};

// While paused, clip launches and restarts wait; sequence cuts still fire.
DueWorkPlan collect_due_work_plan(const core::app::LaunchSchedule& schedule, base::Instant now,
                                  bool paused);

// Whether anything would fire at `now` (the shell is left as it was).
bool shell_pre_cycle_has_due_work(const shell::IcedShell& shell, base::Instant now);

// Fires a collected plan; every fired item leaves the schedule first, so it
// fires at most once even when its load fails. Decoder work is issued
// without waiting for the decoder.
void run_pre_message_cycle_with_due_work_plan(shell::IcedShell& shell, base::Instant now,
                                              bool paused, DueWorkPlan plan);
// Collects at `now` with the tempo's pause state and fires.
void run_shell_pre_message_cycle_at(shell::IcedShell& shell, base::Instant now);

}  // namespace vantrel::ui::update
