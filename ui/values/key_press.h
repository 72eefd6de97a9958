#pragma once
// A pressed key with everything the update asks of it, looked up once: the
// keymap's command and the fixed command of its chord. Every step of the key
// routing, the loop's and the cycle's, reads this.

#include <optional>

#include "core/control_inputs/key.h"
#include "core/control_inputs/keymap.h"
#include "ui/values/fixed_commands.h"
#include "ui/values/message.h"

namespace vantrel::ui::values {

struct KeyPress {
    core::control_inputs::Key key;
    core::control_inputs::KeyModifiers modifiers;
    std::optional<core::control_inputs::KeyCommand> command;
    const FixedCommand* fixed = nullptr;

    bool runs(core::control_inputs::KeyCommand::Kind kind) const {
        return command && command->kind == kind;
    }
    bool operator==(const KeyPress&) const = default;
};

}  // namespace vantrel::ui::values
