/*
 * Feeds messages to a freshly built shell and checks two things: the action each one resolves to,
 * and the interaction state it leaves behind. Most tests send a message through the whole
 * control-window cycle, so resolving, applying and the refresh of the views have all happened by
 * the time they look. The last test calls the resolve and apply steps separately, to pin down
 * which of them changes what. State carries over from one message to the next within a test, so
 * the order of the sends is part of what is being tested.
 */
#include "ui/update/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/app/layer_geometry.h"

#include "ui/shell/shell_test_fixture.h"
#include "ui/update/cycle.h"

namespace vantrel::ui::update {
namespace {

namespace act = core::app::action;
using base::LayerIndex;
using core::app::AppAction;
using core::app::SlotIndex;

// The fixture owns one shell per test. `send` returns the action the message resolved to, or
// nothing when it resolved to none, and that action has already been applied when it returns. A
// test can therefore check the return value for the decision and `shell` for its effect.
struct ResolutionTest : shell::testing::ShellTest {
    std::unique_ptr<shell::IcedShell> shell = build();
    std::optional<AppAction> send(values::IcedMessage m) {
        return update_shell_message(*shell, std::move(m));
    }
    // The dock on the Corner pin tab, where corner fields are editable.
    void open_corner_pin() {
        // These fields are written directly instead of through messages, so no cycle has run on
        // the opened dock yet when a test sends its first message.
        shell->chrome.dock_expanded = true;
        shell->chrome.dock_tab = values::WorkspaceDockTab::Layer;
        shell->chrome.layer_tab = values::LayerDockTab::CornerPin;
        shell->interaction.dock_editor = shell::DockEditor::Mapping;
    }
    // The middle member stays value-initialised, so two targets built from the same layer and slot
    // compare equal.
    static values::ClipCellTarget cell(size_t layer, size_t slot) {
        return {LayerIndex(layer), {}, SlotIndex(slot)};
    }
};

// What the views draw from follows the drag: the surface keeps the gesture and
// the ghost its pointer while the drag lasts, the cells their hover, and all
// of it ends with the release, a cancel or the window losing focus.
TEST_F(ResolutionTest, TheViewsFollowALibraryDragUntilItEnds) {
    const std::filesystem::path file = "/media/loop.mov";
    const std::vector<std::pair<std::string, values::IcedMessage>> endings = {
        {"release", values::message::LibraryEntryDragReleased{}},
        {"cancel", values::message::LibraryDragCanceled{}},
        {"focus lost", values::message::WindowFocusChanged{0, false}},
    };
    // The three endings run one after another on the same shell. A payload, hover or active flag
    // left over from one ending would therefore fail the checks at the start of the next round.
    for (const auto& [name, ending] : endings) {
        send(values::message::LibraryEntryDragStarted{file});
        ASSERT_TRUE(shell->chrome.library_drag) << name;
        EXPECT_EQ(shell->chrome.library_drag->payload, values::DragPayload(file)) << name;
        // The drag is kept in two places: the chrome's copy carries the payload and the pointer,
        // the shell's own copy the hovered cell. Both have to appear with the start and go with
        // the ending.
        ASSERT_TRUE(shell->library_drag) << name;
        EXPECT_FALSE(shell->library_drag->hovered_cell) << name;
        send(values::message::LibraryDragMoved{.x = 40, .y = 30});
        EXPECT_EQ(shell->chrome.library_drag->pointer, std::pair(40.0f, 30.0f)) << name;
        send(values::message::LibraryClipCellDragEntered{{LayerIndex(2), {}, SlotIndex(3)}});
        EXPECT_EQ(shell->library_drag->hovered_cell, std::pair(LayerIndex(2), SlotIndex(3)))
            << name;
        // A fatal check, because the lines after it index row 0.
        ASSERT_FALSE(shell->matrix_rows.empty());
        EXPECT_TRUE(shell->matrix_rows[0].value().library_drag_active) << name;
        send(ending);
        EXPECT_FALSE(shell->chrome.library_drag) << name;
        EXPECT_FALSE(shell->library_drag) << name;
        EXPECT_FALSE(shell->matrix_rows[0].value().library_drag_active) << name;
    }
}

TEST_F(ResolutionTest, ALibraryDragAssignsTheCellItIsReleasedOn) {
    const std::filesystem::path file = "/media/loop.mov";
    EXPECT_FALSE(send(values::message::LibraryClipCellDragEntered{cell(0, 1)}))
        << "no payload: nothing hovers";
    EXPECT_FALSE(shell->interaction.drag.hovered_cell);
    send(values::message::LibraryEntryDragStarted{file});
    send(values::message::LibraryClipCellDragEntered{cell(0, 1)});
    send(values::message::LibraryClipCellDragEntered{cell(2, 3)});
    // An exit clears the hover only when it names the cell hovered now. Here cell (0, 1) is
    // entered, then (2, 3), then (0, 1) is left, and the hover must stay on (2, 3). If any exit
    // cleared it, moving quickly between neighbours would make the release assign nothing.
    send(values::message::LibraryClipCellDragExited{
        cell(0, 1)});  // the late exit of the earlier cell
    EXPECT_EQ(shell->interaction.drag.hovered_cell, cell(2, 3));
    EXPECT_EQ(send(values::message::LibraryEntryDragReleased{}),
              AppAction(act::AssignClipToCell{LayerIndex(2), SlotIndex(3), file}));
    EXPECT_FALSE(shell->interaction.drag.payload);

    // The release above has to forget the hovered cell along with the payload. If (2, 3) were
    // still remembered, this second drag would assign the file there without having entered any
    // cell.
    send(values::message::LibraryEntryDragStarted{file});
    EXPECT_FALSE(send(values::message::LibraryEntryDragReleased{})) << "released over nothing";

    send(values::message::LibraryEntryDragStarted{
        core::app::LiveInputSource::camera("/dev/video0")});
    // A cell is entered before the focus goes, so the empty result of the later release comes from
    // the cancel and not from a missing target.
    send(values::message::LibraryClipCellDragEntered{cell(1, 0)});
    send(values::message::WindowFocusChanged{0, false});
    EXPECT_FALSE(shell->interaction.drag.payload) << "leaving the window cancels the drag";
    EXPECT_FALSE(send(values::message::LibraryEntryDragReleased{}));
}

TEST_F(ResolutionTest, ALibraryDragInsertsIntoTheCellOfTheTimelineItIsReleasedOn) {
    const std::filesystem::path file = "/media/loop.mov";
    // Slot indices count from zero, so index 2 is the third cell of the active scene.
    const core::app::ClipCellRef third{shell->ui.active_scene, SlotIndex(2)};
    // The trailing 1 is the insert position within the sequence. It comes back unchanged as the
    // first member of the expected `SequenceEditInsertClip`.
    const values::SequenceDropTarget over{LayerIndex(3), third, 1};
    send(values::message::LibrarySequenceDragHovered{over});
    EXPECT_FALSE(shell->interaction.drag.drop_target) << "no payload: nothing hovers";

    send(values::message::LibraryEntryDragStarted{file});
    ASSERT_TRUE(shell->chrome.library_drag) << "the views see the drag";
    send(values::message::LibrarySequenceDragHovered{over});
    EXPECT_EQ(send(values::message::LibraryEntryDragReleased{}),
              AppAction(act::EditSequence{
                  LayerIndex(3), third, core::app::SequenceEditInsertClip{1, file, std::nullopt}}));
    EXPECT_FALSE(shell->chrome.library_drag);
    EXPECT_FALSE(shell->interaction.drag.drop_target);

    // Moved off the timeline again before the release: nothing is inserted.
    send(values::message::LibraryEntryDragStarted{file});
    send(values::message::LibrarySequenceDragHovered{over});
    // An empty hover is how the timeline reports that the pointer has left it. It clears the
    // target while the payload stays, so the release finds a drag with nowhere to go.
    send(values::message::LibrarySequenceDragHovered{std::nullopt});
    EXPECT_FALSE(send(values::message::LibraryEntryDragReleased{}));

    // A live source never goes into a sequence.
    send(values::message::LibraryEntryDragStarted{
        core::app::LiveInputSource::camera("/dev/video0")});
    send(values::message::LibrarySequenceDragHovered{over});
    EXPECT_FALSE(send(values::message::LibraryEntryDragReleased{}));
}

TEST_F(ResolutionTest, CoordinateFocusTakesOverOnlyWhenCurrent) {
    open_corner_pin();
    const auto bpm = values::ActiveTextInput::of(values::ActiveTextInput::Kind::Bpm);
    values::MappingCoordinateField other;
    other.layer = LayerIndex(1);  // not the selected target layer
    // The canvas size matches the composition, so it is not what makes this field stale. `current`
    // below is a copy that differs in layer and column and is accepted.
    other.canvas_width = shell->model.composition_canvas.width;
    other.canvas_height = shell->model.composition_canvas.height;
    shell->interaction.text_focus.focus(bpm);
    send(values::message::MappingCoordinateFocused{other});
    EXPECT_EQ(shell->interaction.text_focus.active, bpm);
    shell->interaction.text_focus.clear();
    // With no other field focused, even a field that is not current may take the focus. It is
    // refused only while it would push out another input, as in the send before.
    send(values::message::MappingCoordinateFocused{other});
    EXPECT_EQ(shell->interaction.text_focus.active, values::ActiveTextInput::mapping(other));

    values::MappingCoordinateField current = other;
    current.layer = LayerIndex(0);
    current.column = 3;
    shell->interaction.text_focus.focus(bpm);
    // "abc" does not read as a number, so leaving the field puts the tempo back as text instead of
    // setting a new one.
    shell->ui.bpm_input = "abc";
    send(values::message::MappingCoordinateFocused{current});
    EXPECT_EQ(shell->interaction.text_focus.active, values::ActiveTextInput::mapping(current));
    // The focused column doubles as the corner index: column 3 selects corner 3 of the layer.
    EXPECT_EQ(shell->ui.layers[0].selected_warp_corner, 3);
    EXPECT_NE(shell->ui.bpm_input, "abc") << "the half-typed BPM was reverted first";
}

TEST_F(ResolutionTest, TypedCoordinatesApplyOnlyFiniteChangedValues) {
    open_corner_pin();
    values::MappingCoordinateField field;
    field.canvas_width = shell->model.composition_canvas.width;
    field.canvas_height = shell->model.composition_canvas.height;
    const float x = core::app::layer_corners(shell->model.layers[0])[0][0];
    // NaN compares unequal to every number, so a check for a changed value alone would let it
    // through. It has to be refused for not being finite.
    EXPECT_FALSE(send(values::message::MappingCoordinateSet{field, std::nanf("")}));
    EXPECT_FALSE(send(values::message::MappingCoordinateSet{field, x})) << "unchanged";
    EXPECT_FALSE(send(values::message::MappingCoordinateSet{field, x + 5.0f}))
        << "beyond one canvas past the edge";
    // The refused values before this one left the corner at `x`, so the half step is still
    // measured from the stored position.
    EXPECT_EQ(send(values::message::MappingCoordinateSet{field, x + 0.5f}),
              AppAction(act::SetLayerWarpCorner{LayerIndex(0), 0, 0, x + 0.5f}));
    field.generation = shell->mapping_interactions_cancelled + 1;
    EXPECT_FALSE(send(values::message::MappingCoordinateSet{field, x + 6.0f}))
        << "built for another interaction";
}

TEST_F(ResolutionTest, GestureStepsOfAStaleGenerationAreDropped) {
    shell->interaction.dock_editor = shell::DockEditor::Mapping;
    const AppAction step = act::SetLayerWarpCorner{LayerIndex(0), 1, 0, 100.0f};
    // Read before the first step, because the steps carry the generation they were built under and
    // the cancel below raises the counter.
    const uint64_t generation = shell->mapping_interactions_cancelled;
    EXPECT_EQ(send(values::message::DispatchExtended{step, generation, 0}), step);
    EXPECT_TRUE(shell->ui.mapping_history.gesture_open());
    send(values::message::WindowFocusChanged{0, false});
    shell->control_window = 0;
    send(values::message::WindowFocusChanged{0, false});
    EXPECT_GT(shell->mapping_interactions_cancelled, generation)
        << "losing the control window's focus cancels";
    EXPECT_FALSE(shell->ui.mapping_history.gesture_open());
    // The very message accepted above is now dropped: its generation lies behind the counter, so a
    // late step cannot reopen the cancelled gesture.
    EXPECT_FALSE(send(values::message::DispatchExtended{step, generation, 0}));
}

TEST_F(ResolutionTest, ANegativeSourcesScrollIsStoredAsZero) {
    send(values::message::SourcesListScrolled{-40.0f});
    EXPECT_EQ(shell->interaction.sources_list_scroll, 0.0f);
    send(values::message::SourcesListScrolled{120.0f});
    EXPECT_EQ(shell->interaction.sources_list_scroll, 120.0f);
}

// The resolve step says what a message's actions are and changes nothing the
// routes change; the apply step then applies them in order, a half-typed
// BPM's commit before the message's own action.
TEST_F(ResolutionTest, TheResolveStepAppliesNothingAndTheApplyStepAppliesInOrder) {
    const auto bpm = values::ActiveTextInput::of(values::ActiveTextInput::Kind::Bpm);
    const AppAction corner = act::SetLayerWarpCorner{LayerIndex(0), 1, 0, 100.0f};
    struct Case {
        std::string name;
        std::function<void()> setup;
        values::IcedMessage message;
        std::optional<AppAction> bpm_commit, action;
        bool opens_gesture;
    };
    // The setups capture `shell` by reference and so act on the shell the loop has just rebuilt.
    // The gesture case reads its generation here, from the fixture's first shell, and relies on
    // each new shell starting with the same counter.
    const std::vector<Case> cases = {
        {"a number typed, then a crossfader move",
         [&] {
             shell->interaction.text_focus.focus(bpm);
             // The spaces around the number are deliberate: the text still has to read as 128.
             shell->ui.bpm_input = " 128 ";
         },
         values::message::Dispatch{act::SetCrossfader{0.25f}}, AppAction(act::SetBpm{128.0f}),
         AppAction(act::SetCrossfader{0.25f}), false},
        {"a typo, then a crossfader move",
         [&] {
             shell->interaction.text_focus.focus(bpm);
             // The last character is the letter o, so the text is no number and the commit
             // restores "120.00", the current tempo with two decimals.
             shell->ui.bpm_input = "12o";
         },
         values::message::Dispatch{act::SetCrossfader{0.75f}},
         AppAction(act::SetBpmInput{"120.00"}), AppAction(act::SetCrossfader{0.75f}), false},
        {"a gesture step of the mapping editor",
         [&] { shell->interaction.dock_editor = shell::DockEditor::Mapping; },
         values::message::DispatchExtended{corner, shell->mapping_interactions_cancelled, 0},
         std::nullopt, corner, true},
    };
    for (const auto& c : cases) {
        shell = build();
        c.setup();
        // Copied after the setup and before the resolve step, so a difference can only come from
        // that step. Focus is not compared, since the resolve step may move it.
        const auto model_before = shell->model;
        const auto input_before = shell->ui.bpm_input;
        const Resolution r = resolve_message_step(*shell, c.message);
        EXPECT_EQ(r.bpm_commit, c.bpm_commit) << c.name;
        EXPECT_EQ(r.action, c.action) << c.name;
        EXPECT_EQ(r.opens_gesture.has_value(), c.opens_gesture) << c.name;
        EXPECT_EQ(shell->model, model_before) << c.name << ": the resolve step changed the show";
        EXPECT_EQ(shell->ui.bpm_input, input_before) << c.name;
        EXPECT_FALSE(shell->ui.mapping_history.gesture_open()) << c.name;

        apply_resolution_step(*shell, r);
        if (c.bpm_commit) {
            if (const auto* set = std::get_if<act::SetBpm>(&*c.bpm_commit)) {
                EXPECT_EQ(shell->model.bpm, set->value) << c.name;
            } else {
                EXPECT_EQ(shell->ui.bpm_input, "120.00") << c.name;
            }
        }
        // Each case has an action, so it can be dereferenced without a check.
        if (const auto* fade = std::get_if<act::SetCrossfader>(&*c.action)) {
            EXPECT_EQ(shell->model.crossfader, fade->value) << c.name;
        }
        EXPECT_EQ(shell->ui.mapping_history.gesture_open(), c.opens_gesture) << c.name;
        if (c.opens_gesture) {
            EXPECT_NE(shell->model, model_before) << c.name;
        }
    }
}

}  // namespace
}  // namespace vantrel::ui::update
