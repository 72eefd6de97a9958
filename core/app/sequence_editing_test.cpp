/*
 * Drives the sequence commands through a small desk that holds a bank, a history and the probed
 * lengths. Most checks go through apply_sequence_command, as the application's commands do, and
 * then look at the resulting timeline, the return value and the sizes of the two history lists.
 * Direct writes to the slot stand for changes made by other means, which the history does not see.
 */
#include "core/app/sequence_editing.h"

#include <gtest/gtest.h>

#include "base/testing/duration_print.h"

namespace vantrel::core::app {
namespace {

using base::Duration;
using base::LayerIndex;

const LayerIndex L0(0);
const ClipCellRef CELL{SceneIndex(1), SlotIndex(3)};

// One bank, history and length table per test, so no steps carry over. The helpers work on CELL
// and layer L0 and return whether the bank changed.
struct SequenceDesk {
    ClipScenes bank;
    SequenceHistory history;
    MediaLengths lengths;

    // Dereferences without a check, so CELL must stay a cell that the bank has.
    ClipSlot& slot() { return *bank.slot_mut(CELL); }
    SharedSequence timeline() { return timeline_of(bank, CELL, L0); }
    bool create() {
        return apply_sequence_command(bank, history, lengths, {SequenceCommandCreate{CELL, L0}});
    }
    bool edit(SequenceEdit e) {
        return apply_sequence_command(bank, history, lengths,
                                      {SequenceCommandEdit{CELL, L0, std::move(e)}});
    }
    bool undo() { return apply_sequence_command(bank, history, lengths, {SequenceCommandUndo{}}); }
    bool redo() { return apply_sequence_command(bank, history, lengths, {SequenceCommandRedo{}}); }
};

TEST(SequenceEditing, CommandsForSequenceActionsOnly) {
    EXPECT_TRUE(SequenceCommand::for_action(action::UndoSequenceEdit{}));
    auto edit = SequenceCommand::for_action(action::EditSequence{
        .layer = LayerIndex(2), .cell = CELL, .edit = SequenceEditRemoveClip{1}});
    ASSERT_TRUE(edit);
    auto& e = std::get<SequenceCommandEdit>(edit->value);
    EXPECT_EQ(e.layer, LayerIndex(2));
    EXPECT_EQ(e.edit, SequenceEdit(SequenceEditRemoveClip{1}));
    EXPECT_FALSE(SequenceCommand::for_action(action::TapTempo{}));
    // SequenceGo concerns playback and changes no cell, so it yields no command although its name
    // suggests a sequence.
    EXPECT_FALSE(SequenceCommand::for_action(action::SequenceGo{}));
}

TEST(SequenceEditing, CreateFromCells) {
    SequenceDesk d;
    EXPECT_FALSE(d.create());  // empty cell
    d.slot().set_layer_live_source(L0, LiveInputSource::camera("/dev/video0"));
    // A live source has no media to build a clip from.
    EXPECT_FALSE(d.create());
    d.slot().set_layer_media_path_and_reference(
        L0, "/lib/loops/a.mov", library_relative_media_reference("lib", "loops/a.mov"));
    EXPECT_TRUE(d.create());
    ASSERT_TRUE(d.timeline());
    // No length was probed for this path, so the clip gets the default.
    EXPECT_EQ(d.timeline()->clips()[0].length, DEFAULT_CLIP_LENGTH);
    EXPECT_EQ(d.timeline()->clips()[0].media,
              library_relative_media_reference("lib", "loops/a.mov"));
    EXPECT_FALSE(d.create());  // already a sequence
    // Of four create calls only one changed the cell, so there is one step.
    EXPECT_EQ(d.history.undo.size(), 1u);

    SequenceDesk known;
    // The doubled slash is deliberate: the cell uses "/m/b.mov", and the lookup must still find
    // the 42 s.
    known.lengths["/m//b.mov"] = Duration::from_secs(42);
    known.slot().set_layer_media_path_and_reference(L0, "/m/b.mov",
                                                    absolute_media_reference("/m/b.mov"));
    EXPECT_TRUE(known.create());
    EXPECT_EQ(known.timeline()->clips()[0].length, Duration::from_secs(42));
    EXPECT_EQ(cell_media_length(known.bank, known.lengths, L0, SceneIndex(4), SlotIndex(0)),
              std::nullopt);
    EXPECT_EQ(cell_media_length(known.bank, known.lengths, L0, SceneIndex(1), SlotIndex(8)),
              std::nullopt);
    // Out-of-range cells change nothing.
    EXPECT_FALSE(apply_sequence_command(
        known.bank, known.history, known.lengths,
        {SequenceCommandCreate{ClipCellRef{SceneIndex(0), SlotIndex(9)}, L0}}));
}

TEST(SequenceEditing, EditsRecordOnlyRealChanges) {
    SequenceDesk d;
    d.lengths["/b.mov"] = Duration::from_secs(7);
    EXPECT_FALSE(d.edit(SequenceEditRemoveClip{0}));  // no media, not an insert
    EXPECT_TRUE(d.edit(SequenceEditInsertClip{0, "/a.mov", std::nullopt}));
    EXPECT_EQ(d.timeline()->clips()[0].length, DEFAULT_CLIP_LENGTH);
    // Index 5 lies past the single clip, so the new clip lands at index 1, and its missing length
    // comes from the table.
    EXPECT_TRUE(d.edit(SequenceEditInsertClip{5, "/b.mov", std::nullopt}));
    EXPECT_EQ(d.timeline()->clips()[1].length, Duration::from_secs(7));
    // Moving a clip onto itself and removing a clip that is not there both give an equal sequence,
    // which must not become a step.
    EXPECT_FALSE(d.edit(SequenceEditMoveClip{1, 1}));
    EXPECT_FALSE(d.edit(SequenceEditRemoveClip{9}));
    EXPECT_EQ(d.history.undo.size(), 2u);
    EXPECT_TRUE(d.edit(SequenceEditRemoveClip{1}));
    EXPECT_TRUE(d.edit(SequenceEditRemoveClip{0}));
    EXPECT_FALSE(d.timeline());  // the last clip removed the sequence
    // Brings back the state before the last removal, which had one clip left.
    EXPECT_TRUE(d.undo());
    ASSERT_TRUE(d.timeline());
    EXPECT_EQ(d.timeline()->clip_count(), 1u);
}

TEST(SequenceEditing, EditOnAPlainMediaCellConvertsInOneStep) {
    SequenceDesk d;
    d.slot().set_layer_media_path_and_reference(L0, "/a.mov", absolute_media_reference("/a.mov"));
    EXPECT_TRUE(d.edit(SequenceEditInsertClip{1, "/b.mov", Duration::from_secs(3)}));
    EXPECT_EQ(d.timeline()->clip_count(), 2u);
    // The conversion and the insert count as one step, so the one undo below must lead straight
    // back to the plain cell.
    EXPECT_EQ(d.history.undo.size(), 1u);
    EXPECT_TRUE(d.undo());
    EXPECT_FALSE(d.timeline());
    EXPECT_EQ(*d.slot().materialized_media_path_for_layer(L0), "/a.mov");
}

TEST(SequenceEditing, DepthAndRedoClearing) {
    SequenceDesk d;
    d.edit(SequenceEditInsertClip{0, "/a.mov", Duration::from_secs(1)});
    // The insert and these 64 length changes make 65 steps, one more than the history holds. The
    // lengths run from 2 s to 65 s, so each is a real change.
    for (int i = 0; i < 64; ++i) d.edit(SequenceEditSetLength{0, Duration::from_secs(2 + i)});
    EXPECT_EQ(d.history.undo.size(), SEQUENCE_HISTORY_DEPTH);
    EXPECT_TRUE(d.undo());
    EXPECT_EQ(d.history.redo.size(), 1u);
    // A new edit after an undo must throw the redo step away.
    d.edit(SequenceEditSetFade{0, Duration::from_secs(1)});
    EXPECT_TRUE(d.history.redo.empty());
    // Undo all the way: the insert step was dropped, so the inserted clip remains.
    while (d.undo()) {
    }
    ASSERT_TRUE(d.timeline());
    // The oldest step left is the change from 1 s to 2 s, so undoing it ends at 1 s with the clip
    // still in place.
    EXPECT_EQ(d.timeline()->clips()[0].length, Duration::from_secs(1));
}

TEST(SequenceEditing, UndoRedoUndoRetargets) {
    SequenceDesk d;
    d.edit(SequenceEditInsertClip{0, "/a.mov", Duration::from_secs(4)});
    d.edit(SequenceEditSetLength{0, Duration::from_secs(5)});
    d.edit(SequenceEditSetLength{0, Duration::from_secs(6)});
    // Every restore creates a new media record. The repeated rounds would fail as stale if the
    // stored steps still pointed at the earlier ones.
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(d.undo()) << round;
        EXPECT_EQ(d.timeline()->clips()[0].length, Duration::from_secs(5));
        EXPECT_TRUE(d.redo()) << round;
        EXPECT_EQ(d.timeline()->clips()[0].length, Duration::from_secs(6));
    }
    // Walks past the steps used in the loop: 6 s to 5 s to 4 s, and then forward again. This needs
    // the older step to have been retargeted too.
    EXPECT_TRUE(d.undo());
    EXPECT_TRUE(d.undo());
    EXPECT_EQ(d.timeline()->clips()[0].length, Duration::from_secs(4));
    EXPECT_TRUE(d.redo());
    EXPECT_TRUE(d.redo());
    EXPECT_EQ(d.timeline()->clips()[0].length, Duration::from_secs(6));
    EXPECT_TRUE(d.undo());
    EXPECT_TRUE(d.undo());
    EXPECT_TRUE(d.undo());
    EXPECT_FALSE(d.timeline());
    // The three steps are used up, so there is nothing left to undo.
    EXPECT_FALSE(d.undo());
}

TEST(SequenceEditing, StaleStepIsDiscardedWithoutTouchingTheCell) {
    SequenceDesk d;
    d.edit(SequenceEditInsertClip{0, "/a.mov", Duration::from_secs(4)});
    d.edit(SequenceEditSetLength{0, Duration::from_secs(5)});
    // Another cell of the bank is edited too; its step stays valid.
    const ClipCellRef other{SceneIndex(0), SlotIndex(0)};
    apply_sequence_command(
        d.bank, d.history, d.lengths,
        {SequenceCommandEdit{other, L0, SequenceEditInsertClip{0, "/x.mov", std::nullopt}}});
    // Replaces the media without a command, so the two steps of this cell no longer match what it
    // holds.
    d.slot().set_layer_media_path_and_reference(L0, "/launched.mov",
                                                absolute_media_reference("/launched.mov"));
    // The list is shared by all cells and runs newest first, so the other cell's step comes before
    // the stale ones.
    EXPECT_TRUE(d.undo());  // the other cell's step
    EXPECT_FALSE(timeline_of(d.bank, other, L0));
    EXPECT_FALSE(d.undo());  // stale: dropped
    EXPECT_EQ(*d.slot().materialized_media_path_for_layer(L0), "/launched.mov");
    // The stale length step was removed although the undo returned false; the insert step is still
    // there.
    EXPECT_EQ(d.history.undo.size(), 1u);
    EXPECT_FALSE(d.undo());  // the insert step is stale as well
    EXPECT_TRUE(d.history.undo.empty());
}

TEST(SequenceEditing, TrimNoteBelongsToItsRevision) {
    SequenceDesk d;
    d.edit(SequenceEditInsertClip{0, "/a.mov", Duration::from_secs(8)});
    d.edit(SequenceEditAddHold{Duration::from_secs(1)});
    d.edit(SequenceEditAddHold{Duration::from_secs(2)});
    d.edit(SequenceEditAddHold{Duration::from_secs(6)});
    // Starting the clip 3 s into its media cuts off the holds at 1 s and 2 s and keeps the one at
    // 6 s.
    EXPECT_TRUE(d.edit(SequenceEditSetSourceIn{0, Duration::from_secs(3)}));
    EXPECT_EQ(d.history.holds_removed_by_trim(CELL, L0, d.timeline()), 2u);
    EXPECT_EQ(trim_removal_text(2), "Removed 2 holds, Undo restores them");
    EXPECT_EQ(trim_removal_text(1), "Removed 1 hold, Undo restores it");
    const SharedSequence trimmed = d.timeline();
    // A fade is not a trim, so the stored note stays, but the cell now holds another revision.
    d.edit(SequenceEditSetFade{0, Duration::from_millis(500)});
    ASSERT_TRUE(d.history.trim_removal);
    EXPECT_EQ(d.history.trim_removal->sequence, trimmed);
    // A different revision (equal or not) does not carry the note.
    EXPECT_EQ(d.history.holds_removed_by_trim(CELL, L0, d.timeline()), std::nullopt);
    // An equal copy in a new object shows that identity counts, not content.
    EXPECT_EQ(d.history.holds_removed_by_trim(CELL, L0, share(*trimmed)), std::nullopt);
    // The note is matched against the sequence passed in, not against the cell, so the old pointer
    // still finds it.
    EXPECT_EQ(d.history.holds_removed_by_trim(CELL, L0, trimmed), 2u);
    // The first undo takes back the fade, the second the trim, which returns all three holds.
    d.undo();
    d.undo();
    EXPECT_EQ(hold_count(d.timeline()), 3u);
}

}  // namespace
}  // namespace vantrel::core::app
