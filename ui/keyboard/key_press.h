#pragma once
// The lookup of a pressed key, once per key: its keymap command and the fixed
// command of its chord.

#include "core/control_inputs/keymap.h"
#include "ui/values/key_press.h"
#include "ui/values/message.h"

namespace vantrel::ui::values {

KeyPress resolve_key_press(const core::control_inputs::Keymap& keymap,
                           const values::message::ShortcutKey& key);

}  // namespace vantrel::ui::values
