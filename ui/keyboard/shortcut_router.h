#pragma once
// Where a pressed key goes, decided from its `KeyPress`: the keymap editor's
// capture, a fixed command, an open dialog or menu, the open editor's history,
// the keymap's command for the show as it is, or nothing.

#include <optional>

#include "base/time.h"
#include "core/app/app_action.h"
#include "ui/effects/task_plan.h"
#include "ui/values/key_press.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}
namespace vantrel::ui::effects {
struct LoopState;
}

namespace vantrel::ui::keyboard {

// The update opens this scope at its top; an inner scope leaves the press of
// the outer one alone. Outside a scope each read looks the key up again.
class ScopedKeyPress {
  public:
    ScopedKeyPress(shell::IcedShell& shell, const values::IcedMessage& message);
    ~ScopedKeyPress();
    ScopedKeyPress(const ScopedKeyPress&) = delete;
    ScopedKeyPress& operator=(const ScopedKeyPress&) = delete;

  private:
    shell::IcedShell& shell_;
    bool owner_ = false;
};
// The press of the open scope; outside one, the lookup for this key.
values::KeyPress key_press_of(const shell::IcedShell& shell,
                              const values::message::ShortcutKey& key);

// The rule holds for the shell as it is now.
bool fixed_rule_holds(const shell::IcedShell& shell, values::FixedRule rule);

// The plan when the key ends before the control-window cycle (swallowed, or
// a fixed command that comes back as its message); none when it goes on.
std::optional<effects::StandaloneTaskPlan> route_shortcut_key_press(
    shell::IcedShell& shell, effects::LoopState& loop, const values::message::ShortcutKey& key,
    base::Instant now);

// What one press does inside the control-window cycle, decided in one place
// once the cycle resolves it (after its due work ran): the resolver's stages
// read it and apply.
struct CycleKey {
    // An Undo or Redo chord: the open editor's step, or an empty action when
    // no editor takes it.
    std::optional<std::optional<core::app::AppAction>> history;
    bool toggles_midi_assignment = false;        // the keymap's key for it, not typed
    bool cancels_midi_assignment = false;        // Escape while assigning, nothing typed
    std::optional<core::app::AppAction> action;  // the keymap's
    // Where the text focus goes after the key.
    std::optional<values::ActiveTextInput> next_focus;
    bool latches_output = false;  // the output-toggle key: held until released
};
CycleKey resolve_cycle_key(const shell::IcedShell& shell, const values::message::ShortcutKey& key);

// The editor shortcuts (undo, redo, nudges) act: that editor is open in the
// dock, no text input is active, no menu or dialog.
bool mapping_shortcuts_enabled(const shell::IcedShell& shell);
bool sequence_shortcuts_enabled(const shell::IcedShell& shell);

// What an Undo or Redo chord does: nothing when the press is no such chord;
// an empty action when no editor takes it; else the open editor's step.
std::optional<std::optional<core::app::AppAction>> editor_history_action(
    const shell::IcedShell& shell, const values::KeyPress& press);

// The keymap's action for the press, with the show's layers, selection and
// output; none while a field types the key.
std::optional<core::app::AppAction> keymap_shortcut_action(const shell::IcedShell& shell,
                                                           const values::KeyPress& press);

// Keys bound to the audience overrides and the sequence go change no show
// state, so they leave the crash-recovery autosave alone.
bool key_message_runs_runtime_only_command(const shell::IcedShell& shell,
                                           const values::IcedMessage& message);

}  // namespace vantrel::ui::keyboard
