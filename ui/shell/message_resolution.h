#pragma once
// Turns one control-window message into at most one action and applies what
// the message means: keymap shortcuts, mapping undo and redo, arrow nudges,
// text focus, a half-typed BPM, MIDI assignment, menus, library drags and
// mapping gestures that form one undo step.

#include <optional>

#include "core/app/app_action.h"
#include "ui/shell/message.h"
#include "ui/shell/text_focus.h"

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

// A mapping editor is open in the dock, no text input is active, no menu or dialog.
bool mapping_shortcuts_enabled(const IcedShell& shell);
bool sequence_shortcuts_enabled(const IcedShell& shell);
// The typed BPM applies when it reads as a number, else the field reverts.
void commit_or_revert_pending_bpm_input(IcedShell& shell);
// The field still edits the coordinate it was built for.
bool coordinate_focus_is_current(const IcedShell& shell, const MappingCoordinateField& field);
// A focused coordinate field that the rebuilt panels no longer show (the
// editor closed, the point is gone) gives the keyboard back, so shortcuts are
// never left blocked.
void release_focus_of_dropped_draft(IcedShell& shell);

// A key press is looked up in the keymap once per update: the update opens
// this scope at its top, and the cycle opens one for callers that run it on
// their own (an inner scope leaves the press of the outer one alone).
class ScopedKeyPress {
  public:
    ScopedKeyPress(IcedShell& shell, const IcedMessage& message);
    ~ScopedKeyPress();
    ScopedKeyPress(const ScopedKeyPress&) = delete;
    ScopedKeyPress& operator=(const ScopedKeyPress&) = delete;

  private:
    IcedShell& shell_;
    bool owner_ = false;
};
// The press of the open scope; outside one, the lookup for this key.
KeyPress key_press_of(const IcedShell& shell, const message::ShortcutKey& key);

// How a toolkit key event enters the cycle. Auto-repeat arrives as release and
// press pairs: the press is a repeat and the release is no release at all.
enum class KeyEventPhase : uint8_t { Pressed, Repeated, Released, Ignored };
KeyEventPhase key_event_phase(bool pressed, bool auto_repeat);

}  // namespace vantrel::ui::shell
