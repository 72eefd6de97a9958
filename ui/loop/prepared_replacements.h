#pragma once
// When cells were repointed to their verified prepared files, the running
// show follows: the loaded-cell marks and queued launches of those cells, and
// the layers' opens, preloads and playing sources (the runtime reopens or
// hands them off at the clip's position).

#include <vector>

#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::loop {

void reconcile_prepared_cell_replacements(shell::IcedShell& shell,
                                          const std::vector<runtime::PreparedCellReplacement>& replacements);

}  // namespace vantrel::ui::loop
