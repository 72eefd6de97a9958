// The delegate's key routing before the update cycle, the keymap capture and
// the keymap editor's controls.

#include <gtest/gtest.h>

#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/keyboard/keymap_delegates.h"
#include "ui/keyboard/shortcut_router.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/shell/shell.h"
#include "ui/update/update.h"
#include "ui/views/help_dialogs.h"

#include <algorithm>

namespace vantrel::ui::keyboard {
namespace {

using effects::LoopState;
using effects::plan_steps;
using effects::PlanStep;
using effects::StandaloneTaskPlan;
namespace plan = effects::plan;
namespace testing = effects::testing;

namespace m = values::message;
namespace ci = core::control_inputs;
using base::Duration;
using base::Instant;
using ci::KeyCommand;

using ci::NamedKey;
ci::Key ch(std::string c) {
    return ci::Key::character(std::move(c));
}
ci::Key named_key(NamedKey k) {
    return ci::Key::named_key(k);
}
// Alt and logo default to off, so mods(true, true) is Ctrl+Shift.
ci::KeyModifiers mods(bool shift, bool ctrl, bool alt = false, bool logo = false) {
    return {shift, ctrl, alt, logo};
}
const ci::KeyModifiers NONE{};

// Calls the router directly, without the update cycle around it. A press that goes on therefore
// has no further effect, and the tests set the dock editor, the focus and the output latch by
// hand.
struct KeyRouting : ::testing::Test {
    testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    LoopState loop;
    Instant now = Instant::from_offset(Duration::from_secs(50));

    std::optional<StandaloneTaskPlan> press(ci::Key key, ci::KeyModifiers modifiers) {
        return route_shortcut_key_press(*shell, loop, m::ShortcutKey{std::move(key), modifiers},
                                        now);
    }
    void open_menu() {
        shell->apply_menu_interaction(values::menu_interaction::OpenMenu{values::IcedMenu{}}, now);
    }
    void open_dialog() {
        shell->apply_menu_interaction(
            values::menu_interaction::OpenDialog{
                values::IcedMenuDialog::of(values::IcedMenuDialog::Kind::KeyboardShortcuts)},
            now);
    }
    // The router asks whether a field is active, not which one, so the Bpm input stands for them
    // all.
    void focus_text() {
        shell->interaction.text_focus.focus(
            values::ActiveTextInput::of(values::ActiveTextInput::Kind::Bpm));
    }
};

// An absent plan and an empty plan mean opposite things: with the first the key goes on, with the
// second it ends here. Naming the outcomes keeps them apart in a failed comparison.
std::string message_name(const std::optional<StandaloneTaskPlan>& plan) {
    if (!plan) return "goes on";
    if (const auto* msg = plan->as<plan::Message>())
        return std::string(values::message_perf_label(msg->message));
    return plan->is_none() ? "swallowed" : "other";
}

TEST_F(KeyRouting, FileShortcutsComeBackAsMessagesAndOtherChordsGoOn) {
    struct Case {
        const char* name;
        ci::Key key;
        ci::KeyModifiers modifiers;
        std::string expected;
    };
    // The modifiers must match exactly: Ctrl+S is a command, but with Alt or logo added it goes
    // on. The letter's case does not matter, so Ctrl+Shift with s or S gives the same message.
    const std::vector<Case> cases = {
        {"Ctrl+O", ch("o"), mods(false, true), "BrowseTemplateOpen"},
        {"Ctrl+S", ch("s"), mods(false, true), "Dispatch(SavePreset)"},
        {"Ctrl+Q", ch("q"), mods(false, true), "Legal"},
        {"Ctrl+Shift+s", ch("s"), mods(true, true), "BrowseTemplateSaveAs"},
        {"Ctrl+Shift+S", ch("S"), mods(true, true), "BrowseTemplateSaveAs"},
        {"Ctrl+Shift+O", ch("O"), mods(true, true), "goes on"},
        {"Ctrl+Alt+S", ch("s"), mods(false, true, true), "goes on"},
        {"Ctrl+Logo+S", ch("s"), mods(false, true, false, true), "goes on"},
        {"F1", named_key(NamedKey::F1), NONE, "goes on"},
        {"Ctrl+Z without an editor", ch("z"), mods(false, true), "swallowed"},
        {"Ctrl+Y without an editor", ch("y"), mods(false, true), "swallowed"},
    };
    // The plans are named and not run, so one shell can serve the whole table without a case
    // changing it for the next.
    for (const auto& c : cases)
        EXPECT_EQ(message_name(press(c.key, c.modifiers)), c.expected) << c.name;
}

// With an editor open and no field focused the router returns no plan and leaves the step to the
// cycle. Once a field has focus the chord's rule no longer holds, and the same press ends in an
// empty plan.
TEST_F(KeyRouting, UndoChordsReachOnlyAnOpenEditorWithoutFocus) {
    shell->interaction.dock_editor = shell::DockEditor::Mapping;
    EXPECT_FALSE(press(ch("z"), mods(false, true))) << "mapping editor: through the update cycle";
    shell->interaction.dock_editor = shell::DockEditor::Sequence;
    // Ctrl+Shift+Z is the redo chord; it follows the same path as undo.
    EXPECT_FALSE(press(ch("z"), mods(true, true)));
    focus_text();
    EXPECT_EQ(message_name(press(ch("z"), mods(false, true))), "swallowed")
        << "a text field has the keyboard";
}

TEST_F(KeyRouting, ArrowsOfTheMappingEditorAreHeldBackBehindFieldsAndMenus) {
    shell->interaction.dock_editor = shell::DockEditor::Mapping;
    const auto right = named_key(NamedKey::ArrowRight);
    EXPECT_FALSE(press(right, NONE)) << "nothing in front: the editor nudges";
    focus_text();
    // Shift+Right would be a ten-pixel nudge, so it is held back like the plain arrow.
    EXPECT_EQ(message_name(press(right, mods(true, false))), "swallowed");
    EXPECT_FALSE(press(right, mods(false, true))) << "Ctrl+Arrow is no nudge";
    // Focus and editor are both cleared first, so the menu is the one thing in front of the arrow
    // and the press can reach the keymap.
    shell->interaction.text_focus.clear();
    shell->interaction.dock_editor = shell::DockEditor::None;
    open_menu();
    EXPECT_FALSE(press(right, NONE))
        << "no mapping editor: the keymap's arrow, and the menu closes";
    // The press went on, yet the router had already closed the menu on the way.
    EXPECT_FALSE(shell->menu.open_menu);
}

// A field is focused under the dialog, to show that the plain Escape handles both in one press: it
// closes the dialog and takes the focus from the field.
TEST_F(KeyRouting, AnOpenDialogTakesEveryKeyAndEscapeLeavesIt) {
    open_dialog();
    focus_text();
    EXPECT_EQ(message_name(press(ch("s"), mods(false, true))), "swallowed")
        << "no File shortcut under a dialog";
    // Ctrl+Escape is swallowed in the same way as a real close, so the dialog itself has to be
    // checked as well.
    EXPECT_EQ(message_name(press(named_key(NamedKey::Escape), mods(false, true))), "swallowed");
    EXPECT_TRUE(shell->menu.has_dialog()) << "Ctrl+Escape does nothing";
    EXPECT_EQ(message_name(press(named_key(NamedKey::Escape), NONE)), "swallowed");
    EXPECT_FALSE(shell->menu.has_dialog());
    EXPECT_FALSE(shell->interaction.text_focus.active);
    // The field is no longer active but is remembered as escaped, which needs the mark to be made
    // before the focus is cleared.
    EXPECT_TRUE(shell->interaction.text_focus.is_escaped(
        values::ActiveTextInput::of(values::ActiveTextInput::Kind::Bpm)));
}

// Two ways for a menu to close: Escape is used up by it, while Ctrl+S closes it and still returns
// its message. The menu has to be opened again between the two.
TEST_F(KeyRouting, AMenuClosesOnEscapeAndOnAFileShortcutWhichStillComesBack) {
    open_menu();
    EXPECT_EQ(message_name(press(named_key(NamedKey::Escape), NONE)), "swallowed");
    EXPECT_FALSE(shell->menu.open_menu);
    open_menu();
    EXPECT_EQ(message_name(press(ch("s"), mods(false, true))), "Dispatch(SavePreset)");
    EXPECT_FALSE(shell->menu.open_menu);
}

TEST_F(KeyRouting, AHeldOutputKeyTogglesOnce) {
    EXPECT_FALSE(press(ch("f"), NONE)) << "the first press goes on to toggle";
    shell->keyboard.output_toggle_held = true;  // what the update cycle sets once it toggled
    EXPECT_EQ(message_name(press(ch("f"), NONE)), "swallowed");
    // The latch is still set here, but T runs another command and is not held back by it.
    EXPECT_FALSE(press(ch("t"), NONE)) << "other keys are not latched";
}

// Starts a capture with a control message that names the command by its position in
// all_commands(), then reads the outcome from the keymap, the notice and the save slot.
struct KeyCapture : KeyRouting {
    KeyCommand tap = KeyCommand::plain(KeyCommand::Kind::TapTempo);
    KeyCommand blackout = KeyCommand::plain(KeyCommand::Kind::OutputBlackout);
    void start(const KeyCommand& command) {
        const auto all = ci::all_commands();
        const auto it = std::find(all.begin(), all.end(), command);
        // Guards the index computed below. A failed ASSERT leaves this helper but not the test
        // that called it.
        ASSERT_NE(it, all.end());
        apply_keymap_control(*shell, loop,
                             m::Keymap{static_cast<uint32_t>(KeymapControl::StartCapture),
                                       static_cast<uint32_t>(it - all.begin())});
        ASSERT_TRUE(shell->keyboard.capturing());
    }
    std::optional<ci::KeyChord> chord_of(const KeyCommand& c) const {
        return shell->keyboard.keymap.chord_for(c);
    }
    // A request to save puts a value in the slot, so an empty slot means that the bindings were
    // not sent for saving.
    bool keymap_save_queued() const {
        return shell->settings_saves.slot(core::settings::SettingsGroup::Keymap).latest.has_value();
    }
};

// Three kinds of refusal: a modifier alone is ignored without a word, a key that makes no chord
// gets the general notice, and a reserved chord is named together with what it does.
TEST_F(KeyCapture, KeysThatCannotBindKeepTheCaptureAndSayWhy) {
    start(tap);
    // A copy of the whole keymap, so the check at the end also notices a change to some other
    // command's key.
    const auto before = shell->keyboard.keymap;
    struct Case {
        const char* name;
        ci::Key key;
        ci::KeyModifiers modifiers;
        // nullopt expects no notice at all, not an empty one.
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases = {
        {"Shift alone", named_key(NamedKey::Shift), mods(true, false), std::nullopt},
        {"Control alone", named_key(NamedKey::Control), mods(false, true), std::nullopt},
        {"Logo held", ch("k"), mods(false, false, false, true), std::string(KEY_UNUSABLE_STATUS)},
        {"Enter", named_key(NamedKey::Enter), NONE, std::string(KEY_UNUSABLE_STATUS)},
        {"Ctrl+S", ch("s"), mods(false, true),
         "Ctrl+S is Save template. Press another, or Esc to cancel."},
        {"Ctrl+Shift+Z", ch("Z"), mods(true, true),
         "Ctrl+Shift+Z is Redo mapping. Press another, or Esc to cancel."},
    };
    for (const auto& c : cases) {
        // Cleared for each row, or the notice of the row before could pass for this one's.
        shell->keyboard.notice.reset();
        // A press during capture is swallowed whatever becomes of it, so the result has to be read
        // from the notice and the capture.
        EXPECT_EQ(message_name(press(c.key, c.modifiers)), "swallowed") << c.name;
        EXPECT_EQ(shell->keyboard.notice, c.notice) << c.name;
        EXPECT_TRUE(shell->keyboard.capturing()) << c.name;
    }
    EXPECT_EQ(shell->keyboard.keymap, before);
    EXPECT_FALSE(keymap_save_queued());
}

TEST_F(KeyCapture, AChordTakenFromAnotherCommandNamesBoth) {
    start(tap);
    // Read before the press: F9 is the default key of the blackout command, and the test moves it
    // to tap tempo.
    const auto f9 = chord_of(blackout);
    ASSERT_TRUE(f9);
    // Set by hand, so that the check below can see the binding clear it.
    shell->keyboard.output_toggle_held = true;
    press(named_key(NamedKey::F9), NONE);
    EXPECT_FALSE(shell->keyboard.capturing());
    EXPECT_EQ(chord_of(tap), f9);
    // A chord runs one command at a time, so binding it to tap tempo leaves blackout without a
    // key.
    EXPECT_FALSE(chord_of(blackout));
    EXPECT_EQ(shell->keyboard.notice, "F9 now runs Tap tempo. Blackout output has no key.");
    EXPECT_FALSE(shell->keyboard.output_toggle_held) << "a keymap change clears the latch";
    EXPECT_TRUE(keymap_save_queued());
}

// Each press here ends the capture, so each part has to start it again.
TEST_F(KeyCapture, ClearingCancellingAndRebindingTheSameKey) {
    start(tap);
    const auto t = chord_of(tap);
    press(ch("t"), NONE);
    EXPECT_EQ(shell->keyboard.notice, "T now runs Tap tempo.")
        << "its own key is no other command's loss";
    EXPECT_EQ(chord_of(tap), t);

    start(tap);
    // Set after the start, because starting a capture clears the notice.
    shell->keyboard.notice = "kept";
    press(named_key(NamedKey::Escape), NONE);
    EXPECT_FALSE(shell->keyboard.capturing());
    EXPECT_EQ(shell->keyboard.notice, "kept") << "Escape cancels and leaves the status";
    // Escape ends the capture before any binding is touched.
    EXPECT_EQ(chord_of(tap), t);

    start(tap);
    press(named_key(NamedKey::Delete), NONE);
    EXPECT_FALSE(chord_of(tap));
    EXPECT_EQ(shell->keyboard.notice, "Tap tempo has no key.");
}

TEST_F(KeyCapture, CaptureWaitsWhileTheSettingsAreClosedForExit) {
    start(tap);
    // The capture has to be open before the exit begins, since a new one would be refused
    // afterwards.
    shell->settings_saves.begin_exit();
    press(ch("k"), NONE);
    // The key is dropped without ending the capture, and T stays bound as before.
    EXPECT_TRUE(shell->keyboard.capturing());
    EXPECT_EQ(chord_of(tap)->label(), "T");
}

TEST_F(KeyCapture, ResetAllAndRetrySave) {
    start(tap);
    // Moves tap tempo to K first, so that the reset has a change to take back.
    press(ch("k"), NONE);
    // The reset does not read the command index, so the 0 has no meaning here.
    apply_keymap_control(*shell, loop,
                         m::Keymap{static_cast<uint32_t>(KeymapControl::ResetAll), 0});
    EXPECT_EQ(shell->keyboard.keymap, ci::Keymap::defaults());
    EXPECT_EQ(shell->keyboard.notice, KEYMAP_RESET_STATUS);

    using core::settings::SettingsGroup;
    // Takes the queued write and completes it with an error text, which puts the keymap group in
    // the failed state that a retry requires.
    auto write = shell->settings_saves.start_next();
    ASSERT_TRUE(write);
    shell->settings_saves.complete(write->generation, std::string("disk full"));
    ASSERT_TRUE(shell->settings_saves.status(SettingsGroup::Keymap).is_failed());
    apply_keymap_control(*shell, loop,
                         m::Keymap{static_cast<uint32_t>(KeymapControl::RetrySave), 0});
    EXPECT_TRUE(shell->settings_saves.start_next()) << "the failed keymap write is queued again";

    loop.clean_exit_requested = true;
    // Cleared directly on the keymap. A reset that still ran would give tap tempo its default T
    // again, and the check below would see it.
    shell->keyboard.keymap.clear(tap);
    apply_keymap_control(*shell, loop,
                         m::Keymap{static_cast<uint32_t>(KeymapControl::ResetAll), 0});
    EXPECT_FALSE(chord_of(tap)) << "ignored during the clean exit";
}

// Through the whole update: the F1 key of a loaded cell launches it, and the
// keys of the audience overrides leave the autosave alone.
struct KeyUpdate : ::testing::Test {
    testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell;
    LoopState loop;
    // The clock starts at 100 seconds and moves only when told to, so no time passes between the
    // updates of a test.
    base::ManualClock clock{Instant::from_offset(Duration::from_secs(100))};

    StandaloneTaskPlan update(values::IcedMessage msg) {
        return update::update(*shell, loop, std::move(msg), {&clock, nullptr, nullptr});
    }
};

TEST_F(KeyUpdate, TheAudienceOverrideKeysDoNotDirtyTheAutosave) {
    shell = fx.build();
    update(m::ShortcutKey{named_key(NamedKey::F9), NONE});
    EXPECT_FALSE(loop.autosave.dirty);
    EXPECT_TRUE(shell->ui.output_blackout);
    // The release is a message of its own and could mark the autosave dirty even where the press
    // did not.
    update(m::ShortcutKeyReleased{named_key(NamedKey::F9)});
    EXPECT_FALSE(loop.autosave.dirty);
    update(m::ShortcutKey{ch("2"), NONE});
    // Shows that a key can dirty the autosave in this setup, so the checks above do not pass for
    // want of any effect.
    EXPECT_TRUE(loop.autosave.dirty) << "the crossfader key changes the show";
}

// A held key repeats as presses: the loop's latch lets only the first toggle.
TEST_F(KeyUpdate, AHeldOutputKeyTogglesOnceUntilReleased) {
    shell = fx.build();
    update(m::ShortcutKey{ch("f"), NONE});
    EXPECT_TRUE(shell->ui.output.enabled);
    EXPECT_TRUE(shell->keyboard.output_toggle_held);
    // The repeat is sent in both forms, as a repeat message and as a plain press. Without the
    // latch the plain press would switch the output off again.
    update(m::ShortcutKeyRepeated{ch("f"), NONE});
    update(m::ShortcutKey{ch("f"), NONE});
    EXPECT_TRUE(shell->ui.output.enabled) << "a repeat arriving as a press";
    update(m::ShortcutKeyReleased{ch("f")});
    EXPECT_FALSE(shell->keyboard.output_toggle_held);
    // The release has cleared the latch, so this press counts as a new one and switches the output
    // off.
    update(m::ShortcutKey{ch("f"), NONE});
    EXPECT_FALSE(shell->ui.output.enabled);
}

TEST_F(KeyUpdate, CtrlQComesBackAsTheFileMenusExit) {
    shell = fx.build();
    auto plan = update(m::ShortcutKey{ch("q"), mods(false, true)});
    // The plan is taken apart into its steps, since the update can return more than the router's
    // own message; that message has to come first.
    const auto steps = plan_steps(plan);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().kind, PlanStep::Kind::Message);
    EXPECT_FALSE(loop.clean_exit_requested) << "the exit starts when the message comes back";
}

// The capture belongs to the dialog, so closing it must end both. A capture left open would take
// the next key as a binding.
TEST_F(KeyCapture, ClosingTheDialogEndsTheCaptureAndItsNotice) {
    open_dialog();
    start(tap);
    shell->keyboard.notice = "T is Tap tempo.";
    shell->apply_menu_interaction(values::menu_interaction::CloseDialog{}, now);
    EXPECT_FALSE(shell->keyboard.capturing());
    EXPECT_FALSE(shell->keyboard.notice);
    // No plan also shows that the dialog no longer swallows keys.
    EXPECT_FALSE(press(ch("k"), NONE)) << "the key goes on to its command, not to a capture";
    EXPECT_EQ(chord_of(tap)->label(), "T");
}

// The dialog's own key button, through the whole update: capture, bind, and
// the dialog then shows the new key, the notice and the save under way.
TEST_F(KeyCapture, TheDialogsKeyButtonCapturesThroughTheUpdate) {
    open_dialog();
    base::ManualClock clock{now};
    runtime::RuntimeWaker waker;
    // Uses the test's own shell and loop, so the state that the direct helpers set up carries over
    // into the updates.
    auto update = [&](values::IcedMessage msg) {
        return update::update(*shell, loop, std::move(msg), {&clock, &waker, nullptr});
    };
    // The dialog is built afresh from the shell on each call, so a label read after an update
    // shows the new state.
    auto dialog = [&] { return views::keyboard_shortcuts_dialog(*shell); };
    auto label = [&](const KeyCommand& c) {
        auto holder = element::find_by_id(dialog(), "key-" + c.debug());
        // A button that is not found gives an empty string, which then fails the comparison
        // instead of stopping the test.
        auto t = holder ? element::texts(*holder) : std::vector<std::string>{};
        return t.empty() ? std::string() : t.front();
    };
    ASSERT_TRUE(element::find_by_id(dialog(), "key-TapTempo"));
    EXPECT_EQ(label(tap), "T");
    EXPECT_TRUE(element::find_by_id(dialog(), "keymap-body"));

    // Both numbers count from zero: layer 2 and cell 4 appear in the notice as Layer 3 and cell 5.
    const KeyCommand cell = KeyCommand::play_cell(ci::KeyLayer::layer(2), 4);
    // The second round starts while tap tempo is still waiting. The new capture replaces the old
    // one, so the F9 sent below goes to the cell.
    for (const auto& command : {tap, cell}) {
        std::optional<element::Message> pressed;
        // The message is read from the button itself and not built here, so a button that names
        // the wrong command fails the check after the update.
        element::walk(*element::find_by_id(dialog(), "key-" + command.debug()),
                      [&](const element::Element& e) {
                          if (const auto* b = e.as<element::Button>()) pressed = b->on_press;
                          return pressed.has_value();
                      });
        ASSERT_TRUE(pressed) << command.debug();
        const auto* sent = pressed->get<values::IcedMessage>();
        ASSERT_TRUE(sent && std::holds_alternative<m::Keymap>(*sent)) << command.debug();
        update(*sent);
        EXPECT_EQ(shell->keyboard.capture, command) << "the button names its own command";
        // While a command waits for its key, its button shows this word in place of the key.
        EXPECT_EQ(label(command), "Press");
    }
    update(m::ShortcutKey{named_key(NamedKey::F9), NONE});
    EXPECT_EQ(label(cell), "F9");
    // A command without a key shows Set, so the label tells that F9 was taken from it and not
    // shared.
    EXPECT_EQ(label(blackout), "Set") << "F9 moved off Blackout output";
    const auto texts = element::texts(dialog());
    auto has = [&](std::string_view t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    };
    EXPECT_TRUE(has("F9 now runs Play cell 5 on Layer 3. Blackout output has no key."))
        << shell->keyboard.notice.value_or("");
    // Nothing in this test completes the queued write, so the dialog still reports the save as
    // under way.
    EXPECT_TRUE(has("Changes work for this session. Saving settings\u2026"));
    EXPECT_TRUE(has("Ctrl+Shift+S")) << "the fixed shortcuts are listed";
}

}  // namespace
}  // namespace vantrel::ui::keyboard
