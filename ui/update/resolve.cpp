/*
 * Turns one UI message into at most one main app action, plus what has to go with it: a pending
 * BPM commit, an interaction to end, a gesture to open. resolve_message_step sends the message
 * through an ordered chain of stages, and the first stage that takes it ends the chain. The stages
 * answer with a doubled optional: outer empty means the message is not theirs, inner empty means
 * it was taken but asks for no action. On the way they change the shell's text focus, mapping
 * gesture, MIDI assignment and library drag in place. What no stage takes is resolved from
 * constants on its message type.
 */
#include "ui/update/resolve.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/app/layer_geometry.h"
#include "core/app/mapping_history.h"
#include "ui/keyboard/mapping_keys.h"
#include "ui/keyboard/shortcut_router.h"
#include "ui/shell/mapping_coordinate_policy.h"
#include "ui/shell/mapping_selection.h"
#include "ui/shell/shell.h"
#include "ui/update/cycle.h"
#include "ui/values/message_facts.h"

namespace vantrel::ui::update {

namespace app = core::app;
namespace ci = core::control_inputs;
namespace act = core::app::action;
using Kind = values::ActiveTextInput::Kind;
using values::clears_active_text_input_focus;
using values::next_active_text_input_after_dispatch;

namespace {

const values::ActiveTextInput BPM_FIELD = values::ActiveTextInput::of(Kind::Bpm);

bool menu_or_dialog_open(const shell::IcedShell& shell) {
    return shell.menu.anything_open();
}

// Mapping fields and gesture messages carry the generation they were made under; a value that
// differs from this one marks them as belonging to an older interaction.
uint64_t current_generation(const shell::IcedShell& shell) {
    return keyboard::mapping_interaction_generation(shell);
}

// An open interaction is committed as one step and the generation advances.
void cancel_interaction(shell::IcedShell& shell) {
    // The open gesture is closed against the model as it stands, before the counter below moves
    // on, so the steps already made stay one history entry.
    if (shell.ui.mapping_history.gesture_open()) shell.ui.mapping_history.end_gesture(shell.model);
    ++shell.mapping_interactions_cancelled;
    shell.interaction.keyboard_run_generation.reset();
}

// The message's action ends an open mapping interaction it replaces.
std::optional<app::AppAction> ending_interaction(Resolution& r, app::AppAction action) {
    r.ends_replaced_interaction = true;
    return action;
}

// Reads the text focus, so callers run it before they clear or move the focus; afterwards the
// typed tempo would no longer be seen as pending.
void commit_bpm_if_active(const shell::IcedShell& shell, Resolution& r) {
    if (shell.interaction.text_focus.is(BPM_FIELD)) r.bpm_commit = pending_bpm_commit(shell);
}

base::LayerIndex selected_target(const shell::IcedShell& shell) {
    return shell::clamp_selected_target_layer(shell.ui.selected_target, shell.model.layers.size());
}

// Accepts only text that is a number from end to end once outer blanks are gone: " +128.5 " gives
// 128.5, while "128 bpm", an empty field and a number too large for a float give nothing.
std::optional<float> parse_f32(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // std::from_chars takes a leading minus but rejects a leading plus, so the plus is removed by
    // hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without error at the first character it cannot use, so the end pointer is
    // compared too; without that, "12x" would pass as 12.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<app::AppAction> coordinate_commit_action(const shell::IcedShell& shell,
                                                       const values::MappingCoordinateField& field,
                                                       float value) {
    if (!coordinate_focus_is_current(shell, field) || !std::isfinite(value)) return std::nullopt;
    const auto current = shell::current_coordinate(shell, field);
    // The bounds are inclusive, and a value outside them is refused, not clamped. With a range of
    // 0 to 1 and a current value of 0.5, 1.0 is committed, 1.2 is dropped, and 0.5 is dropped as
    // well because it changes nothing.
    if (!current || value == current->value || value < current->minimum || value > current->maximum)
        return std::nullopt;
    if (field.mesh_point)
        return act::SetLayerMeshWarpPoint{field.layer, field.column, field.row, field.axis, value};
    // For a field that is no mesh point, the column holds the corner index and the row is not
    // used.
    return act::SetLayerWarpCorner{field.layer, field.column, field.axis, value};
}

// --- stages 1 and 2: the mapping editor's keys (ui/keyboard) -----------

std::optional<std::optional<app::AppAction>> taken(std::optional<keyboard::MappingKeyStep> step,
                                                   Resolution& r) {
    // An empty step means the key was not for the mapping editor, and the resolution stays
    // untouched so that the next stage starts from the same state.
    if (!step) return std::nullopt;
    if (step->ends_replaced_interaction) r.ends_replaced_interaction = true;
    if (step->opens_gesture) r.opens_gesture = step->opens_gesture;
    // The step's action may itself be empty. It is still wrapped in an outer value, so a key that
    // was used up without an action does not fall through to the later stages.
    return std::move(step->action);
}

// --- stage 3: mapping coordinate and gesture messages -------------------

std::optional<app::AppAction> resolve_mapping_gesture_step(shell::IcedShell& shell,
                                                           const app::AppAction& action,
                                                           Resolution& r) {
    // A pending BPM must already be noted in the resolution by now, because this drops the focus
    // it is recognised by.
    shell.interaction.text_focus.clear();
    // A drag's first step is recorded against the state before it; a
    // selection that starts a gesture opens it once it is selected.
    r.opens_gesture = app::MappingGestureKey::for_action(action);
    r.gesture_after_action = std::holds_alternative<act::SelectLayerWarpCorner>(action) ||
                             std::holds_alternative<act::SelectLayerMeshWarpPoint>(action) ||
                             std::holds_alternative<act::SelectMaskPoint>(action);
    // ends_replaced_interaction is not set here, unlike in the other mapping edits: the step
    // belongs to the gesture named above and does not replace it.
    return action;
}

// Stage 3 takes each message type it tests for, even when it refuses the content. A stale or
// invalid one gets an engaged but empty answer, so it cannot reach the general path and be
// dispatched there. Only other message types return nullopt.
std::optional<std::optional<app::AppAction>> resolve_mapping_message(
    shell::IcedShell& shell, const values::IcedMessage& message, Resolution& r) {
    auto& focus = shell.interaction.text_focus;
    if (const auto* m = std::get_if<values::message::MappingCoordinateFocused>(&message)) {
        keyboard::end_keyboard_nudge(shell);
        const auto input = values::ActiveTextInput::mapping(m->field);
        // A field from an older context does not take the focus in the normal way: it is only
        // protected, and neither the pending BPM nor the selected corner is touched.
        if (coordinate_focus_is_current(shell, m->field)) {
            commit_bpm_if_active(shell, r);
            // A warp has four corners, 0 to 3, kept in the column. The test also keeps the cast to
            // uint8_t below from cutting off a larger number.
            if (!m->field.mesh_point && m->field.column < 4 &&
                m->field.layer.get() < shell.ui.layers.size()) {
                const auto corner = static_cast<uint8_t>(m->field.column);
                shell.ui.layers[m->field.layer.get()].selected_warp_corner = corner;
                // The kept selection wins over the layer's record where both exist.
                if (m->field.layer.get() < shell.ui.mapping_selections.size())
                    shell.ui.mapping_selections[m->field.layer.get()].corner = corner;
            }
            focus.focus(input);
        } else {
            focus.protect(input);
        }
        return std::optional<app::AppAction>();
    }
    if (const auto* m = std::get_if<values::message::MappingCoordinateReleased>(&message)) {
        focus.release(values::ActiveTextInput::mapping(m->field));
        return std::optional<app::AppAction>();
    }
    if (const auto* m = std::get_if<values::message::MappingCoordinateSet>(&message)) {
        auto action = coordinate_commit_action(shell, m->field, m->value);
        // A refused value leaves here before the lines below, so the focus and a half-typed BPM
        // stay as they were.
        if (!action) return std::optional<app::AppAction>();
        commit_bpm_if_active(shell, r);
        focus.clear();
        return ending_interaction(r, std::move(*action));
    }
    if (const auto* m = std::get_if<values::message::MappingPointDragged>(&message)) {
        // The layer is checked here because the mesh branch below indexes the layers directly. The
        // coordinates must be finite, but no range is applied to them.
        if (!std::isfinite(m->x) || !std::isfinite(m->y) || !shell.model.layer(m->layer))
            return std::optional<app::AppAction>();
        app::AppAction action =
            act::SetLayerWarpCornerPosition{m->layer, m->handle, app::Point2{m->x, m->y}};
        if (m->mesh_point) {
            const auto& mesh = shell.model.layers[m->layer.get()].mesh_warp;
            // The handle counts mesh points row by row, so dividing by the column count splits it:
            // with 4 columns, handle 6 is column 2, row 1. The minimum of 1 prevents a division by
            // zero when the mesh has no columns.
            const uint32_t columns = std::max<uint32_t>(mesh.columns, 1);
            action = act::SetLayerMeshWarpPointPosition{
                m->layer, m->handle % columns, m->handle / columns, app::Point2{m->x, m->y}};
        }
        commit_bpm_if_active(shell, r);
        focus.clear();
        return ending_interaction(r, std::move(action));
    }
    if (const auto* m = std::get_if<values::message::DispatchExtended>(&message)) {
        // A step must come from the current generation, with the mapping editor showing and
        // nothing open over it, and its action must be one that has a gesture key. Anything else
        // is swallowed without effect.
        const bool admissible = m->generation == current_generation(shell) &&
                                !menu_or_dialog_open(shell) &&
                                shell.interaction.dock_editor == shell::DockEditor::Mapping &&
                                app::MappingGestureKey::for_action(m->action).has_value();
        if (!admissible) return std::optional<app::AppAction>();
        keyboard::end_keyboard_nudge(shell);
        // The gate is asked before the BPM commit and the focus change, so a step it refuses
        // leaves both alone.
        if (!shell.interaction.gesture_gate.claim({m->generation, m->point_kind}))
            return std::optional<app::AppAction>();
        commit_bpm_if_active(shell, r);
        return resolve_mapping_gesture_step(shell, m->action, r);
    }
    if (const auto* m = std::get_if<values::message::EndMappingGesture>(&message)) {
        // The order of these tests matters. The gate is released only for the current generation,
        // and the history gesture ends only if that release succeeds, so a late end message from
        // an older interaction cannot close the gesture of a newer one.
        if (m->generation == current_generation(shell) &&
            shell.interaction.gesture_gate.release({m->generation, m->point_kind}) &&
            shell.ui.mapping_history.gesture_open())
            shell.ui.mapping_history.end_gesture(shell.model);
        return std::optional<app::AppAction>();
    }
    return std::nullopt;
}

// --- stage 4: window boundaries ------------------------------------------

void prepare_shared_mapping_chrome(shell::IcedShell& shell, const values::IcedMessage& message) {
    // This stage has side effects only and takes no message: closing, focus loss, drag cancel and
    // key release all go on to the stages after it.
    std::optional<values::WindowId> window;
    if (const auto* m = std::get_if<values::message::WindowCloseRequested>(&message))
        window = m->window;
    if (const auto* m = std::get_if<values::message::WindowClosed>(&message)) window = m->window;
    // Only losing the focus counts as a boundary; a window that gains it leaves the interaction
    // running.
    if (const auto* m = std::get_if<values::message::WindowFocusChanged>(&message);
        m && !m->focused)
        window = m->window;
    if (window) {
        // A keyboard nudge ends at a boundary of any window, while the focus and the open
        // interaction below are given up only when it is the control window.
        keyboard::end_keyboard_nudge(shell);
        if (shell.control_window && *shell.control_window == *window) {
            auto& focus = shell.interaction.text_focus;
            // Other text fields, the BPM field among them, keep their focus here, so the BPM check
            // that follows this stage can still see it.
            if (focus.active && focus.active->kind == Kind::MappingCoordinate) focus.clear();
            cancel_interaction(shell);
        }
    }
    // A cancelled drag ends the mapping interaction only when the pointer holds the gesture of the
    // current generation; one driven some other way carries on.
    if (std::holds_alternative<values::message::LibraryDragCanceled>(message) &&
        shell.interaction.gesture_gate.pointer_owns(current_generation(shell)))
        cancel_interaction(shell);
    // A held arrow ends its run only on a real release (repeats are no releases).
    if (std::holds_alternative<values::message::ShortcutKeyReleased>(message))
        keyboard::end_keyboard_nudge(shell);
}

// --- stage 5: pending BPM ------------------------------------------------

bool commits_pending_bpm(const values::message::TextInputSubmitted& m) {
    return m.input.kind != Kind::Bpm;
}
// Typing in the BPM field itself must not commit: on the way to "128" the text "12" would already
// set the tempo. An edit in another field shows that the user has moved on.
bool commits_pending_bpm(const values::message::TextInputEdited& m) {
    return m.input.kind != Kind::Bpm;
}
// A key commits the tempo exactly when it also takes the focus out of the text field.
bool commits_pending_bpm(const values::message::ShortcutKey& m) {
    return clears_active_text_input_focus(m.key, m.modifiers);
}

// Says only whether the message type, or its payload, calls for a commit. The caller must also
// check that the BPM field has the focus.
bool should_commit_bpm_before_message(const values::IcedMessage& message) {
    return values::answer_message_fact(
        message, []<class M>(std::type_identity<M>) { return M::COMMITS_PENDING_BPM; },
        [](const auto& m) { return commits_pending_bpm(m); });
}

// --- stage 7: MIDI assignment --------------------------------------------

std::optional<app::AppAction> toggle_midi_assignment_mode(shell::IcedShell& shell) {
    auto& in = shell.interaction;
    if (in.midi_learning) {
        // Set to off, not flipped: choosing a target starts learning without touching the mode, so
        // learning can run while the mode is off, and a flip would then switch it on.
        in.midi_assignment_mode = false;
        in.midi_learning.reset();
        return act::CancelMidiLearn{};
    }
    in.midi_assignment_mode = !in.midi_assignment_mode;
    return std::nullopt;
}

// Can be repeated without harm: with no learning under way it just leaves the mode off and asks
// for no action.
std::optional<app::AppAction> cancel_midi_assignment_mode(shell::IcedShell& shell) {
    auto& in = shell.interaction;
    in.midi_assignment_mode = false;
    if (!in.midi_learning) return std::nullopt;
    in.midi_learning.reset();
    return act::CancelMidiLearn{};
}

namespace {
std::optional<std::optional<app::AppAction>> resolve_midi_assignment_message_unsynced(
    shell::IcedShell& shell, const values::IcedMessage& message, const keyboard::CycleKey* key);
}

// The views read the assignment mode from the shell and its chrome; this
// stage is the one place that changes it.
std::optional<std::optional<app::AppAction>> resolve_midi_assignment_message(
    shell::IcedShell& shell, const values::IcedMessage& message, const keyboard::CycleKey* key) {
    auto resolved = resolve_midi_assignment_message_unsynced(shell, message, key);
    // The copies are made whether or not the message was taken, so the shell and its chrome agree
    // with the interaction state after each pass through this stage.
    shell.midi_assignment_mode = shell.interaction.midi_assignment_mode;
    shell.chrome.midi_assignment_mode = shell.interaction.midi_assignment_mode;
    return resolved;
}

namespace {
std::optional<std::optional<app::AppAction>> resolve_midi_assignment_message_unsynced(
    shell::IcedShell& shell, const values::IcedMessage& message, const keyboard::CycleKey* key) {
    if (std::holds_alternative<values::message::ToggleMidiAssignmentMode>(message))
        return toggle_midi_assignment_mode(shell);
    if (std::holds_alternative<values::message::CancelMidiAssignmentMode>(message))
        return cancel_midi_assignment_mode(shell);
    if (const auto* m = std::get_if<values::message::MidiAssignmentTargetSelected>(&message)) {
        shell.interaction.midi_learning = m->target;
        return std::optional<app::AppAction>(act::StartMidiLearn{m->target});
    }
    // From here on only a decided key press matters. The key is null for other messages, including
    // key repeats.
    if (!key) return std::nullopt;
    const auto finish = [&](std::optional<app::AppAction> action) {
        // Taking the key ends the chain before the general path, which would otherwise move the
        // focus, so the key's next focus has to be applied here.
        shell.interaction.text_focus.follow(key->next_focus);
        return std::optional<std::optional<app::AppAction>>(std::move(action));
    };
    if (key->toggles_midi_assignment) return finish(toggle_midi_assignment_mode(shell));
    if (key->cancels_midi_assignment) return finish(cancel_midi_assignment_mode(shell));
    return std::nullopt;
}
}  // namespace

// --- stage 9: library drag -----------------------------------------------

struct LibraryDragOutcome {
    // True stops the chain even when no action follows, as for a hover or a pointer move.
    bool handled = false;
    std::optional<app::AppAction> action;
    bool clear_focus = false;
};

// The views read the drag where they draw from: the root view's surface and
// ghost from the chrome, the matrix cells (which only report entering and
// leaving while a drag exists) from the shell. Without it the surface drops
// the gesture it was given and no release ever reaches a cell.
namespace {
void publish_library_drag(shell::IcedShell& shell) {
    const auto& d = shell.interaction.drag;
    // The payload decides whether a drag exists. Without one both published copies are removed
    // together, so neither view goes on showing a drag that the other has dropped.
    if (!d.payload) {
        shell.library_drag.reset();
        shell.chrome.library_drag.reset();
        return;
    }
    // Built anew each time, so a cell that the pointer has left does not stay marked as hovered.
    shell::ShellLibraryDrag view;
    if (d.hovered_cell) view.hovered_cell = std::pair{d.hovered_cell->layer, d.hovered_cell->slot};
    shell.library_drag = view;
    shell.chrome.library_drag = values::LibraryDragState{*d.payload, d.pointer};
}
}  // namespace

// Works on the shell's drag state in place; the outcome says what follows.
LibraryDragOutcome resolve_library_drag_message(shell::IcedShell& shell,
                                                const values::IcedMessage& message) {
    LibraryDragOutcome r{true, std::nullopt, false};
    auto& s = shell.interaction.drag;
    const auto clear_all = [&] {
        s.payload.reset();
        s.hovered_cell.reset();
        s.drop_target.reset();
        s.pointer.reset();
    };
    if (const auto* m = std::get_if<values::message::LibraryEntryDragStarted>(&message)) {
        // Cleared first so that a cell or timeline target left from an earlier drag cannot receive
        // the new payload.
        clear_all();
        s.payload.emplace(m->payload);
        r.clear_focus = true;
    } else if (const auto* m = std::get_if<values::message::LibraryClipCellDragEntered>(&message)) {
        if (s.payload) s.hovered_cell = m->cell;
    } else if (const auto* m = std::get_if<values::message::LibraryClipCellDragExited>(&message)) {
        // Only the cell still recorded may clear the hover. If the pointer goes from A to B and
        // B's enter arrives before A's exit, that exit no longer matches and B stays the target.
        if (s.hovered_cell == m->cell) s.hovered_cell.reset();
    } else if (const auto* m = std::get_if<values::message::LibrarySequenceDragHovered>(&message)) {
        if (s.payload) s.drop_target = m->target;
    } else if (const auto* m = std::get_if<values::message::LibraryDragMoved>(&message)) {
        if (s.payload) s.pointer = std::pair{m->x, m->y};
    } else if (std::holds_alternative<values::message::LibraryEntryDragReleased>(message)) {
        // A hovered cell wins over a timeline target when both are set. The timeline accepts only
        // files, so a live input released there, like a release over nothing, ends the drag
        // without an action.
        if (s.payload && s.hovered_cell) {
            const auto& cell = *s.hovered_cell;
            if (const auto* file = std::get_if<std::filesystem::path>(&*s.payload))
                r.action = act::AssignClipToCell{cell.layer, cell.slot, *file};
            else
                r.action = act::AssignLiveInputToCell{cell.layer, cell.slot,
                                                      std::get<app::LiveInputSource>(*s.payload)};
        } else if (const auto* file =
                       s.payload ? std::get_if<std::filesystem::path>(&*s.payload) : nullptr;
                   file && s.drop_target) {
            // Into the cell the timeline showed; the length is left to the sequence.
            r.action = act::EditSequence{
                s.drop_target->layer, s.drop_target->cell,
                app::SequenceEditInsertClip{s.drop_target->index, *file, std::nullopt}};
        }
        // Must come after the action is built, because the branches above read the cell, the
        // target and the payload from the state it empties.
        clear_all();
    } else if (std::holds_alternative<values::message::LibraryDragCanceled>(message)) {
        clear_all();
    } else if (const auto* m = std::get_if<values::message::WindowFocusChanged>(&message);
               m && !m->focused) {
        // Focus loss is taken even with no drag under way, so such a message ends at this stage; a
        // focus gain goes on to the general path.
        clear_all();
    } else {
        r.handled = false;
    }
    // Runs after the state has settled, so the views get the result of the whole step, including a
    // drag that has just ended.
    if (r.handled) publish_library_drag(shell);
    return r;
}

// --- stage 11: escape marks ----------------------------------------------

void update_escape_marks(shell::IcedShell& shell, const values::IcedMessage& message,
                         const std::optional<values::ActiveTextInput>& before) {
    auto& focus = shell.interaction.text_focus;
    if (const auto* key = std::get_if<values::message::ShortcutKey>(&message)) {
        // The focus has already followed the key when this runs, so the field that was left is
        // taken from the earlier value and not from the current focus.
        if (before && values::sets_escape_mark(key->key, key->modifiers))
            focus.mark_escaped(*before);
        return;
    }
    if (const auto* m = std::get_if<values::message::TextInputSubmitted>(&message)) {
        // The mark holds back one submit only. After an escape, the field's next submit is ignored
        // and lifts the mark here, and a submit after that is acted on again; an edit lifts it
        // too.
        focus.forget_escaped(m->input);
        return;
    }
    if (const auto* m = std::get_if<values::message::TextInputEdited>(&message)) {
        focus.forget_escaped(m->input);
        return;
    }
    if (const auto* m = std::get_if<values::message::ControlInputs>(&message)) {
        using CK = values::ControlInputsControl::Kind;
        const auto k = m->control.kind;
        const bool osc_text = k == CK::OscPortEdited || k == CK::OscFeedbackHostEdited ||
                              k == CK::OscFeedbackPortEdited || k == CK::OscPortSubmitted ||
                              k == CK::OscFeedbackTargetSubmitted;
        // The control names its kind but no text input, so an edit or submit of one OSC field
        // lifts the mark from whichever OSC field carries it.
        if (osc_text && focus.escaped && values::is_osc_text_field(*focus.escaped))
            focus.escaped.reset();
    }
}

// Only edits name a field. A submit, like the other controls, yields nothing, and text_focus_after
// passes that on as no focus, so submitting an OSC field leaves it.
std::optional<values::ActiveTextInput> osc_field_of(const values::ControlInputsControl& control) {
    using CK = values::ControlInputsControl::Kind;
    switch (control.kind) {
        case CK::OscPortEdited:
            return values::ActiveTextInput::of(Kind::ControlInput, 0);
        case CK::OscFeedbackHostEdited:
            return values::ActiveTextInput::of(Kind::ControlInput, 1);
        case CK::OscFeedbackPortEdited:
            return values::ActiveTextInput::of(Kind::ControlInput, 2);
        default:
            return std::nullopt;
    }
}

// The focus after a message whose payload decides it.
std::optional<values::ActiveTextInput> text_focus_after(
    const values::message::TextInputEdited& m, const std::optional<values::ActiveTextInput>&) {
    return m.input;
}
std::optional<values::ActiveTextInput> text_focus_after(
    const values::message::ControlInputs& m, const std::optional<values::ActiveTextInput>& active) {
    // A device list arriving from its worker leaves the typing where it is.
    if (m.control.kind == values::ControlInputsControl::Kind::AudioDevicesListed) return active;
    return osc_field_of(m.control);
}

}  // namespace

app::AppAction pending_bpm_commit(const shell::IcedShell& shell) {
    // Text that does not parse is replaced, not kept: with the model at 128, "abc" resets the
    // field to "128.00" and leaves the tempo alone, while "90.5" sets the tempo to 90.5. No range
    // is checked here.
    if (auto bpm = parse_f32(shell.ui.bpm_input)) return act::SetBpm{*bpm};
    return act::SetBpmInput{fmt::format("{:.2f}", shell.model.bpm)};
}

bool coordinate_focus_is_current(const shell::IcedShell& shell,
                                 const values::MappingCoordinateField& field) {
    const auto& canvas = shell.model.composition_canvas;
    if (field.generation != current_generation(shell)) return false;
    // A field remembers the canvas size it was built for; after a resize its number would refer to
    // another scale, so it no longer counts as current.
    if (field.canvas_width != canvas.width || field.canvas_height != canvas.height) return false;
    if ((field.axis == 0 ? canvas.width : canvas.height) == 0) return false;
    // The empty test comes first, so the selected target is only asked for when there is a layer
    // to clamp it to.
    if (shell.model.layers.empty() || field.layer != selected_target(shell)) return false;
    if (shell.interaction.dock_editor != shell::DockEditor::Mapping) return false;
    return shell::current_coordinate(shell, field).has_value();
}

void release_focus_of_dropped_draft(shell::IcedShell& shell) {
    auto& focus = shell.interaction.text_focus;
    if (!focus.active || focus.active->kind != Kind::MappingCoordinate) return;
    // Gone when the editor closed or the coordinate no longer exists; a field
    // of an older context still shows and may keep the keyboard.
    if (shell.interaction.dock_editor != shell::DockEditor::Mapping ||
        !shell::current_coordinate(shell, focus.active->coordinate))
        focus.clear();
}

// A key press resolves by its `CycleKey`, decided here when the caller has none.
ResolvedShellMessage resolve_shell_message(const shell::IcedShell& shell,
                                           const values::IcedMessage& message,
                                           const keyboard::CycleKey* key) {
    const auto& active = shell.interaction.text_focus.active;
    return std::visit(
        [&]<class M>(const M& m) -> ResolvedShellMessage {
            using namespace values::message;
            std::optional<app::AppAction> action;
            if constexpr (std::is_same_v<M, ShortcutKey>) {
                // The caller's decision must be for this same message; it is used as it is,
                // without looking at the shell again.
                if (key) return {key->action, key->next_focus};
                auto decided = keyboard::resolve_cycle_key(shell, m);
                return {std::move(decided.action), std::move(decided.next_focus)};
            } else {
                // Only these four types carry an action of their own. The rest give none here and
                // affect just the focus.
                if constexpr (std::is_same_v<M, Dispatch> ||
                              std::is_same_v<M, DispatchKeepingMenu> ||
                              std::is_same_v<M, TextInputSubmitted> ||
                              std::is_same_v<M, TextInputEdited>)
                    action = m.action;
                // The last branch needs a text_focus_after overload for the type, so a new message
                // that leaves its focus to the payload does not compile until one is written.
                if constexpr (M::TEXT_FOCUS == values::TextFocusEffect::Keeps)
                    return {std::move(action), active};
                else if constexpr (M::TEXT_FOCUS == values::TextFocusEffect::Clears)
                    return {std::move(action), std::nullopt};
                else if constexpr (M::TEXT_FOCUS == values::TextFocusEffect::KeepsMappingCoordinate)
                    return {std::move(action), next_active_text_input_after_dispatch(active)};
                else
                    return {std::move(action), text_focus_after(m, active)};
            }
        },
        message);
}

Resolution resolve_message_step(shell::IcedShell& shell, const values::IcedMessage& message) {
    Resolution r;
    auto& focus = shell.interaction.text_focus;
    const auto handled = [&](std::optional<app::AppAction> action) {
        // The resolution is moved out here, so each caller must return at once and not touch it
        // again.
        r.action = std::move(action);
        return std::move(r);
    };
    // The key's part is decided once, and the stages below read it.
    std::optional<keyboard::CycleKey> cycle_key;
    // Decided before any stage runs, because the stages change focus and modes and a second
    // decision could come out differently.
    if (const auto* key = std::get_if<values::message::ShortcutKey>(&message))
        cycle_key = keyboard::resolve_cycle_key(shell, *key);
    const keyboard::CycleKey* decided = cycle_key ? &*cycle_key : nullptr;

    // An open dialog or menu took its keys before the cycle (the loop's key routing).
    if (const auto* key = std::get_if<values::message::ShortcutKey>(&message)) {
        if (auto done = taken(keyboard::history_key_step(shell, *decided), r))
            return handled(std::move(*done));
        if (auto done = taken(keyboard::nudge_key_step(shell, key->key, key->modifiers, false), r))
            return handled(std::move(*done));
    }
    if (const auto* key = std::get_if<values::message::ShortcutKeyRepeated>(&message)) {
        // A repeat has no decided key, so it can go on nudging but cannot toggle MIDI assignment
        // or undo again.
        if (auto done = taken(keyboard::nudge_key_step(shell, key->key, key->modifiers, true), r))
            return handled(std::move(*done));
    }
    if (auto done = resolve_mapping_message(shell, message, r)) return handled(std::move(*done));
    prepare_shared_mapping_chrome(shell, message);
    // Placed before the stages that may return early, so a MIDI, menu or drag message still
    // carries the commit, and before the general path moves the focus away from the BPM field.
    if (focus.is(BPM_FIELD) && should_commit_bpm_before_message(message))
        r.bpm_commit = pending_bpm_commit(shell);
    // Recorded in passing; the message goes on. An offset of -12 is stored as 0.
    if (const auto* m = std::get_if<values::message::SourcesListScrolled>(&message))
        shell.interaction.sources_list_scroll = std::max(0.0f, m->offset);
    if (const auto* m = std::get_if<values::message::ShortcutKeyReleased>(&message))
        shell.keyboard.release_key(m->key);
    if (auto done = resolve_midi_assignment_message(shell, message, decided))
        return handled(std::move(*done));
    if (const auto* m = std::get_if<values::message::Menu>(&message)) {
        shell.apply_menu_interaction(m->interaction, shell::shell_now(shell));
        return handled(std::nullopt);
    }
    if (auto drag = resolve_library_drag_message(shell, message); drag.handled) {
        if (drag.clear_focus) focus.clear();
        // Only a drop that yields an action ends an open interaction; starting, hovering or moving
        // a drag does not.
        r.ends_replaced_interaction = drag.action.has_value();
        return handled(std::move(drag.action));
    }

    // General path.
    const auto active_before = focus.active;
    auto resolved = resolve_shell_message(shell, message, decided);
    const auto* submit = std::get_if<values::message::TextInputSubmitted>(&message);
    // A submit from a field that was left by escape is skipped whole: its action is not taken and
    // the focus does not follow it.
    if (!(submit && focus.is_escaped(submit->input))) {
        focus.follow(resolved.next_active);
        if (resolved.action) {
            if (decided && decided->latches_output) shell.keyboard.output_toggle_held = true;
            r.ends_replaced_interaction = true;
            r.action = std::move(resolved.action);
        }
    }
    // Has to run after the escape test above, since it lifts the mark of a submitted field; run
    // earlier, the submit that should be ignored would go through.
    update_escape_marks(shell, message, active_before);
    return r;
}

std::optional<app::AppAction> resolve_and_apply_shell_message(shell::IcedShell& shell,
                                                              values::IcedMessage message) {
    Resolution resolution = resolve_message_step(shell, message);
    (void)apply_resolution_step(shell, resolution);
    // The action is moved out only after the resolution has been applied, as the apply step is
    // given the same object.
    return std::move(resolution.action);
}

}  // namespace vantrel::ui::update
