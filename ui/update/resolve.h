#pragma once
// Turns one control-window message into at most one action and applies what
// the message means: keymap shortcuts, mapping undo and redo, arrow nudges,
// text focus, a half-typed BPM, MIDI assignment, menus, library drags and
// mapping gestures that form one undo step.

#include <optional>

#include "core/app/app_action.h"
#include "ui/keyboard/text_focus.h"
#include "ui/shell/message.h"

namespace vantrel::ui::shell {

class IcedShell;

struct ResolvedShellMessage {
    std::optional<core::app::AppAction> action;
    std::optional<ActiveTextInput> next_active;
};

// The route table: what a message resolves to and where the focus goes; reads
// the shell only.
ResolvedShellMessage resolve_shell_message(const IcedShell& shell, const IcedMessage& message);

std::optional<core::app::AppAction> resolve_and_apply_shell_message(IcedShell& shell,
                                                                    IcedMessage message);
std::optional<core::app::AppAction> resolve_and_apply_shell_message_with_preset_effect(
    IcedShell& shell, IcedMessage message, bool& preset_effect);

// The typed BPM applies when it reads as a number, else the field reverts.
void commit_or_revert_pending_bpm_input(IcedShell& shell);
// The field still edits the coordinate it was built for.
bool coordinate_focus_is_current(const IcedShell& shell, const MappingCoordinateField& field);
// A focused coordinate field that the rebuilt panels no longer show (the
// editor closed, the point is gone) gives the keyboard back, so shortcuts are
// never left blocked.
void release_focus_of_dropped_draft(IcedShell& shell);

}  // namespace vantrel::ui::shell
