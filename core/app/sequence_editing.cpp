/*
 * Turns sequence actions into commands and runs them against the clip bank, keeping an undo and a
 * redo list. Create and edit both go through one helper that decides on the new timeline,
 * snapshots the cell, writes it and snapshots it again. Undo and redo share one function that
 * restores the opposite snapshot, but only while the cell still holds what the step left there.
 * That test goes by record identity, so snapshots must be retained rather than copied, and steps
 * must be pointed at the new record after each restore.
 */
#include "core/app/sequence_editing.h"

#include <fmt/format.h>

#include "base/overloaded.h"

namespace vantrel::core::app {

using base::Duration;
using base::LayerIndex;

namespace {

// What an edit wants done with the cell: leave it and record nothing, write this sequence, or take
// the sequence away.
struct NoChange {};
struct Remove {};
using Decision = std::variant<NoChange, Sequence, Remove>;

// Copying a snapshot's content would copy its record and lose its identity.
std::optional<ClipCellContentSnapshot> retain(const std::optional<ClipCellContentSnapshot>& s) {
    if (!s) return std::nullopt;
    return ClipCellContentSnapshot{s->origin, s->content.retain_assignment()};
}

bool same_place(const HistoryEntry& e, ClipCellRef cell, LayerIndex layer) {
    return e.cell == cell && e.layer == layer;
}

// Runs `make` on the cell and, if it asks for a change, writes the result and records one step. It
// returns false without touching the history when the cell has no slot or `make` answers NoChange.
bool apply_change(ClipScenes& bank, SequenceHistory& history, ClipCellRef cell, LayerIndex layer,
                  const std::function<Decision(const ClipSlot&)>& make) {
    ClipSlot* slot = bank.slot_mut(cell);
    if (!slot) return false;
    Decision decision = make(*slot);
    if (std::holds_alternative<NoChange>(decision)) return false;
    // Must be taken before the write, since this is the state that undo restores.
    auto before = slot->snapshot_layer_content(layer);
    if (auto* q = std::get_if<Sequence>(&decision)) {
        write_timeline(*slot, layer, *q);
    } else {
        write_timeline(*slot, layer, std::nullopt);
    }
    // Taken again from the slot after the write, because undo later compares the cell with the
    // record that is really stored there.
    auto after = slot->snapshot_layer_content(layer);
    history.record(HistoryEntry{std::move(before), std::move(after), cell, layer});
    return true;
}

}  // namespace

// The generic lambda catches every action without an overload of its own, so a new sequence action
// needs one here or it silently yields nullopt.
std::optional<SequenceCommand> SequenceCommand::for_action(const AppAction& action) {
    using Out = std::optional<SequenceCommand>;
    return std::visit(base::Overloaded{
                          [](const action::CreateSequence& a) -> Out {
                              return SequenceCommand{SequenceCommandCreate{a.cell, a.layer}};
                          },
                          [](const action::EditSequence& a) -> Out {
                              return SequenceCommand{SequenceCommandEdit{a.cell, a.layer, a.edit}};
                          },
                          [](const action::UndoSequenceEdit&) -> Out {
                              return SequenceCommand{SequenceCommandUndo{}};
                          },
                          [](const action::RedoSequenceEdit&) -> Out {
                              return SequenceCommand{SequenceCommandRedo{}};
                          },
                          [](const auto&) -> Out { return std::nullopt; },
                      },
                      action);
}

bool same_cell_snapshot(const std::optional<ClipCellContentSnapshot>& a,
                        const std::optional<ClipCellContentSnapshot>& b) {
    // Two empty cells match; an empty and a filled one do not.
    if (!a || !b) return !a && !b;
    const auto* ha = a->content.media_handle();
    const auto* hb = b->content.media_handle();
    // If only one side has a media handle, the other is a different kind of content and the cells
    // differ. Equal handles mean the same record, so a second record with equal content does not
    // match.
    if (ha || hb) return ha && hb && *ha == *hb;
    const auto* la = a->content.live_source();
    const auto* lb = b->content.live_source();
    return la && lb && *la == *lb;
}

void SequenceHistory::record(HistoryEntry entry) {
    // The oldest step goes first: with 64 steps stored, the 65th pushes out step 1, and undo can
    // then go back no further than the state before step 2.
    if (undo.size() >= SEQUENCE_HISTORY_DEPTH) undo.pop_front();
    undo.push_back(std::move(entry));
    // A new change starts from a state the undone steps were not made for, so they can no longer
    // be replayed.
    redo.clear();
}

std::optional<size_t> SequenceHistory::holds_removed_by_trim(ClipCellRef cell, LayerIndex layer,
                                                             const SharedSequence& sequence) const {
    // The sequences are compared as shared pointers, so a later revision with equal content does
    // not match. A null sequence never gets the note, even if the note itself holds null.
    if (!trim_removal || !(trim_removal->cell == cell) || trim_removal->layer != layer ||
        trim_removal->sequence != sequence || !sequence) {
        return std::nullopt;
    }
    return trim_removal->removed;
}

std::string trim_removal_text(size_t removed) {
    if (removed == 1) return "Removed 1 hold, Undo restores it";
    return fmt::format("Removed {} holds, Undo restores them", removed);
}

// Gives nullopt for a missing slot, an empty or live cell, and a path that has not been probed;
// callers pass that on as "length unknown".
std::optional<Duration> cell_media_length(const ClipScenes& bank, const MediaLengths& lengths,
                                          LayerIndex layer, SceneIndex scene, SlotIndex slot) {
    const ClipSlot* s = bank.slot(ClipCellRef{scene, slot});
    if (!s) return std::nullopt;
    const ClipCellContent* content = s->content_for_layer(layer);
    if (!content || !content->media()) return std::nullopt;
    const auto* path = s->materialized_media_path_for_layer(layer);
    if (!path) return std::nullopt;
    // The map compares paths, not strings, so a length stored under "/m//b.mov" is found for
    // "/m/b.mov".
    auto it = lengths.find(*path);
    if (it == lengths.end()) return std::nullopt;
    return it->second;
}

std::optional<Sequence> sequence_from_cell(const ClipSlot& slot, LayerIndex layer,
                                           std::optional<Duration> media_length) {
    const ClipCellContent* content = slot.content_for_layer(layer);
    const ClipCellMedia* media = content ? content->media() : nullptr;
    const auto* path = slot.materialized_media_path_for_layer(layer);
    if (!media || !path) return std::nullopt;
    SequenceClip clip = SequenceClip::with_media_length(*path, media_length);
    // The cell's own reference, where it has one, wins over what the clip was built with, so a
    // library-relative reference survives the conversion.
    if (media->reference) clip.media = *media->reference;
    return Sequence::create({std::move(clip)});
}

// With a sequence, sets it on the layer. With nullopt, clears only the timeline and leaves the
// media in the cell, which then plays as a plain clip again.
void write_timeline(ClipSlot& slot, LayerIndex layer, const std::optional<Sequence>& sequence) {
    if (sequence) {
        slot.set_sequence_for_layer(layer, share(*sequence));
        return;
    }
    const ClipCellContent* plays = slot.content_for_layer(layer);
    if (!plays || !plays->media()) return;
    const ClipLayerState* own = slot.layer_state(layer);
    // The layer's own content is changed when it has some. Otherwise the media it plays comes from
    // the slot's shared content, and the timeline has to be cleared there.
    if (own && own->content) {
        slot.remove_sequence_for_layer(layer);
    } else if (slot.shared) {
        slot.shared->media_mut()->sequence = nullptr;  // made exclusive first
    }
}

SharedSequence timeline_of(const ClipScenes& bank, ClipCellRef cell, LayerIndex layer) {
    const ClipSlot* slot = bank.slot(cell);
    return slot ? slot->sequence_for_layer(layer) : nullptr;
}

size_t hold_count(const SharedSequence& sequence) {
    return sequence ? sequence->hold_times().size() : 0;
}

bool apply_sequence_command(ClipScenes& bank, SequenceHistory& history, const MediaLengths& lengths,
                            const SequenceCommand& command) {
    return std::visit(
        base::Overloaded{
            [&](const SequenceCommandCreate& c) {
                const auto length =
                    cell_media_length(bank, lengths, c.layer, c.cell.scene, c.cell.slot);
                return apply_change(bank, history, c.cell, c.layer,
                                    [&](const ClipSlot& slot) -> Decision {
                                        // Creating twice would add a step that changes nothing, so
                                        // an existing sequence is left as it is.
                                        if (slot.sequence_for_layer(c.layer)) return NoChange{};
                                        auto q = sequence_from_cell(slot, c.layer, length);
                                        if (!q) return NoChange{};
                                        return std::move(*q);
                                    });
            },
            [&](const SequenceCommandEdit& c) {
                // Read before the edit, because the trim note below needs the difference between
                // the two counts.
                const size_t holds_before = hold_count(timeline_of(bank, c.cell, c.layer));
                SequenceEdit edit = c.edit;
                // A length given by the caller wins over the table, and an unknown path leaves it
                // unset. The work is done on a copy, as the command is const.
                if (auto* insert = std::get_if<SequenceEditInsertClip>(&edit);
                    insert && !insert->length) {
                    if (auto it = lengths.find(insert->path); it != lengths.end())
                        insert->length = it->second;
                }
                const auto length =
                    cell_media_length(bank, lengths, c.layer, c.cell.scene, c.cell.slot);
                const bool changed = apply_change(
                    bank, history, c.cell, c.layer, [&](const ClipSlot& slot) -> Decision {
                        auto from_edit = [](std::optional<Sequence> edited) -> Decision {
                            if (!edited) return Remove{};
                            return std::move(*edited);
                        };
                        if (SharedSequence current = slot.sequence_for_layer(c.layer)) {
                            auto edited = current->edited(edit);
                            // `edited` builds a new object, so the values are compared, not the
                            // pointers. Moving clip 1 to index 1 gives an equal sequence and
                            // records no step.
                            if (edited && *edited == *current) return NoChange{};
                            return from_edit(std::move(edited));
                        }
                        const ClipCellContent* content = slot.content_for_layer(c.layer);
                        // A plain media cell is first turned into a one-clip sequence and then
                        // edited, all as one step, so a single undo brings the plain cell back.
                        if (content && content->media()) {
                            auto one = sequence_from_cell(slot, c.layer, length);
                            if (!one) return NoChange{};
                            return from_edit(one->edited(edit));
                        }
                        // Here the cell is empty or live. An insert starts a new sequence with its
                        // clip alone, so the index `at` plays no part; other edits have nothing to
                        // work on.
                        if (auto* insert = std::get_if<SequenceEditInsertClip>(&edit)) {
                            auto q = Sequence::create(
                                {SequenceClip::with_media_length(insert->path, insert->length)});
                            return std::move(*q);
                        }
                        return NoChange{};
                    });
                const bool trim = std::holds_alternative<SequenceEditSetLength>(edit) ||
                                  std::holds_alternative<SequenceEditSetSourceIn>(edit);
                // A trim that cuts holds leaves a note tied to the new revision. With three holds
                // before and one after, `removed` is 2.
                if (changed && trim) {
                    // The pointer must be read back from the bank, because the note is later
                    // matched against that very object.
                    SharedSequence now = timeline_of(bank, c.cell, c.layer);
                    const size_t holds_after = hold_count(now);
                    if (holds_before > holds_after) {
                        history.trim_removal =
                            TrimRemoval{now, c.cell, c.layer, holds_before - holds_after};
                    }
                }
                return changed;
            },
            [&](const SequenceCommandUndo&) { return step_history(bank, history, true); },
            [&](const SequenceCommandRedo&) { return step_history(bank, history, false); },
        },
        command.value);
}

// Takes the newest step off its list and puts the cell back to the step's `before`. The step is
// popped before the checks, so one that fails them is gone and the next call tries the one beneath
// it.
bool step_history(ClipScenes& bank, SequenceHistory& history, bool undo) {
    if (undo ? history.undo.empty() : history.redo.empty()) return false;
    HistoryEntry entry;
    if (undo) {
        entry = std::move(history.undo.back());
        history.undo.pop_back();
    } else {
        entry = std::move(history.redo.back());
        history.redo.pop_back();
    }
    ClipSlot* slot = bank.slot_mut(entry.cell);
    if (!slot) return false;
    // Serves twice: as the test for staleness and, later, as the state the opposite step returns
    // to.
    auto current = slot->snapshot_layer_content(entry.layer);
    if (!same_cell_snapshot(current, entry.after)) return false;  // stale: dropped
    std::optional<ClipCellContent> content;
    if (entry.before) content = entry.before->content.retain_assignment();
    slot->restore_layer_content(entry.layer, content);
    auto restored = slot->snapshot_layer_content(entry.layer);

    // Restoring re-created the media record; steps of this cell that pointed at the
    // old one now point at the restored one.
    auto retarget = [&](HistoryEntry& e) {
        if (!same_place(e, entry.cell, entry.layer)) return;
        if (same_cell_snapshot(e.before, entry.before)) e.before = retain(restored);
        if (same_cell_snapshot(e.after, entry.before)) e.after = retain(restored);
    };
    for (auto& e : history.undo) retarget(e);
    for (auto& e : history.redo) retarget(e);

    // Swaps the two sides. Undoing A to B stores B as `before` and the restored A as `after`, so
    // redo checks for A and brings B back. The retargeting above must come first, as `restored` is
    // moved away here.
    HistoryEntry inverse{std::move(current), std::move(restored), entry.cell, entry.layer};
    if (undo) {
        history.redo.push_back(std::move(inverse));
    } else {
        // Pushed directly, since record() would clear the redo steps that are still to be
        // replayed.
        history.undo.push_back(std::move(inverse));
    }
    return true;
}

}  // namespace vantrel::core::app
