#pragma once
// The autopilot on each tick: every layer's facts, its failure reports and
// back-off, the due check and the next cell, launched through the operator's
// own path as one batch. Also the tick need it leaves for the subscriptions,
// and the shift of pending due work when the tempo clock was held.

#include <optional>
#include <vector>

#include "base/time.h"
#include "core/app/autopilot.h"
#include "core/app/tick_need.h"
#include "ui/update/carried.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {
struct LoopState;
}

namespace vantrel::ui::update {

// One entry per layer of the show.
std::vector<core::app::AutopilotFacts> autopilot_facts(const shell::IcedShell& shell,
                                                       base::Instant now);

// The launches go to `apply` as one batch of the tick's cycle; returns the
// layers it launched (each claimed for the autopilot).
std::vector<base::LayerIndex> apply_autopilot_tick(shell::IcedShell& shell,
                                                   effects::LoopState& loop, base::Instant now,
                                                   const ApplyCarriedActions& apply);

std::optional<core::app::TickNeed> autopilot_tick_need(const shell::IcedShell& shell,
                                                       base::Instant now);

// Every pending due instant of the launch schedule and the autopilot moves by
// the shift; one that would leave the clock's range keeps its value.
void shift_pending_due_work_by(shell::IcedShell& shell, const core::app::NearestBeat& shift);

}  // namespace vantrel::ui::update
