#pragma once
// The resolve step of the update: turns one control-window message into at
// most one action of its own and says how it is applied: keymap shortcuts,
// mapping undo and redo, arrow nudges, text focus, a half-typed BPM, MIDI
// assignment, menus, library drags and mapping gestures that form one undo
// step. It keeps the interaction state (focus, drag, assignment mode, the
// mapping history's runs) and applies nothing: the apply step hands what it
// resolved to the action routes.

#include <optional>

#include "core/app/app_action.h"
#include "core/app/mapping_history.h"
#include "ui/keyboard/text_focus.h"
#include "ui/values/message.h"

namespace vantrel::ui::keyboard {
struct CycleKey;
}

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

struct ResolvedShellMessage {
    std::optional<core::app::AppAction> action;
    std::optional<values::ActiveTextInput> next_active;
};

// What one message resolved to: the actions to apply, in order, and how.
struct Resolution {
    // The BPM typed into the field the message leaves: `SetBpm` when it reads
    // as a number, else `SetBpmInput` putting the tempo back. Applied first.
    std::optional<core::app::AppAction> bpm_commit;
    // The message's own action: the one the cycle classifies and returns.
    std::optional<core::app::AppAction> action;
    // An open mapping interaction that the action replaces ends before it.
    bool ends_replaced_interaction = false;
    // The mapping gesture the action is a step of opens in the history: before
    // the action, so its first step records the state before it, or after it
    // for a selection that starts a gesture.
    std::optional<core::app::MappingGestureKey> opens_gesture;
    bool gesture_after_action = false;
};

// The route table: what a message resolves to and where the focus goes; reads
// the shell only. A key press the cycle already decided is not decided again.
ResolvedShellMessage resolve_shell_message(const shell::IcedShell& shell,
                                           const values::IcedMessage& message,
                                           const keyboard::CycleKey* decided_key = nullptr);

// The resolve step: the message's resolution, with the interaction state it
// moves (focus, drag, assignment mode, menus) already moved.
Resolution resolve_message_step(shell::IcedShell& shell, const values::IcedMessage& message);
// The apply step: hands the resolution's actions to the action routes, in
// order; true when a template was loaded by it.
bool apply_resolution_step(shell::IcedShell& shell, const Resolution& resolution);
// Both, as the cycle runs them: the action the message resolved to.
std::optional<core::app::AppAction> resolve_and_apply_shell_message(shell::IcedShell& shell,
                                                                    values::IcedMessage message);

// The typed BPM's action: `SetBpm` when it reads as a number, else
// `SetBpmInput` with the current tempo, which puts the field back.
core::app::AppAction pending_bpm_commit(const shell::IcedShell& shell);
// The field still edits the coordinate it was built for.
bool coordinate_focus_is_current(const shell::IcedShell& shell,
                                 const values::MappingCoordinateField& field);
// A focused coordinate field that the rebuilt panels no longer show (the
// editor closed, the point is gone) gives the keyboard back, so shortcuts are
// never left blocked.
void release_focus_of_dropped_draft(shell::IcedShell& shell);

}  // namespace vantrel::ui::update
