#pragma once
// The mapping editor's own keys: the history chords (undo, redo) and the arrow
// nudges, a held arrow being one undo step. They move the keyboard's part of
// the interaction state (the text focus, the held arrow's run) and say how
// their action is applied; the resolve step applies nothing either, it hands
// this on.

#include <cstdint>
#include <optional>

#include "core/app/app_action.h"
#include "core/app/mapping_history.h"
#include "core/control_inputs/key.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::keyboard {

struct CycleKey;

// What one of these keys does: its action (none when the key is only taken,
// so it never reaches the keymap), whether it ends an open mapping interaction
// first, and the mapping gesture it opens in the history.
struct MappingKeyStep {
    std::optional<core::app::AppAction> action;
    bool ends_replaced_interaction = false;
    std::optional<core::app::MappingGestureKey> opens_gesture;
};

// None when the press is no Undo or Redo chord.
std::optional<MappingKeyStep> history_key_step(shell::IcedShell& shell, const CycleKey& key);

// None when the arrow is not the mapping editor's (outside it the arrows stay
// the keymap's); a repeat only continues its own run.
std::optional<MappingKeyStep> nudge_key_step(shell::IcedShell& shell,
                                             const core::control_inputs::Key& key,
                                             const core::control_inputs::KeyModifiers& modifiers,
                                             bool repeat);

// The held arrow's run ends (a real release, a window boundary, another
// interaction): its gesture closes as one undo step.
void end_keyboard_nudge(shell::IcedShell& shell);

// Moves whenever an open mapping interaction is cancelled; a run or a drag of
// an older generation is stale.
uint64_t mapping_interaction_generation(const shell::IcedShell& shell);

}  // namespace vantrel::ui::keyboard
