/*
 * Builds the menu bar and the popup pieces from a test shell and checks the element tree that
 * comes back, without drawing anything. Tests of the bar set fields on the shell, build the view
 * and search it by label, id or text, while the label and tone helpers run against tables of
 * cases. Presses and hovers are checked by unpacking the message they would send. A tree shows the
 * shell as it was when built, so the view is built again after a change.
 */
#include "ui/views/menu_bar.h"

#include <cmath>

#include "ui/kit/widgets.h"
#include "ui/views/notices.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
namespace mi = values::menu_interaction;
using values::IcedMenu;

// The hover message wrapping the button labelled `label`, and the button.
struct Found {
    std::optional<Button> button;
    std::optional<Message> hover;
};
// Accepts a button inside a MouseArea or a bare one. The area is tested first and ends the search,
// so the hover message is not lost by matching the inner button alone. With no match both fields
// stay empty.
Found find_hoverable(const Element& tree, std::string_view label) {
    Found f;
    walk(tree, [&](const Element& e) {
        if (auto* m = e.as<MouseArea>()) {
            if (auto b = find_button(*m->content, label)) {
                f = {b, m->on_enter};
                return true;
            }
        }
        if (auto* b = e.as<Button>(); b && find_button(e, label)) {
            f.button = *b;
            return true;
        }
        return false;
    });
    return f;
}

// Gives null when the message is absent or is not a Menu message. The result points into the
// message, so it is good only while that message lives; a temporary argument lasts to the end of
// its full expression.
const values::IcedMenuInteraction* interaction_of(const std::optional<Message>& m) {
    const auto* iced = iced_of(m);
    const auto* menu = iced ? std::get_if<values::message::Menu>(iced) : nullptr;
    return menu ? &menu->interaction : nullptr;
}

TEST(MenuBar, TabsToggleTheirMenuAndSweepOnlyWhileOneIsOpen) {
    auto shell = make_shell();
    Element closed = menu_bar_view(*shell);
    for (IcedMenu m : ALL_MENUS) {
        Found tab = find_hoverable(closed, menu_label(m));
        ASSERT_TRUE(tab.button) << menu_label(m);
        EXPECT_FALSE(tab.hover) << "no hover while every menu is closed";
        EXPECT_EQ(*interaction_of(tab.button->on_press),
                  values::IcedMenuInteraction(mi::ToggleMenu{m}));
        EXPECT_EQ(tab.button->width, fixed(menu_tab_width(m)));
    }

    // With one menu open, another tab also carries a hover message, so sweeping the pointer along
    // the bar switches menus. Hover uses OpenMenu because a toggle could close what it passes
    // over.
    shell->menu.open_menu = IcedMenu::View;
    Element open = menu_bar_view(*shell);
    Found help = find_hoverable(open, "Help");
    ASSERT_TRUE(help.hover);
    EXPECT_EQ(*interaction_of(help.hover),
              values::IcedMenuInteraction(mi::OpenMenu{IcedMenu::Help}));
    EXPECT_EQ(*interaction_of(find_hoverable(open, "View").button->on_press),
              values::IcedMenuInteraction(mi::ToggleMenu{IcedMenu::View}))
        << "pressing the open tab closes it";
    EXPECT_TRUE(find_by_id(open, "application-menu-bar"));
}

TEST(MenuBar, BpmFieldSubmitsAParsedTempoOrNothing) {
    struct Case {
        std::string text;
        std::optional<float> bpm;
    };
    // Blanks around the number are trimmed and a leading plus is accepted, but all the remaining
    // text must be a number: "12 0" is refused, not read as 12. These tempos are exact in float,
    // so plain equality works.
    const Case cases[] = {{"  128.5 \t", 128.5f}, {"90", 90.0f},      {"+100", 100.0f},
                          {"fast", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
                          {"12 0", std::nullopt}};
    for (const auto& c : cases) {
        auto action = submit_bpm_action(c.text);
        ASSERT_EQ(action.has_value(), c.bpm.has_value()) << c.text;
        if (c.bpm) {
            EXPECT_EQ(std::get<core::app::action::SetBpm>(*action).value, *c.bpm);
        }
    }

    auto shell = make_shell();
    // The submit message is built along with the view, from the text held in the shell, so it
    // already carries the parsed 128.5. Typing, checked further down, sends the raw text instead.
    shell->prototype.top_bar.bpm_input_value = " 128.5 ";
    auto field = find_by_id(menu_bar_view(*shell), "bpm-input");
    ASSERT_TRUE(field);
    const auto& input = *field->as<TextInput>();
    EXPECT_EQ(input.placeholder, "120.00");
    EXPECT_EQ(input.width, fixed(76));
    const auto* submit = std::get_if<values::message::TextInputSubmitted>(iced_of(input.on_submit));
    ASSERT_TRUE(submit && submit->action);
    EXPECT_EQ(std::get<core::app::action::SetBpm>(*submit->action).value, 128.5f);
    EXPECT_EQ(submit->input.kind, values::ActiveTextInput::Kind::Bpm);
    const Message typed = input.on_input("131");
    const auto* edited = std::get_if<values::message::TextInputEdited>(iced_of(typed));
    ASSERT_TRUE(edited);
    EXPECT_EQ(std::get<core::app::action::SetBpmInput>(edited->action).value, "131");
}

TEST(MenuBar, MidiButtonNamesTheLearnStateAndAlwaysToggles) {
    struct Case {
        bool armed, mode;
        std::string_view label;
    };
    // An armed learn wins over the mode: with both set the label is the same as with learn alone.
    const Case cases[] = {{false, false, "MIDI assign"},
                          {false, true, "MIDI assign on"},
                          {true, false, "MIDI cancel"},
                          {true, true, "MIDI cancel"}};
    for (const auto& c : cases) {
        auto shell = make_shell();
        shell->chrome.midi_assignment_mode = c.mode;
        if (c.armed) shell->prototype.top_bar.midi_learn_message = "Move a control";
        auto b = find_button(menu_bar_view(*shell), c.label);
        ASSERT_TRUE(b) << c.label;
        EXPECT_TRUE(sent_as<values::message::ToggleMidiAssignmentMode>(b));
        EXPECT_EQ(b->style(ButtonStatus::Active),
                  kit::selectable_button("x", c.armed || c.mode).style(ButtonStatus::Active));
    }
}

TEST(MenuBar, FrameHealthBadgeAppearsFromHalfTheBudget) {
    struct Case {
        std::optional<float> avg, max;
        float budget;
        std::optional<BadgeSpec> badge;
    };
    // The maximum decides whether a badge shows and its tone, the average only its text. Half of
    // 16.67 is 8.335, so a maximum of 7 gives no badge, 10 gives ACCENT and 16 gives BAD. An
    // average of 4.5 reads 5ms, a negative one 0ms, and a huge one is capped. A zero budget or an
    // absent maximum gives no badge.
    const Case cases[] = {
        {4.5f, 7.0f, 16.67f, std::nullopt},
        {4.5f, 10.0f, 16.67f, BadgeSpec{"Update 5ms", tone::ACCENT}},
        {4.5f, 16.0f, 16.67f, BadgeSpec{"Update 5ms", tone::BAD}},
        {250000.0f, 16.0f, 16.67f, BadgeSpec{"Update 99999+ms", tone::BAD}},
        {std::nullopt, 10.0f, 16.67f, BadgeSpec{"Update —", tone::ACCENT}},
        {-3.0f, 10.0f, 16.67f, BadgeSpec{"Update 0ms", tone::ACCENT}},
        {4.5f, 16.0f, 0.0f, std::nullopt},
        {4.5f, std::nullopt, 16.67f, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_health_badge({c.avg, c.max, c.budget}), c.badge);
}

TEST(MenuBar, OscAndAudioBadgesShowOnlyWhenOnAndTheirAlternativesFollow) {
    struct Case {
        values::AudioInputStatus status;
        std::optional<float> envelope;
        std::string label;
    };
    using A = values::AudioInputStatus;
    // Percentages are rounded and kept within 0 to 100: 1.01 is held at 100, 0.004 is 0.4 percent
    // and becomes 0, and NaN counts as 0. Listening ignores its level of 0.5.
    const Case cases[] = {{A::Active, 1.01f, "Audio 100%"},       {A::Active, NAN, "Audio 0%"},
                          {A::Active, 0.004f, "Audio 0%"},        {A::Active, 0.995f, "Audio 100%"},
                          {A::Active, std::nullopt, "Audio on"},  {A::Listening, 0.5f, "Audio ..."},
                          {A::Error, std::nullopt, "Audio error"}};
    for (const auto& c : cases)
        EXPECT_EQ(audio_badge_label(c.status, c.envelope.has_value(), c.envelope.value_or(0)),
                  c.label);

    auto count = [](const Element& capacity) {
        size_t n = 0;
        walk(capacity, [&](const Element& e) {
            n += e.as<CapacityChoice>() ? 1 : 0;
            return false;
        });
        return n;
    };
    auto shell = make_shell();
    auto& top = shell->prototype.top_bar;
    Element off = menu_bar_view(*shell);
    // The baseline for the last check, so it must be taken before the shell changes. Turning on
    // the OSC and audio badges should then add two choices to the capacity row.
    const size_t choices_off = count(runtime_bar_capacity(*shell));
    EXPECT_FALSE(has_text(off, "OSC sync"));
    // With position 0, rfind can match only at the start, so this asks that no text begins with
    // "Audio".
    for (const auto& t : texts(off)) EXPECT_NE(t.rfind("Audio", 0), 0u) << t;

    top.osc_clock_status = values::OscClockStatus::Running;
    top.audio_input_status = A::Active;
    top.audio_analysis = values::AudioAnalysisFrame{.envelope = 0.42f};
    Element on = menu_bar_view(*shell);
    EXPECT_TRUE(has_text(on, "OSC sync"));
    EXPECT_TRUE(has_text(on, "Audio 42%"));
    EXPECT_EQ(count(runtime_bar_capacity(*shell)), choices_off + 2);
}

TEST(MenuBar, OutputBadgeAndMidiBadgeFollowTheTopBar) {
    auto shell = make_shell();
    auto& top = shell->prototype.top_bar;
    top.output_badge = values::OutputBadge::Blackout;
    EXPECT_TRUE(has_text(menu_bar_view(*shell), "Output black"));
    EXPECT_FALSE(has_text(menu_bar_view(*shell), "MIDI on"));
    top.output_badge = values::OutputBadge::Frozen;
    top.midi_connected = true;
    Element bar = menu_bar_view(*shell);
    EXPECT_TRUE(has_text(bar, "Output frozen"));
    EXPECT_TRUE(has_text(bar, "MIDI on"));
    EXPECT_TRUE(has_text(bar, "No MIDI messages yet")) << "the MIDI badge's tooltip";
    EXPECT_EQ(output_badge_tone(values::OutputBadge::Live), tone::GOOD);
    EXPECT_EQ(output_badge_label(values::OutputBadge::Unavailable), "No output");
}

TEST(MenuBar, ShortTextsOfTheRuntimeBar) {
    core::control_inputs::KeyboardState keyboard;
    using KC = core::control_inputs::KeyCommand;
    const std::string tap = key_tooltip("Tap tempo", keyboard, KC::plain(KC::Kind::TapTempo));
    auto chord = keyboard.keymap.chord_for(KC::plain(KC::Kind::TapTempo));
    ASSERT_TRUE(chord) << "Tap is bound by default";
    EXPECT_EQ(tap, "Tap tempo · shortcut " + chord->label());
    // The bound tooltip was taken above, before this. Without a chord the tooltip falls back to
    // its bare text, with no separator left behind.
    keyboard.keymap.clear(KC::plain(KC::Kind::TapTempo));
    EXPECT_EQ(key_tooltip("Tap tempo", keyboard, KC::plain(KC::Kind::TapTempo)), "Tap tempo");

    // Only the part before the slash counts, so "mixed/frames" gives Mixed and not Frames.
    // "Polling" and the empty text fall back to Mode.
    const std::pair<std::string_view, std::string_view> modes[] = {{"frames/vsync", "Frames"},
                                                                   {"Polling", "Mode"},
                                                                   {"", "Mode"},
                                                                   {"mixed/frames", "Mixed"},
                                                                   {"event", "Event"}};
    for (auto [in, out] : modes) EXPECT_EQ(compact_runtime_mode_label(in), out) << in;
}

// A disabled row has no press message but keeps its enter message. Having no submenu of its own,
// it sends an empty SetSubmenu, so moving onto a greyed row still closes a submenu opened from
// another row.
TEST(MenuPieces, ItemsWithoutAMessageAreDisabledButStillReportHover) {
    Element disabled =
        menu_item("Reopen Output", "", MenuMark::None, false, std::nullopt, std::nullopt);
    const auto* area = disabled.as<MouseArea>();
    ASSERT_TRUE(area);
    EXPECT_FALSE(area->content->as<Button>()->on_press);
    EXPECT_EQ(*interaction_of(area->on_enter),
              values::IcedMenuInteraction(mi::SetSubmenu{std::nullopt}));

    struct Case {
        MenuMark mark;
        bool checked;
        std::string glyph;
    };
    const Case marks[] = {
        {MenuMark::Check, true, "✓"}, {MenuMark::Radio, true, "●"}, {MenuMark::Check, false, ""}};
    for (const auto& c : marks) {
        Element item = menu_item("Sources", "F", c.mark, c.checked, Message(1), std::nullopt);
        // The mark keeps its own text even when unchecked, so the last case yields an empty first
        // entry rather than two texts.
        EXPECT_EQ(texts(item), (std::vector<std::string>{c.glyph, "Sources", "F"}));
    }
}

// The offset comes from empty spacers: one 36 high at the top of the column, then a row that
// starts with one 222 wide.
TEST(MenuPieces, PopupAndPositionedLayerPlaceTheirContent) {
    Element p = popup({menu_separator()}, 292);
    EXPECT_EQ(p.as<Container>()->width, fixed(292));
    EXPECT_EQ(p.as<Container>()->padding, Padding(4));
    Element layer = positioned_layer(Space{}, 222, 36);
    const auto& column = *layer.as<Container>()->child->as<Column>();
    EXPECT_EQ(column.children[0].as<Space>()->height, fixed(36));
    EXPECT_EQ(column.children[1].as<Row>()->children[0].as<Space>()->width, fixed(222));
}

}  // namespace
}  // namespace vantrel::ui::views
