/*
 * Exercises the keyboard map from key press to show action: the command list, default bindings,
 * matching of keys and modifiers, rebinding, the text forms of chords, loading and saving, and the
 * step from command to action. Small builders make keys, modifiers and chords, and most tests then
 * run a table of rows against a map or parser. Each test builds its own map, model or state, so no
 * order between tests matters. Expected values spell out ids, labels and chord names literally, so
 * a changed saved name shows up here as a failure.
 */
#include "core/control_inputs/keymap.h"

#include <gtest/gtest.h>

#include <set>

namespace vantrel::core::control_inputs {
namespace {

using K = KeyCommand::Kind;
namespace action = app::action;

Key ch(std::string t) {
    return Key::character(std::move(t));
}
Key named(NamedKey k) {
    return Key::named_key(k);
}
// The argument order is shift, ctrl, alt, logo, which differs from the Ctrl, Alt, Shift order of
// the printed chord names. A row reading (false, true, false) therefore means Ctrl alone.
KeyModifiers mods(bool shift, bool ctrl, bool alt, bool logo = false) {
    return {shift, ctrl, alt, logo};
}
// Goes through make so that expected chords are normalised like real ones, for example "X" stored
// as "x". The result is dereferenced unchecked, so pass only bindable keys; Escape or a text of
// two characters would yield no chord.
KeyChord chord(Key key, bool shift = false, bool ctrl = false, bool alt = false) {
    return *KeyChord::make(key, mods(shift, ctrl, alt));
}

TEST(Keymap, CommandListHasItsOrderIdsAndLabels) {
    const auto all = all_commands();
    // An assertion that stops the test, because the rows below index up to 107 and would read past
    // the end of a shorter list.
    ASSERT_EQ(all.size(), 108u);
    std::set<std::string> ids;
    for (const auto& c : all) ids.insert(c.id());
    EXPECT_EQ(ids.size(), 108u) << "ids are unique";
    struct Row {
        size_t index;
        std::string id, label;
    };
    // The rows sit at the edges of the blocks in the list. Twelve commands without data come
    // first, then 4 scenes from 12, 4 layers from 16 and 8 columns from 20. Five blocks of 16
    // follow, for the selected layer and layers 1 to 4, each with 8 cells and then 8 layer
    // actions: layer 1 starts at 44, its actions at 52, so its third action is 54. That gives 28 +
    // 5 * 16 = 108.
    const std::vector<Row> rows = {
        {0, "toggle_output", "Toggle output"},
        {1, "blackout", "Blackout output"},
        {5, "midi_assignment", "MIDI assignment mode"},
        {11, "reset_all_effects", "Reset effects on all layers"},
        {12, "go_scene_1", "Go scene 1"},
        {19, "select_layer_4", "Select Layer 4"},
        {20, "launch_column_1", "Launch column 1"},
        {30, "play_cell_selected_3", "Play cell 3 on the selected layer"},
        {36, "selected_play_pause", "Play / pause on the selected layer"},
        {37, "selected_restart", "Restart clip on the selected layer"},
        {54, "layer1_restart_on_beat", "Restart on next beat on Layer 1"},
        {67, "play_cell_layer2_8", "Play cell 8 on Layer 2"},
        {107, "layer4_clear_warp", "Clear warp on Layer 4"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(all[r.index].id(), r.id) << r.index;
        EXPECT_EQ(all[r.index].label(), r.label) << r.index;
    }
    // Debug text shows the stored zero-based numbers, while ids and labels count from one: slot 2
    // is "play_cell_selected_3".
    EXPECT_EQ(all[30].debug(), "PlayCell(Selected, 2)");
    EXPECT_EQ(all[54].debug(), "Layer(Fixed(LayerIndex(0)), RestartOnBeat)");
}

TEST(Keymap, FreshMapBindsTheDefaults) {
    const auto map = Keymap::defaults();
    // Fewer than half of the 108 commands start with a chord; the rest stay unbound until the user
    // assigns one.
    EXPECT_EQ(map.bound_count(), 43u);
    const KeyModifiers none;
    struct Row {
        Key key;
        KeyCommand command;
    };
    // Two spellings of one key must find the same command: Space arrives as a named key or as the
    // character " ", and "T" without a Shift flag matches the chord stored as "t".
    const std::vector<Row> rows = {
        {ch("f"), KeyCommand::plain(K::ToggleOutput)},
        {named(NamedKey::F9), KeyCommand::plain(K::OutputBlackout)},
        {named(NamedKey::F10), KeyCommand::plain(K::OutputFreeze)},
        {named(NamedKey::Space), KeyCommand::plain(K::SequenceGo)},
        {ch(" "), KeyCommand::plain(K::SequenceGo)},
        {ch("T"), KeyCommand::plain(K::TapTempo)},
        {named(NamedKey::ArrowLeft), KeyCommand::plain(K::CrossfaderNudgeLeft)},
        {ch("7"), KeyCommand::go_scene(3)},
        {ch("-"), KeyCommand::select_layer(3)},
        {named(NamedKey::F8), KeyCommand::play_cell(KeyLayer::selected(), 7)},
        {ch("g"), KeyCommand::layer_action(KeyLayer::selected(), LayerKeyAction::Restart)},
        {ch("n"), KeyCommand::layer_action(KeyLayer::layer(1), LayerKeyAction::RestartOnBar)},
        {ch("a"), KeyCommand::layer_action(KeyLayer::layer(0), LayerKeyAction::ClearWarp)},
    };
    for (const auto& r : rows) EXPECT_EQ(map.command_for(r.key, none), r.command) << r.command.id();
    EXPECT_FALSE(map.command_for(named(NamedKey::F11), none));
    EXPECT_FALSE(map.chord_for(KeyCommand::launch_column(0)));
    EXPECT_FALSE(
        map.chord_for(KeyCommand::layer_action(KeyLayer::layer(2), LayerKeyAction::Restart)));
    EXPECT_FALSE(
        map.chord_for(KeyCommand::layer_action(KeyLayer::selected(), LayerKeyAction::Solo)));
    // Saving records only differences from the defaults, so an untouched map saves nothing.
    EXPECT_TRUE(map.to_saved().empty());
}

TEST(Keymap, ModifiersMustMatchExactlyAndLogoNeverRuns) {
    auto map = Keymap::defaults();
    // Plain x already restarts layer 2. Adding Ctrl+x must leave that binding alone, since
    // modifiers are part of the chord; the rows below check both.
    map.bind(KeyCommand::launch_column(0), chord(ch("x"), false, true));
    struct Row {
        Key key;
        KeyModifiers m;
        std::optional<KeyCommand> expected;
    };
    // An extra modifier blocks a match instead of being ignored, and a held Logo key blocks even
    // the bound Ctrl+x. The last three rows are keys that form no chord at all, which must give no
    // command rather than fail.
    const std::vector<Row> rows = {
        {ch("t"), mods(true, false, false), std::nullopt},
        {ch("t"), mods(false, true, false), std::nullopt},
        {ch("t"), mods(false, false, true), std::nullopt},
        {ch("t"), mods(false, false, false, true), std::nullopt},
        {ch("x"), mods(false, true, false), KeyCommand::launch_column(0)},
        {ch("X"), mods(false, true, false), KeyCommand::launch_column(0)},
        {ch("x"), mods(false, true, false, true), std::nullopt},
        {ch("x"), mods(false, false, false),
         KeyCommand::layer_action(KeyLayer::layer(1), LayerKeyAction::Restart)},
        {named(NamedKey::Escape), {}, std::nullopt},
        {ch("ab"), {}, std::nullopt},
        {Key{}, {}, std::nullopt},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(map.command_for(rows[i].key, rows[i].m), rows[i].expected) << i;
}

TEST(Keymap, BindingTakesTheChordFromItsOwner) {
    auto map = Keymap::defaults();
    const auto blackout = KeyCommand::plain(K::OutputBlackout);
    const auto freeze = KeyCommand::plain(K::OutputFreeze);
    // F9 belongs to blackout by default, so bind returns blackout as the command that lost its
    // chord.
    EXPECT_EQ(map.bind(freeze, chord(named(NamedKey::F9))), blackout);
    EXPECT_EQ(map.command_for(named(NamedKey::F9), {}), freeze);
    EXPECT_FALSE(map.chord_for(blackout));
    // Freeze moved from F10 to F9. As a command has one chord at most, its old key must be
    // released, or F10 would still run it.
    EXPECT_FALSE(map.command_for(named(NamedKey::F10), {}));
    const auto before = map;
    // Binding a command to the chord it already has displaces nobody, so nothing is returned and
    // the map stays the same.
    EXPECT_FALSE(map.bind(freeze, chord(named(NamedKey::F9))));
    EXPECT_EQ(map, before);
    map.clear(freeze);
    // Looked up by key on purpose: map equality compares only the chords by command, so a stale
    // entry in the opposite direction would not show there.
    EXPECT_FALSE(map.command_for(named(NamedKey::F9), {}));
}

TEST(Keymap, ChordTextForms) {
    struct Row {
        KeyChord chord;
        std::string label, saved;
    };
    // Labels are for display and saved names for the settings file, so the two differ in case and
    // in key names, as in "PgDn" against "pagedown". Modifiers print as Ctrl, Alt, Shift whatever
    // the argument order. The plus key doubles as the separator, hence "ctrl++".
    const std::vector<Row> rows = {
        {chord(named(NamedKey::F9)), "F9", "f9"},
        {chord(ch("X"), false, true, true), "Ctrl+Alt+X", "ctrl+alt+x"},
        {chord(named(NamedKey::Space), true), "Shift+Space", "shift+space"},
        {chord(ch("+"), false, true), "Ctrl++", "ctrl++"},
        {chord(named(NamedKey::ArrowLeft)), "\u2190", "left"},
        {chord(named(NamedKey::PageDown), true, true, true), "Ctrl+Alt+Shift+PgDn",
         "ctrl+alt+shift+pagedown"},
        {chord(named(NamedKey::Insert)), "Ins", "insert"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.chord.label(), r.label);
        EXPECT_EQ(r.chord.saved_name(), r.saved);
        EXPECT_EQ(KeyChord::from_saved_name(r.saved), r.chord) << r.saved;
    }
}

TEST(Keymap, SavedNamesParse) {
    struct Row {
        std::string_view text;
        std::optional<KeyChord> expected;
    };
    // Nothing after a modifier prefix reads as the plus key, so "ctrl+" equals "ctrl++". Repeated
    // modifiers collapse, and a single letter is lowered. Modifier and key names are
    // case-sensitive, though, so "Ctrl+x" and "F1" are rejected.
    const std::vector<Row> rows = {
        {"ctrl++", chord(ch("+"), false, true)},
        {"ctrl+", chord(ch("+"), false, true)},
        {"+", chord(ch("+"))},
        {"shift+", chord(ch("+"), true)},
        {"ctrl+ctrl+A", chord(ch("a"), false, true)},
        {"Ctrl+x", std::nullopt},
        {"f13", std::nullopt},
        {"F1", std::nullopt},
        {"meta+x", std::nullopt},
        {"escape", std::nullopt},
        {"space", chord(named(NamedKey::Space))},
    };
    for (const auto& r : rows) EXPECT_EQ(KeyChord::from_saved_name(r.text), r.expected) << r.text;
}

TEST(Keymap, ReservedChordsAreDroppedOnLoad) {
    // Captures nothing, which lets it convert to the plain function pointer that from_saved takes.
    const ReservedChord ctrl_s = [](const KeyChord& c) { return c.ctrl && c.key.text == "s"; };
    const auto map = Keymap::from_saved({{"blackout", "ctrl+s"}, {"freeze", "ctrl+b"}}, ctrl_s);
    // A dropped binding leaves blackout without a chord; it does not fall back to its default F9.
    EXPECT_FALSE(map.chord_for(KeyCommand::plain(K::OutputBlackout)));
    EXPECT_EQ(map.chord_for(KeyCommand::plain(K::OutputFreeze)), chord(ch("b"), false, true));
    EXPECT_TRUE(Keymap::from_saved({{"blackout", "ctrl+s"}})
                    .chord_for(KeyCommand::plain(K::OutputBlackout)));
}

TEST(Keymap, SavedFormRoundTripsDifferencesOnly) {
    auto map = Keymap::defaults();
    map.bind(KeyCommand::plain(K::OutputBlackout), chord(ch("b"), false, true));
    map.clear(KeyCommand::plain(K::TapTempo));
    // A cleared command is saved as an explicit empty entry. Leaving it out would mean
    // "unchanged", and loading would bring back its default T.
    const SavedKeymap expected = {{"blackout", "ctrl+b"}, {"tap_tempo", std::nullopt}};
    EXPECT_EQ(map.to_saved(), expected);
    EXPECT_EQ(Keymap::from_saved(expected), map);

    auto cleared = Keymap::defaults();
    cleared.clear(KeyCommand::plain(K::SequenceGo));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(cleared.to_saved(), (SavedKeymap{{"sequence_go", std::nullopt}}));
    // An unknown command id is skipped, and the defaults stay as they were.
    EXPECT_EQ(Keymap::from_saved({{"not_a_command", "f12"}}), Keymap::defaults());
}

// Saved entries are applied in command order, not in the order written here. Toggle output takes
// F12 first, then tap tempo takes it away.
TEST(Keymap, LaterSavedCommandKeepsASharedChord) {
    // toggle_output comes before tap_tempo in the command order.
    const auto map = Keymap::from_saved({{"tap_tempo", "f12"}, {"toggle_output", "f12"}});
    EXPECT_EQ(map.command_for(named(NamedKey::F12), {}), KeyCommand::plain(K::TapTempo));
    EXPECT_FALSE(map.chord_for(KeyCommand::plain(K::ToggleOutput)));
    // The loser does not return to its default F, so it is saved as having no chord, and the next
    // load gives the same result.
    EXPECT_EQ(map.to_saved(), (SavedKeymap{{"tap_tempo", "f12"}, {"toggle_output", std::nullopt}}));
    // A saved chord also takes a default chord away.
    const auto stolen = Keymap::from_saved({{"launch_column_1", "t"}});
    EXPECT_EQ(stolen.command_for(ch("t"), {}), KeyCommand::launch_column(0));
    EXPECT_FALSE(stolen.chord_for(KeyCommand::plain(K::TapTempo)));
}

TEST(Keymap, CommandsBecomeActions) {
    app::AppModel model;
    model.layers.resize(3);
    model.layers[0].playing = true;
    model.layers[1].playing = false;
    model.solo_layer = base::LayerIndex(1);
    model.layers[2].bypassed = true;
    // The selection 7 lies beyond the three layers and is clamped to the last one, index 2. Rows
    // using the selected layer below therefore expect layer 2.
    auto ctx = KeyActionContext::from_model(model, base::LayerIndex(7), true);
    EXPECT_EQ(ctx.selected_layer, base::LayerIndex(2));
    const auto sel = KeyLayer::selected();
    struct Row {
        KeyCommand command;
        std::optional<app::AppAction> expected;
    };
    // Toggles send the opposite of the state in the context: layer 0 is playing, so play/pause
    // pauses it, while layer 1 is stopped and gets played. Layer 1 holds the solo, so its solo key
    // turns it off. Index 3 fits the context's arrays of four but not the count of three layers,
    // so commands naming it give no action.
    const std::vector<Row> rows = {
        {KeyCommand::plain(K::ToggleOutput), action::SetOutput{app::OutputAction::Disable}},
        {KeyCommand::plain(K::MidiAssignment), std::nullopt},
        {KeyCommand::plain(K::CrossfaderCenter), action::SetCrossfader{0.5f}},
        {KeyCommand::plain(K::CrossfaderNudgeLeft), action::NudgeCrossfader{-0.05f}},
        {KeyCommand::go_scene(3), action::TriggerClipScene{app::SceneIndex(3)}},
        {KeyCommand::select_layer(2), action::SelectPerformanceTargetLayer{base::LayerIndex(2)}},
        {KeyCommand::select_layer(3), std::nullopt},
        {KeyCommand::play_cell(sel, 4),
         action::TriggerClipSlot{base::LayerIndex(2), app::SlotIndex(4)}},
        {KeyCommand::play_cell(KeyLayer::layer(3), 0), std::nullopt},
        {KeyCommand::layer_action(KeyLayer::layer(0), LayerKeyAction::PlayPause),
         action::PauseLayer{base::LayerIndex(0)}},
        {KeyCommand::layer_action(KeyLayer::layer(1), LayerKeyAction::PlayPause),
         action::PlayLayer{base::LayerIndex(1)}},
        {KeyCommand::layer_action(KeyLayer::layer(1), LayerKeyAction::Solo),
         action::SetLayerSoloed{base::LayerIndex(1), false}},
        {KeyCommand::layer_action(KeyLayer::layer(0), LayerKeyAction::Solo),
         action::SetLayerSoloed{base::LayerIndex(0), true}},
        {KeyCommand::layer_action(sel, LayerKeyAction::Bypass),
         action::SetLayerBypassed{base::LayerIndex(2), false}},
        {KeyCommand::layer_action(KeyLayer::layer(3), LayerKeyAction::Solo), std::nullopt},
        {KeyCommand::layer_action(sel, LayerKeyAction::RestartOnBar),
         action::ScheduleRestart{base::LayerIndex(2), app::QuantizedRestart::Bar}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(key_command_action(r.command, ctx), r.expected) << r.command.id();
    // The context holds plain values, so the flag can be flipped here without rebuilding it from
    // the model.
    ctx.output_enabled = false;
    EXPECT_EQ(key_command_action(KeyCommand::plain(K::ToggleOutput), ctx),
              app::AppAction(action::SetOutput{app::OutputAction::Enable}));
    // With no layers there is nothing to clamp to, and even commands on the selected layer must
    // give no action.
    model.layers.clear();
    const auto empty = KeyActionContext::from_model(model, std::nullopt, false);
    EXPECT_FALSE(key_command_action(KeyCommand::play_cell(sel, 0), empty));
    EXPECT_FALSE(key_command_action(KeyCommand::layer_action(sel, LayerKeyAction::Restart), empty));
}

TEST(Keymap, ReleasingTheOutputKeyEndsTheHold) {
    KeyboardState state;
    state.output_toggle_held = true;
    // Releasing another key must not end the hold, or auto-repeat of the output key would toggle
    // again.
    state.release_key(ch("g"));
    EXPECT_TRUE(state.output_toggle_held);
    // The default chord is "f", yet releasing "F" counts, as it does when Shift goes down during
    // the hold. Release compares the key alone, without modifiers.
    state.release_key(ch("F"));
    EXPECT_FALSE(state.output_toggle_held);
    EXPECT_EQ(state.label_for(KeyCommand::plain(K::ToggleOutput)), "F");
    // Space runs the sequence and F9 the blackout, and both count as runtime-only commands; F
    // toggles the output and does not.
    EXPECT_TRUE(state.keymap.key_runs_runtime_only_command(named(NamedKey::Space)));
    EXPECT_TRUE(state.keymap.key_runs_runtime_only_command(named(NamedKey::F9)));
    EXPECT_FALSE(state.keymap.key_runs_runtime_only_command(ch("f")));
}

}  // namespace
}  // namespace vantrel::core::control_inputs
