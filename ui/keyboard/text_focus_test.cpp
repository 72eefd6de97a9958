/*
 * Checks the keyboard focus rules at two levels. The KeyPolicy tests call the text_focus functions
 * directly with tables of keys and modifiers. The FocusTest tests send messages through a built
 * shell, one cycle at a time, then compare the returned action and the focus, escape mark or
 * editor state left behind. Steps within a FocusTest build on each other, because the shell keeps
 * its state from one message to the next, so reordering them changes what is tested.
 */
#include "ui/keyboard/text_focus.h"

#include <gtest/gtest.h>

#include "core/app/layer_geometry.h"
#include "ui/shell/shell_test_fixture.h"
#include "ui/update/cycle_seam.h"
#include "ui/update/resolve.h"

namespace vantrel::ui::values {
namespace {

namespace act = core::app::action;
namespace ci = core::control_inputs;
using base::LayerIndex;
using core::app::AppAction;
using Kind = ActiveTextInput::Kind;
using ci::NamedKey;

ci::Key named(NamedKey k) {
    return ci::Key::named_key(k);
}
ci::Key chr(std::string t) {
    return ci::Key::character(std::move(t));
}
// The order is shift, ctrl, alt, logo, so mods(false, true, false) is Ctrl alone and mods(true,
// true, false) is Ctrl+Shift.
ci::KeyModifiers mods(bool shift, bool ctrl, bool alt, bool logo = false) {
    return {shift, ctrl, alt, logo};
}
const ci::KeyModifiers NONE{};
const ActiveTextInput BPM = ActiveTextInput::of(Kind::Bpm);

// Each key is tried twice: with the BPM field focused, where the row decides, and with no focus,
// where even the default-constructed key must be let through.
TEST(KeyPolicy, FunctionKeysAloneRunWhileTyping) {
    struct Row {
        ci::Key key;
        bool typing_allows;
    };
    const std::vector<Row> rows = {
        {named(NamedKey::F1), true},
        {named(NamedKey::F5), true},
        {named(NamedKey::F12), true},
        {named(NamedKey::Space), false},
        {named(NamedKey::ArrowLeft), false},
        {chr("t"), false},
        {chr("1"), false},
        {ci::Key{}, false},
    };
    for (const auto& r : rows) {
        const auto& key = r.key;
        // The streamed text and key number tell which row failed, as a named key may have no text
        // to show.
        EXPECT_EQ(should_dispatch_shortcut(BPM, key), r.typing_allows)
            << r.key.text << static_cast<int>(r.key.named);
        EXPECT_TRUE(should_dispatch_shortcut(std::nullopt, key));
    }
}

// The two answers differ on purpose. Enter clears without marking, and a Shift or logo modifier
// keeps the clearing but removes the mark. Ctrl or Alt stops both.
TEST(KeyPolicy, FocusClearingKeysAndEscapeMarks) {
    struct Row {
        ci::Key key;
        ci::KeyModifiers m;
        bool clears, marks;
    };
    const std::vector<Row> rows = {
        {named(NamedKey::Enter), NONE, true, false},
        {named(NamedKey::Tab), NONE, true, true},
        {named(NamedKey::Escape), NONE, true, true},
        {named(NamedKey::Escape), mods(true, false, false), true, false},
        {named(NamedKey::Tab), mods(false, false, false, true), true, false},
        {named(NamedKey::Enter), mods(false, true, false), false, false},
        {named(NamedKey::Escape), mods(false, false, true), false, false},
        {chr("a"), NONE, false, false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& k = rows[i].key;
        const auto& m = rows[i].m;
        EXPECT_EQ(clears_active_text_input_focus(k, m), rows[i].clears) << i;
        // Ties the next focus to the clearing rule: a clearing key gives nullopt, and another key
        // hands BPM back unchanged.
        EXPECT_EQ(next_active_text_input_after_shortcut(BPM, k, m),
                  rows[i].clears ? std::nullopt : std::optional(BPM))
            << i;
        EXPECT_EQ(sets_escape_mark(k, m), rows[i].marks) << i;
    }
}

// The Shift modifier, not the case of the letter, separates undo from redo: "Z" with Ctrl alone is
// still undo. Ctrl+Shift+Y matches nothing, an added Alt spoils the chord, and "zz" shows that the
// whole key text has to match.
TEST(KeyPolicy, MappingUndoAndRedoChords) {
    struct Row {
        std::string key;
        ci::KeyModifiers m;
        std::optional<AppAction> expected;
    };
    const std::vector<Row> rows = {
        {"z", mods(false, true, false), act::UndoMapping{}},
        {"Z", mods(false, true, false), act::UndoMapping{}},
        {"y", mods(false, true, false), act::RedoMapping{}},
        {"Z", mods(true, true, false), act::RedoMapping{}},
        {"y", mods(true, true, false), std::nullopt},
        {"z", mods(false, true, true), std::nullopt},
        {"z", NONE, std::nullopt},
        {"zz", mods(false, true, false), std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(mapping_history_shortcut_action(ci::Key::character(r.key), r.m), r.expected)
            << r.key;
}

TEST(KeyPolicy, OnlyCoordinateFieldsSurviveADispatch) {
    MappingCoordinateField corner;
    MappingCoordinateField mesh;
    // Sets the one difference between the two fields, which the inequality check at the end of the
    // test depends on.
    mesh.mesh_point = true;
    const std::vector<std::pair<std::optional<ActiveTextInput>, bool>> rows = {
        {ActiveTextInput::mapping(corner), true},
        {ActiveTextInput::mapping(mesh), true},
        {ActiveTextInput::of(Kind::MaskCoordinate), false},
        {BPM, false},
        {ActiveTextInput::of(Kind::SceneName, 2), false},
        {ActiveTextInput::of(Kind::ControlInput, 1), false},
        {std::nullopt, false},
    };
    // A kept input must come back equal to what went in, not merely as some focus. The empty row
    // shows that a dispatch with nothing focused stays unfocused.
    for (const auto& [input, kept] : rows)
        EXPECT_EQ(next_active_text_input_after_dispatch(input), kept ? input : std::nullopt);
    // Equality has to look past the kind. Two coordinate fields, or scene names 1 and 2, share a
    // kind but are different inputs, and the focus checks below compare whole inputs.
    EXPECT_NE(ActiveTextInput::mapping(corner), ActiveTextInput::mapping(mesh));
    EXPECT_NE(ActiveTextInput::of(Kind::SceneName, 1), ActiveTextInput::of(Kind::SceneName, 2));
}

// GoogleTest makes a new fixture object for each test, so each one starts with its own shell. The
// member initializer calls build() after the ShellTest base has been constructed.
struct FocusTest : shell::testing::ShellTest {
    std::unique_ptr<shell::IcedShell> shell = build();

    // Runs one update cycle for a key press and returns the action it produced, or nullopt when
    // there was none. Tests that care only about the effect on focus ignore the result.
    std::optional<AppAction> key(ci::Key k, ci::KeyModifiers m = {}) {
        return update::cycle_one_message(*shell, message::ShortcutKey{std::move(k), m});
    }
    shell::TextFocus& focus() { return shell->interaction.text_focus; }
    // The dock on the Corner pin tab, where corner fields are editable.
    void open_corner_pin() {
        shell->chrome.dock_expanded = true;
        shell->chrome.dock_tab = WorkspaceDockTab::Layer;
        shell->chrome.layer_tab = LayerDockTab::CornerPin;
        shell->interaction.dock_editor = shell::DockEditor::Mapping;
    }
    // Copies the cancel generation and canvas size from the shell as they are at the call, so the
    // field describes the present state. Call it after any step that changes those values, or the
    // field will carry old ones.
    MappingCoordinateField current_corner_field() const {
        MappingCoordinateField f;
        f.layer = LayerIndex(0);
        f.column = 1;
        f.generation = shell->mapping_interactions_cancelled;
        f.canvas_width = shell->model.composition_canvas.width;
        f.canvas_height = shell->model.composition_canvas.height;
        return f;
    }
};

// A function key pressed here keeps the focus, unlike an action arriving as a Dispatch message,
// which takes it from the BPM field.
TEST_F(FocusTest, TypingInTheBpmFieldKeepsLettersAndPassesFunctionKeys) {
    focus().focus(BPM);
    EXPECT_FALSE(key(chr("t"))) << "tap tempo's letter types";
    EXPECT_EQ(focus().active, BPM);
    // Slots count from zero, so F5 gives index 4.
    EXPECT_EQ(key(named(NamedKey::F5)),
              AppAction(act::TriggerClipSlot{LayerIndex(0), core::app::SlotIndex(4)}));
    EXPECT_EQ(key(named(NamedKey::F9)), AppAction(act::ToggleOutputBlackout{}));
    EXPECT_EQ(key(named(NamedKey::F10)), AppAction(act::ToggleOutputFreeze{}));
    // With the focus gone, t would return TapTempo, so getting no action confirms that the field
    // still holds the keyboard.
    EXPECT_EQ(key(chr("t")), std::nullopt) << "an F-key leaves the field focused";
}

// The letter b is bound to blackout, and it gets through although should_dispatch_shortcut refuses
// letters while an input is active. The t at the end is the control: an ordinary shortcut letter
// is still held back by the same focus.
TEST_F(FocusTest, AudienceOverridesReachTheirCommandsUnderAnyFocus) {
    shell->keyboard.keymap.bind(ci::KeyCommand::plain(ci::KeyCommand::Kind::OutputBlackout),
                                *ci::KeyChord::make(ci::Key::character("b"), {}));
    open_corner_pin();
    focus().focus(ActiveTextInput::mapping(current_corner_field()));
    EXPECT_EQ(key(chr("b")), AppAction(act::ToggleOutputBlackout{}));
    EXPECT_EQ(key(named(NamedKey::F10)), AppAction(act::ToggleOutputFreeze{}));
    EXPECT_TRUE(focus().active) << "the coordinate field keeps its focus";
    EXPECT_FALSE(key(chr("t")));
}

// Escape and Tab leave a mark on the input they close, and the mark swallows the next submit from
// it. The first half shows that the mark is used up, since the second identical submit returns the
// rename. The second half shows that an edit after Tab removes the mark and takes the focus back,
// so the submit that follows goes through at once.
TEST_F(FocusTest, EscapeDropsTheNextSubmitAndAnEditRearmsIt) {
    const auto scene = ActiveTextInput::of(Kind::SceneName, 1);
    const AppAction rename = act::SetClipSceneName{};
    focus().focus(scene);
    key(named(NamedKey::Escape));
    EXPECT_FALSE(focus().active);
    // The mark belongs to a particular input, which is why the submit below carries the same
    // scene.
    EXPECT_TRUE(focus().is_escaped(scene));
    EXPECT_FALSE(update::cycle_one_message(*shell, message::TextInputSubmitted{rename, scene}))
        << "the late submit";
    EXPECT_FALSE(focus().escaped) << "exactly one submit is dropped";
    EXPECT_EQ(update::cycle_one_message(*shell, message::TextInputSubmitted{rename, scene}),
              rename);

    focus().focus(scene);
    key(named(NamedKey::Tab));
    EXPECT_EQ(update::cycle_one_message(*shell, message::TextInputEdited{rename, scene}), rename);
    EXPECT_EQ(focus().active, scene);
    EXPECT_EQ(update::cycle_one_message(*shell, message::TextInputSubmitted{rename, scene}),
              rename);
}

// Shift+Escape passes the clearing rule but fails the stricter mark rule, so a later submit would
// not be dropped. Ctrl+Enter fails the clearing rule itself.
TEST_F(FocusTest, ModifiedEscapeAndEnterBehaveByTheirModifiers) {
    const auto scene = ActiveTextInput::of(Kind::SceneName, 0);
    focus().focus(scene);
    key(named(NamedKey::Escape), mods(true, false, false));
    EXPECT_FALSE(focus().active);
    EXPECT_FALSE(focus().escaped) << "Shift+Escape sets no mark";
    focus().focus(scene);
    key(named(NamedKey::Enter), mods(false, true, false));
    EXPECT_EQ(focus().active, scene) << "Ctrl+Enter keeps the focus";
}

// The mark is set on control input 0, while the edit comes from the feedback host, which is input
// 1. Editing one OSC field therefore forgets a mark left on another and moves the focus to the
// edited one.
TEST_F(FocusTest, AnOscEditForgetsAnOscMark) {
    const auto port = ActiveTextInput::of(Kind::ControlInput, 0);
    focus().focus(port);
    key(named(NamedKey::Escape));
    // An assertion, because the later check for no mark would prove nothing if Escape had never
    // set one.
    ASSERT_TRUE(focus().is_escaped(port));
    ControlInputsControl edit;
    edit.kind = ControlInputsControl::Kind::OscFeedbackHostEdited;
    update::cycle_one_message(*shell, message::ControlInputs{edit});
    EXPECT_FALSE(focus().escaped);
    EXPECT_EQ(focus().active, ActiveTextInput::of(Kind::ControlInput, 1));
}

// The same kind of message is sent with two different focuses. The BPM field loses the keyboard,
// while the corner field must come out as the identical input, not just another active one.
TEST_F(FocusTest, APadPressEndsTypingButNotCoordinateEditing) {
    focus().focus(BPM);
    update::cycle_one_message(*shell, message::Dispatch{act::SetCrossfader{0.1f}});
    EXPECT_FALSE(focus().active);
    open_corner_pin();
    const auto field = ActiveTextInput::mapping(current_corner_field());
    focus().focus(field);
    update::cycle_one_message(*shell, message::Dispatch{act::SetCrossfader{0.2f}});
    EXPECT_EQ(focus().active, field);
}

// The focus follows what is on display. Turning off the mesh warp leaves the corner field in
// place, so a Tick keeps the focus. Closing the mapping editor removes the field, and the next
// Tick lets go.
TEST_F(FocusTest, ARebuildThatDropsTheFocusedCoordinateReleasesTheKeyboard) {
    open_corner_pin();
    focus().focus(ActiveTextInput::mapping(current_corner_field()));
    shell->model.layers[0].mesh_warp.enabled = false;
    update::cycle_one_message(*shell, message::Tick{});
    EXPECT_TRUE(focus().active) << "the corner field still shows";
    shell->interaction.dock_editor = shell::DockEditor::Sequence;  // the mapping editor closed
    update::cycle_one_message(*shell, message::Tick{});
    EXPECT_FALSE(focus().active);
    // Tap tempo returning its action shows that letters work as shortcuts again.
    EXPECT_EQ(key(chr("t")), AppAction(act::TapTempo{}));
}

// Pending text is settled before the focus goes. "12o" is not a number, so the field returns to
// the model's 120 and shows it as "120.00". " 128 " is accepted with its spaces, and Enter stores
// 128 in the model.
TEST_F(FocusTest, APendingBpmCommitsOrRevertsBeforeTheNextAction) {
    shell->model.bpm = 120.0f;
    focus().focus(BPM);
    // Ends in the letter o, not a zero, which makes the text invalid.
    shell->ui.bpm_input = "12o";
    update::cycle_one_message(*shell, message::Dispatch{act::TriggerClipSlot{}});
    EXPECT_EQ(shell->ui.bpm_input, "120.00");
    EXPECT_FALSE(focus().active);

    focus().focus(BPM);
    shell->ui.bpm_input = " 128 ";
    key(named(NamedKey::Enter));
    EXPECT_FLOAT_EQ(shell->model.bpm, 128.0f);
    EXPECT_FALSE(focus().active);
}

// The open dock editor picks the history: the same Ctrl+Z returns a mapping undo, a sequence undo
// or nothing.
TEST_F(FocusTest, HistoryKeysActOnlyInTheirEditors) {
    const auto ctrl_z = [&] { return key(chr("z"), mods(false, true, false)); };
    EXPECT_FALSE(ctrl_z()) << "no editor: nothing, and the keymap never sees it";
    shell->interaction.dock_editor = shell::DockEditor::Mapping;
    EXPECT_EQ(ctrl_z(), AppAction(act::UndoMapping{}));
    EXPECT_EQ(key(chr("Z"), mods(true, true, false)), AppAction(act::RedoMapping{}));
    shell->interaction.dock_editor = shell::DockEditor::Sequence;
    EXPECT_EQ(ctrl_z(), AppAction(act::UndoSequenceEdit{}));
    EXPECT_EQ(key(chr("y"), mods(false, true, false)), AppAction(act::RedoSequenceEdit{}));
    // The sequence editor is still open here, so the missing action is due to the focus alone.
    focus().focus(BPM);
    EXPECT_FALSE(ctrl_z()) << "typing owns the keys";
}

// The press sets a held flag, a repeat while it is set returns no action, and the release clears
// it. Holding f thus sends one action instead of one per repeat.
TEST_F(FocusTest, TheOutputKeyLatchesUntilReleased) {
    EXPECT_EQ(key(chr("f")), AppAction(act::SetOutput{core::app::OutputAction::Enable}));
    EXPECT_TRUE(shell->keyboard.output_toggle_held);
    EXPECT_FALSE(update::cycle_one_message(*shell, message::ShortcutKeyRepeated{chr("f"), NONE}));
    update::cycle_one_message(*shell, message::ShortcutKeyReleased{chr("f")});
    EXPECT_FALSE(shell->keyboard.output_toggle_held);
}

// Follows one shell through a whole nudging run, from the keymap's arrow to the release that
// closes the history gesture. The warp action carries the corner's new position, not the step, so
// each expected value is a position read beforehand plus the step. On a canvas 1000 pixels wide a
// plain nudge adds 0.002 and a Shift nudge 0.02.
TEST_F(FocusTest, ArrowsNudgeTheSelectedCornerInTheMappingEditorOnly) {
    const auto right = [&](ci::KeyModifiers m) { return key(named(NamedKey::ArrowRight), m); };
    EXPECT_EQ(right(NONE), AppAction(act::NudgeCrossfader{0.05f}))
        << "no mapping editor: the keymap's arrow";
    shell->chrome.dock_expanded = true;
    shell->chrome.dock_tab = WorkspaceDockTab::Layer;
    shell->chrome.layer_tab = LayerDockTab::CornerPin;
    shell->interaction.dock_editor = shell::DockEditor::Mapping;
    // One canvas pixel is 2 / width in canvas units.
    const float pixel = 2.0f / static_cast<float>(shell->model.composition_canvas.width);
    // Read before the key is sent, because the nudge changes the model and a later read would
    // count the step twice.
    const auto top_left = core::app::layer_corners(shell->model.layers[0])[0];
    EXPECT_EQ(right(NONE),
              AppAction(act::SetLayerWarpCorner{LayerIndex(0), 0, 0, top_left[0] + pixel}))
        << "nothing picked: the top-left corner, drawn selected, never the keymap's arrow";
    // The nudged corner became the kept selection; another one picked replaces it.
    shell->ui.layers[0].selected_warp_corner = 2;
    shell->ui.mapping_selections[0].corner = 2;
    const auto corner = core::app::layer_corners(shell->model.layers[0])[2];
    EXPECT_EQ(right(NONE),
              AppAction(act::SetLayerWarpCorner{LayerIndex(0), 2, 0, corner[0] + pixel}));
    // The first nudge moved the corner; Shift moves it ten from where it is now.
    const auto moved = core::app::layer_corners(shell->model.layers[0])[2];
    EXPECT_EQ(right(mods(true, false, false)),
              AppAction(act::SetLayerWarpCorner{LayerIndex(0), 2, 0, moved[0] + 10.0f * pixel}));
    EXPECT_FALSE(right(mods(false, true, false)))
        << "Ctrl+Arrow is no nudge and goes on to the keymap";
    EXPECT_TRUE(shell->ui.mapping_history.gesture_open());
    // Saved so that the repeat can be compared with it: a changed value would mean that the held
    // key had started a second run.
    const auto run = shell->interaction.keyboard_run_generation;
    update::cycle_one_message(*shell,
                              message::ShortcutKeyRepeated{named(NamedKey::ArrowRight), NONE});
    EXPECT_EQ(shell->interaction.keyboard_run_generation, run) << "a held key stays one run";
    // The release ends both the keyboard run and the history gesture, which had stayed open
    // through the nudges and the repeat.
    update::cycle_one_message(*shell, message::ShortcutKeyReleased{named(NamedKey::ArrowRight)});
    EXPECT_FALSE(shell->interaction.keyboard_run_generation);
    EXPECT_FALSE(shell->ui.mapping_history.gesture_open()) << "the run ends as one step";
}

// The m key has two roles. With no learning under way it switches the assignment mode and returns
// no action. After a target has been selected it returns CancelMidiLearn, and the learning flag is
// off afterwards.
TEST_F(FocusTest, MidiAssignmentKeyTogglesAndEscapeCancels) {
    EXPECT_FALSE(key(chr("m")));
    EXPECT_TRUE(shell->interaction.midi_assignment_mode);
    EXPECT_FALSE(key(named(NamedKey::Escape)));
    EXPECT_FALSE(shell->interaction.midi_assignment_mode);
    update::cycle_one_message(*shell, message::MidiAssignmentTargetSelected{});
    EXPECT_EQ(key(chr("m")), AppAction(act::CancelMidiLearn{}));
    EXPECT_FALSE(shell->interaction.midi_learning);
}

}  // namespace
}  // namespace vantrel::ui::values
