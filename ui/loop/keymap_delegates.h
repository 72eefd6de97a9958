#pragma once
// The delegate's own routing of a pressed key, before the control-window
// update cycle sees it: keymap capture, undo chords outside their editors,
// held-back nudges, dialog and menu keys, the fixed File shortcuts and the
// output-toggle latch. Also the keymap editor's controls.

#include <cstdint>
#include <optional>

#include "base/time.h"
#include "ui/loop/task_plan.h"
#include "ui/shell/message.h"
#include "ui/shell/window_chrome.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::loop {

struct LoopState;

using shell::KeymapControl;

inline constexpr std::string_view KEY_UNUSABLE_STATUS =
    "That key can't be used. Press another, or Esc to cancel.";
inline constexpr std::string_view KEYMAP_RESET_STATUS = "All keys are back to their defaults.";

// The plan when the key ends here (swallowed, or a File shortcut that comes
// back as its message); none when it goes on to the update cycle.
std::optional<StandaloneTaskPlan> route_shortcut_key_press(shell::IcedShell& shell, LoopState& loop,
                                                           const shell::message::ShortcutKey& key,
                                                           base::Instant now);

// The key the keymap editor waits for: binds, clears or cancels.
void apply_captured_key(shell::IcedShell& shell, LoopState& loop,
                        const shell::ShortcutKeyValue& key, const shell::Modifiers& modifiers);

StandaloneTaskPlan apply_keymap_control(shell::IcedShell& shell, LoopState& loop,
                                        const shell::message::Keymap& control);

// Keys bound to the audience overrides and the sequence go change no show
// state, so they leave the crash-recovery autosave alone.
bool key_message_runs_runtime_only_command(const shell::IcedShell& shell,
                                           const shell::IcedMessage& message);

}  // namespace vantrel::ui::loop
