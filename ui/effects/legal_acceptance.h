#pragma once
// The legal terms' acceptance: written to the settings file on a worker, the
// gate opening on its answer.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/time.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/task_plan.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

// The legal acceptance's settings write answers with this token.
inline constexpr uint64_t LEGAL_ACCEPTANCE_TOKEN = std::numeric_limits<uint64_t>::max();
StandaloneTaskPlan accept_current_legal_terms(shell::IcedShell& shell, LoopState& loop);
// The write's answer: the gate opens, or stays locked with the reason.
void apply_legal_acceptance_saved(shell::IcedShell& shell, LoopState& loop,
                                  const std::optional<std::string>& error, base::Instant now);

}  // namespace vantrel::ui::effects
