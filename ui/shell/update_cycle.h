#pragma once
// The control-window update cycle's entry points, called by the application
// loop for every message it routes to the shell and for every batch of actions
// its tick work produces.

#include <optional>
#include <vector>

#include "core/app/app_action.h"
#include "ui/shell/message.h"

namespace vantrel::ui::shell {

class IcedShell;

// Runs one message through the cycle; returns the action it resolved to, for
// the caller's own follow-up.
std::optional<core::app::AppAction> update_shell_message(IcedShell& shell, IcedMessage message);
// Applies the actions in order through one cycle, with one rebuild afterwards.
void update_shell_dispatch_batch(IcedShell& shell, std::vector<core::app::AppAction> actions);

}  // namespace vantrel::ui::shell
