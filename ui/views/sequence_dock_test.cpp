// The Sequence dock as data: which controls it offers for the edited cell,
// what each sends, the selection footer and the readout's text.

#include "ui/views/sequence_dock.h"

#include <algorithm>

#include "ui/actions/action_routes.h"
#include "ui/kit/styles.h"
#include "ui/update/cycle_seam.h"
#include "ui/views/deck_seams.h"
#include "ui/views/sequence_timeline_view.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
namespace app = core::app;
namespace act = core::app::action;
namespace m = values::message;
using base::Duration;
using base::LayerIndex;
using testing::action_of;
using testing::button_labels;
using testing::has_text;
using testing::make_shell;
using testing::sent;
using testing::sent_as;

const auto ms = Duration::from_millis;

// body() builds a new element tree from the shell on each call, so a Button or Element taken
// before act() or control() still shows the earlier state. The tests therefore call body() again
// after a change.
struct Dock : ::testing::Test {
    std::unique_ptr<shell::IcedShell> s = make_shell();
    const app::ClipCellRef first{app::SceneIndex(0), app::SlotIndex(0)};

    // Writes straight into layer 0 of scene 0, without an action. Tests that use it must look at
    // layer 0 too.
    void put_media(app::SlotIndex slot, const char* path) {
        s->ui.clip_scenes.slot_mut({app::SceneIndex(0), slot})
            ->set_layer_media_path_and_optional_reference(LayerIndex(0), path, std::nullopt);
    }
    // Runs the action through the shell's own path, so its effect is in the state that the next
    // body() reads.
    void act(const app::AppAction& a) {
        actions::apply_shell_message_action(*s, a, base::Instant::now());
    }
    // Changes the editor state directly and does not check a selection against the sequence, which
    // lets tests select clip 7 of a two-clip sequence.
    void control(app::SequenceEditorControl c) {
        app::apply_editor_control(s->chrome.sequence_editor, c);
    }
    // A two-clip sequence on the first cell, the first clip faded by `fade`.
    void make_two_clips(Duration fade) {
        // The media has to be in the slot before CreateSequence, which turns that media into the
        // first clip.
        put_media(app::SlotIndex(0), "/media/first.mov");
        act(act::CreateSequence{LayerIndex(0), first});
        // Index 1 inserts after the clip made from the slot's media, and the 4 s length is given
        // here, so tests can rely on it.
        act(act::EditSequence{LayerIndex(0), first,
                              app::SequenceEditInsertClip{1, "/media/second.clip.mov", ms(4000)}});
        // The fade belongs to clip 0. A zero fade is a cut, so the second clip, which gets no fade
        // here, reads "Cut".
        act(act::EditSequence{LayerIndex(0), first, app::SequenceEditSetFade{0, fade}});
    }
    Element body() const { return sequence_dock_body(*s); }
    // Gives nullopt for a button that is not there as well as for one whose press carries no
    // action, so a nullopt expectation does not tell the two apart.
    std::optional<app::AppAction> pressed(std::string_view label) const {
        const auto b = find_button(body(), label);
        return b ? action_of(b->on_press) : std::nullopt;
    }
    // The same lookup for buttons that send an editor control instead of an app action. A missing
    // button or another kind of message gives nullopt.
    std::optional<app::SequenceEditorControl> control_of(std::string_view label) const {
        const auto e = sent_as<m::SequenceEditor>(find_button(body(), label));
        return e ? std::optional(e->control) : std::nullopt;
    }
};

// The selected look is found by comparing the button's style in the Active status with the Accent
// kind. A missing button, or one without a style, counts as not selected.
bool shown_selected(const std::optional<Button>& b) {
    return b && b->style &&
           b->style(ButtonStatus::Active) ==
               kit::button_style(kit::ButtonKind::Accent, ButtonStatus::Active);
}

// Gives the labels up to and including the first "+", which with() also lists last.
std::vector<std::string> toolbar_labels(const Element& tree) {
    auto labels = button_labels(tree);
    // The Sources view beside the timeline has buttons of its own.
    std::vector<std::string> out;
    for (auto& l : labels) {
        out.push_back(l);
        // The check comes after the push, so "+" itself stays in the result.
        if (l == "+") break;
    }
    return out;
}

const std::vector<std::string> CELLS = {"1", "2", "3", "4", "5", "6", "7", "8", "GO"};
// Builds the expected toolbar: the cell buttons and GO, then what depends on the edited cell, then
// the fixed tail. The result is compared as a vector, so order counts. with({}) is the row of a
// cell that offers neither a sequence nor a way to make one.
std::vector<std::string> with(std::vector<std::string> middle) {
    auto out = CELLS;
    out.insert(out.end(), middle.begin(), middle.end());
    for (const char* tail : {"Undo", "Redo", "Beat grid", "-", "Fit", "+"}) out.push_back(tail);
    return out;
}

TEST_F(Dock, TheToolbarFollowsTheEditedCell) {
    EXPECT_EQ(toolbar_labels(body()), with({})) << "an empty cell";
    EXPECT_TRUE(shown_selected(find_button(body(), "1"))) << "slot 0 until a cell is opened";
    EXPECT_TRUE(has_text(body(), "Layer 1 · cell 1"));

    // Slot 2 now has media, but the editor still shows slot 0, so the toolbar must not change
    // until the cell is opened.
    put_media(app::SlotIndex(2), "/media/a.mov");
    EXPECT_EQ(toolbar_labels(body()), with({})) << "the media is in another slot";
    // Slots count from 0 and labels from 1: SlotIndex(2) is the button "3" and the text "cell 3".
    control(app::SequenceEditorOpenCell{app::SlotIndex(2)});
    EXPECT_EQ(toolbar_labels(body()), with({"Make sequence"}));
    EXPECT_TRUE(shown_selected(find_button(body(), "3")));
    EXPECT_FALSE(shown_selected(find_button(body(), "1")));
    EXPECT_EQ(pressed("Make sequence"),
              app::AppAction(
                  act::CreateSequence{LayerIndex(0), {app::SceneIndex(0), app::SlotIndex(2)}}));
    EXPECT_TRUE(has_text(body(), "Layer 1 · cell 3"));

    // The same action that "Make sequence" was just seen to carry; pressed() reads it without
    // running it.
    act(act::CreateSequence{LayerIndex(0), {app::SceneIndex(0), app::SlotIndex(2)}});
    EXPECT_EQ(toolbar_labels(body()), with({"Play", "Add hold", "Remove"}));
    // Remove, Redo and GO stay in the row while they have nothing to act on. sent() tells such a
    // button from one that works, which the label list cannot do.
    EXPECT_TRUE(sent(find_button(body(), "Undo"))) << "the creation can be undone";
    EXPECT_FALSE(sent(find_button(body(), "Redo")));
    EXPECT_FALSE(sent(find_button(body(), "GO"))) << "nothing waits at a hold";
    EXPECT_FALSE(sent(find_button(body(), "Remove"))) << "nothing selected";
}

TEST_F(Dock, EditingControlsSendTheirEditsForTheCell) {
    make_two_clips(ms(1000));
    // Play and Add hold take their time from this cursor, hence the 2500 ms in their rows below.
    control(app::SequenceEditorSetCursor{ms(2500)});
    const LayerIndex l(0);
    struct Case {
        const char* name;
        app::TimelineSelection selection;
        const char* label;
        // nullopt means that pressing the label yields no action.
        std::optional<app::AppAction> action;
    };
    // With two clips, index 2 is one past the end. Such a stale selection hides the fades, whereas
    // Remove passes on whatever index is selected, even 7.
    const std::vector<Case> cases = {
        {"play from the cursor", app::TimelineSelectionNone{}, "Play",
         act::PlaySequenceFrom{l, first, ms(2500)}},
        {"hold at the cursor", app::TimelineSelectionNone{}, "Add hold",
         act::EditSequence{l, first, app::SequenceEditAddHold{ms(2500)}}},
        {"remove a clip", app::TimelineSelectionClip{1}, "Remove",
         act::EditSequence{l, first, app::SequenceEditRemoveClip{1}}},
        {"remove a hold", app::TimelineSelectionHold{0, 2}, "Remove",
         act::EditSequence{l, first, app::SequenceEditRemoveHold{0, 2}}},
        {"a stale clip is still removed by index", app::TimelineSelectionClip{7}, "Remove",
         act::EditSequence{l, first, app::SequenceEditRemoveClip{7}}},
        {"fade of the selected clip", app::TimelineSelectionClip{1}, "0.5 s",
         act::EditSequence{l, first, app::SequenceEditSetFade{1, ms(500)}}},
        {"cut", app::TimelineSelectionClip{0}, "Cut",
         act::EditSequence{l, first, app::SequenceEditSetFade{0, ms(0)}}},
        {"no fades for a hold", app::TimelineSelectionHold{0, 0}, "2 s", std::nullopt},
        {"no fades for a stale clip", app::TimelineSelectionClip{2}, "1 s", std::nullopt},
        {"no fades without a selection", app::TimelineSelectionNone{}, "1 s", std::nullopt},
    };
    // Each pass replaces the selection and reads the button without running its action, so the
    // sequence keeps its two clips and the rows do not depend on their order.
    for (const auto& c : cases) {
        control(app::SequenceEditorSelect{c.selection});
        EXPECT_EQ(pressed(c.label), c.action) << c.name;
    }
}

TEST_F(Dock, TheFadeButtonOfTheClipsFadeIsSelected) {
    struct Case {
        Duration fade;
        std::optional<std::string_view> selected;
    };
    // 300 ms matches no button, so its expected value is empty, and an empty optional equals no
    // label: all four buttons must look unselected.
    for (const Case& c : std::vector<Case>{{ms(1000), "1 s"}, {ms(0), "Cut"}, {ms(300), {}}}) {
        // A fresh shell gives each fade its own new sequence. Without it, the second pass would
        // create and insert into a cell that already has clips.
        s = make_shell();
        make_two_clips(c.fade);
        // make_two_clips() puts the fade on clip 0, so that is the clip whose buttons are checked.
        control(app::SequenceEditorSelect{app::TimelineSelectionClip{0}});
        for (const char* label : {"Cut", "0.5 s", "1 s", "2 s"})
            EXPECT_EQ(shown_selected(find_button(body(), label)), c.selected == label)
                << label << " for a fade of " << static_cast<uint64_t>(c.fade.as_millis());
    }
}

TEST_F(Dock, EditorControlsAndTheirSelectedLook) {
    EXPECT_TRUE(shown_selected(find_button(body(), "Fit"))) << "fitting until a zoom is set";
    EXPECT_FALSE(shown_selected(find_button(body(), "Beat grid")));
    const std::vector<std::pair<const char*, app::SequenceEditorControl>> sends = {
        {"-", app::SequenceEditorZoomOut{}},
        {"Fit", app::SequenceEditorFit{}},
        {"+", app::SequenceEditorZoomIn{}},
        {"Beat grid", app::SequenceEditorToggleBeatGrid{}},
        {"6", app::SequenceEditorOpenCell{app::SlotIndex(5)}},
    };
    for (const auto& [label, expected] : sends) {
        const auto got = control_of(label);
        ASSERT_TRUE(got) << label;
        // index() compares just which control was sent. The slot carried by OpenCell needs the
        // separate check below: button "6" must open SlotIndex(5).
        EXPECT_EQ(got->index(), expected.index()) << label;
        if (const auto* open = std::get_if<app::SequenceEditorOpenCell>(&*got)) {
            EXPECT_EQ(open->slot, app::SlotIndex(5));
        }
    }
    // Zooming in ends fitting, so "Fit" loses its look. "+" is a step and not a lasting state, so
    // it does not take the look over, while "Beat grid" is a toggle and does.
    control(app::SequenceEditorZoomIn{});
    control(app::SequenceEditorToggleBeatGrid{});
    EXPECT_FALSE(shown_selected(find_button(body(), "Fit")));
    EXPECT_FALSE(shown_selected(find_button(body(), "+")));
    EXPECT_TRUE(shown_selected(find_button(body(), "Beat grid")));
}

TEST_F(Dock, TheFooterNamesTheSelection) {
    make_two_clips(ms(0));
    // The second clip starts at the first's default length.
    const auto clips = sequence_dock_cell(*s).sequence->clips();
    ASSERT_EQ(clips.size(), 2u);
    // A 3 s first clip makes the second run from 3 s to 7 s, so a hold at 4.5 s falls in clip 1
    // and is named {1, 0}, its first hold. The length is set before the hold, since the clip's
    // bounds decide where that time lands.
    act(act::EditSequence{LayerIndex(0), first, app::SequenceEditSetLength{0, ms(3000)}});
    act(act::EditSequence{LayerIndex(0), first, app::SequenceEditAddHold{ms(4500)}});
    // Read after the edits, so the footer sees the new length and the hold.
    const auto cell = sequence_dock_cell(*s);
    struct Case {
        app::TimelineSelection selection;
        std::string text;
    };
    // The last three selections name things that do not exist: a third clip, a second hold in clip
    // 1 and a hold in clip 0. They must read like no selection at all.
    const std::vector<Case> cases = {
        {app::TimelineSelectionNone{}, "Layer 1 · cell 1 · Drag edges to trim · middle to reorder"},
        {app::TimelineSelectionClip{1},
         "Layer 1 · cell 1 · Clip 2 · Media in 00:00.0 · Length 00:04.0"},
        {app::TimelineSelectionHold{1, 0}, "Layer 1 · cell 1 · Hold at 00:04.5"},
        {app::TimelineSelectionClip{2},
         "Layer 1 · cell 1 · Drag edges to trim · middle to reorder"},
        {app::TimelineSelectionHold{1, 1},
         "Layer 1 · cell 1 · Drag edges to trim · middle to reorder"},
        {app::TimelineSelectionHold{0, 0},
         "Layer 1 · cell 1 · Drag edges to trim · middle to reorder"},
    };
    for (const auto& c : cases) EXPECT_EQ(sequence_footer_text(cell, c.selection), c.text);
    // A cell built by hand with no sequence, so the selected clip has nothing to name. Layer 3 and
    // slot 6 read as 4 and 7.
    EXPECT_EQ(
        sequence_footer_text(SequenceDockCell{.layer = LayerIndex(3),
                                              .cell = {app::SceneIndex(0), app::SlotIndex(6)}},
                             app::TimelineSelectionClip{0}),
        "Layer 4 · cell 7")
        << "without a sequence, the heading alone";
}

TEST_F(Dock, TheReadoutShowsTheCursorAndTheTotal) {
    // Draws the readout and returns the text of its first drawing operation, or an empty string
    // when that is not text.
    const auto text_of = [](const shell::timeline::PlayheadReadout& r) {
        // The tree is kept in a local because the pointer taken from it below must not outlive it.
        const auto drawing = playhead_readout(r);
        const auto* timed = drawing.as<TimedDrawing>();
        EXPECT_TRUE(timed);
        if (!timed) return std::string();
        DisplayList out;
        timed->draw(std::nullopt, {timed->width, timed->height}, out);
        const auto* t = out.ops.empty() ? nullptr : std::get_if<DrawText>(&out.ops.front());
        return t ? t->content : std::string();
    };
    EXPECT_EQ(text_of({.cursor = ms(0), .total = ms(0)}), "00:00.0 / 00:00.0");
    {
        const auto drawing = playhead_readout({.cursor = ms(0), .total = ms(0)});
        const auto* timed = drawing.as<TimedDrawing>();
        ASSERT_TRUE(timed);
        DisplayList out;
        timed->draw(std::nullopt, {timed->width, timed->height}, out);
        const auto* t = out.ops.empty() ? nullptr : std::get_if<DrawText>(&out.ops.front());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->size, 11) << "the dock's small monospace readout";
        EXPECT_EQ(t->font, FontKind::Monospace);
        EXPECT_EQ(t->position, (Point{0, 0})) << "drawn from the top-left of its bounds";
        EXPECT_EQ(t->align_x, Align::Start);
        EXPECT_EQ(t->align_y, Align::Start);
    }
    // Tenths are cut, not rounded: 2590 ms reads 02.5, where rounding would give 02.6. 61000 ms
    // carries over into one minute and one second.
    EXPECT_EQ(text_of({.cursor = ms(2590), .total = ms(61000)}), "00:02.5 / 01:01.0");
    make_two_clips(ms(0));
    // Placing the cursor does not start playback, so there is still no running clock for the cell.
    control(app::SequenceEditorSetCursor{ms(1200)});
    EXPECT_FALSE(sequence_dock_clock(*s, sequence_dock_cell(*s))) << "the layer does not play it";
}

TEST_F(Dock, AScenePastTheBankHasNoCell) {
    // This media is in scene 0. It must not show up once a scene without a cell is on show, which
    // is why can_make is checked too.
    put_media(app::SlotIndex(0), "/media/a.mov");
    s->ui.active_scene = app::SceneIndex(4);
    const auto cell = sequence_dock_cell(*s);
    EXPECT_FALSE(cell.exists);
    EXPECT_FALSE(cell.can_make);
    EXPECT_EQ(toolbar_labels(body()), with({}));
}

// Finds the first canvas under "sequence-timeline" whose program is a TimelineProgram, or returns
// null. The shared pointer keeps the program alive after the temporary tree from body() is gone.
std::shared_ptr<const TimelineProgram> timeline_of(const Element& tree) {
    std::shared_ptr<const TimelineProgram> found;
    walk(testing::within(tree, "sequence-timeline"), [&](const Element& e) {
        if (const auto* c = e.as<Canvas>())
            found = std::dynamic_pointer_cast<const TimelineProgram>(c->program);
        // Returning true ends the walk. A canvas with another program fails the cast and leaves
        // found null, so the walk goes on.
        return found != nullptr;
    });
    return found;
}

TEST_F(Dock, TheTimelineCanvasTurnsGesturesIntoEditorMessages) {
    make_two_clips(ms(0));
    // The first block now covers 0 to 250 px and the second 250 to 450 px at the scale given
    // below.
    act(act::EditSequence{LayerIndex(0), first, app::SequenceEditSetLength{0, ms(5000)}});
    // Two 5 s and 4 s clips fill 10 s: 50 px/s at 500 px.
    const Size size{500, 94};
    struct Pointer {
        EventKind kind;
        float x, y;
    };
    struct Case {
        const char* name;
        std::vector<Pointer> events;
        std::vector<std::string> published;  // message names, in order
        std::optional<app::AppAction> edit;
    };
    const auto press = [](float x, float y) { return Pointer{EventKind::MousePressed, x, y}; };
    const auto move = [](float x, float y) { return Pointer{EventKind::MouseMoved, x, y}; };
    const auto release = [](float x, float y) { return Pointer{EventKind::MouseReleased, x, y}; };
    const LayerIndex l(0);
    // A finished drag yields one editor message and one edit, with no edit for the moves between.
    // In the trim, 300 px is 6 s at 50 px/s; the release at 900 px, outside the canvas, ends the
    // drag without making it 18 s. Once CursorLeft has cancelled a drag, the later release must
    // yield no edit.
    const std::vector<Case> cases = {
        {"ruler click places the cursor",
         {press(126, 10), release(126, 10)},
         {"SequenceEditor"},
         std::nullopt},
        {"drag the second block before the first",
         {press(350, 50), move(300, 50), move(20, 50), release(20, 50)},
         {"SequenceEditor", "Dispatch"},
         act::EditSequence{l, first, app::SequenceEditMoveClip{1, 0}}},
        {"trim the first block's length, released outside",
         {press(248, 50), move(300, 50), release(900, 200)},
         {"SequenceEditor", "Dispatch"},
         act::EditSequence{l, first, app::SequenceEditSetLength{0, ms(6000)}}},
        {"a drag cancelled by the pointer leaving the window",
         {press(350, 50), move(20, 50), Pointer{EventKind::CursorLeft, 0, 0}, release(20, 50)},
         {"SequenceEditor"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A new program and state for each case, so a gesture cannot carry over from the one
        // before.
        const auto program = timeline_of(body());
        ASSERT_TRUE(program) << c.name;
        std::any state = program->create_state();
        std::vector<Message> published;
        // The same state goes through all events of a case, because the gesture started by the
        // press is kept there until the release.
        for (const auto& e : c.events)
            program->update(state, InputEvent{.kind = e.kind, .position = {e.x, e.y}}, size,
                            published);
        std::vector<std::string> names;
        std::optional<app::AppAction> edit;
        for (const auto& m : published) {
            const auto* iced = testing::iced_of(m);
            ASSERT_TRUE(iced) << c.name;
            names.emplace_back(values::message_name(*iced));
            if (auto a = action_of(m)) edit = a;
        }
        EXPECT_EQ(names, c.published) << c.name;
        EXPECT_EQ(edit, c.edit) << c.name;
    }
    // The ruler click's cursor, snapped to 100 ms: 126 px at 50 px/s.
    const auto program = timeline_of(body());
    std::any state = program->create_state();
    std::vector<Message> published;
    // The press alone places the cursor, without a release. 126 / 50 is 2.52 s, which snaps to
    // 2500 ms.
    program->update(state, InputEvent{.kind = EventKind::MousePressed, .position = {126, 10}}, size,
                    published);
    ASSERT_EQ(published.size(), 1u);
    const auto* ed = std::get_if<m::SequenceEditor>(testing::iced_of(published[0]));
    ASSERT_TRUE(ed);
    const auto* cursor = std::get_if<app::SequenceEditorSetCursor>(&ed->control);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->position, ms(2500));
}

TEST_F(Dock, ASourcesDragOverTheTimelineGoesIntoTheCellItShows) {
    // Not the slot the editor starts on, so an edit sent to the wrong cell would show up as a
    // different ref.
    const app::ClipCellRef third{app::SceneIndex(0), app::SlotIndex(2)};
    put_media(app::SlotIndex(2), "/media/third.mov");
    act(act::CreateSequence{LayerIndex(0), third});
    act(act::EditSequence{LayerIndex(0), third, app::SequenceEditSetLength{0, ms(4000)}});
    control(app::SequenceEditorOpenCell{app::SlotIndex(2)});
    // Takes the message through the update cycle and gives back what the cycle returns, which for
    // the drop at the end is the edit to check.
    const auto send = [&](values::IcedMessage m) {
        return update::cycle_one_message(*s, std::move(m));
    };
    // The drag has to start before the program is taken below, since a program holds the timeline
    // value it was built with, including library_drag_active.
    send(m::LibraryEntryDragStarted{std::filesystem::path("/media/new.mov")});

    // One 4 s clip at 500 px: 50 px/s, its midpoint at 100 px.
    const Size size{500, 94};
    struct Case {
        float x, y;
        std::optional<size_t> index;
    };
    // Right of the midpoint inserts after the clip, left of it before. 600 px is outside the 500
    // px canvas and gives no target. The last row returns to index 1, the place the drop below
    // relies on.
    const Case cases[] = {{300, 50, 1}, {40, 50, 0}, {600, 50, std::nullopt}, {300, 50, 1}};
    auto program = timeline_of(body());
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->timeline().library_drag_active);
    std::any state = program->create_state();
    for (const auto& c : cases) {
        std::vector<Message> published;
        program->update(state, InputEvent{.kind = EventKind::MouseMoved, .position = {c.x, c.y}},
                        size, published);
        ASSERT_EQ(published.size(), 1u) << c.x;
        const auto* hovered =
            std::get_if<m::LibrarySequenceDragHovered>(testing::iced_of(published[0]));
        ASSERT_TRUE(hovered) << c.x;
        const auto want =
            c.index ? std::optional(values::SequenceDropTarget{LayerIndex(0), third, *c.index})
                    : std::nullopt;
        EXPECT_EQ(hovered->target, want) << c.x;
        // Feeds the target back into the shell, where the marker and the release find it.
        send(*hovered);
    }

    // The marker is drawn on the cell the drag names, not on another one.
    program = timeline_of(body());
    EXPECT_EQ(program->timeline().drop_index, std::optional<size_t>(1));
    control(app::SequenceEditorOpenCell{app::SlotIndex(0)});
    EXPECT_FALSE(timeline_of(body())->timeline().drop_index);
    // Back to the cell the drag names, so the checks after the drop read the sequence that
    // received the clip.
    control(app::SequenceEditorOpenCell{app::SlotIndex(2)});

    // The release carries no position: the clip goes to the last hovered target, here index 1 of
    // the third cell. No length is given with it.
    EXPECT_EQ(
        send(m::LibraryEntryDragReleased{}),
        app::AppAction(act::EditSequence{
            LayerIndex(0), third, app::SequenceEditInsertClip{1, "/media/new.mov", std::nullopt}}));
    const auto cell = sequence_dock_cell(*s);
    ASSERT_TRUE(cell.sequence);
    ASSERT_EQ(cell.sequence->clips().size(), 2u);
    EXPECT_EQ(cell.sequence->clips()[1].path, "/media/new.mov");
    EXPECT_FALSE(timeline_of(body())->timeline().library_drag_active);
}

// The 2 px playhead bars the canvas draws (their x), by colour.
std::vector<float> playhead_bars(const DisplayList& list) {
    // Width 2 with y 0 sets the playhead apart from the 1 px hold and cursor lines and from the
    // trim handles, which start lower. The insert marker has the same shape, so this works for
    // timelines without a drop or reorder.
    std::vector<float> xs;
    for (const auto& op : list.ops)
        if (const auto* r = std::get_if<FillRect>(&op); r && r->rect.width == 2 && r->rect.y == 0)
            xs.push_back(r->rect.x);
    return xs;
}

TEST(TimelineCanvas, PaintsThePlayheadAtEachRedrawAndAsksForItsNextPixel) {
    namespace tl = shell::timeline;
    const base::Instant start = base::Instant::from_offset(Duration::from_secs(100));
    tl::Timeline t;
    t.clips = {{"clip", Duration::from_secs(10), {}, {}}};
    // `until` is the position at which the running playhead stops: with 1010 ms it stays at 50.5
    // px however late the frame is.
    const auto running = [&](Duration until) {
        return app::PlayheadClock{.running = app::RunningPlayhead{start, until},
                                  .position = Duration::zero()};
    };
    // 10 s at 500 px: 50 px/s, a pixel every 20 ms.
    const Size size{500, 94};
    const Rect whole{0, 0, 500, 94};
    struct Case {
        const char* name;
        app::PlayheadClock clock;
        Rect visible;
        Duration at;  // since the start
        std::optional<Duration> next;
        float drawn_x;
    };
    // At 1005 ms the playhead is at 50.25 px and the next whole pixel, 51, comes at 1020 ms, not
    // 20 ms later. With a stop at 1010 ms that pixel is not reached, so no redraw is asked for. An
    // empty visible part asks for none either, yet the bar is still drawn at the right place.
    const Case cases[] = {
        {"running: the next pixel", running(ms(10000)), whole, ms(1000), ms(1020), 50},
        {"between pixels", running(ms(10000)), whole, ms(1005), ms(1020), 50.25f},
        {"off screen", running(ms(10000)), Rect{}, ms(1000), std::nullopt, 50},
        {"stopping at a hold short of the next pixel", running(ms(1010)), whole, ms(1000),
         std::nullopt, 50},
        {"stopped at the hold", running(ms(1010)), whole, ms(3000), std::nullopt, 50.5f},
        {"not running", app::PlayheadClock{.position = ms(2000)}, whole, ms(1000), std::nullopt,
         100},
    };
    for (const auto& c : cases) {
        t.clock = c.clock;
        const TimelineProgram program(t);
        std::any state = program.create_state();
        // Must come before draw(): it leaves the frame's instant in the state, and draw() places
        // the bar by it. Without it, the running cases would be drawn at the clock's stored
        // position, 0.
        const auto next =
            program.redraw_requested(state, CanvasFrame{size, c.visible, start + c.at});
        EXPECT_EQ(next, c.next ? std::optional(start + *c.next) : std::nullopt) << c.name;
        DisplayList list;
        program.draw(state, size, list);
        EXPECT_EQ(playhead_bars(list), std::vector<float>{c.drawn_x}) << c.name;
    }
}

TEST_F(Dock, TheTimelineDrawsTheSequenceOrSaysHowToFillIt) {
    // Draws with a fresh state, so no gesture preview changes the texts.
    const auto drawn_texts = [&] {
        const auto program = timeline_of(body());
        EXPECT_TRUE(program);
        std::vector<std::string> out;
        if (!program) return out;
        DisplayList list;
        program->draw(program->create_state(), {500, 94}, list);
        for (const auto& op : list.ops)
            if (const auto* t = std::get_if<DrawText>(&op)) out.push_back(t->content);
        return out;
    };
    const auto has = [](const std::vector<std::string>& v, std::string_view s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    EXPECT_TRUE(has(drawn_texts(), "Drag a clip from Sources here"));
    // Fading just the first clip leaves the second as the one that reads "Cut". Its 13-character
    // caption needs a block of at least 105.6 px, or it would be shortened.
    make_two_clips(ms(500));
    const auto texts = drawn_texts();
    EXPECT_FALSE(has(texts, "Drag a clip from Sources here"));
    EXPECT_TRUE(has(texts, "first")) << "the file stem";
    EXPECT_TRUE(has(texts, "second.clip")) << "only the last extension goes";
    EXPECT_TRUE(has(texts, "00:04.0 · Cut"));
}

}  // namespace
}  // namespace vantrel::ui::views
