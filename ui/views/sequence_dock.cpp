// The Sequence dock: the cell picker and the editing toolbar over one cell's
// timeline, the selection footer under it, the Sources view beside it.

#include "ui/views/sequence_dock.h"

#include <fmt/format.h>

#include "base/text_checks.h"
#include "core/app/sequence_editing.h"
#include "core/app/tempo_engine.h"
#include "ui/kit/widgets.h"
#include "ui/shell/sequence_host.h"
#include "ui/shell/sequence_timeline.h"
#include "ui/shell/shell.h"
#include "ui/views/deck_block.h"
#include "ui/views/deck_seams.h"
#include "ui/views/sequence_timeline_view.h"

namespace vantrel::ui::views {

using namespace element;
namespace app = core::app;
namespace act = core::app::action;
using base::Duration;
using shell::timeline::clock_label;

namespace {

constexpr float FOOTER_TEXT = 11;

// Wraps an action for the application: playback, sequence edits and undo go through here. Changes
// to the dock's own view, such as the open cell, zoom and beat grid, go through editor() instead.
Message dispatch(app::AppAction action) {
    return values::IcedMessage(values::message::Dispatch{std::move(action)});
}
Message editor(app::SequenceEditorControl control) {
    return values::IcedMessage(values::message::SequenceEditor{.control = std::move(control)});
}

// Sums clip lengths only: fades and holds add nothing, so clips of 4 s and 6 s give 10 s. A null
// sequence gives zero, which lets the toolbar build its readout for a cell without one.
Duration total_of(const app::SharedSequence& sequence) {
    if (!sequence) return Duration::zero();
    Duration total = Duration::zero();
    for (const auto& c : sequence->clips()) total = total + c.length;
    return total;
}

// `clip` indexes the sequence's clips and is passed on unchecked, so the caller has to
// bounds-check it first. A button lights up only on an exact match: a fade of 1000 ms lights "1
// s", while 750 ms lights none of the four.
Element fade_picker(const SequenceDockCell& cell, size_t clip, Duration fade) {
    static constexpr std::pair<std::string_view, int64_t> FADES[] = {
        {"Cut", 0}, {"0.5 s", 500}, {"1 s", 1000}, {"2 s", 2000}};
    Row buttons{.spacing = 2};
    for (const auto& [label, millis] : FADES) {
        const Duration d = Duration::from_millis(millis);
        buttons.children.push_back(
            kit::segmented_button(std::string(label), d == fade)
                .sends(dispatch(
                    act::EditSequence{cell.layer, cell.cell, app::SequenceEditSetFade{clip, d}})));
    }
    return Row{.children = {Text{.content = "Fade in", .size = FOOTER_TEXT},
                            kit::segmented_control(std::move(buttons))},
               .spacing = 6,
               .align_y = Align::Center};
}

}  // namespace

// Returns a drawing whose text depends on the instant it is drawn at. Both callbacks capture the
// readout by value because they are stored in the returned element and run after the caller's
// readout has gone.
Element playhead_readout(const shell::timeline::PlayheadReadout& readout) {
    // GLYPH_WIDTH goes with SIZE and the monospace font used below, so change them together. A
    // layout text of 8 characters gives a width of 8 * 6.9 = 55.2.
    constexpr float SIZE = 11, GLYPH_WIDTH = 6.9f, HEIGHT = 15;
    // Sized on the widest text it can show, so the chip keeps its width while the clock runs.
    const float width = static_cast<float>(readout.layout_text().size()) * GLYPH_WIDTH;
    return TimedDrawing{
        .draw =
            [readout](std::optional<base::Instant> at, Size, DisplayList& out) {
                out.text(DrawText{.content = readout.text(at),
                                  .position = Point{0, 0},
                                  .size = SIZE,
                                  .color = kit::palette::TEXT,
                                  .font = FontKind::Monospace,
                                  .align_x = Align::Start,
                                  .align_y = Align::Start});
            },
        .next_redraw = [readout](base::Instant at) { return readout.next_redraw(at, true); },
        .width = width,
        .height = HEIGHT,
    };
}

// Resolves what the dock is showing, filling the result in stages and returning early when a stage
// fails. Layer and cell are set on every path, `exists` only once the slot is found, and
// `sequence` and `can_make` only when the layer has media in that slot.
SequenceDockCell sequence_dock_cell(const shell::IcedShell& shell) {
    SequenceDockCell c;
    c.layer = base::LayerIndex(selected_layer_index(shell));
    // With no slot opened in the editor, the dock falls back to the first slot of the active
    // scene.
    c.cell = app::ClipCellRef{shell.ui.active_scene,
                              shell.chrome.sequence_editor.open_slot.value_or(app::SlotIndex(0))};
    // The range check comes before the lookup, so an out-of-range scene or slot is returned with
    // `exists` still unset and is not passed to slot().
    if (!c.cell.scene.is_within() || !c.cell.slot.is_within()) return c;
    const auto* slot = shell.ui.clip_scenes.slot(c.cell);
    if (!slot) return c;
    c.exists = true;
    const auto* content = slot->content_for_layer(c.layer);
    const auto* media = content ? content->media() : nullptr;
    if (!media) return c;
    c.sequence = media->sequence;
    // Excludes `sequence`, so the toolbar offers either the editing buttons or "Make sequence",
    // not both. Media without truth gets neither.
    c.can_make = !c.sequence && media->has_truth();
    return c;
}

// Builds the toolbar from the current state on each call. Buttons whose action does not apply are
// still shown but get no on_press message, so the bar keeps GO, Remove, Undo and Redo in place as
// their state changes.
Element sequence_dock_toolbar(const shell::IcedShell& shell, const SequenceDockCell& cell) {
    const auto& st = shell.chrome.sequence_editor;
    const auto& sel = st.selection;
    // Ties each edit to the layer and cell on display. It captures by reference, so it must not be
    // stored in anything that outlives this call.
    const auto edit = [&](app::SequenceEdit e) {
        return dispatch(act::EditSequence{cell.layer, cell.cell, std::move(e)});
    };
    Wrap bar{.spacing = 6, .align_y = Align::Center};

    Row cells{.spacing = 2};
    // Labels count from 1 and slots from 0: the button "3" opens SlotIndex(2). The lit button
    // follows the resolved cell, so "1" is lit when no slot has been opened.
    for (uint8_t n = 0; n < 8; ++n) {
        Button b = kit::segmented_button(std::to_string(n + 1), cell.cell.slot.get() == n);
        b.padding = Padding(5, 10);
        cells.children.push_back(
            std::move(b).sends(editor(app::SequenceEditorOpenCell{app::SlotIndex(n)})));
    }
    bar.children.push_back(kit::segmented_control(std::move(cells)));

    // Looks at every layer, not just the one on display, because the SequenceGo action names no
    // layer. GO can therefore be pressed while the cell on display is not held.
    bool any_held = false;
    for (size_t l = 0; l < shell.model.layers.size(); ++l)
        if (const auto* p = shell.sequences.playback(base::LayerIndex(l)); p && p->playhead.held)
            any_held = true;
    Button go = kit::primary_action_button("GO");
    if (any_held) go.on_press = dispatch(act::SequenceGo{});
    const auto chord = shell.keyboard.label_for(core::control_inputs::KeyCommand::plain(
        core::control_inputs::KeyCommand::Kind::SequenceGo));
    const auto go_target =
        core::app::ControlTarget::plain(core::app::ControlTarget::Kind::SequenceGo);
    // The tooltip wraps the button first and the MIDI wrapper goes around both. on_press has to be
    // set before this point, since `go` is moved from here.
    bar.children.push_back(midi_assignable_control(
        go_target, view_model::midi_button_view_data(shell.midi_mappings, go_target),
        shell.chrome.midi_assignment_mode,
        kit::operator_tooltip(std::move(go),
                              chord ? fmt::format("Release the hold · shortcut {}", *chord)
                                    : std::string("Release the hold"))));

    if (cell.sequence) {
        bar.children.push_back(kit::action_button("Play").sends(
            dispatch(act::PlaySequenceFrom{cell.layer, cell.cell, st.cursor})));
        bar.children.push_back(
            kit::action_button("Add hold").sends(edit(app::SequenceEditAddHold{st.cursor})));
        // Remove acts on whichever kind of item is selected. A hold needs two indices, its clip
        // and its position within that clip's holds; with neither kind selected the button has no
        // message.
        Button remove = kit::action_button("Remove");
        if (const auto* c = std::get_if<app::TimelineSelectionClip>(&sel))
            remove.on_press = edit(app::SequenceEditRemoveClip{c->clip});
        else if (const auto* h = std::get_if<app::TimelineSelectionHold>(&sel))
            remove.on_press = edit(app::SequenceEditRemoveHold{h->clip, h->hold});
        bar.children.push_back(std::move(remove));
        // The selection is kept apart from the sequence and can point past its end after the clip
        // list shrinks. With 3 clips, a selected index of 3 fails this check and no picker is
        // shown, which protects the clips() lookup below.
        if (const auto* c = std::get_if<app::TimelineSelectionClip>(&sel);
            c && c->clip < cell.sequence->clips().size()) {
            Element picker = fade_picker(cell, c->clip, cell.sequence->clips()[c->clip].fade);
            bar.children.push_back(kit::operator_tooltip(
                std::move(picker), "Fade from the outgoing frame; clip length stays the same."));
        }
    } else if (cell.can_make) {
        bar.children.push_back(kit::action_button("Make sequence")
                                   .sends(dispatch(act::CreateSequence{cell.layer, cell.cell})));
    }

    // Undo and redo carry no layer or cell, so these buttons follow the shell's one sequence
    // history rather than the cell on display.
    const auto& history = shell.ui.sequence_history;
    Button undo = kit::action_button("Undo");
    if (!history.undo.empty()) undo.on_press = dispatch(act::UndoSequenceEdit{});
    Button redo = kit::action_button("Redo");
    if (!history.redo.empty()) redo.on_press = dispatch(act::RedoSequenceEdit{});
    bar.children.push_back(std::move(undo));
    bar.children.push_back(std::move(redo));

    bar.children.push_back(kit::segmented_button("Beat grid", st.beat_grid)
                               .sends(editor(app::SequenceEditorToggleBeatGrid{})));
    Row zoom{.spacing = 2};
    zoom.children.push_back(
        kit::segmented_button("-", false).sends(editor(app::SequenceEditorZoomOut{})));
    // An empty `zoom` means the fitted view, so "Fit" is lit exactly while no explicit zoom is
    // set.
    zoom.children.push_back(
        kit::segmented_button("Fit", !st.zoom).sends(editor(app::SequenceEditorFit{})));
    zoom.children.push_back(
        kit::segmented_button("+", false).sends(editor(app::SequenceEditorZoomIn{})));
    bar.children.push_back(kit::segmented_control(std::move(zoom)));

    // The clock is empty unless the layer is playing this very cell; the cursor and total are
    // supplied either way.
    const shell::timeline::PlayheadReadout readout{.clock = sequence_dock_clock(shell, cell),
                                                   .cursor = st.cursor,
                                                   .total = total_of(cell.sequence)};
    bar.children.push_back(kit::metric_badge_frame(playhead_readout(readout)));
    return bar;
}

// Playback is kept per layer, so a layer playing cell 3 gives no clock while the dock shows cell
// 1.
std::optional<app::PlayheadClock> sequence_dock_clock(const shell::IcedShell& shell,
                                                      const SequenceDockCell& cell) {
    const auto* p = shell.sequences.playback(cell.layer);
    // This comparison comes first so that the host and the playback view are built only when this
    // cell is the one playing.
    if (!p || !(p->cell == cell.cell)) return std::nullopt;
    auto& host_shell = const_cast<shell::IcedShell&>(shell);  // read only: playback_view is const
    const shell::ShellSequenceHost host(host_shell);
    auto view = shell.sequences.playback_view(host, cell.layer);
    // The view is checked again on its own account: it can be empty, and its cell must match too
    // before its clock is used.
    if (!view || !(view->cell == cell.cell)) return std::nullopt;
    return view->clock;
}

// Gathers everything the timeline widget draws into one value. Without a sequence, clips and holds
// stay empty, while selection, zoom, cursor and the drag fields are still filled in.
shell::timeline::Timeline sequence_dock_timeline(const shell::IcedShell& shell,
                                                 const SequenceDockCell& cell) {
    const auto& st = shell.chrome.sequence_editor;
    shell::timeline::Timeline t{.selection = st.selection, .zoom = st.zoom, .cursor = st.cursor};
    if (cell.sequence) {
        for (const auto& c : cell.sequence->clips()) {
            // The label is the file name without its extension: "intro.mp4" shows as "intro". An
            // empty path has an empty stem and falls back to "Clip".
            const auto stem = c.path.stem().string();
            t.clips.push_back(
                {.label = stem.empty() ? std::string("Clip") : base::text::utf8_lossy(stem),
                 .length = c.length,
                 .source_in = c.source_in,
                 .fade = c.fade});
        }
        t.holds = shell::timeline::hold_markers(*cell.sequence);
    }
    // Left unset when the beat grid is off; otherwise worked out from the current bpm on each
    // build, so a tempo change reaches the grid.
    if (st.beat_grid) t.grid = app::beat_duration(shell.model.bpm);
    // Clock and held state are copied only if the layer is playing this cell; otherwise a hold in
    // another cell would show up on this timeline.
    if (const auto* p = shell.sequences.playback(cell.layer); p && p->cell == cell.cell) {
        t.clock = sequence_dock_clock(shell, cell);
        t.held = p->playhead.held;
    }
    t.owner = {cell.layer, cell.cell, cell.sequence};
    // A drop target for another layer or cell is ignored, so the insertion index appears only on
    // the timeline it belongs to.
    if (const auto& target = shell.interaction.drag.drop_target;
        target && target->layer == cell.layer && target->cell == cell.cell)
        t.drop_index = target->index;
    const auto& drag = shell.chrome.library_drag;
    // Only a library drag that carries a file path counts; other payloads leave this false.
    t.library_drag_active = drag && std::holds_alternative<std::filesystem::path>(drag->payload);
    return t;
}

// Picks the most specific text the selection supports: clip, then hold, then the general hint. A
// selection whose indices no longer exist falls through to the hint. Layer, cell and clip numbers
// are shown counting from 1.
std::string sequence_footer_text(const SequenceDockCell& cell,
                                 const app::TimelineSelection& selection) {
    const std::string heading =
        fmt::format("Layer {} · cell {}", cell.layer.get() + 1, cell.cell.slot.get() + 1);
    if (!cell.sequence) return heading;
    const auto& clips = cell.sequence->clips();
    if (const auto* c = std::get_if<app::TimelineSelectionClip>(&selection);
        c && c->clip < clips.size()) {
        const auto& clip = clips[c->clip];
        return fmt::format("{} · Clip {} · Media in {} · Length {}", heading, c->clip + 1,
                           clock_label(clip.source_in), clock_label(clip.length));
    }
    // The order of these tests matters: the clip index has to be proven valid before that clip's
    // holds are read.
    if (const auto* h = std::get_if<app::TimelineSelectionHold>(&selection);
        h && h->clip < clips.size() && h->hold < clips[h->clip].holds.size()) {
        // Holds are stored relative to their own clip, so the lengths of the clips before it are
        // added. With clips of 4 s and 6 s, a hold 1.5 s into the second one is reported at 5.5 s.
        Duration start = Duration::zero();
        for (size_t i = 0; i < h->clip; ++i) start = start + clips[i].length;
        return fmt::format("{} · Hold at {}", heading,
                           clock_label(start + clips[h->clip].holds[h->hold]));
    }
    return fmt::format("{} · Drag edges to trim · middle to reorder", heading);
}

// Resolves the cell once and hands the same result to toolbar, timeline and footer, so the three
// agree on what is being shown.
Element sequence_dock_body(const shell::IcedShell& shell) {
    const auto cell = sequence_dock_cell(shell);
    const auto& st = shell.chrome.sequence_editor;

    Element footer = kit::operator_tooltip(
        Text{.content = sequence_footer_text(cell, st.selection), .size = FOOTER_TEXT},
        "Left edge: media in, keeping the clip's end. Right edge: length. Middle: reorder. Holds "
        "stay on their picture. Later clips move with timing edits.");
    // When the history reports holds lost to a trim of this sequence, the existing footer is moved
    // into a row with a notice beside it. The row is fully built before it is assigned back to
    // `footer`.
    if (cell.sequence)
        if (auto removed = shell.ui.sequence_history.holds_removed_by_trim(cell.cell, cell.layer,
                                                                           cell.sequence))
            footer =
                Row{.children = {std::move(footer),
                                 Text{.content =
                                          *removed == 1
                                              ? std::string("Removed 1 hold, Undo restores it")
                                              : fmt::format("Removed {} holds, Undo restores them",
                                                            *removed),
                                      .size = FOOTER_TEXT,
                                      .color = kit::palette::VIOLET_TEXT}},
                    .spacing = 6};

    Element timeline = Container{.child = timeline_widget(sequence_dock_timeline(shell, cell)),
                                 .id = "sequence-timeline",
                                 .width = fill(),
                                 .height = fill()};
    // Takes 3 parts of the width against 2 for the Sources view, after the fixed spacer and the
    // gaps. The timeline fills the height that the footer leaves.
    Column editor_column{.children = {std::move(timeline), std::move(footer)},
                         .spacing = 6,
                         .width = fill_portion(3),
                         .height = fill()};
    Row body{.children = {Container{.child = sources_workspace_view(shell),
                                    .width = fill_portion(2),
                                    .height = fill()},
                          Space{.width = fixed(2)}, std::move(editor_column)},
             .spacing = 8,
             .width = fill(),
             .height = fill()};
    return Column{.children = {sequence_dock_toolbar(shell, cell), std::move(body)},
                  .spacing = 6,
                  .width = fill(),
                  .height = fill()};
}

}  // namespace vantrel::ui::views
