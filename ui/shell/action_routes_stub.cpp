// Temporary: stands in for the full action routing until it is merged.
#include "ui/shell/action_routes.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

// Each get_if yields null unless the variant holds that type, so at most one branch runs. An
// action outside these four gets a default outcome and leaves the shell as it was. The instant is
// not used.
ShellActionOutcome apply_shell_message_action(IcedShell& shell, const core::app::AppAction& action, base::Instant) {
    namespace a = core::app::action;
    if (const auto* s = std::get_if<a::SetCrossfader>(&action)) {
        shell.model.set_crossfader(s->value);
        return {true, false};
    }
    if (const auto* n = std::get_if<a::NudgeCrossfader>(&action)) {
        shell.model.nudge_crossfader(n->value);
        return {true, false};
    }
    if (const auto* l = std::get_if<a::SelectPerformanceTargetLayer>(&action)) {
        shell.ui.selected_target = l->layer;
        return {true, false};
    }
    if (const auto* b = std::get_if<a::SetBpm>(&action)) {
        shell.model.bpm = b->value;
        return {true, false};
    }
    return {};
}

}  // namespace vantrel::ui::shell
