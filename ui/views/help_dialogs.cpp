/*
 * Builds the quick-start dialog and the keyboard-shortcuts dialog as element trees, read afresh
 * from the current state on each call. The buttons change nothing themselves: they send messages,
 * and a new key or notice appears when the dialog is next built. In the shortcuts dialog, key
 * buttons are gathered into rows, rows into groups, and the groups scroll between a fixed header
 * and the save notice. Assignable keys come from the keyboard state, while the fixed shortcuts
 * come from a table built once.
 */
#include "ui/views/help_dialogs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "ui/kit/widgets.h"
#include "ui/values/fixed_commands.h"
#include "ui/views/menu_overlays.h"

namespace vantrel::ui::views {

using namespace element;
namespace ci = core::control_inputs;
using ci::KeyCommand;
using ci::KeyLayer;
using ci::LayerKeyAction;

namespace {

// Shared by the key buttons and the column titles, so that titles stand above their buttons.
constexpr float KEY_BUTTON_WIDTH = 84;
// The first column of every key and title row. A play-cell row takes 150 + 8 × 84 + 8 × 4 = 854
// px, which has to fit in the 960 px dialog along with its padding.
constexpr float ROW_LABEL_WIDTH = 150;

Element text(std::string content, float size) {
    return Text{.content = std::move(content), .size = size};
}

Message sample_media(values::SampleMediaControl c) {
    return values::IcedMessage(values::message::SampleMedia{.control = static_cast<uint8_t>(c)});
}

// `command` carries a meaning only with StartCapture. ResetAll and RetrySave leave it at 0, which
// is also the first command's index, so the number alone does not say whether a command is meant.
Message keymap_message(values::KeymapControl control, uint32_t command = 0) {
    return values::IcedMessage(
        values::message::Keymap{.control = static_cast<uint32_t>(control), .command = command});
}

// The position of a command in the list the keymap control indexes.
uint32_t command_index(const KeyCommand& command) {
    // Kept in a local so that both iterators come from one container. A command that is not in the
    // list gives the list's size, one past the last valid index, rather than an error.
    const auto all = ci::all_commands();
    return static_cast<uint32_t>(std::find(all.begin(), all.end(), command) - all.begin());
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// bytes outside ASCII can have where char is signed.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The label is chosen in order: "Press" while this command waits for a key, then its bound chord,
// then "Set" when it has none. The keyboard state holds at most one capture, so at most one
// command shows "Press".
Element key_button(const ci::KeyboardState& kb, const KeyCommand& command) {
    const bool capturing = kb.capture && *kb.capture == command;
    std::string label = "Set";
    if (capturing)
        label = "Press";
    else if (auto chord = kb.label_for(command))
        label = std::move(*chord);
    Button button = kit::selectable_button_content(text(std::move(label), 12), capturing);
    button.padding = Padding(6, 10);
    button.width = fixed(KEY_BUTTON_WIDTH);
    // The id is made from the command, not from the label, so it stays the same while the button
    // goes from "Set" through "Press" to a chord.
    return Container{.child = std::move(button).sends(keymap_message(
                         values::KeymapControl::StartCapture, command_index(command))),
                     .id = fmt::format("key-{}", command.debug())};
}

Element command_list(const ci::KeyboardState& kb, const ci::KeyGuideListRow& row) {
    Column list{
        .children = {kit::control_label(std::string(row.caption))}, .spacing = 6, .width = fill()};
    for (const auto& command : ci::key_guide_list_commands(row.list)) {
        // The label fills the free width, which pushes the buttons to the right edge and lines
        // them up.
        list.children.push_back(
            Row{.children = {Text{.content = command.label(), .size = 12, .width = fill()},
                             key_button(kb, command)},
                .spacing = 8,
                .width = fill(),
                .align_y = Align::Center});
    }
    return list;
}

// Works for any number of commands; their order sets the columns, so it must match the titles of a
// title_row placed above.
Element key_row(const ci::KeyboardState& kb, std::string label,
                const std::vector<KeyCommand>& commands) {
    Row row{.children = {Text{
                .content = std::move(label), .size = 12, .width = fixed(ROW_LABEL_WIDTH)}},
            .spacing = 4,
            .align_y = Align::Center};
    for (const auto& c : commands) row.children.push_back(key_button(kb, c));
    return row;
}

// Repeats the geometry of key_row: the same label width, cell width and spacing of 4. A change to
// one of the two must be made in the other, or the titles drift away from their buttons.
Element title_row(std::string caption, const std::vector<std::string>& titles) {
    Row row{.children = {Container{.child = kit::control_label(std::move(caption)),
                                   .width = fixed(ROW_LABEL_WIDTH)}},
            .spacing = 4,
            .align_y = Align::Center};
    for (const auto& t : titles)
        row.children.push_back(
            Container{.child = kit::control_label(t), .width = fixed(KEY_BUTTON_WIDTH)});
    return row;
}

// Calls `make` with 0 to count - 1 in order, so the commands are numbered from zero even where the
// labels start at one.
template <class F>
std::vector<KeyCommand> commands_of(size_t count, F make) {
    std::vector<KeyCommand> out;
    for (size_t i = 0; i < count; ++i) out.push_back(make(i));
    return out;
}

Element matrix_group(const ci::KeyboardState& kb) {
    Column group{.spacing = 6};
    group.children.push_back(key_row(
        kb, "Go scene", commands_of(4, [](size_t i) { return KeyCommand::go_scene(uint8_t(i)); })));
    group.children.push_back(key_row(kb, "Select layer", commands_of(4, [](size_t i) {
                                         return KeyCommand::select_layer(uint8_t(i));
                                     })));
    // Title "1" stands over cell index 0 and "8" over index 7. The launch-column row further down
    // has eight buttons too and so lines up under the same titles.
    group.children.push_back(title_row("PLAY CELL", {"1", "2", "3", "4", "5", "6", "7", "8"}));
    // The lambda can hold `layer` by reference because commands_of runs it before returning;
    // nothing keeps it for later.
    for (const KeyLayer& layer : KeyLayer::all())
        group.children.push_back(key_row(kb, layer.label(), commands_of(8, [&](size_t i) {
                                             return KeyCommand::play_cell(layer, uint8_t(i));
                                         })));
    group.children.push_back(key_row(kb, "Launch column", commands_of(8, [](size_t i) {
                                         return KeyCommand::launch_column(uint8_t(i));
                                     })));
    return group;
}

// Here the layers are the columns and the actions the rows, the other way round from the play
// cells. Titles and buttons both walk KeyLayer::all(), which keeps each button under its own
// layer.
Element layer_actions_group(const ci::KeyboardState& kb) {
    std::vector<std::string> titles;
    for (const KeyLayer& layer : KeyLayer::all()) titles.push_back(upper(layer.label()));
    Column group{.children = {title_row("LAYER ACTIONS", titles)}, .spacing = 6};
    // The cast needs the action enumerators to run without gaps from 0 to LAYER_KEY_ACTION_COUNT -
    // 1.
    for (size_t a = 0; a < ci::LAYER_KEY_ACTION_COUNT; ++a) {
        const auto action = static_cast<LayerKeyAction>(a);
        std::vector<KeyCommand> commands;
        for (const KeyLayer& layer : KeyLayer::all())
            commands.push_back(KeyCommand::layer_action(layer, action));
        group.children.push_back(
            key_row(kb, std::string(ci::layer_key_action_label(action)), commands));
    }
    return group;
}

// One line of the guide: each string in `keys` becomes a badge of its own, so alternatives are
// separate strings and a combination such as "Shift+Arrow" is a single one.
struct ShortcutEntry {
    std::string label;
    std::vector<std::string> keys;
};
// The title only views text belonging to values::FIXED_COMMANDS, which must last as long as the
// static list in fixed_shortcuts.
struct ShortcutGroup {
    std::string_view title;
    std::vector<ShortcutEntry> entries;
};

// The fixed commands in their guide groups, then the mapping editor's nudges.
const std::vector<ShortcutGroup>& fixed_shortcuts() {
    // Built on the first call and reused afterwards, so the returned reference stays valid for
    // later calls.
    static const std::vector<ShortcutGroup> GROUPS = [] {
        std::vector<ShortcutGroup> groups;
        for (const auto& c : values::FIXED_COMMANDS) {
            // Compares with the previous group only, so commands of one group must be neighbours
            // in the table: titles A, A, B, A would make three groups, with A shown twice.
            if (groups.empty() || groups.back().title != c.guide_group)
                groups.push_back({c.guide_group, {}});
            ShortcutEntry entry{std::string(c.guide_label), {}};
            for (size_t i = 0; i < c.chord_count(); ++i) entry.keys.push_back(c.chords[i].label());
            groups.back().entries.push_back(std::move(entry));
        }
        // The nudges join whichever group comes last, so the order of the command table decides
        // their heading. The table must not be empty, since back() needs a group to exist.
        groups.back().entries.push_back({"Nudge selected point 1 px", {"←", "→", "↑", "↓"}});
        groups.back().entries.push_back({"Nudge selected point 10 px", {"Shift+Arrow"}});
        return groups;
    }();
    return GROUPS;
}

Element shortcut_keys(const std::vector<std::string>& keys) {
    // The fixed width makes the descriptions start at the same place whether an entry has one
    // badge or several.
    Row row{.spacing = 4, .width = fixed(104)};
    for (const auto& k : keys)
        row.children.push_back(kit::metric_badge(k, kit::BadgeTone::Neutral));
    return row;
}

Element shortcut_group(const ShortcutGroup& group) {
    Column column{.children = {kit::control_label(upper(std::string(group.title)))},
                  .spacing = 6,
                  .width = fill()};
    for (const auto& e : group.entries)
        column.children.push_back(
            Row{.children = {shortcut_keys(e.keys), text(std::string(e.label), 12)},
                .spacing = 8,
                .align_y = Align::Center});
    return column;
}

Element fixed_shortcut_section() {
    Column column{.spacing = 24, .width = fill()};
    for (const auto& g : fixed_shortcuts()) column.children.push_back(shortcut_group(g));
    return column;
}

}  // namespace

Element quick_start_dialog(const shell::IcedShell& shell) {
    const bool samples = !shell.sample_media.empty();
    Button load = kit::primary_action_button("Load sample");
    Button open = kit::action_button("Open samples");
    // Without samples both buttons are still drawn but send no message, and the line below them
    // says that no sample was found.
    if (samples) {
        load =
            std::move(load).sends(sample_media(values::SampleMediaControl::LoadIntoSelectedLayer));
        open = std::move(open).sends(sample_media(values::SampleMediaControl::OpenFolder));
    }
    // Looked up on each build, so step 3 names the key bound at present; when the command has no
    // key, the step mentions only the Output menu.
    const auto toggle = shell.keyboard.label_for(KeyCommand::plain(KeyCommand::Kind::ToggleOutput));
    Column body{
        .children =
            {text("Get a clip on screen, then send it to the projector.", 13),
             Row{.children = {std::move(load), std::move(open),
                              kit::action_button("Open guide")
                                  .sends(values::IcedMessage(values::message::Help{}))},
                 .spacing = 8},
             text(samples
                      ? fmt::format("Sample: {}", shell.sample_media.front().filename().string())
                      : std::string("No bundled sample media found"),
                  11),
             text("1. Load the sample, pick a folder in Sources, or drop a file on the window.",
                  11),
             // Text draws on one line: the long step takes two.
             Column{
                 .children = {text("2. Click a layer, then Play on a cell. Beat and Bar in the bus "
                                   "decide when a cell",
                                   11),
                              text("starts; Launch starts a whole column.", 11)}},
             text(toggle ? fmt::format("3. Press {} or use the Output menu to open the projector "
                                       "window.",
                                       *toggle)
                         : std::string("3. Use the Output menu to open the projector window."),
                  11),
             text("4. Turn output off before loading a template or relinking missing media.", 11)},
        .spacing = 8};
    // Appended after the steps, so the dialog keeps its layout when there is no notice. Unlike the
    // steps it may wrap, since its length is not known here.
    if (shell.chrome.help_notice)
        body.children.push_back(
            Text{.content = *shell.chrome.help_notice, .size = 11, .width = fill(), .wrap = true});
    return kit::dialog_frame("Quick Start", std::move(body), {.width = fixed(680)},
                             kit::DialogClose{dismiss_dialog()}, std::nullopt);
}

// Everything shown comes in through the parameters, so the dialog does not need the shell. The
// caller supplies the fixed section, the close message and the save status.
Element keymap_dialog(const ci::KeyboardState& kb, Element fixed_section, Message close,
                      const core::settings::SettingsSaveStatus& saved) {
    // A notice from the keyboard state takes the place of the standing prompt, so the header shows
    // one or the other.
    Row header{.children = {Text{.content = kb.notice.value_or(std::string(KEYMAP_PROMPT)),
                                 .size = 11,
                                 .width = fill()},
                            kit::action_button("Reset all")
                                .sends(keymap_message(values::KeymapControl::ResetAll))},
               .spacing = 8,
               .width = fill(),
               .align_y = Align::Center};
    // The lists stand side by side, and each fills its share of the width.
    Row lists{.spacing = 24, .width = fill()};
    for (const auto& row : ci::KEY_GUIDE_LISTS) lists.children.push_back(command_list(kb, row));
    Column groups{.children = {std::move(lists), matrix_group(kb), layer_actions_group(kb),
                               std::move(fixed_section)},
                  .spacing = 16,
                  .width = fill()};
    // The list takes whatever the 640 px frame leaves below the title, the
    // header and the save notice, down to the frame's padding.
    Column body{
        .children = {std::move(header),
                     Scrollable{
                         .content = std::move(groups), .id = "keymap-body", .height = fill()},
                     kit::settings_save_notice(saved,
                                               keymap_message(values::KeymapControl::RetrySave))},
        .spacing = 12,
        .width = fill(),
        .height = fill()};
    return kit::dialog_frame("Keyboard Shortcuts", std::move(body),
                             {.width = fixed(960), .height = fixed(640)},
                             kit::DialogClose{std::move(close)}, std::nullopt);
}

Element keyboard_shortcuts_dialog(const shell::IcedShell& shell) {
    // Asks for the status of the Keymap group alone, so the save state of other settings does not
    // appear in this dialog.
    return keymap_dialog(shell.keyboard, fixed_shortcut_section(), dismiss_dialog(),
                         shell.settings_saves.status(core::settings::SettingsGroup::Keymap));
}

}  // namespace vantrel::ui::views
