#pragma once
// The control window's interaction state that the update cycle reads and
// writes: text focus, library drag, MIDI assignment, the dock's editor,
// keyboard nudge runs and gesture claims of the mapping editors, request
// gates, and the last post-cycle label.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app/control_target.h"
#include "core/app/mapping_history.h"
#include "core/control_inputs/key.h"
#include "ui/values/message.h"
#include "ui/values/request_gate.h"

namespace vantrel::ui::shell {

// Which text input holds the keyboard, and which one it was just taken from.
struct TextFocus {
    std::optional<values::ActiveTextInput> active;
    // The input the operator left with Tab or Escape: its next submit is dropped.
    std::optional<values::ActiveTextInput> escaped;

    void focus(const values::ActiveTextInput& input) { active = input; }
    // Takes the focus only when no input has it.
    void protect(const values::ActiveTextInput& input) {
        if (!active) active = input;
    }
    void release(const values::ActiveTextInput& input) {
        if (active == input) active.reset();
    }
    void follow(std::optional<values::ActiveTextInput> input) { active = std::move(input); }
    void clear() { active.reset(); }
    void mark_escaped(const values::ActiveTextInput& input) { escaped = input; }
    void forget_escaped(const values::ActiveTextInput& input) {
        if (escaped == input) escaped.reset();
    }
    bool is(const values::ActiveTextInput& input) const { return active == input; }
    bool is_escaped(const values::ActiveTextInput& input) const { return escaped == input; }
    bool is_kind(values::ActiveTextInput::Kind kind) const {
        return active && active->kind == kind;
    }
    bool operator==(const TextFocus&) const = default;
};

// The library drag as the shell keeps it between messages.
struct LibraryDragInteractionState {
    std::optional<values::DragPayload> payload;
    std::optional<values::ClipCellTarget> hovered_cell;
    std::optional<values::SequenceDropTarget> drop_target;
    std::optional<std::pair<float, float>> pointer;
};

// Which editor the dock shows.
enum class DockEditor : uint8_t { None, Mapping, Sequence };

// A claim on a mapping gesture: its interaction generation and point kind.
struct MappingGestureClaim {
    uint64_t generation = 0;
    uint64_t point_kind = 0;
    bool operator==(const MappingGestureClaim&) const = default;
};

// One pointer gesture at a time records into the open history gesture: the
// first source to claim a generation owns it, and a gesture of another source
// under that generation stays refused to its end, even once the owner let go
// (it would otherwise take over half-way). A claim of another generation is
// stale and may be replaced.
struct MappingGestureGate {
    std::optional<MappingGestureClaim> pointer;
    std::optional<MappingGestureClaim> refused;

    bool claim(const MappingGestureClaim& claim);
    // Ends the gesture of that generation and source; true when it owned the
    // open history gesture, which must then be committed.
    bool release(const MappingGestureClaim& claim);
    bool pointer_owns(uint64_t generation) const {
        return pointer && pointer->generation == generation;
    }
};

struct ShellInteraction {
    TextFocus text_focus;
    std::string_view last_post_cycle_label = "noop";
    LibraryDragInteractionState drag;
    DockEditor dock_editor = DockEditor::None;
    float sources_list_scroll = 0.0f;
    bool midi_assignment_mode = false;
    std::optional<core::app::ControlTarget> midi_learning;
    // An arrow-key nudge run: one mapping gesture for a held key.
    std::optional<uint64_t> keyboard_run_generation;
    // The held run's arrow (its named key) and the target its edits move: a
    // repeat of another arrow or onto another target is not part of it.
    core::control_inputs::NamedKey keyboard_run_arrow = core::control_inputs::NamedKey::Other;
    std::optional<core::app::MappingGestureKey> keyboard_run_key;
    MappingGestureGate gesture_gate;
    // The renderer confirmed BC texture uploads (native HAP scrubs faster).
    bool renderer_bc_textures = false;

    // The picker and missing-media gates live with the template requests
    // (`IcedShell::templates`).
    values::RequestGate<values::PendingFolderScan> browser_scan;
    uint64_t scan_tokens = 0;
};

}  // namespace vantrel::ui::shell
