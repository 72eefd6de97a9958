#pragma once
// The keymap editor's controls: the key it waits for binds, clears or cancels,
// and its reset and retry buttons.

#include <string_view>

#include "core/control_inputs/key.h"
#include "ui/effects/task_plan.h"
#include "ui/values/message.h"
#include "ui/values/window_chrome.h"

namespace vantrel::ui::shell {
class IcedShell;
}
namespace vantrel::ui::effects {
struct LoopState;
}

namespace vantrel::ui::keyboard {

using values::KeymapControl;

inline constexpr std::string_view KEY_UNUSABLE_STATUS =
    "That key can't be used. Press another, or Esc to cancel.";
inline constexpr std::string_view KEYMAP_RESET_STATUS = "All keys are back to their defaults.";

// The key the keymap editor waits for: binds, clears or cancels.
void apply_captured_key(shell::IcedShell& shell, effects::LoopState& loop,
                        const core::control_inputs::Key& key,
                        const core::control_inputs::KeyModifiers& modifiers);

effects::StandaloneTaskPlan apply_keymap_control(shell::IcedShell& shell, effects::LoopState& loop,
                                                 const values::message::Keymap& control);

}  // namespace vantrel::ui::keyboard
