// The apply step of the update: what the resolve step made of a message goes
// to the action routes, in order, with the mapping history's part around it.

#include "ui/actions/action_routes.h"
#include "ui/shell/shell.h"
#include "ui/update/cycle.h"
#include "ui/update/resolve.h"

namespace vantrel::ui::update {

namespace app = core::app;
namespace act = core::app::action;

namespace {

// Decides whether an action takes over from a mapping interaction in progress. The explicit cases
// are tested before the UI family, so undo, redo and copy never count and the mirror and reset
// actions always do, whatever family they belong to.
bool mapping_action_replaces_interaction(const app::AppAction& action) {
    if (std::holds_alternative<act::UndoMapping>(action) ||
        std::holds_alternative<act::RedoMapping>(action) ||
        std::holds_alternative<act::CopyLayerMapping>(action))
        return false;
    if (std::holds_alternative<act::SetLayerMirror>(action) ||
        std::holds_alternative<act::SetOverallMirror>(action) ||
        std::holds_alternative<act::ResetAllEffects>(action))
        return true;
    const auto family = shell_action_ui_family(action);
    return family == ShellActionUiFamily::Selection ||
           family == ShellActionUiFamily::CompositionCanvas ||
           family == ShellActionUiFamily::GeometryDrag ||
           family == ShellActionUiFamily::GeometryStructure;
}

actions::ShellActionOutcome route(shell::IcedShell& shell, const app::AppAction& action) {
    return actions::apply_shell_message_action(shell, action, shell::shell_now(shell));
}

}  // namespace

bool apply_resolution_step(shell::IcedShell& shell, const Resolution& resolution) {
    // A tempo commit goes first and is routed even when the message carries no action; its outcome
    // does not affect the return value.
    if (resolution.bpm_commit) route(shell, *resolution.bpm_commit);
    if (!resolution.action) return false;
    const app::AppAction& action = *resolution.action;
    auto& history = shell.ui.mapping_history;
    if (resolution.ends_replaced_interaction && mapping_action_replaces_interaction(action)) {
        // The old gesture is closed before the new action changes the model, so its end state
        // excludes that action. The counter rises even if no gesture was open.
        if (history.gesture_open()) history.end_gesture(shell.model);
        ++shell.mapping_interactions_cancelled;
    }
    const auto& gesture = resolution.opens_gesture;
    // begin_gesture is given the live model, so its place relative to route decides whether the
    // gesture starts from the state before or after the action. At most one of the two calls runs.
    if (gesture && !resolution.gesture_after_action) history.begin_gesture(*gesture, shell.model);
    const bool preset_effect = route(shell, action).preset_effect;
    if (gesture && resolution.gesture_after_action) history.begin_gesture(*gesture, shell.model);
    return preset_effect;
}

}  // namespace vantrel::ui::update
