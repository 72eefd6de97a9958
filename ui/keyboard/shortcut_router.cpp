/*
 * Decides where a key press goes. route_shortcut_key_press first either ends the press with a plan
 * or returns nothing to let it go on, and resolve_cycle_key works out what it does inside the
 * cycle. Both take the press from the open ScopedKeyPress, or look it up when there is none, so
 * decisions within one scope rest on the same lookup even if a binding changes meanwhile. The
 * order of the tests in the router is the precedence between capture, editors, dialogs, menus and
 * the keymap.
 */
#include "ui/keyboard/shortcut_router.h"

#include "ui/effects/loop_state.h"
#include "ui/keyboard/key_press.h"
#include "ui/keyboard/keymap_delegates.h"
#include "ui/keyboard/text_focus.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::keyboard {

namespace m = values::message;
namespace ci = core::control_inputs;
namespace act = core::app::action;
using ci::NamedKey;

namespace {

void close_menus(shell::IcedShell& shell, base::Instant now) {
    if (shell.menu.open_menu)
        shell.apply_menu_interaction(values::menu_interaction::CloseMenus{}, now);
}

bool audience_override_key(const values::KeyPress& press) {
    return press.runs(ci::KeyCommand::Kind::OutputBlackout) ||
           press.runs(ci::KeyCommand::Kind::OutputFreeze);
}

}  // namespace

ScopedKeyPress::ScopedKeyPress(shell::IcedShell& shell, const values::IcedMessage& message)
    : shell_(shell) {
    const auto* key = std::get_if<values::message::ShortcutKey>(&message);
    // An outer scope has already stored a press, or the message is no key press; owner_ then stays
    // false and the destructor leaves the shell's press as it is.
    if (!key || shell.key_press) return;
    shell.key_press = values::resolve_key_press(shell.keyboard.keymap, *key);
    owner_ = true;
}

ScopedKeyPress::~ScopedKeyPress() {
    // Without the owner test, an inner scope would drop the press that the outer one still needs.
    if (owner_) shell_.key_press.reset();
}

// Inside a scope the stored press is returned and the key argument is not compared with it, so
// callers must pass the key of the message being handled.
values::KeyPress key_press_of(const shell::IcedShell& shell,
                              const values::message::ShortcutKey& key) {
    return shell.key_press ? *shell.key_press
                           : values::resolve_key_press(shell.keyboard.keymap, key);
}

bool fixed_rule_holds(const shell::IcedShell& shell, values::FixedRule rule) {
    switch (rule) {
        case values::FixedRule::Always:
            return true;
        case values::FixedRule::OutputOff:
            return !shell.ui.output.enabled;
        case values::FixedRule::EditorOpen:
            // An open editor is not enough: a focused field, a menu or a dialog also makes this
            // rule fail.
            return mapping_shortcuts_enabled(shell) || sequence_shortcuts_enabled(shell);
    }
    return false;
}

std::optional<effects::StandaloneTaskPlan> route_shortcut_key_press(shell::IcedShell& shell,
                                                                    effects::LoopState& loop,
                                                                    const m::ShortcutKey& key,
                                                                    base::Instant now) {
    namespace plan = effects::plan;
    const values::KeyPress press = key_press_of(shell, key);
    const ci::KeyModifiers& mods = press.modifiers;
    const bool text_focus = shell.interaction.text_focus.active.has_value();
    // Capture comes before everything else. The keymap dialog would otherwise swallow the key, and
    // Ctrl+S would save instead of being refused as reserved.
    if (shell.keyboard.capturing()) {
        apply_captured_key(shell, loop, press.key, press.modifiers);
        return plan::None{};
    }
    // Undo and redo belong to the open editor; elsewhere they do nothing at all.
    if (press.fixed && press.fixed->undo == values::UndoFamily::OpenEditor &&
        !fixed_rule_holds(shell, press.fixed->rule))
        return plan::None{};
    // An arrow for the mapping editor must not fall through to the keymap's
    // crossfader nudge while a field, a menu or a dialog is in front.
    const bool nudge_modifiers = !mods.ctrl && !mods.alt && !mods.logo;
    if (shell.interaction.dock_editor == shell::DockEditor::Mapping && press.key.is_arrow() &&
        nudge_modifiers && (text_focus || shell.menu.anything_open()))
        return plan::None{};
    // Tested ahead of the fixed commands, so Ctrl+S does nothing under a dialog. Escape with a
    // modifier is swallowed like other keys and leaves the dialog open.
    if (shell.menu.has_dialog()) {
        if (press.key.is_named(NamedKey::Escape) && mods.none()) {
            auto& focus = shell.interaction.text_focus;
            // Marked before the clear, which removes the active input that the mark is made from.
            if (focus.active) focus.mark_escaped(*focus.active);
            focus.clear();
            shell.apply_menu_interaction(values::menu_interaction::CloseDialog{}, now);
        }
        return plan::None{};
    }
    // This Escape is used up by the menu, so it does not also cancel a MIDI assignment in the
    // cycle.
    if (shell.menu.open_menu && mods.none() && press.key.is_named(NamedKey::Escape)) {
        close_menus(shell, now);
        return plan::None{};
    }
    // The undo chords are left out here: they pass on to the cycle, which picks the step of the
    // open editor.
    if (press.fixed && press.fixed->undo == values::UndoFamily::None) {
        close_menus(shell, now);
        return plan::Message{press.fixed->message()};
    }
    // A press that goes on to the keymap closes an open menu as well.
    close_menus(shell, now);
    // A held output key repeats as presses: only the first toggles.
    if (press.runs(ci::KeyCommand::Kind::ToggleOutput) && shell.keyboard.output_toggle_held)
        return plan::None{};
    return std::nullopt;
}

bool mapping_shortcuts_enabled(const shell::IcedShell& shell) {
    return shell.interaction.dock_editor == shell::DockEditor::Mapping &&
           !shell.interaction.text_focus.active && !shell.menu.anything_open();
}

bool sequence_shortcuts_enabled(const shell::IcedShell& shell) {
    return shell.interaction.dock_editor == shell::DockEditor::Sequence &&
           !shell.interaction.text_focus.active && !shell.menu.anything_open();
}

std::optional<std::optional<core::app::AppAction>> editor_history_action(
    const shell::IcedShell& shell, const values::KeyPress& press) {
    if (!press.fixed || press.fixed->undo != values::UndoFamily::OpenEditor) return std::nullopt;
    // The two editor tests cannot both hold, since each needs its own value of dock_editor.
    if (mapping_shortcuts_enabled(shell))
        return values::mapping_history_shortcut_action(press.key, press.modifiers);
    if (sequence_shortcuts_enabled(shell))
        return press.fixed->id == values::FixedCommandId::Undo
                   ? core::app::AppAction(act::UndoSequenceEdit{})
                   : core::app::AppAction(act::RedoSequenceEdit{});
    // An empty inner action says that the chord is taken but has no step. Returning nullopt here
    // would say that the press is no undo chord at all.
    return std::optional<core::app::AppAction>();
}

std::optional<core::app::AppAction> keymap_shortcut_action(const shell::IcedShell& shell,
                                                           const values::KeyPress& press) {
    // Blackout and Freeze always reach their commands, whatever field has focus.
    if (!values::should_dispatch_shortcut(shell.interaction.text_focus.active, press.key) &&
        !audience_override_key(press))
        return std::nullopt;
    // The context is built at the time of the call, so the same key can give another action once
    // the layers, the selected target or the output have changed.
    const auto ctx = ci::KeyActionContext::from_model(shell.model, shell.ui.selected_target,
                                                      shell.ui.output.enabled);
    return values::shortcut_action_for_keymap(shell.keyboard.keymap, press.key, press.modifiers,
                                              ctx);
}

CycleKey resolve_cycle_key(const shell::IcedShell& shell, const m::ShortcutKey& message) {
    const values::KeyPress press = key_press_of(shell, message);
    CycleKey key;
    const auto& focus = shell.interaction.text_focus;
    key.history = editor_history_action(shell, press);
    const bool dispatches = values::should_dispatch_shortcut(focus.active, press.key);
    // A key that the focused field types does not toggle the assignment.
    key.toggles_midi_assignment = dispatches && press.runs(ci::KeyCommand::Kind::MidiAssignment);
    key.cancels_midi_assignment =
        press.key.is_named(NamedKey::Escape) && press.modifiers.none() && !focus.active &&
        (shell.interaction.midi_assignment_mode || shell.interaction.midi_learning);
    key.action = keymap_shortcut_action(shell, press);
    // Worked out from the focus as it is now and kept in the result; nothing in the shell is moved
    // here.
    key.next_focus =
        values::next_active_text_input_after_shortcut(focus.active, press.key, press.modifiers);
    key.latches_output = press.runs(ci::KeyCommand::Kind::ToggleOutput);
    return key;
}

bool key_message_runs_runtime_only_command(const shell::IcedShell& shell,
                                           const values::IcedMessage& message) {
    if (const auto* key = std::get_if<m::ShortcutKey>(&message)) {
        // A nudge of the mapping editor edits the show, whatever the keymap says.
        if (shell.interaction.dock_editor == shell::DockEditor::Mapping && key->key.is_arrow())
            return false;
        const auto press = key_press_of(shell, *key);
        using K = ci::KeyCommand::Kind;
        return press.runs(K::OutputBlackout) || press.runs(K::OutputFreeze) ||
               press.runs(K::SequenceGo);
    }
    // The release is looked up by its key without modifiers. It is its own message and needs its
    // own answer, or letting go of a blackout key would count as a change to the show.
    if (const auto* release = std::get_if<m::ShortcutKeyReleased>(&message))
        return shell.keyboard.keymap.key_runs_runtime_only_command(release->key);
    return false;
}

}  // namespace vantrel::ui::keyboard
