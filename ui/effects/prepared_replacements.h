#pragma once
// When cells were repointed to their verified prepared files, the running
// show follows: the loaded-cell marks and queued launches of those cells, and
// the layers' opens, preloads and playing sources (the runtime reopens or
// hands them off at the clip's position).

#include <filesystem>
#include <vector>

#include "base/time.h"
#include "ui/effects/task_plan.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

struct LoopState;

void reconcile_prepared_cell_replacements(
    shell::IcedShell& shell, const std::vector<runtime::PreparedCellReplacement>& replacements);

// "Use prepared" for these sources: the check of their prepared files on a
// worker, or nothing when it was turned down (the browser's status says why).
StandaloneTaskPlan verify_prepared_media_plan(shell::IcedShell& shell, const LoopState& loop,
                                              const std::vector<std::filesystem::path>& sources,
                                              base::Instant now);

// The worker's answer: the cells are repointed and the running show follows.
void apply_prepared_media_verified(shell::IcedShell& shell, LoopState& loop,
                                   const values::message::PreparedMediaVerified& verified,
                                   base::Instant now);

}  // namespace vantrel::ui::effects
