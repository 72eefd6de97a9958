#pragma once
// The commands whose chords no operator can rebind: the File menu's template
// commands and Exit, and the open editor's Undo and Redo. One row each holds
// what the File menu, the Keyboard Shortcuts guide, the keymap editor's
// refusal of a reserved chord and the key router need to know of it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_action.h"
#include "core/control_inputs/keymap.h"
#include "ui/values/message.h"
#include "ui/values/window_chrome.h"

namespace vantrel::ui::values {

enum class FixedCommandId : uint8_t { Open, Save, SaveAs, Exit, Undo, Redo };

// When the command runs. The File menu greys its row out while the rule does
// not hold; the key of an `EditorOpen` command does nothing at all then, while
// the template keys stay global shortcuts (their routes refuse what they must).
// A template save is queued, never refused, so Save and Save As always run.
enum class FixedRule : uint8_t { Always, OutputOff, EditorOpen };

// Whose history an Undo or Redo steps through: the editor open in the dock
// (the mapping editor's, or the sequence editor's).
enum class UndoFamily : uint8_t { None, OpenEditor };

// A chord of a fixed command: Ctrl, maybe Shift, and one letter.
struct FixedChord {
    char letter = 0;  // lower case
    bool shift = false;
    std::string label() const;
};

struct FixedCommand {
    FixedCommandId id;
    std::string_view menu_label;  // the File menu's row; empty: no menu row
    std::string_view guide_group;
    std::string_view guide_label;
    std::array<FixedChord, 2> chords;  // the second one's letter 0 when there is one
    FixedRule rule;
    UndoFamily undo;
    // The message the command sends (the menu row's and the key's).
    values::IcedMessage (*message)();

    size_t chord_count() const { return chords[1].letter ? 2 : 1; }
};

inline constexpr std::array<FixedCommand, 6> FIXED_COMMANDS = {{
    {FixedCommandId::Open,
     "Open Template…",
     "Template",
     "Open template",
     {{{'o', false}, {}}},
     FixedRule::OutputOff,
     UndoFamily::None,
     [] { return values::IcedMessage(values::message::BrowseTemplateOpen{}); }},
    {FixedCommandId::Save,
     "Save Template",
     "Template",
     "Save template",
     {{{'s', false}, {}}},
     FixedRule::Always,
     UndoFamily::None,
     [] {
         return values::IcedMessage(values::message::Dispatch{core::app::action::SavePreset{}});
     }},
    {FixedCommandId::SaveAs,
     "Save Template As…",
     "Template",
     "Save template as",
     {{{'s', true}, {}}},
     FixedRule::Always,
     UndoFamily::None,
     [] { return values::IcedMessage(values::message::BrowseTemplateSaveAs{}); }},
    {FixedCommandId::Exit,
     "Exit",
     "Template",
     "Exit",
     {{{'q', false}, {}}},
     FixedRule::Always,
     UndoFamily::None,
     [] {
         return values::IcedMessage(
             values::message::Legal{.control = static_cast<uint32_t>(values::LegalControl::Exit)});
     }},
    {FixedCommandId::Undo,
     {},
     "Mapping editor",
     "Undo mapping",
     {{{'z', false}, {}}},
     FixedRule::EditorOpen,
     UndoFamily::OpenEditor,
     [] {
         return values::IcedMessage(values::message::Dispatch{core::app::action::UndoMapping{}});
     }},
    {FixedCommandId::Redo,
     {},
     "Mapping editor",
     "Redo mapping",
     {{{'z', true}, {'y', false}}},
     FixedRule::EditorOpen,
     UndoFamily::OpenEditor,
     [] {
         return values::IcedMessage(values::message::Dispatch{core::app::action::RedoMapping{}});
     }},
}};

const FixedCommand& fixed_command(FixedCommandId id);

// The fixed command a pressed key runs: exactly Ctrl (and Shift where the
// chord has it) with the chord's letter, in either case.
const FixedCommand* fixed_command_for(const core::control_inputs::Key& key,
                                      const core::control_inputs::KeyModifiers& modifiers);

// The fixed command that owns a chord the operator tries to bind: its guide label.
std::optional<std::string_view> reserved_for(const core::control_inputs::KeyChord& chord);

bool is_reserved(const core::control_inputs::KeyChord& chord);

}  // namespace vantrel::ui::values
