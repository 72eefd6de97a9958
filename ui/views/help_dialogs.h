#pragma once
// The Help menu's two dialogs: Quick Start (the sample media, the user guide
// and the last thing those controls did) and Keyboard Shortcuts (the
// rebindable keys with their capture, the fixed shortcuts, and whether the
// keys are saved).

#include <optional>
#include <string>

#include "core/control_inputs/keymap.h"
#include "core/settings/settings_save_queue.h"
#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

inline constexpr std::string_view KEYMAP_PROMPT =
    "Click a key, then press the new one. Backspace clears it. Esc cancels.";

element::Element quick_start_dialog(const shell::IcedShell& shell);

// The rebindable part around a given fixed section: header with the notice
// or the prompt, the command lists, the matrix and layer keys, the save notice.
element::Element keymap_dialog(const core::control_inputs::KeyboardState& keyboard,
                               element::Element fixed_section, element::Message close,
                               const core::settings::SettingsSaveStatus& saved);
element::Element keyboard_shortcuts_dialog(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
