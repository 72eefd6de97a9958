#pragma once
// The sequence actions applied to clip cells: make a sequence out of a cell, apply
// one edit to a cell's sequence, and undo or redo those changes. Each step keeps
// snapshots of the whole cell before and after, so a step whose cell was changed by
// other means is discarded instead of overwriting it.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/layer_index.h"
#include "base/path_compare.h"
#include "base/time.h"
#include "core/app/app_action.h"
#include "core/app/clip_bank.h"
#include "core/app/sequence.h"

namespace vantrel::core::app {

inline constexpr size_t SEQUENCE_HISTORY_DEPTH = 64;

// Media lengths learnt by probing, by path (compared as paths).
using MediaLengths =
    std::unordered_map<std::filesystem::path, base::Duration, base::PathHash, base::PathEqual>;

struct SequenceCommandCreate {
    ClipCellRef cell;
    base::LayerIndex layer;
};
struct SequenceCommandEdit {
    ClipCellRef cell;
    base::LayerIndex layer;
    SequenceEdit edit;
};
struct SequenceCommandUndo {};
struct SequenceCommandRedo {};

struct SequenceCommand {
    std::variant<SequenceCommandCreate, SequenceCommandEdit, SequenceCommandUndo,
                 SequenceCommandRedo>
        value;
    static std::optional<SequenceCommand> for_action(const AppAction& action);
};

// A media cell compares by the identity of its record, a live cell by its source;
// an empty cell equals an empty cell.
bool same_cell_snapshot(const std::optional<ClipCellContentSnapshot>& a,
                        const std::optional<ClipCellContentSnapshot>& b);

struct HistoryEntry {
    std::optional<ClipCellContentSnapshot> before;
    std::optional<ClipCellContentSnapshot> after;
    ClipCellRef cell;
    base::LayerIndex layer;
};

struct TrimRemoval {
    SharedSequence sequence;  // the revision the trim produced
    ClipCellRef cell;
    base::LayerIndex layer;
    size_t removed = 0;
};

class SequenceHistory {
  public:
    void record(HistoryEntry entry);
    // The note of the last trim, while the cell still holds that very revision.
    std::optional<size_t> holds_removed_by_trim(ClipCellRef cell, base::LayerIndex layer,
                                                const SharedSequence& sequence) const;

    std::deque<HistoryEntry> undo;
    std::vector<HistoryEntry> redo;
    std::optional<TrimRemoval> trim_removal;
};

// "Removed 1 hold, Undo restores it" or "Removed {} holds, Undo restores them".
std::string trim_removal_text(size_t removed);

std::optional<base::Duration> cell_media_length(const ClipScenes& bank, const MediaLengths& lengths,
                                                base::LayerIndex layer, SceneIndex scene,
                                                SlotIndex slot);
std::optional<Sequence> sequence_from_cell(const ClipSlot& slot, base::LayerIndex layer,
                                           std::optional<base::Duration> media_length);
void write_timeline(ClipSlot& slot, base::LayerIndex layer,
                    const std::optional<Sequence>& sequence);
SharedSequence timeline_of(const ClipScenes& bank, ClipCellRef cell, base::LayerIndex layer);
size_t hold_count(const SharedSequence& sequence);

// Whether the bank changed.
bool apply_sequence_command(ClipScenes& bank, SequenceHistory& history, const MediaLengths& lengths,
                            const SequenceCommand& command);
bool step_history(ClipScenes& bank, SequenceHistory& history, bool undo);

}  // namespace vantrel::core::app
