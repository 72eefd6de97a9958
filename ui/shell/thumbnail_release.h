#pragma once
// Projector output went off: the thumbnail work held back while it was live
// (the listing's and the cells' pictures) starts now.

#include <cstdint>

namespace vantrel::ui::shell {

class IcedShell;

// By the operator's output action, or because the output window closed, was
// refused or stopped rendering (its lifecycle).
enum class OutputDeactivation : uint8_t { Action, Lifecycle };
void schedule_deferred_thumbnail_jobs_after_output_deactivation(IcedShell& shell,
                                                                OutputDeactivation how);

}  // namespace vantrel::ui::shell
