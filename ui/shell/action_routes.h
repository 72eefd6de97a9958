#pragma once
// Applies one resolved action to the show model, the layer media runtime and
// the shell: the route every action of the update cycle takes.

#include "base/time.h"
#include "core/app/app_action.h"

namespace vantrel::ui::shell {

class IcedShell;

struct ShellActionOutcome {
    bool handled = false;
    // The action changed the preset controls (a template opened, saved or relinked).
    bool preset_effect = false;
};

ShellActionOutcome apply_shell_message_action(IcedShell& shell, const core::app::AppAction& action, base::Instant now);

}  // namespace vantrel::ui::shell
