// The Help menu's dialogs: what Quick Start says for the samples, the output
// key and the last help notice; the keymap dialog's prompt, notice, buttons
// and save notice.

#include "ui/views/help_dialogs.h"

#include <algorithm>

#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
namespace ci = core::control_inputs;
using ci::KeyCommand;
using values::KeymapControl;

// Narrows a button's message to the Keymap kind, so the tests below can compare its control and
// command fields directly.
std::optional<values::message::Keymap> keymap_sent(const std::optional<Button>& b) {
    return sent_as<values::message::Keymap>(b);
}

// Works on one shell in two stages, first with no samples and the default key for the output, then
// with a sample, a notice and that key cleared. The dialog is a value built from the shell at the
// time of the call, so it has to be built again after the shell changes.
TEST(QuickStart, SamplesTheOutputKeyAndTheLastNotice) {
    auto shell = make_shell();
    auto dialog = quick_start_dialog(*shell);
    EXPECT_TRUE(has_text(dialog, "No bundled sample media found"));
    EXPECT_FALSE(sent(find_button(dialog, "Load sample"))) << "nothing to load: disabled";
    EXPECT_FALSE(sent(find_button(dialog, "Open samples")));
    // ASSERT ends the test here when the button sends nothing, so the dereference in the next
    // check never touches an empty optional.
    ASSERT_TRUE(sent(find_button(dialog, "Open guide")));
    EXPECT_TRUE(
        std::holds_alternative<values::message::Help>(*sent(find_button(dialog, "Open guide"))));
    EXPECT_TRUE(
        has_text(dialog, "3. Press F or use the Output menu to open the projector window."));

    // A full path goes in, and the label is expected to show just the file name, city.mp4.
    shell->sample_media = {"/usr/share/vantrel/samples/city.mp4"};
    shell->chrome.help_notice = "Loading city.mp4 on layer 2.";
    // With no key bound, step 3 has to drop "Press F or" and begin with the menu instead.
    shell->keyboard.keymap.clear(KeyCommand::plain(KeyCommand::Kind::ToggleOutput));
    dialog = quick_start_dialog(*shell);
    EXPECT_TRUE(has_text(dialog, "Sample: city.mp4"));
    auto load = sent_as<values::message::SampleMedia>(find_button(dialog, "Load sample"));
    ASSERT_TRUE(load);
    EXPECT_EQ(load->control,
              static_cast<uint8_t>(values::SampleMediaControl::LoadIntoSelectedLayer));
    EXPECT_TRUE(has_text(dialog, "Loading city.mp4 on layer 2."));
    EXPECT_TRUE(has_text(dialog, "3. Use the Output menu to open the projector window."));
}

TEST(KeymapDialog, PromptNoticeResetAndTheSaveNotice) {
    ci::KeyboardState kb;
    using core::settings::SettingsSaveStatus;
    // An empty Space stands in for the fixed section and a Help message for the close action,
    // since neither matters to these checks. The default save status is the idle one.
    auto dialog =
        keymap_dialog(kb, Space{}, Message(values::IcedMessage(values::message::Help{})), {});
    EXPECT_TRUE(has_text(dialog, KEYMAP_PROMPT));
    EXPECT_FALSE(find_button(dialog, "Retry saving")) << "idle: no save notice";
    auto reset = keymap_sent(find_button(dialog, "Reset all"));
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->control, static_cast<uint32_t>(KeymapControl::ResetAll));
    EXPECT_FALSE(find_by_id(dialog, "key-SequenceGo")) << "not listed";
    EXPECT_EQ(texts(within(dialog, "key-ToggleOutput")), std::vector<std::string>{"F"});

    // A notice takes the prompt's place in the header, and the command being captured shows
    // "Press" instead of its key F. Both are set together because they affect different parts of
    // the dialog.
    kb.notice = "Tap tempo has no key.";
    kb.capture = KeyCommand::plain(KeyCommand::Kind::ToggleOutput);
    dialog = keymap_dialog(kb, Space{}, Message(values::IcedMessage(values::message::Help{})),
                           SettingsSaveStatus(SettingsSaveStatus::Failed{"disk full"}));
    EXPECT_FALSE(has_text(dialog, KEYMAP_PROMPT));
    EXPECT_TRUE(has_text(dialog, "Tap tempo has no key."));
    EXPECT_EQ(texts(within(dialog, "key-ToggleOutput")), std::vector<std::string>{"Press"});
    EXPECT_TRUE(has_text(dialog, "Changes work for this session but are not saved: disk full"));
    auto retry = keymap_sent(find_button(dialog, "Retry saving"));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->control, static_cast<uint32_t>(KeymapControl::RetrySave));
}

TEST(KeymapDialog, EveryListedCommandHasOneButtonNamingItself) {
    auto shell = make_shell();
    const auto dialog = keyboard_shortcuts_dialog(*shell);
    // The position in this list is what a Keymap message carries as its command: the button for
    // entry 3 must send command 3. A dialog that numbered its own rows instead would rebind the
    // wrong command.
    const auto all = ci::all_commands();
    size_t listed = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const auto holder = find_by_id(dialog, "key-" + all[i].debug());
        // A command with no row is passed over here, and the count after the loop catches any that
        // went missing.
        if (!holder) continue;
        ++listed;
        std::optional<Message> press;
        walk(*holder, [&](const Element& e) {
            // A button without a message leaves press empty, so the callback goes on returning
            // false until one with a message turns up.
            if (const auto* b = e.as<Button>()) press = b->on_press;
            return press.has_value();
        });
        const auto* iced = press ? iced_of(*press) : nullptr;
        const auto* keymap = iced ? std::get_if<values::message::Keymap>(iced) : nullptr;
        ASSERT_TRUE(keymap) << all[i].debug();
        EXPECT_EQ(keymap->control, static_cast<uint32_t>(KeymapControl::StartCapture))
            << all[i].debug();
        EXPECT_EQ(keymap->command, i) << all[i].debug();
    }
    EXPECT_EQ(listed, all.size() - 1) << "all but Sequence go";
}

TEST(KeymapDialog, CommandListsShowTheirCommandsInRowOrder) {
    auto shell = make_shell();
    const auto shown = texts(keyboard_shortcuts_dialog(*shell));
    const std::vector<std::string> lists = {"OUTPUT AND TEMPO",
                                            "Toggle output",
                                            "Blackout output",
                                            "Freeze output",
                                            "Tap tempo",
                                            "MIDI assignment mode",
                                            "Reset effects on all layers",
                                            "CROSSFADER",
                                            "Crossfader to A",
                                            "Crossfader to center",
                                            "Crossfader to B",
                                            "Nudge crossfader left",
                                            "Nudge crossfader right"};
    // Each search starts from the previous match rather than from the top, which is what makes
    // this a test of order: a "Blackout output" placed before "Toggle output" would not be found.
    // Other texts, such as key names, may stand between the entries.
    auto at = shown.begin();
    for (const auto& want : lists) {
        at = std::find(at, shown.end(), want);
        ASSERT_NE(at, shown.end()) << want << " missing or out of order";
    }
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "Sequence GO"), shown.end());
}

}  // namespace
}  // namespace vantrel::ui::views
